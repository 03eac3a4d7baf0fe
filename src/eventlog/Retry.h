#pragma once

// Runs an asynchronous operation again with doubling pauses until it
// succeeds, the attempts run out, or the task is cancelled. One console line
// per failed attempt: "[Retry:<label>] attempt N failed (<error>) — retrying
// in 0.5s", and "[Retry:<label>] all N attempts failed — <error>" before the
// last error is rethrown unchanged. Cancellation (by the operation's error,
// the task's flag or during a pause) ends it without a line.

#include "core/Clock.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Task.h"
#include "core/Text.h"

#include <QString>

#include <algorithm>
#include <cassert>
#include <exception>
#include <functional>

namespace diruzu {

namespace detail {
// Writes the retry line and returns false, or writes the final line and
// returns true when this was the last attempt.
bool reportRetryFailure(const QString& label, int attempts, int index, double delaySeconds,
                        const std::exception_ptr& error);
bool isCancellationError(const std::exception_ptr& error);
}  // namespace detail

// `clock` (not null) must outlive the task.
template <typename T>
Task<T> withRetry(Clock* clock, QString label, int attempts, double initialDelaySeconds, double maxDelaySeconds,
                  std::function<Task<T>()> operation)
{
    assert(clock);
    assert(attempts >= 1);  // zero or fewer attempts is a programming error
    double delaySeconds = initialDelaySeconds;
    for (int index = 0;; ++index) {
        std::exception_ptr failure;
        try {
            co_return co_await operation();
        } catch (...) {
            failure = std::current_exception();
        }
        if (detail::isCancellationError(failure) || isTaskCancelled()) {
            std::rethrow_exception(failure);
        }
        if (detail::reportRetryFailure(label, attempts, index, delaySeconds, failure)) {
            std::rethrow_exception(failure);
        }
        co_await clock->sleepFor(secondsToNanoseconds(delaySeconds));
        delaySeconds = std::min(maxDelaySeconds, delaySeconds * 2);
    }
}

}  // namespace diruzu
