#pragma once

// One pointer action an outside agent asks for: built by the harness from a
// plan-next-action body and handed to the engine.

#include "workflowplan/WorkflowStep.h"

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

    friend bool operator==(const PointerActionRequest&, const PointerActionRequest&) = default;
};

}  // namespace diruzu
