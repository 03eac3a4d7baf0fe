#pragma once

// The main screen's size and backing scale, as the driver's recording reads
// it. The driver's `ScreenInfo` lives in the package's own namespace, apart
// from the platform's record of one screen.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Json.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace diruzu {

struct ScreenSize {
    // Points, truncated towards zero.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Pixels per point.
    double scaleFactor = 1;

    // The scale compares as a number (0 equals -0).
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;

    // {"width", "height", "scale_factor"} in that order.
    json::OrderedJson toJson() const;
    // Every key required, others ignored; throws json::JsonDecodeError.
    static ScreenSize fromJson(const json::Json& object, std::string_view path = {});
};

struct ScreenSizeHash {
    std::size_t operator()(const ScreenSize& size) const;
};

namespace RazovaDriverCore {

class ScreenInfo {
public:
    ScreenInfo() = delete;

    // The main screen (the one with the key window), or nothing when there
    // is none.
    static std::optional<ScreenSize> mainScreenSize(Displays& displays);
};

}  // namespace RazovaDriverCore

}  // namespace diruzu
