#include "platform/linux/HostProcessRunner.h"

#include "platform/linux/ChildProcess.h"

#include "core/Await.h"
#include "core/Error.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>

#include <poll.h>
#include <sys/wait.h>

namespace diruzu {

// What the timer, the worker and a signal's sender share. The child (or its
// group) is signalled only while it has not been reaped, so a reused process
// id is never hit.
struct HostProcessRunner::Child {
    std::mutex mutex;
    pid_t pid = 0;
    bool reaped = false;
    bool timedOut = false;

    void terminateGroup(int signal) { send(-pid, signal); }
    bool send(pid_t target, int signal)
    {
        const std::lock_guard lock(mutex);
        return !reaped && ::kill(target, signal) == 0;
    }
    void timeOut()
    {
        {
            const std::lock_guard lock(mutex);
            if (reaped) {
                return;
            }
            timedOut = true;
        }
        terminateGroup(SIGTERM);
    }
    bool isTimedOut()
    {
        const std::lock_guard lock(mutex);
        return timedOut;
    }
};

namespace {

using RunState = HostProcessRunner::Child;

bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid == pid;
}

// Reads both outputs until the child has ended, then reaps it. Runs on a
// worker thread; the pipes belong to it.
ProcessRunResult watchChild(std::shared_ptr<RunState> state, std::shared_ptr<childprocess::Pipe> output,
                            std::shared_ptr<childprocess::Pipe> error, qsizetype kept)
{
    childprocess::Output standardOutput;
    childprocess::Output standardError;
    bool outputOpen = true;
    bool errorOpen = true;
    std::optional<QDeadlineTimer> killAt;
    for (;;) {
        pollfd watched[2] = {{output->read, POLLIN, 0}, {error->read, POLLIN, 0}};
        // Short waits: the child's end is seen even when something it
        // started keeps the pipes open.
        ::poll(watched, 2, 50);
        if (outputOpen && childprocess::drain(output->read, standardOutput, kept)) {
            outputOpen = false;
        }
        if (errorOpen && childprocess::drain(error->read, standardError, kept)) {
            errorOpen = false;
        }
        if (hasEnded(state->pid)) {
            break;
        }
        if (state->isTimedOut()) {
            if (!killAt) {
                killAt = QDeadlineTimer(
                    std::chrono::duration_cast<std::chrono::milliseconds>(HostProcessRunner::terminationGrace));
            } else if (killAt->hasExpired()) {
                state->terminateGroup(SIGKILL);
            }
        }
    }
    childprocess::drain(output->read, standardOutput, kept);
    childprocess::drain(error->read, standardError, kept);
    int status = 0;
    {
        const std::lock_guard lock(state->mutex);
        while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {}
        state->reaped = true;
    }
    ProcessRunResult result;
    result.standardOutput = std::move(standardOutput.bytes);
    result.standardError = std::move(standardError.bytes);
    result.standardOutputCut = standardOutput.tooLong;
    result.standardErrorCut = standardError.tooLong;
    if (WIFEXITED(status)) {
        result.outcome = ProcessRunResult::Outcome::exited;
        result.exitStatus = WEXITSTATUS(status);
    } else {
        result.outcome = ProcessRunResult::Outcome::signalled;
        result.exitStatus = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    return result;
}

}  // namespace

Task<ProcessRunResult> HostProcessRunner::run(QString program, QStringList arguments, Nanoseconds timeLimit)
{
    auto output = std::make_shared<childprocess::Pipe>();
    auto error = std::make_shared<childprocess::Pipe>();
    ProcessRunResult failed;
    if (!output->open() || !error->open()) {
        failed.launchError = QStringLiteral("could not make the pipes for %1").arg(program);
        co_return failed;
    }
    QString launchError;
    const auto spawned = childprocess::spawn(program, arguments,
                                             childprocess::SpawnOptions{output.get(), error.get(), true}, &launchError);
    if (!spawned) {
        failed.launchError = launchError;
        co_return failed;
    }
    auto state = std::make_shared<RunState>();
    state->pid = spawned->pid;
    {
        const std::lock_guard lock(m_childrenMutex);
        m_children[spawned->pid] = state;
    }
    // Off the list when the run ends, however it ends.
    struct Unlisted {
        HostProcessRunner* runner;
        ProcessId pid;
        ~Unlisted()
        {
            const std::lock_guard lock(runner->m_childrenMutex);
            runner->m_children.erase(pid);
        }
    } unlisted{this, spawned->pid};
    const Clock::TimerId timer =
        m_clock.scheduleAt(saturatingAdd(m_clock.now(), timeLimit), [state] { state->timeOut(); });
    // Named before it is awaited: GCC mishandles a capturing lambda made
    // inside an awaited expression.
    auto watching = runOnWorker(
        [state, output, error, kept = m_keptOutputBytes] { return watchChild(state, output, error, kept); });
    FutureResult<ProcessRunResult> finished;
    try {
        finished = co_await watching;
    } catch (const CancelledError&) {
        // Nobody waits for it any more: it goes, with what it started.
        m_clock.cancelTimer(timer);
        state->terminateGroup(SIGKILL);
        throw;
    }
    m_clock.cancelTimer(timer);
    if (!finished.value) {
        failed.launchError = QStringLiteral("lost track of %1").arg(program);
        co_return failed;
    }
    ProcessRunResult result = std::move(*finished.value);
    if (state->isTimedOut()) {
        result.outcome = ProcessRunResult::Outcome::timedOut;
    }
    co_return result;
}

bool HostProcessRunner::sendSignal(ProcessId pid, ProcessSignal signal)
{
    int number = SIGTERM;
    switch (signal) {
    case ProcessSignal::terminate: number = SIGTERM; break;
    case ProcessSignal::kill: number = SIGKILL; break;
    case ProcessSignal::userDefined1: number = SIGUSR1; break;
    }
    std::shared_ptr<Child> child;
    {
        const std::lock_guard lock(m_childrenMutex);
        const auto found = m_children.find(pid);
        if (found == m_children.end()) {
            return false;  // not a child of this runner
        }
        child = found->second;
    }
    return child->send(pid, number);
}

}  // namespace diruzu
