#pragma once

// Positions and sizes come from other applications and may be anything a
// double holds. Only finite values within the range of a 64-bit integer are
// used: anything else would make a frame that no screen test or integer
// conversion can take.

#include "core/Numeric.h"
#include "core/Geometry.h"
#include "platform/Displays.h"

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

// The screen whose height flips top-left global frames into AppKit's
// bottom-left space: the one at the origin, else the main screen, else the
// first; none on a desktop without screens.
inline std::optional<Rect> appKitReferenceScreenFrame(Displays& displays)
{
    const auto screens = displays.screens();
    for (const ScreenInfo& screen : screens) {
        if (screen.frameBottomLeft.origin == Point{0, 0}) {
            return screen.frameBottomLeft;
        }
    }
    if (const auto main = displays.mainScreen()) {
        return main->frameBottomLeft;
    }
    if (!screens.empty()) {
        return screens.front().frameBottomLeft;
    }
    return std::nullopt;
}

}  // namespace diruzu
