#include "RazovaDriverCore/ZoomRegion.h"

#include <algorithm>
#include <cmath>

namespace diruzu {

ZoomRegion::Durations ZoomRegion::effectiveDurations() const
{
    const double length = std::max(endMs - startMs, 0.0);
    const double total = zoomInDurationMs + zoomOutDurationMs;
    if (length < total && total > 0) {
        const double factor = length / total;
        return {zoomInDurationMs * factor, zoomOutDurationMs * factor};
    }
    return {zoomInDurationMs, zoomOutDurationMs};
}

json::Json ZoomRegion::toJson() const
{
    json::Json object{{"startMs", startMs},
                      {"endMs", endMs},
                      {"focusX", focusX},
                      {"focusY", focusY},
                      {"scale", scale},
                      {"zoomInDurationMs", zoomInDurationMs},
                      {"zoomOutDurationMs", zoomOutDurationMs}};
    if (waypoints) {
        json::Json list = json::Json::array();
        for (const FocusWaypoint& waypoint : *waypoints) {
            list.push_back(waypoint.toJson());
        }
        object["waypoints"] = std::move(list);
    }
    return object;
}

ZoomRegion ZoomRegion::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    ZoomRegion region;
    region.startMs = json::requireNumber(object, "startMs", path);
    region.endMs = json::requireNumber(object, "endMs", path);
    region.focusX = json::requireNumber(object, "focusX", path);
    region.focusY = json::requireNumber(object, "focusY", path);
    region.scale = json::requireNumber(object, "scale", path);
    region.zoomInDurationMs = json::requireNumber(object, "zoomInDurationMs", path);
    region.zoomOutDurationMs = json::requireNumber(object, "zoomOutDurationMs", path);
    if (const json::Json* list = json::optionalArray(object, "waypoints", path)) {
        const std::string listPath = json::joinPath(path, "waypoints");
        std::vector<FocusWaypoint> waypoints;
        for (std::size_t index = 0; index < list->size(); ++index) {
            waypoints.push_back(FocusWaypoint::fromJson((*list)[index], json::indexPath(listPath, index)));
        }
        region.waypoints = std::move(waypoints);
    }
    return region;
}

namespace ZoomEasing {

double cubicBezier(double x1, double y1, double x2, double y2, double p)
{
    constexpr double tolerance = 1e-6;
    const double progress = std::clamp(p, 0.0, 1.0);
    const auto curve = [](double s, double c1, double c2) {
        const double r = 1 - s;
        return 3 * r * r * s * c1 + 3 * r * s * s * c2 + s * s * s;
    };
    const auto slope = [&](double s) {
        const double r = 1 - s;
        return 3 * r * r * x1 + 6 * r * s * (x2 - x1) + 3 * s * s * (1 - x2);
    };
    double s = progress;
    for (int step = 0; step < 8; ++step) {
        const double error = curve(s, x1, x2) - progress;
        const double derivative = slope(s);
        if (std::abs(error) < tolerance || std::abs(derivative) < tolerance) {
            break;
        }
        s -= error / derivative;
    }
    s = std::clamp(s, 0.0, 1.0);
    double lower = 0;
    double upper = 1;
    for (int step = 0; step < 10; ++step) {
        const double x = curve(s, x1, x2);
        if (std::abs(x - progress) < tolerance) {
            return curve(s, y1, y2);
        }
        if (x < progress) {
            lower = s;
        } else {
            upper = s;
        }
        s = (lower + upper) * 0.5;
    }
    return curve(s, y1, y2);
}

}  // namespace ZoomEasing

namespace ZoomRegionGenerator {

std::vector<ZoomRegion> regions(const std::vector<ClickEvent>& clicks, double scale)
{
    std::vector<ClickEvent> sorted = clicks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ClickEvent& a, const ClickEvent& b) { return a.tMs < b.tMs; });
    std::vector<ZoomRegion> result;
    for (const ClickEvent& click : sorted) {
        ZoomRegion candidate{
            click.tMs - leadInMs,           click.tMs + ZoomDefaults::clickHoldMs, click.x,     click.y, scale,
            ZoomDefaults::zoomInDurationMs, ZoomDefaults::zoomOutDurationMs,       std::nullopt};
        if (!result.empty() && candidate.startMs - result.back().endMs < mergeGapMs) {
            ZoomRegion& last = result.back();
            std::vector<FocusWaypoint> waypoints = last.waypoints.value_or(
                std::vector<FocusWaypoint>{{last.startMs + leadInMs, last.focusX, last.focusY}});
            waypoints.push_back({click.tMs, click.x, click.y});
            last.endMs = candidate.endMs;
            last.scale = std::max(last.scale, scale);
            last.zoomOutDurationMs = ZoomDefaults::zoomOutDurationMs;
            last.waypoints = std::move(waypoints);
            continue;
        }
        result.push_back(std::move(candidate));
    }
    return result;
}

CursorPosition focusPoint(const ZoomRegion& region, double tMs)
{
    if (!region.waypoints || region.waypoints->empty()) {
        return {region.focusX, region.focusY};
    }
    const std::vector<FocusWaypoint>& points = *region.waypoints;
    if (points.size() == 1 || tMs <= points.front().tMs) {
        return {points.front().x, points.front().y};
    }
    if (tMs >= points.back().tMs) {
        return {points.back().x, points.back().y};
    }
    for (std::size_t index = 0; index + 1 < points.size(); ++index) {
        const FocusWaypoint& a = points[index];
        const FocusWaypoint& b = points[index + 1];
        if (a.tMs <= tMs && tMs <= b.tMs) {
            const double u = std::clamp((tMs - a.tMs) / std::max(b.tMs - a.tMs, 1e-6), 0.0, 1.0);
            const double e = ZoomEasing::cubicBezier(0.1, 0.0, 0.2, 1.0, u);
            return {a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e};
        }
    }
    return {region.focusX, region.focusY};
}

ZoomState zoomState(const std::vector<ZoomRegion>& regions, const std::vector<CursorSample>& cursorSamples, double tMs)
{
    const auto it = std::find_if(regions.begin(), regions.end(), [tMs](const ZoomRegion& region) {
        return region.startMs <= tMs && tMs <= region.endMs;
    });
    if (it == regions.end()) {
        const CursorPosition pointer = CursorTelemetry::position(tMs, cursorSamples).value_or(CursorPosition{});
        return {1.0, pointer.x, pointer.y};
    }
    const ZoomRegion& region = *it;
    const auto [zoomIn, zoomOut] = region.effectiveDurations();
    double eased = 1;
    if (tMs < region.startMs + zoomIn || tMs > region.endMs - zoomOut) {
        const double p = tMs < region.startMs + zoomIn ? (tMs - region.startMs) / std::max(zoomIn, 1e-6)
                                                       : (region.endMs - tMs) / std::max(zoomOut, 1e-6);
        eased = ZoomEasing::cubicBezier(0.16, 1.0, 0.3, 1.0, std::clamp(p, 0.0, 1.0));
    }
    const CursorPosition focus = focusPoint(region, tMs);
    return {1 + (region.scale - 1) * eased, focus.x, focus.y};
}

}  // namespace ZoomRegionGenerator

}  // namespace diruzu
