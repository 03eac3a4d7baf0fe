#pragma once

// The focus highlight the user paints (Control+Shift), drawn as a streak on
// every display it comes near, and its fade after the commit: fully visible
// for 1.6 s after the context's `createdAt`, then linear to nothing at 8.6 s.
// Dates are wall-clock dates of the injected clock, as `createdAt` is.

#include "core/Geometry.h"
#include "engine/FocusHighlightContext.h"

#include <QDateTime>

#include <optional>
#include <vector>

class QPainter;

namespace diruzu {

// The dates at which a fading highlight redraws.
struct TrailFadeSchedule {
    enum class Mode { normal, lowFrequency };

    std::optional<QDateTime> fadeEndDate;

    // From `start`, one date each 1/60 s (1 s in low-frequency mode) up to and
    // including `fadeEndDate`; `start` alone when it is at or after the end
    // or there is no end.
    std::vector<QDateTime> entries(const QDateTime& start, Mode mode) const;
};

struct FocusHighlightTrailView {
    static constexpr std::size_t kMaximumDrawnPointCount = 220;
    static constexpr double kScreenMarginPoints = 24;
    static constexpr double kFullyVisibleSeconds = 1.6;
    static constexpr double kFadeEndSeconds = 8.6;

    // Global AppKit coordinates.
    Rect screenFrame;
    std::vector<Point> activeGlobalPoints;
    std::optional<FocusHighlightContext> committedContext;

    // The painted stroke, else the committed one's, else none.
    const std::vector<Point>& sourcePoints() const;
    // The last 220 source points within 24 points of this display, in view
    // coordinates of this display.
    std::vector<Point> localPoints() const;
    // How visible the trail is at `date`.
    double opacity(const QDateTime& date) const;
    // When the committed highlight is gone; none while painting or with no
    // committed highlight.
    std::optional<QDateTime> fadeEndDate() const;
    TrailFadeSchedule schedule() const { return {fadeEndDate()}; }

    void paint(QPainter& painter, const QDateTime& date) const;
};

}  // namespace diruzu
