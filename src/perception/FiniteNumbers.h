#pragma once

// Numbers that come from outside (display sizes, boxes, timeouts) may be
// anything a double holds. These conversions never reach an undefined
// integer conversion: not-a-number gives 0, and a value beyond the range
// gives the range's end.

#include "core/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace diruzu {

// Truncated toward zero.
inline int truncatedInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(
        std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

inline std::int64_t truncatedInt64(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // Within ±2^63 and exactly representable as a double.
    constexpr double limit = 9.2e18;
    return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

// A wait of `seconds`: none for a negative or not-a-number timeout, at most a
// day for a longer (or infinite) one.
inline Nanoseconds waitDuration(double seconds)
{
    constexpr double longestWaitSeconds = 24 * 60 * 60;
    if (!(seconds > 0)) {
        return Nanoseconds::zero();
    }
    return secondsToNanoseconds(std::min(seconds, longestWaitSeconds));
}

}  // namespace diruzu
