#pragma once

// How the workflow runner settled after one submitted step. The voice task
// loop reads it from the coordinator's execute closure.
//
// Stand-in: the agent engine owns this record; this copy carries only what
// the task loop reads, and gives way to the engine's record once that one
// sits in a library the voice library may link.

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

    friend bool operator==(const DiruzuEngineWorkflowOutcome&, const DiruzuEngineWorkflowOutcome&) = default;
};

}  // namespace diruzu
