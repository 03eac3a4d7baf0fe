#pragma once

// Child processes on this machine. The child leads a process group of its
// own; its outputs are read on a worker thread while it runs. A time limit
// is a timer on the injected clock: when it fires first, the whole group is
// asked to terminate (and killed when it still runs a second later), and the
// run ends as timed out.

#include "platform/ProcessRunner.h"

namespace diruzu {

class HostProcessRunner final : public ProcessRunner {
public:
    // Output kept per stream; more is read and dropped.
    static constexpr qsizetype kMaximumOutputBytes = 64 * 1024 * 1024;
    static constexpr std::chrono::seconds terminationGrace{1};

    explicit HostProcessRunner(Clock& clock) : m_clock(clock) {}

    Task<ProcessRunResult> run(QString program, QStringList arguments,
                               std::optional<Nanoseconds> timeLimit = std::nullopt) override;
    bool sendSignal(ProcessId pid, ProcessSignal signal) override;

private:
    Clock& m_clock;
};

}  // namespace diruzu
