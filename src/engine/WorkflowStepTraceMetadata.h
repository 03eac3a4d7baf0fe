#pragma once

// The key/value fields that accompany every engine event about a step, and
// the checks a submitted step must pass. Typed text (the value or label of a
// type or set-value step) appears only as the executor's mask.

#include "core/EventRecorder.h"
#include "workflowplan/WorkflowStep.h"

#include <QString>

#include <optional>

namespace diruzu {

// "step_id", "action_type", "label", "value_preview", "target_id",
// "target_mark", "target_context", "hint", and "direction", "amount", "by",
// "box_2d" when set.
EventMetadata workflowStepTraceMetadata(const WorkflowStep& step);

// Whether the step's type enters text: its value (or label) is what is typed.
bool entersTypedText(const WorkflowStep& step);

// The step's text as it may be shown: masked when it is typed text.
QString displayedStepText(const WorkflowStep& step, const QString& text);

// The payload code of a step that lacks its required payload, or none.
std::optional<QString> validateWorkflowStepPayload(const WorkflowStep& step);

// A keyboard-shortcut, key or type step that names no target of any kind.
bool isTargetlessKeyboardStep(const WorkflowStep& step);

}  // namespace diruzu
