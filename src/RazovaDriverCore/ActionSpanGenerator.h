#pragma once

// The stretches of a recording during which the agent acted (one pointer or
// typing action each, read from the turns' action records) and the speed
// zones made of them: each span padded by half a second on both sides, the
// padded spans merged when less than five seconds apart. The re-render plays
// the zones at normal speed and zooms onto them; the time between zones
// plays eight times faster.
//
// Times are milliseconds from the session's start; positions are global
// points with the origin at the primary display's top-left corner (the
// coordinates of the action records' click points).

#include "RazovaDriverCore/WindowInfo.h"

#include "core/Json.h"

#include <optional>
#include <vector>

namespace diruzu {

// A point the zoom travels through inside a merged zone.
struct FocusWaypoint {
    double tMs = 0;
    double x = 0;
    double y = 0;
    friend bool operator==(const FocusWaypoint&, const FocusWaypoint&) = default;

    // {"tMs", "x", "y"}.
    json::Json toJson() const;
    // All three keys required; throws json::JsonDecodeError.
    static FocusWaypoint fromJson(const json::Json& object, std::string_view path = {});
};

struct ClickPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ClickPoint&, const ClickPoint&) = default;
};

struct ActionSpan {
    double startMs = 0;
    double endMs = 0;
    std::optional<WindowBounds> windowBounds;
    std::optional<ClickPoint> clickPoint;
    // Absent (not empty) on spans read from disk and on unmerged zones.
    std::optional<std::vector<FocusWaypoint>> focusWaypoints;
    friend bool operator==(const ActionSpan&, const ActionSpan&) = default;

    // The click point, else the window's centre, else nothing.
    std::optional<ClickPoint> anchor() const;
};

namespace ActionSpanGenerator {

inline constexpr double paddingMs = 500;
inline constexpr double idleSpeedFactor = 8;
inline constexpr double mergeGapMs = 5000;

// Each span padded (the start held at 0), sorted by start, then merged.
std::vector<ActionSpan> speedZones(const std::vector<ActionSpan>& spans);
// One pass over spans sorted by start: a span starting at most 5000 ms after
// the last zone's end joins it, adding the middle of its interval at its
// anchor to the zone's waypoints (the zone's own anchor first).
std::vector<ActionSpan> merge(const std::vector<ActionSpan>& sortedSpans);
// The output time of source time `tMs`: zones at normal speed, the time
// before, between and after them at an eighth.
double outputTimeMs(const std::vector<ActionSpan>& zones, double tMs);
bool contains(const std::vector<ActionSpan>& zones, double tMs);
// The first zone with startMs ≤ tMs ≤ endMs.
std::optional<ActionSpan> zoneAt(const std::vector<ActionSpan>& zones, double tMs);

}  // namespace ActionSpanGenerator

}  // namespace diruzu
