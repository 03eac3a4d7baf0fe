#include "RazovaDriverCore/ScreenInfo.h"

#include "core/Numeric.h"


#include <cmath>
#include <functional>
#include <limits>

namespace diruzu {

namespace {

// Screen frames are finite; a frame past the integer range is held to it.
std::int64_t truncatedPoints(double points)
{
    return numeric::clampedInteger<std::int64_t>(points);
}

}  // namespace

json::OrderedJson ScreenSize::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    object["width"] = width;
    object["height"] = height;
    object["scale_factor"] = scaleFactor;
    return object;
}

ScreenSize ScreenSize::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    ScreenSize size;
    size.width = json::requireInt(object, "width", path);
    size.height = json::requireInt(object, "height", path);
    size.scaleFactor = json::requireNumber(object, "scale_factor", path);
    return size;
}

std::size_t ScreenSizeHash::operator()(const ScreenSize& size) const
{
    // 0.0 and -0.0 are equal, so they hash alike.
    const double scale = size.scaleFactor == 0 ? 0.0 : size.scaleFactor;
    std::size_t seed = std::hash<std::int64_t>()(size.width);
    seed = seed * 1'000'003 ^ std::hash<std::int64_t>()(size.height);
    seed = seed * 1'000'003 ^ std::hash<double>()(scale);
    return seed;
}

namespace RazovaDriverCore {

std::optional<ScreenSize> ScreenInfo::mainScreenSize(Displays& displays)
{
    const auto screen = displays.mainScreen();
    if (!screen) {
        return std::nullopt;
    }
    return ScreenSize{truncatedPoints(screen->frameBottomLeft.width()),
                      truncatedPoints(screen->frameBottomLeft.height()), screen->backingScaleFactor};
}

}  // namespace RazovaDriverCore

}  // namespace diruzu
