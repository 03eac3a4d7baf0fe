#pragma once

// One pointer action as a client asks for it: what to do, on which target,
// and whether to carry it out and check that the screen changed.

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
    bool execute = true;
    bool allowScreenshotPlanning = false;
    bool validateStateChange = true;
    std::optional<QString> traceID;

    friend bool operator==(const PointerActionRequest&, const PointerActionRequest&) = default;
};

}  // namespace diruzu
