#include "RazovaDriverCore/ActionSpanGenerator.h"

#include <algorithm>

namespace diruzu {

json::Json FocusWaypoint::toJson() const
{
    return json::Json{{"tMs", tMs}, {"x", x}, {"y", y}};
}

FocusWaypoint FocusWaypoint::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    return {json::requireNumber(object, "tMs", path), json::requireNumber(object, "x", path),
            json::requireNumber(object, "y", path)};
}

std::optional<ClickPoint> ActionSpan::anchor() const
{
    if (clickPoint) {
        return clickPoint;
    }
    if (windowBounds) {
        return ClickPoint{windowBounds->x + windowBounds->width * 0.5, windowBounds->y + windowBounds->height * 0.5};
    }
    return std::nullopt;
}

namespace ActionSpanGenerator {

std::vector<ActionSpan> speedZones(const std::vector<ActionSpan>& spans)
{
    std::vector<ActionSpan> padded;
    padded.reserve(spans.size());
    for (const ActionSpan& span : spans) {
        const double start = span.startMs - paddingMs;
        // `!(start >= 0)` also clamps a NaN start.
        padded.push_back(
            {!(start >= 0) ? 0.0 : start, span.endMs + paddingMs, span.windowBounds, span.clickPoint, std::nullopt});
    }
    std::stable_sort(padded.begin(), padded.end(),
                     [](const ActionSpan& a, const ActionSpan& b) { return a.startMs < b.startMs; });
    return merge(padded);
}

std::vector<ActionSpan> merge(const std::vector<ActionSpan>& sortedSpans)
{
    std::vector<ActionSpan> zones;
    for (const ActionSpan& span : sortedSpans) {
        if (zones.empty() || span.startMs > zones.back().endMs + mergeGapMs) {
            zones.push_back(span);
            continue;
        }
        ActionSpan& last = zones.back();
        std::vector<FocusWaypoint> waypoints = last.focusWaypoints.value_or(std::vector<FocusWaypoint>{});
        if (waypoints.empty()) {
            if (const auto anchor = last.anchor()) {
                waypoints.push_back({(last.startMs + last.endMs) * 0.5, anchor->x, anchor->y});
            }
        }
        if (const auto anchor = span.anchor()) {
            waypoints.push_back({(span.startMs + span.endMs) * 0.5, anchor->x, anchor->y});
        }
        last.endMs = std::max(last.endMs, span.endMs);
        if (!last.windowBounds) {
            last.windowBounds = span.windowBounds;
        }
        if (!last.clickPoint) {
            last.clickPoint = span.clickPoint;
        }
        last.focusWaypoints = waypoints.empty() ? std::nullopt : std::optional(std::move(waypoints));
    }
    return zones;
}

double outputTimeMs(const std::vector<ActionSpan>& zones, double tMs)
{
    constexpr double idleRate = 1.0 / idleSpeedFactor;
    double accumulated = 0;
    double cursor = 0;
    for (const ActionSpan& zone : zones) {
        if (cursor < zone.startMs) {
            accumulated += (std::min(tMs, zone.startMs) - cursor) * idleRate;
            if (tMs <= zone.startMs) {
                return accumulated;
            }
        }
        const double lo = std::max(cursor, zone.startMs);
        const double hi = std::min(tMs, zone.endMs);
        if (lo < hi) {
            accumulated += hi - lo;
        }
        if (tMs <= zone.endMs) {
            return accumulated;
        }
        cursor = zone.endMs;
    }
    if (cursor < tMs) {
        accumulated += (tMs - cursor) * idleRate;
    }
    return accumulated;
}

std::optional<ActionSpan> zoneAt(const std::vector<ActionSpan>& zones, double tMs)
{
    for (const ActionSpan& zone : zones) {
        if (zone.startMs <= tMs && tMs <= zone.endMs) {
            return zone;
        }
    }
    return std::nullopt;
}

bool contains(const std::vector<ActionSpan>& zones, double tMs)
{
    return zoneAt(zones, tMs).has_value();
}

}  // namespace ActionSpanGenerator

}  // namespace diruzu
