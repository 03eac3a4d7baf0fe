#pragma once

// The zoom of a re-rendered recording: regions during which the video is
// magnified around a focus (easing in at the start, holding, easing out at
// the end, the focus possibly travelling through waypoints), the regions
// made from the click events, and the zoom factor and focus at any moment.
// Pure functions, run once per frame on the re-render's worker; nothing
// allocates on that path.
//
// Times are milliseconds of the source video from the session's start;
// positions are global points, top-left origin (the click events').

#include "RazovaDriverCore/ActionSpanGenerator.h"
#include "RazovaDriverCore/CursorTelemetry.h"
#include "RazovaDriverCore/TrajectoryLoader.h"

#include "core/Json.h"

#include <optional>
#include <vector>

namespace diruzu {

struct ZoomRegion {
    // May be negative (a click in the first 600 ms).
    double startMs = 0;
    double endMs = 0;
    double focusX = 0;
    double focusY = 0;
    // At full zoom; 1 is none.
    double scale = 1;
    double zoomInDurationMs = 0;
    double zoomOutDurationMs = 0;
    std::optional<std::vector<FocusWaypoint>> waypoints;
    friend bool operator==(const ZoomRegion&, const ZoomRegion&) = default;

    struct Durations {
        double zoomInMs = 0;
        double zoomOutMs = 0;
    };
    // Both durations shortened in proportion when together they exceed the
    // region, so that easing in and out exactly fill it.
    Durations effectiveDurations() const;

    // The field names as keys; "waypoints" left out when absent.
    json::Json toJson() const;
    // The seven numbers required, "waypoints" optional; throws
    // json::JsonDecodeError.
    static ZoomRegion fromJson(const json::Json& object, std::string_view path = {});
};

namespace ZoomDefaults {
// In the ratio 3 : 2.
inline constexpr double zoomInDurationMs = 1522.575;
inline constexpr double zoomOutDurationMs = 1015.05;
inline constexpr double clickHoldMs = 1500;
}  // namespace ZoomDefaults

namespace ZoomEasing {
// The cubic-bezier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1)
// at progress p (held to 0…1): the curve's parameter for X = p by up to 8
// Newton steps, then up to 10 bisections, tolerance 1e-6; its Y.
double cubicBezier(double x1, double y1, double x2, double y2, double p);
}  // namespace ZoomEasing

struct ZoomState {
    double scale = 1;
    double focusX = 0;
    double focusY = 0;
    friend bool operator==(const ZoomState&, const ZoomState&) = default;
};

namespace ZoomRegionGenerator {

inline constexpr double leadInMs = 600;
inline constexpr double mergeGapMs = 1500;

// One region per click, 600 ms before it to 1500 ms after it; a click less
// than 1500 ms after the last region's end joins that region as a waypoint.
std::vector<ZoomRegion> regions(const std::vector<ClickEvent>& clicks, double scale);
// The first region holding tMs decides (eased in, held, eased out); outside
// every region: no zoom at the pointer's position (0, 0 without samples).
ZoomState zoomState(const std::vector<ZoomRegion>& regions, const std::vector<CursorSample>& cursorSamples, double tMs);
CursorPosition focusPoint(const ZoomRegion& region, double tMs);

}  // namespace ZoomRegionGenerator

}  // namespace diruzu
