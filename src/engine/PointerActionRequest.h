#pragma once

// One pointer action an outside agent asks for: built by the harness from a
// plan-next-action body and handed to the engine.

#include "workflowplan/WorkflowStep.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace diruzu {

struct PointerActionRequest {
    QString goal;
    std::optional<QString> app;
    WorkflowStep::StepType actionType = WorkflowStep::StepType::click;
    std::optional<QString> targetLabel;
    std::optional<QString> targetID;
    std::optional<std::int64_t> targetMark;
    // Carry the planned step out, not only plan it.
    bool execute = false;
    bool allowScreenshotPlanning = false;
    // Compare the screen's targets before and after the action.
    bool validateStateChange = false;
    std::optional<QString> traceID;

    // "goal", "app", "action_type", "target_label", "target_id",
    // "target_mark", "execute", "allow_screenshot_planning",
    // "validate_state_change" and, with one, "trace_id".
    QMap<QString, QString> traceMetadata() const;
    // The target label as logs and captions may show it: for a type action
    // a non-blank label is the text to type, so it carries the typing mask.
    std::optional<QString> shownTargetLabel() const;

    friend bool operator==(const PointerActionRequest&, const PointerActionRequest&) = default;
};

}  // namespace diruzu
