#pragma once

// Running coroutines in tests: each wait spins the Qt event loop under a
// watchdog (real time) so a hung task fails the test instead of the suite.
//
// Inside coroutine bodies use EXPECT_* (ASSERT_* expands to a plain return).

#include "core/Clock.h"
#include "core/Task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace diruzu::testing {

inline constexpr std::chrono::milliseconds kWatchdog{10'000};

// Processes queued events until `done()` or the watchdog fires. Returns
// whether `done()` became true.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog = kWatchdog);

// Processes the events that are queued now (and those they queue), without
// waiting for anything else.
void pumpEvents();

// The result of a task that a test's own loop waited for: fails the test and
// throws when it is still running (reading it then would be undefined).
template <typename T>
T finishedResult(Task<T>& task)
{
    if (!task.isDone()) {
        ADD_FAILURE() << "task did not finish before the watchdog";
        throw std::runtime_error("watchdog");
    }
    return task.result();
}

// Waits for a task to finish (watchdog) and returns its result. Fails the
// test and throws when the watchdog fires.
template <typename T>
T runTask(Task<T>& task, std::chrono::milliseconds watchdog = kWatchdog)
{
    pumpUntil([&] { return task.isDone(); }, watchdog);
    return finishedResult(task);
}
template <typename T>
T runTask(Task<T>&& task, std::chrono::milliseconds watchdog = kWatchdog)
{
    return runTask(task, watchdog);
}

// Advances a manual clock and then lets the resumed tasks' queued work run.
void advanceClock(ManualClock& clock, Nanoseconds duration);

// Advances a manual clock in steps of `step` until the task finishes or
// `limit` of clock time has passed. Returns whether it finished.
template <typename T>
bool advanceUntilDone(ManualClock& clock, Task<T>& task, Nanoseconds step, Nanoseconds limit)
{
    pumpEvents();
    Nanoseconds passed{};
    while (!task.isDone() && passed < limit) {
        advanceClock(clock, step);
        passed += step;
    }
    return task.isDone();
}

}  // namespace diruzu::testing
