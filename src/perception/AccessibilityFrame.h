#pragma once

// Positions and sizes come from other applications and may be anything a
// double holds. Only finite values within the range of a 64-bit integer are
// used: anything else would make a frame that no screen test or integer
// conversion can take.

#include "core/Geometry.h"

#include <cmath>
#include <optional>

namespace diruzu {

inline bool isUsableAccessibilityNumber(double value)
{
    // 2^63: the first double beyond the largest 64-bit integer.
    constexpr double limit = 9223372036854775808.0;
    return std::isfinite(value) && value >= -limit && value < limit;
}

inline std::optional<Rect> usableAccessibilityFrame(Point position, Size size)
{
    for (const double value : {position.x, position.y, size.width, size.height}) {
        if (!isUsableAccessibilityNumber(value)) {
            return std::nullopt;
        }
    }
    return Rect(position, size);
}

}  // namespace diruzu
