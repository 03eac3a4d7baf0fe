#pragma once

// Two waits the runner needs besides the clock's cancellable sleep. Neither
// ends early when its task is cancelled: the code after them compares the
// runner's operation token instead, which tells stale work from current work
// also for a paused plan whose task was cancelled but whose token stays.

#include "core/Clock.h"
#include "core/Task.h"

#include <QObject>

#include <memory>

namespace diruzu {

// Resumes on a later turn of the event loop (a cancelled task too), so that
// work started from a caller's own code runs after that code has returned.
class NextEventLoopTurn final : public CancellableWait {
public:
    ~NextEventLoopTurn() override { endWait(); }
    void await_resume() const noexcept {}

protected:
    bool start() override;
    void stop() override;

private:
    std::unique_ptr<QObject> m_context;
};

// A pause on the clock that lasts its full length even in a cancelled task,
// for the waits after which a rule goes on regardless: the code after it
// never runs back to back.
class FullLengthPause {
public:
    FullLengthPause(Clock& clock, Nanoseconds duration) : m_clock(clock), m_deadline(clock.now() + duration) {}
    // A frame destroyed while it pauses takes its timer along.
    ~FullLengthPause();
    FullLengthPause(const FullLengthPause&) = delete;
    FullLengthPause& operator=(const FullLengthPause&) = delete;

    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle)
    {
        m_state = handle.promise().cancelState();
        handle.promise().willSuspend();
        schedule(handle);
    }
    void await_resume() const noexcept {}

private:
    void schedule(std::coroutine_handle<> handle);

    Clock& m_clock;
    MonotonicTime m_deadline;
    std::shared_ptr<CancelState> m_state;
    Clock::TimerId m_timer = 0;
};

}  // namespace diruzu
