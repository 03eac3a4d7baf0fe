#pragma once

// Actions that need no target on screen (open an app or a URL, a shortcut,
// a key, typing into the focused field, Blender's delete confirmation) are
// often named by an outside agent only through their goal: "select all",
// "press enter", "type a greeting". These rules turn that wording into a
// complete step, from fixed word tables and the command aliases of the app's
// skill.

#include "engine/DiruzuEngineRecords.h"
#include "engine/PointerActionRequest.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "workflowplan/WorkflowStep.h"

#include <QString>

#include <optional>

namespace diruzu {

class MarkdownAppSkillRegistry;
class Workspace;

// Where the rules look for skills and the frontmost application; either may
// be null (no skills, no frontmost application).
struct TargetlessContext {
    const MarkdownAppSkillRegistry* skills = nullptr;
    Workspace* workspace = nullptr;
};

// The id every targetless step carries.
inline constexpr const char* kTargetlessStepID = "harness_targetless_step";

// The key a goal names: a pressKey alias of the app's skill (else the
// frontmost app's), else "Return" for confirm/apply/enter and "Escape" for
// escape/cancel.
std::optional<QString> targetlessKeyName(const TargetlessContext& context, const QString& goal,
                                         const std::optional<QString>& appName);
// "Cmd+A" ... "Cmd+Shift+Z" when the goal's match key is exactly one of the
// shortcut words.
std::optional<QString> targetlessShortcut(const QString& goal);
// The text after a leading "type ", "enter ", "input " or "write " (any
// case), with its own case kept; none when nothing is left.
std::optional<QString> targetlessTypedText(const QString& goal);

bool isBlenderContext(const TargetlessContext& context, const std::optional<QString>& appName);
bool isDeleteConfirmationIntent(const TargetlessContext& context, const PointerActionRequest& request);

// The complete step for a request that needs no target, or none when its
// payload cannot be found.
std::optional<WorkflowStep> targetlessStep(const TargetlessContext& context, const PointerActionRequest& request);

// A submitted shortcut, key or type step with its missing payload filled
// from the plan's goal; every other step as it came.
WorkflowStep fillTargetlessPayload(const TargetlessContext& context, const WorkflowStep& step, const QString& goal,
                                   const std::optional<QString>& appName);

// How a targetless step is described to the agent: its payload as label,
// target "targetless", matched semantically with full confidence.
DiruzuEnginePlannedActionStep targetlessPlannedStep(const WorkflowStep& step);

// The step that acts on a grounded perception target: its label, id, mark
// and box, in the visible-element context, and nothing else.
WorkflowStep groundedTargetStep(WorkflowStep::StepType type, const LocalPerceptionTargetCache::SnapshotTarget& target,
                                const QString& stepID);

}  // namespace diruzu
