#include "RazovaDriverCore/CursorTelemetry.h"

#include <algorithm>

namespace diruzu::CursorTelemetry {

std::optional<CursorPosition> position(double tMs, const std::vector<CursorSample>& samples)
{
    if (samples.empty()) {
        return std::nullopt;
    }
    if (tMs <= samples.front().tMs) {
        return CursorPosition{samples.front().x, samples.front().y};
    }
    if (samples.back().tMs <= tMs) {
        return CursorPosition{samples.back().x, samples.back().y};
    }
    std::size_t lo = 0;
    std::size_t hi = samples.size() - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (samples[mid].tMs <= tMs) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const CursorSample& a = samples[lo];
    const CursorSample& b = samples[hi];
    const double dt = b.tMs - a.tMs;
    const double f = dt > 0 ? (tMs - a.tMs) / dt : 0;
    return CursorPosition{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

Point interpolatePoint(Point p, Point q, double fraction)
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    return Point{q.x + (p.x - q.x) * f, q.y + (p.y - q.y) * f};
}

double interpolateValue(double elapsed, double duration, double from, double to)
{
    if (duration <= 0) {
        return to;
    }
    return from + (to - from) * std::clamp(elapsed / duration, 0.0, 1.0);
}

}  // namespace diruzu::CursorTelemetry
