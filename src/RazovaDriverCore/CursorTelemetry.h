#pragma once

// The pointer samples of a recording (read back from `cursor.jsonl`) and the
// pointer's position at a given time between them, which the zoomed
// re-render follows between clicks.

#include "core/Geometry.h"

#include <optional>
#include <vector>

namespace diruzu {

struct CursorSample {
    // Milliseconds since the session's start.
    double tMs = 0;
    // Global points, top-left origin.
    double x = 0;
    double y = 0;
    friend bool operator==(const CursorSample&, const CursorSample&) = default;
};

struct CursorPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

namespace CursorTelemetry {

// The position at `tMs` in `samples` (sorted by time): the first or last
// sample outside their span, else linear between the two neighbours.
// Nothing for an empty list.
std::optional<CursorPosition> position(double tMs, const std::vector<CursorSample>& samples);
// q + (p − q) × f, with f held to 0…1 (p is reached at f = 1).
Point interpolatePoint(Point p, Point q, double fraction);
// `to` when duration ≤ 0; else from + (to − from) × (elapsed ÷ duration held
// to 0…1).
double interpolateValue(double elapsed, double duration, double from, double to);

}  // namespace CursorTelemetry

}  // namespace diruzu
