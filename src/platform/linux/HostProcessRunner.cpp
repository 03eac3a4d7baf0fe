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

namespace {

// What the timer and the worker share. The process group is signalled only
// while the child has not been reaped, so a reused process id is never hit.
struct RunState {
    std::mutex mutex;
    pid_t pid = 0;
    bool reaped = false;
    bool timedOut = false;

    void terminateGroup(int signal)
    {
        const std::lock_guard lock(mutex);
        if (!reaped) {
            ::kill(-pid, signal);
        }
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
                            std::shared_ptr<childprocess::Pipe> error)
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
        if (outputOpen && childprocess::drain(output->read, standardOutput, HostProcessRunner::kMaximumOutputBytes)) {
            outputOpen = false;
        }
        if (errorOpen && childprocess::drain(error->read, standardError, HostProcessRunner::kMaximumOutputBytes)) {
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
    childprocess::drain(output->read, standardOutput, HostProcessRunner::kMaximumOutputBytes);
    childprocess::drain(error->read, standardError, HostProcessRunner::kMaximumOutputBytes);
    int status = 0;
    {
        const std::lock_guard lock(state->mutex);
        while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {}
        state->reaped = true;
    }
    ProcessRunResult result;
    result.standardOutput = std::move(standardOutput.bytes);
    result.standardError = std::move(standardError.bytes);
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

Task<ProcessRunResult> HostProcessRunner::run(QString program, QStringList arguments,
                                              std::optional<Nanoseconds> timeLimit)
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
    Clock::TimerId timer = 0;
    if (timeLimit) {
        timer = m_clock.scheduleAt(saturatingAdd(m_clock.now(), *timeLimit), [state] { state->timeOut(); });
    }
    // Named before it is awaited: GCC mishandles a capturing lambda made
    // inside an awaited expression.
    auto watching = runOnWorker([state, output, error] { return watchChild(state, output, error); });
    FutureResult<ProcessRunResult> finished;
    try {
        finished = co_await watching;
    } catch (const CancelledError&) {
        // Nobody waits for it any more: it goes, with what it started.
        if (timer) {
            m_clock.cancelTimer(timer);
        }
        state->terminateGroup(SIGKILL);
        throw;
    }
    if (timer) {
        m_clock.cancelTimer(timer);
    }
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
    return pid > 0 && ::kill(pid, number) == 0;
}

}  // namespace diruzu
