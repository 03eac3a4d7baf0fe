#pragma once

// The pure part of the coordinator's voice tool handlers: reading the model's
// step dictionaries into steps, the check of the first step before anything
// is built, and the fixed responses and texts of the tools. Nothing here
// touches the coordinator, the session or the screen; the coordinator passes
// in what a reading needs (the capture the model saw, the detection size).

#include "core/Geometry.h"
#include "core/Json.h"
#include "perception/CompanionScreenCapture.h"
#include "workflowplan/WorkflowStep.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu::CompanionVoiceTools {

inline const QString kNotesApplicationName = QStringLiteral("Notes");
inline const QString kNewNoteShortcut = QStringLiteral("Cmd+N");
inline const QString kCreateNoteStepDescription = QStringLiteral("create a note in Apple Notes");
inline constexpr int kCreateNoteLogTitleGraphemes = 80;

// A list of `expectedCount` values each in 0...1000; another length gives
// none quietly, a value out of range gives none with a console line (the
// step then falls back to its label).
std::optional<std::vector<std::int64_t>>
validatedNormalizedCoordinates(const std::optional<std::vector<std::int64_t>>& values, std::size_t expectedCount);

// Why the first step of a call cannot run, as the tool answers it.
struct StepRefusal {
    QString reason;
    QString message;
    friend bool operator==(const StepRefusal&, const StepRefusal&) = default;
};

// The check of the first step dictionary before any step is built: a type
// word that names no step ("unknown_step_type"), or a step with an argument
// whose value is of no use (text given as another kind, an unknown scroll
// direction, a number that is none) or that lacks what its type needs
// ("invalid_step"). Only the number of coordinates counts
// here; their range is tested when the step is read.
std::optional<StepRefusal> firstStepRefusal(const json::Json& step);
QString unknownStepTypeMessage(const QString& typeText);

// One step dictionary read into a step (`position` from 0). Hint points are
// computed against the capture the model saw, else against
// `fallbackImageSizeInPixels` (the last detection pass's pixel size).
WorkflowStep parseWorkflowStep(int position, const json::Json& step,
                               const std::optional<CompanionScreenCapture>& capture, Size fallbackImageSizeInPixels);

// The label of a step as the console and the event log show it:
// "<unlabeled>" without one, and masked for a type or set-value step whose
// label is the text to enter (no value, or the value copied from it).
QString loggedStepLabel(const WorkflowStep& step);
// `["Send", "<unlabeled>"]`.
QString loggedStepLabels(const std::vector<WorkflowStep>& steps);

// The "label" text of the first step dictionary; none without a dictionary
// or a label text.
std::optional<QString> firstStepLabel(const std::vector<json::Json>& steps);

// What `create_note` types: the title, a line feed and the body when the
// body does not already hold the title (letter case ignored); else the body.
QString noteText(const QString& trimmedTitle, const QString& trimmedBody);

// The fixed tool responses.
const json::OrderedJson& duplicateResponse();
json::OrderedJson refusal(const QString& reason, const std::optional<QString>& message);
const json::OrderedJson& pointAtElementDisabledResponse();

}  // namespace diruzu::CompanionVoiceTools
