#pragma once

// How the voice task loop and the coordinator name one workflow step: its
// identity text, which tells a repeated action from a new one, and a short
// description for status lines and step results. Both are pure functions of
// the step.
//
// Typed text may be a password. The model receives the step as it planned
// it, but wherever a signature or a description is written to the event log
// or the console it is built from `withTypedTextMasked(step)`.

#include "workflowplan/WorkflowStep.h"

#include <QString>

namespace diruzu {

// The kind's raw name, "|", the trimmed label, "|", the value, "|", the
// direction (each empty when absent); an unlabelled step with both hint
// coordinates adds "|@" and the point on a 40-pixel grid ("|@3,7").
QString voiceStepSignature(const WorkflowStep& step);

// `type "hello"` (a value over 40 characters cut to 40 and "…"),
// `drag A to B` ("the given point" for a missing end), `scroll down`, or the
// kind's raw name, a space and the label, else the value, else nothing.
QString voiceStepDescription(const WorkflowStep& step);

// The step with the text a type or set-value step enters replaced by its
// mask: the value, or the label when the step has no value (the label is then
// the text). Other kinds come back unchanged.
WorkflowStep withTypedTextMasked(WorkflowStep step);

}  // namespace diruzu
