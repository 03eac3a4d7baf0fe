#pragma once

// Rewrites the coordinator applies to the steps the live model (or a harness
// client) submits before the workflow runner sees them: a "new note" click in
// Notes becomes its shortcut, spoken key names become shortcuts, runs of
// typing into one field become one paste; and the pieces of binding a plan
// that edits text to the text the user highlighted. Also the conversion of the
// model's 0..1000 points and boxes into screenshot pixels. Everything here is
// pure except the console lines the rewrites print.

#include "core/Geometry.h"
#include "workflowplan/WorkflowPlan.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

class MarkdownAppSkillRegistry;

namespace planadjustments {

// ---- Notes

// A click or keyboard-shortcut step labelled "new note" (trimmed, any case)
// becomes the keyboard shortcut "Cmd+N"; any other step comes back unchanged.
WorkflowStep normalizeNotesNewNoteStep(WorkflowStep step);
// `normalizeNotesNewNoteStep` on every step when the app (trimmed, any case)
// is Notes; otherwise the steps unchanged.
std::vector<WorkflowStep> applyNotesStepRules(std::vector<WorkflowStep> steps, const QString& appName);

// ---- Spoken key names

struct SemanticKeyShortcut {
    WorkflowStep::StepType type = WorkflowStep::StepType::keyboardShortcut;
    QString label;
    friend bool operator==(const SemanticKeyShortcut&, const SemanticKeyShortcut&) = default;
};

// `key` is a label reduced to lower-case letters and digits ("selectall").
// The command alias of the app's skill wins; else the built-in names
// selectall, copy, paste, cut, undo, redo and save; else none. A null
// registry has no skills.
std::optional<SemanticKeyShortcut> semanticKeyShortcut(const QString& key, const QString& appName,
                                                       const MarkdownAppSkillRegistry* skills);
// Each labelled keyboard-shortcut or press-key step whose label names a key
// `semanticKeyShortcut` knows becomes that step, its target fields cleared.
std::vector<WorkflowStep> normalizeSemanticKeySteps(std::vector<WorkflowStep> steps, const QString& appName,
                                                    const MarkdownAppSkillRegistry* skills);

// ---- Typing

// Consecutive type steps into the same field become one type step whose text
// is theirs joined by blank lines. A type step that names a field (its label
// while it has a value, a target id, a mark, a hint point or a box) other
// than the field the run began with starts a new run: text meant for a second
// field must never land in the first. Steps naming no field join the run.
std::vector<WorkflowStep> coalesceConsecutiveTypeSteps(const std::vector<WorkflowStep>& steps);

// The whole rewrite in its fixed order: Notes, key names, typing.
std::vector<WorkflowStep> normalizeWorkflowSteps(std::vector<WorkflowStep> steps, const QString& appName,
                                                 const MarkdownAppSkillRegistry* skills);

// ---- Binding a plan to the user's text

// Some step edits the highlight or the selection and no step opens an app or
// an address.
bool planUsesTextContext(const WorkflowPlan& plan);
// A type, set-value or delete-key step aimed at the highlight, the selection
// or nothing in particular.
bool stepEditsSelectedText(const WorkflowStep& step);
// Drops a leading click that would only move the caret off the selected text
// before the edit that follows it.
std::vector<WorkflowStep> dropRedundantLeadingClick(std::vector<WorkflowStep> steps,
                                                    const std::optional<QString>& selectedText);
// Lower-cased words separated by single spaces.
QString collapsedLowercaseWords(const QString& text);

// ---- The model's 0..1000 space

struct PixelPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// A point [y, x] or, failing that, the centre of a box [y1, x1, y2, x2] in
// pixels of the screenshot the model saw, truncated toward zero. The size is
// the capture's when there is one, else `fallbackSizeInPixels` (the pixel
// size of the last detection pass). A list of the wrong length is no
// coordinate; neither gives none.
std::optional<PixelPoint> screenshotPixelPoint(const std::optional<std::vector<std::int64_t>>& point2D,
                                               const std::optional<std::vector<std::int64_t>>& box2D,
                                               const std::optional<Size>& captureSizeInPixels,
                                               const Size& fallbackSizeInPixels);

}  // namespace planadjustments
}  // namespace diruzu
