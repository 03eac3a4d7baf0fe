#include "ui/FocusHighlightTrail.h"

#include "ui/CursorShapes.h"

#include <cmath>

namespace diruzu {

std::vector<QDateTime> TrailFadeSchedule::entries(const QDateTime& start, Mode mode) const
{
    std::vector<QDateTime> dates{start};
    if (!fadeEndDate || !start.isValid() || !fadeEndDate->isValid()) {
        return dates;
    }
    // Steps are counted from the start, so milliseconds do not drift.
    const double stepMilliseconds = mode == Mode::lowFrequency ? 1000.0 : 1000.0 / 60;
    for (long long step = 1; dates.back() < *fadeEndDate; ++step) {
        const QDateTime next = start.addMSecs(std::llround(double(step) * stepMilliseconds));
        dates.push_back(next < *fadeEndDate ? next : *fadeEndDate);
    }
    return dates;
}

const std::vector<Point>& FocusHighlightTrailView::sourcePoints() const
{
    static const std::vector<Point> kNone;
    if (!activeGlobalPoints.empty()) {
        return activeGlobalPoints;
    }
    return committedContext ? committedContext->globalAppKitPoints : kNone;
}

std::vector<Point> FocusHighlightTrailView::localPoints() const
{
    const std::vector<Point>& source = sourcePoints();
    const std::size_t first = source.size() > kMaximumDrawnPointCount ? source.size() - kMaximumDrawnPointCount : 0;
    // The containment test leaves the grown frame's maximum edges outside.
    const Rect grown = screenFrame.insetBy(-kScreenMarginPoints, -kScreenMarginPoints);
    std::vector<Point> local;
    local.reserve(source.size() - first);
    for (std::size_t index = first; index < source.size(); ++index) {
        const Point point = source[index];
        if (grown.contains(point)) {
            local.push_back({point.x - screenFrame.minX(), screenFrame.height() - (point.y - screenFrame.minY())});
        }
    }
    return local;
}

double FocusHighlightTrailView::opacity(const QDateTime& date) const
{
    if (sourcePoints().size() < 2) {
        return 0;
    }
    if (!activeGlobalPoints.empty() || !committedContext) {
        return 1;
    }
    const double elapsed = double(committedContext->createdAt.msecsTo(date)) / 1000;
    if (elapsed <= kFullyVisibleSeconds) {
        return 1;
    }
    const double remaining = 1 - (elapsed - kFullyVisibleSeconds) / (kFadeEndSeconds - kFullyVisibleSeconds);
    return remaining > 0 ? remaining : 0;
}

std::optional<QDateTime> FocusHighlightTrailView::fadeEndDate() const
{
    if (!activeGlobalPoints.empty() || !committedContext) {
        return std::nullopt;
    }
    return committedContext->createdAt.addMSecs(std::llround(kFadeEndSeconds * 1000));
}

void FocusHighlightTrailView::paint(QPainter& painter, const QDateTime& date) const
{
    const double shown = opacity(date);
    if (shown <= 0) {
        return;
    }
    paintCursorStreakTrail(painter, localPoints(), kCursorStreakBandCount, shown);
}

}  // namespace diruzu
