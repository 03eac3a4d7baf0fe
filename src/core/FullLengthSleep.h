#pragma once

// A wait that cancellation does not shorten. Some waits must keep their
// length even when their task is cancelled: code that goes on after a
// cancelled pause (and checks the flag itself) would otherwise run on at
// once, and a loop of such pauses would spin. `co_await
// sleepForFullLength(clock, 450ms)` suspends until the clock has passed the
// deadline, whatever happens to the task's flag meanwhile, and never throws.
// Destroying the suspended task ends the wait without resuming it.

#include "core/Clock.h"
#include "core/Task.h"

#include <coroutine>
#include <memory>

namespace diruzu {

class FullLengthSleepAwaiter {
public:
    FullLengthSleepAwaiter(Clock& clock, MonotonicTime deadline) : m_clock(clock), m_deadline(deadline) {}
    ~FullLengthSleepAwaiter();
    FullLengthSleepAwaiter(const FullLengthSleepAwaiter&) = delete;
    FullLengthSleepAwaiter& operator=(const FullLengthSleepAwaiter&) = delete;

    bool await_ready() const { return m_clock.now() >= m_deadline; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle)
    {
        handle.promise().willSuspend();
        arm(handle, handle.promise().cancelState());
    }
    void await_resume() const noexcept {}

private:
    void arm(std::coroutine_handle<> handle, std::shared_ptr<CancelState> state);

    Clock& m_clock;
    MonotonicTime m_deadline;
    Clock::TimerId m_timer = 0;
};

inline FullLengthSleepAwaiter sleepForFullLength(Clock& clock, Nanoseconds duration)
{
    return FullLengthSleepAwaiter(clock, saturatingAdd(clock.now(), duration));
}

}  // namespace diruzu
