#pragma once

// The small drawing pieces of the cursor companion: the arrow outline, the
// smoothed trail path and the banded streak drawn along it, and the Gaussian
// blur that softens the glows. Pure functions of their inputs; view points
// (origin top-left, y down). Main thread only (they paint).

#include "core/Geometry.h"

#include <QImage>
#include <QPainterPath>
#include <QPolygonF>

#include <array>
#include <vector>

class QPainter;

namespace diruzu {

namespace CursorArrowShape {
// The arrow of the 24-point design grid fitted, unstretched, into `rect`:
// scale min(width, height) / 24 about the rectangle's centre.
QPainterPath path(const QRectF& rect);
}  // namespace CursorArrowShape

// The trail through `points` (oldest first): nothing for fewer than two, a
// straight line for two, else one uniform Catmull-Rom cubic per pair with
// the end tangents halved.
QPainterPath smoothedTrailPath(const std::vector<Point>& points);

// The piece of `polyline` between `startLength` and `endLength` along it
// (clamped to the polyline).
QPolygonF trimmedPolyline(const QPolygonF& polyline, double startLength, double endLength);

// Opacity of band `band` of `bandCount` along a streak layer of multiplier m:
// m × ((a + b) / 2)^1.8 with a = band / count, b = (band + 1) / count.
double streakBandOpacity(double multiplier, int band, int bandCount);

struct StreakLayerStyle {
    double opacityMultiplier = 0;
    double lineWidth = 0;
    double blurRadius = 0;
};
// Back to front.
inline constexpr std::array<StreakLayerStyle, 3> kCursorStreakLayers = {
    StreakLayerStyle{0.11, 54, 30}, StreakLayerStyle{0.26, 32, 12}, StreakLayerStyle{0.72, 18, 0}};
inline constexpr int kCursorStreakBandCount = 28;

// The streak along `trailPoints`, three blurred layers of `bandCount` bands
// each, at `opacity`. Fewer than two points or no band (zero or a negative
// count) draws nothing.
void paintCursorStreakTrail(QPainter& painter, const std::vector<Point>& trailPoints, int bandCount, double opacity);

// `image` blurred with a separable Gaussian whose standard deviation is half
// of `radius` (a radius spans two deviations, as a shadow's radius does), in
// premultiplied ARGB of the same size; pixels beyond the edges count as
// transparent. A radius of zero or less returns the image unchanged.
QImage gaussianBlurred(const QImage& image, double radius);

// The companion's arrow centred at `center` in a 44-point frame: a coral
// glow (two blurred copies), a white fill and a coral outline, rotated by
// `rotationDegrees` (clockwise on screen) and scaled about its centre.
inline constexpr double kCursorArrowFrameSize = 44;
void paintCursorArrowGlyph(QPainter& painter, Point center, double rotationDegrees, double scale, double opacity);

}  // namespace diruzu
