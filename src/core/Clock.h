#pragma once

// Time is a seam: every sleep, timer, deadline and "now" comes from a Clock
// that is injected. `SystemClock` is real time on the Qt event loop;
// `ManualClock` (tests) only moves when told to.

#include "core/Numeric.h"
#include "core/Task.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace diruzu {

using Nanoseconds = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// A point on the clock's monotonic time line (nanoseconds since an arbitrary
// origin, like the system uptime).
using MonotonicTime = std::chrono::nanoseconds;

// Seconds (from settings, scenarios, the design's constants) as whole
// nanoseconds, the fraction dropped; held to the range of `Nanoseconds`, so
// 1e300 s is the longest wait there is rather than undefined behaviour.
inline Nanoseconds secondsToNanoseconds(double seconds)
{
    return Nanoseconds(numeric::clampedInteger<Nanoseconds::rep>(seconds * 1e9));
}

// `time + duration`, held to the ends of the time line instead of
// overflowing: a deadline the longest wait away never comes.
constexpr MonotonicTime saturatingAdd(MonotonicTime time, Nanoseconds duration)
{
    constexpr auto kLatest = MonotonicTime::max();
    constexpr auto kEarliest = MonotonicTime::min();
    if (duration > Nanoseconds::zero() && time > kLatest - duration) {
        return kLatest;
    }
    if (duration < Nanoseconds::zero() && time < kEarliest - duration) {
        return kEarliest;
    }
    return time + duration;
}

class SleepAwaiter;
class PauseAwaiter;

class Clock {
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    // Monotonic time; also the uptime used for event timestamps.
    virtual MonotonicTime now() const = 0;
    std::uint64_t uptimeNanoseconds() const { return static_cast<std::uint64_t>(now().count()); }
    // Wall-clock time.
    virtual QDateTime wallNow() const = 0;

    // Calls `callback` on the clock's thread once `now() >= deadline`.
    virtual TimerId scheduleAt(MonotonicTime deadline, std::function<void()> callback) = 0;
    virtual void cancelTimer(TimerId id) = 0;

    // Blocks the calling thread for `duration`, for code that the design runs
    // synchronously (the driver sleeps between events on the caller's thread).
    virtual void blockingSleep(Nanoseconds duration) = 0;

    // `co_await clock.sleepFor(80ms)`: suspends the task; throws
    // `CancelledError` at once when the task is (or becomes) cancelled.
    SleepAwaiter sleepFor(Nanoseconds duration);
    SleepAwaiter sleepUntil(MonotonicTime deadline);
    // `co_await clock.pauseFor(100ms)`: suspends for the whole duration even
    // when the task is (or becomes) cancelled, for a wait that must go on
    // after cancellation without spinning; it checks the flag itself.
    PauseAwaiter pauseFor(Nanoseconds duration);
};

class SleepAwaiter final : public CancellableWait {
public:
    SleepAwaiter(Clock& clock, MonotonicTime deadline) : m_clock(clock), m_deadline(deadline) {}
    ~SleepAwaiter() override { endWait(); }
    void await_resume() const { throwIfCancelled(); }

protected:
    bool start() override;
    void stop() override;

private:
    Clock& m_clock;
    MonotonicTime m_deadline;
    Clock::TimerId m_timer = 0;
};

class PauseAwaiter final {
public:
    PauseAwaiter(Clock& clock, MonotonicTime deadline) : m_clock(clock), m_deadline(deadline) {}
    PauseAwaiter(const PauseAwaiter&) = delete;
    PauseAwaiter& operator=(const PauseAwaiter&) = delete;
    // A frame destroyed while paused leaves no timer behind.
    ~PauseAwaiter()
    {
        if (m_timer) {
            m_clock.cancelTimer(m_timer);
        }
    }

    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle)
    {
        std::shared_ptr<CancelState> state = handle.promise().cancelState();
        m_timer = m_clock.scheduleAt(m_deadline, [this, handle, state] {
            m_timer = 0;
            resumeInTask(handle, state.get());
        });
        handle.promise().willSuspend();
    }
    void await_resume() const noexcept {}

private:
    Clock& m_clock;
    MonotonicTime m_deadline;
    Clock::TimerId m_timer = 0;
};

// A point in time after which waiting stops.
class Deadline {
public:
    Deadline(const Clock& clock, Nanoseconds fromNow) : m_clock(&clock), m_at(saturatingAdd(clock.now(), fromNow)) {}
    static Deadline at(const Clock& clock, MonotonicTime time)
    {
        Deadline deadline(clock, Nanoseconds::zero());
        deadline.m_at = time;
        return deadline;
    }

    MonotonicTime time() const { return m_at; }
    bool hasExpired() const { return m_clock->now() >= m_at; }
    Nanoseconds remaining() const
    {
        const auto left = m_at - m_clock->now();
        return left > Nanoseconds::zero() ? left : Nanoseconds::zero();
    }

private:
    const Clock* m_clock;
    MonotonicTime m_at;
};

// A one-shot or repeating timer on a clock; stops when destroyed.
class ClockTimer {
public:
    explicit ClockTimer(Clock& clock) : m_clock(clock) {}
    ~ClockTimer() { stop(); }
    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;

    void start(Nanoseconds interval, bool repeats, std::function<void()> callback);
    void stop();
    bool isActive() const { return m_id != 0; }

private:
    void arm();
    Clock& m_clock;
    Nanoseconds m_interval{};
    bool m_repeats = false;
    std::function<void()> m_callback;
    Clock::TimerId m_id = 0;
    MonotonicTime m_next{};
};

// Real time. Timers run on the Qt event loop of the thread that created the
// clock.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    MonotonicTime now() const override;
    QDateTime wallNow() const override;
    TimerId scheduleAt(MonotonicTime deadline, std::function<void()> callback) override;
    void cancelTimer(TimerId id) override;
    void blockingSleep(Nanoseconds duration) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Test time: nothing moves until `advance`. Sleepers resume in deadline order
// (ties in the order they were scheduled), each with `now()` equal to its
// deadline. `blockingSleep` lets time pass inside a synchronous call without
// resuming other waiters re-entrantly; they run at the next `advance`.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime wallStart = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC),
                         MonotonicTime start = std::chrono::seconds(1000));

    MonotonicTime now() const override;
    QDateTime wallNow() const override;
    TimerId scheduleAt(MonotonicTime deadline, std::function<void()> callback) override;
    void cancelTimer(TimerId id) override;
    void blockingSleep(Nanoseconds duration) override;

    // Moves time forward by `duration`, firing every timer that falls due on
    // the way, in deadline order.
    void advance(Nanoseconds duration);
    // Fires the timers that are already due (after a blocking sleep).
    void runDue() { advance(Nanoseconds::zero()); }
    void setWallTime(QDateTime wall);

    std::size_t pendingTimerCount() const;
    // The deadline of the earliest pending timer, if any.
    std::optional<MonotonicTime> nextDeadline() const;
    // Total time passed in blocking sleeps (what synchronous code waited).
    Nanoseconds blockingSleepTotal() const;

private:
    mutable std::recursive_mutex m_mutex;
    MonotonicTime m_now;
    MonotonicTime m_start;
    QDateTime m_wallStart;
    Nanoseconds m_blockingTotal{};
    TimerId m_nextId = 1;
    // (deadline, id) orders equal deadlines by scheduling order.
    std::map<std::pair<MonotonicTime, TimerId>, std::function<void()>> m_timers;
};

}  // namespace diruzu
