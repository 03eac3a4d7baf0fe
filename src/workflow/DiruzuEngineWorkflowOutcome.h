#pragma once

// How the workflow runner settled after one step it was given: the agent
// engine answers it to the harness, and the voice task loop reads it from
// the coordinator's execute closure. It sits with the runner so that both
// can use it; its JSON form belongs to the engine's records, which write it.

#include "core/Json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace diruzu {

struct DiruzuEngineWorkflowOutcome {
    // "completed", "paused", "action_failed", "resolution_failed", "cancelled", "timed_out".
    QString status;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::int64_t waitMs = 0;

    // Written by the engine's records (DiruzuEngineRecords.cpp).
    json::OrderedJson toJson() const;
};

}  // namespace diruzu
