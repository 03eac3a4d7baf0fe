#pragma once

// Child processes on this machine. The child leads a process group of its
// own; its outputs are read on a worker thread while it runs. A time limit
// is a timer on the injected clock: when it fires first, the whole group is
// asked to terminate (and killed when it still runs a second later), and the
// run ends as timed out.
//
// Signals go only to the runner's own children, while they run: a process
// id from anywhere else (an app of a virtual desktop, one that ended and
// whose number a stranger now holds) is refused, whatever rights this
// process has.

#include "platform/ProcessRunner.h"

#include <map>
#include <memory>
#include <mutex>

namespace diruzu {

class HostProcessRunner final : public ProcessRunner {
public:
    static constexpr std::chrono::seconds terminationGrace{1};

    // `keptOutputBytes`: what is kept of each output (less in tests).
    explicit HostProcessRunner(Clock& clock, qsizetype keptOutputBytes = maximumOutputBytes)
        : m_clock(clock), m_keptOutputBytes(keptOutputBytes)
    {
    }

    Task<ProcessRunResult> run(QString program, QStringList arguments,
                               Nanoseconds timeLimit = defaultTimeLimit) override;
    bool sendSignal(ProcessId pid, ProcessSignal signal) override;

    struct Child;

private:
    Clock& m_clock;
    const qsizetype m_keptOutputBytes;
    // The children running now, by process id.
    std::mutex m_childrenMutex;
    std::map<ProcessId, std::shared_ptr<Child>> m_children;
};

}  // namespace diruzu
