#pragma once

// Running processes from /proc: a process counts when its real user is ours
// and `<folder of its executable>/resources/Info.json` names a bundle
// identifier. An executable that was replaced or deleted while running (a
// rebuild) still counts through the folder it was started from.
//
// Signals go through a pidfd after checking that the process identifier
// still names the process that was listed (same start time), so a reused
// identifier is never signalled.

#include "platform/RunningProcesses.h"

namespace diruzu {

class ProcRunningProcesses final : public RunningProcesses {
public:
    std::int64_t ownProcessIdentifier() const override;
    std::vector<RunningProcess> runningProcesses() const override;
    using RunningProcesses::runningProcesses;
    bool terminate(const RunningProcess& process) override;
    bool forceTerminate(const RunningProcess& process) override;

    // The process with this identifier when it is ours and has a bundle.
    std::optional<RunningProcess> process(std::int64_t processIdentifier) const;

private:
    static bool sendSignal(const RunningProcess& process, int signalNumber);
};

}  // namespace diruzu
