#pragma once

// Positions and sizes come from other applications and may be anything a
// double holds. Only finite values within the range of a 64-bit integer are
// used: anything else would make a frame that no screen test or integer
// conversion can take.

#include "core/Numeric.h"
#include "core/Geometry.h"

#include <cmath>
#include <optional>

namespace diruzu {

// A number an app reported that a 64-bit integer can hold once its fraction
// is dropped; NaN, the infinities and values past the range are not.
inline bool isUsableAccessibilityNumber(double value)
{
    return numeric::truncatedInteger<std::int64_t>(value).has_value();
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
