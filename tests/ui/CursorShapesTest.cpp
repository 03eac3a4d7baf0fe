// The companion's drawing pieces as numbers: the arrow outline, the smoothed
// trail, the streak's bands, the blur, and the focus highlight's points,
// fade and redraw schedule.
#include "ui/CursorShapes.h"
#include "ui/FocusHighlightTrail.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace diruzu {
namespace {

constexpr double kShapesTolerance = 0.001;

void expectShapePoint(QPointF actual, double x, double y, const char* what)
{
    EXPECT_NEAR(actual.x(), x, kShapesTolerance) << what;
    EXPECT_NEAR(actual.y(), y, kShapesTolerance) << what;
}

// A quadratic segment is stored as a cubic; its control point comes back
// from the first cubic control: c1 = p0 + 2/3 (q - p0).
QPointF quadraticControl(const QPainterPath& path, int curveElement)
{
    const QPointF start = path.elementAt(curveElement - 1);
    const QPointF first = path.elementAt(curveElement);
    return start + (first - start) * 1.5;
}

TEST(CursorArrowShapeTest, TheGridIsFittedUnstretchedAboutTheCentre)
{
    struct ArrowCase {
        const char* name;
        QRectF rect;
        double shift;
    };
    const ArrowCase cases[] = {{"44 x 44", QRectF(0, 0, 44, 44), 0}, {"100 x 44", QRectF(0, 0, 100, 44), 28}};
    for (const ArrowCase& arrowCase : cases) {
        const QPainterPath path = CursorArrowShape::path(arrowCase.rect);
        ASSERT_EQ(path.elementCount(), 1 + 3 + 1 + 3 + 1 + 3 + 1 + 3 + 1) << arrowCase.name;
        EXPECT_TRUE(path.elementAt(0).isMoveTo());
        expectShapePoint(path.elementAt(0), 7.401 + arrowCase.shift, 8.595, arrowCase.name);
        expectShapePoint(quadraticControl(path, 1), 7.15 + arrowCase.shift, 7.15, arrowCase.name);
        expectShapePoint(path.elementAt(3), 8.595 + arrowCase.shift, 7.401, arrowCase.name);
        // The first outer corner starts where the long edge ends.
        EXPECT_TRUE(path.elementAt(4).isLineTo());
        expectShapePoint(path.elementAt(4), 37.928 + arrowCase.shift, 19.318, arrowCase.name);
        // The notch between the wings (grid (13.43, 13.34)), not mirrored.
        expectShapePoint(quadraticControl(path, 9), 13.43 * 44 / 24 + arrowCase.shift, 13.34 * 44 / 24, arrowCase.name);
        // Closed: back at the start.
        expectShapePoint(path.elementAt(path.elementCount() - 1), 7.401 + arrowCase.shift, 8.595, arrowCase.name);
    }
}

TEST(SmoothedTrailPathTest, NothingALineOrCatmullRomSegmentsWithHalvedEndTangents)
{
    EXPECT_TRUE(smoothedTrailPath({}).isEmpty());
    EXPECT_TRUE(smoothedTrailPath({{5, 5}}).isEmpty());

    const QPainterPath line = smoothedTrailPath({{0, 0}, {30, 40}});
    ASSERT_EQ(line.elementCount(), 2);
    EXPECT_TRUE(line.elementAt(1).isLineTo());
    expectShapePoint(line.elementAt(1), 30, 40, "line");

    // Tangents (15, 0), (15, 15), (0, 15).
    const QPainterPath curve = smoothedTrailPath({{0, 0}, {30, 0}, {30, 30}});
    ASSERT_EQ(curve.elementCount(), 7);
    EXPECT_TRUE(curve.elementAt(1).isCurveTo());
    expectShapePoint(curve.elementAt(1), 5, 0, "first control of the first segment");
    expectShapePoint(curve.elementAt(2), 25, -5, "second control of the first segment");
    expectShapePoint(curve.elementAt(3), 30, 0, "through the middle point");
    expectShapePoint(curve.elementAt(4), 35, 5, "first control of the second segment");
    expectShapePoint(curve.elementAt(5), 30, 25, "second control of the second segment");
    expectShapePoint(curve.elementAt(6), 30, 30, "to the last point");
}

TEST(CursorStreakTest, BandsFadeFromTheOldestEndAndTrimByLength)
{
    EXPECT_DOUBLE_EQ(streakBandOpacity(0.72, 0, 28), 0.72 * std::pow(1.0 / 56, 1.8));
    EXPECT_DOUBLE_EQ(streakBandOpacity(0.72, 27, 28), 0.72 * std::pow(55.0 / 56, 1.8));
    EXPECT_DOUBLE_EQ(streakBandOpacity(0.11, 0, 1), 0.11 * std::pow(0.5, 1.8));

    const QPolygonF corner({QPointF(0, 0), QPointF(10, 0), QPointF(10, 10)});
    const QPolygonF middle = trimmedPolyline(corner, 5, 15);
    ASSERT_EQ(middle.size(), 3);
    EXPECT_EQ(middle[0], QPointF(5, 0));
    EXPECT_EQ(middle[1], QPointF(10, 0));
    EXPECT_EQ(middle[2], QPointF(10, 5));
    const QPolygonF tail = trimmedPolyline(corner, 12, 40);
    ASSERT_EQ(tail.size(), 2);
    EXPECT_EQ(tail[0], QPointF(10, 2));
    EXPECT_EQ(tail[1], QPointF(10, 10));
}

QImage drawnStreak(const std::vector<Point>& points, int bandCount)
{
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintCursorStreakTrail(painter, points, bandCount, 1.0);
    painter.end();
    return image;
}

int streakAlphaAt(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alpha();
}

TEST(CursorStreakTest, NoBandsOrTooFewPointsDrawNothingAndTheNewestEndIsStrongest)
{
    const std::vector<Point> straight{{20, 50}, {180, 50}};
    for (const int bandCount : {0, -3}) {
        const QImage image = drawnStreak(straight, bandCount);
        EXPECT_EQ(streakAlphaAt(image, 100, 50), 0) << bandCount;
        EXPECT_EQ(streakAlphaAt(image, 170, 50), 0) << bandCount;
    }
    EXPECT_EQ(streakAlphaAt(drawnStreak({{100, 50}}, 28), 100, 50), 0);

    const QImage image = drawnStreak(straight, 28);
    EXPECT_GT(streakAlphaAt(image, 170, 50), streakAlphaAt(image, 100, 50));
    EXPECT_GT(streakAlphaAt(image, 100, 50), streakAlphaAt(image, 30, 50));
    EXPECT_GT(streakAlphaAt(image, 170, 50), 150);
    // The newest band is coral.
    const QColor newest = image.pixelColor(170, 50);
    EXPECT_GT(newest.red(), newest.green());
    EXPECT_GT(newest.green(), 0);
}

TEST(GaussianBlurTest, AHalfPlaneBecomesAnErrorFunctionAndNothingIsLost)
{
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 20; x < 40; ++x) {
            image.setPixelColor(x, y, QColor(0, 0, 0, 255));
        }
    }
    EXPECT_EQ(gaussianBlurred(image, 0), image);
    // Radius 8: a deviation of 4 pixels.
    const QImage blurred = gaussianBlurred(image, 8);
    ASSERT_EQ(blurred.size(), image.size());
    // The middle row, far from the top and bottom edges.
    const auto alpha = [&](int x) { return blurred.pixelColor(x, 30).alpha(); };
    const auto expected = [](int x) {
        const double centre = x + 0.5;
        return 255 * 0.5
            * (std::erf((40 - centre) / (4 * std::sqrt(2.0))) - std::erf((20 - centre) / (4 * std::sqrt(2.0))));
    };
    for (const int x : {10, 16, 19, 20, 23, 30, 36, 39, 43, 50}) {
        EXPECT_NEAR(alpha(x), expected(x), 4) << x;
    }
    int before = 0;
    int after = 0;
    for (int x = 0; x < 60; ++x) {
        before += image.pixelColor(x, 30).alpha();
        after += alpha(x);
    }
    EXPECT_NEAR(after, before, 60);
}

TEST(GaussianBlurTest, BeyondTheEdgesIsTransparent)
{
    QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(255, 0, 0, 255));
    const QImage blurred = gaussianBlurred(image, 8);
    EXPECT_EQ(blurred.pixelColor(15, 15).alpha(), 255);
    EXPECT_LT(blurred.pixelColor(0, 15).alpha(), 170);
    EXPECT_LT(blurred.pixelColor(0, 0).alpha(), blurred.pixelColor(0, 15).alpha());
}

const QDateTime kHighlightCommittedAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);

FocusHighlightContext committedHighlight(std::vector<Point> points)
{
    FocusHighlightContext context;
    context.createdAt = kHighlightCommittedAt;
    context.globalAppKitPoints = std::move(points);
    return context;
}

QDateTime highlightSecondsLater(double seconds)
{
    return kHighlightCommittedAt.addMSecs(std::llround(seconds * 1000));
}

TEST(FocusHighlightTrailTest, LocalPointsAreTheLastOnesNearThisDisplayFlippedAboutIt)
{
    const Rect left(0, 0, 800, 600);
    const Rect right(800, 0, 800, 600);
    const std::vector<Point> stroke{{-24, 100}, {-25, 100}, {823.5, 100}, {824, 100}, {400, 624}, {400, -24}};
    FocusHighlightTrailView onLeft{left, stroke, std::nullopt};
    // The grown frame's minimum edges are in, its maximum edges out.
    const std::vector<Point> leftPoints = onLeft.localPoints();
    ASSERT_EQ(leftPoints.size(), 3u);
    EXPECT_EQ(leftPoints[0], (Point{-24, 500}));
    EXPECT_EQ(leftPoints[1], (Point{823.5, 500}));
    EXPECT_EQ(leftPoints[2], (Point{400, 624})) << "y = -24 in, y = 624 out";
    const std::vector<Point> rightPoints = FocusHighlightTrailView{right, stroke, std::nullopt}.localPoints();
    ASSERT_EQ(rightPoints.size(), 2u);
    EXPECT_EQ(rightPoints[0], (Point{23.5, 500}));
    EXPECT_EQ(rightPoints[1], (Point{24, 500}));

    // Only the last 220 points count, the committed ones when nothing is
    // being painted.
    std::vector<Point> longStroke;
    for (int index = 0; index < 300; ++index) {
        longStroke.push_back({double(index), 300});
    }
    const FocusHighlightTrailView committed{left, {}, committedHighlight(longStroke)};
    const std::vector<Point> capped = committed.localPoints();
    ASSERT_EQ(capped.size(), 220u);
    EXPECT_EQ(capped.front().x, 80);
    EXPECT_EQ(capped.back().x, 299);
}

TEST(FocusHighlightTrailTest, FadeOpacityAndEndDate)
{
    const Rect display(0, 0, 800, 600);
    const FocusHighlightTrailView committed{display, {}, committedHighlight({{10, 10}, {50, 50}})};
    struct FadeCase {
        double seconds;
        double opacity;
    };
    const FadeCase cases[] = {{0, 1}, {1.6, 1}, {5.1, 0.5}, {8.6, 0}, {20, 0}, {-1, 1}};
    for (const FadeCase& fadeCase : cases) {
        EXPECT_NEAR(committed.opacity(highlightSecondsLater(fadeCase.seconds)), fadeCase.opacity, 1e-9)
            << fadeCase.seconds;
    }
    EXPECT_EQ(committed.fadeEndDate(), highlightSecondsLater(8.6));

    // Counted before the filtering: one point is nothing, even far away.
    const FocusHighlightTrailView single{display, {}, committedHighlight({{10, 10}})};
    EXPECT_EQ(single.opacity(highlightSecondsLater(0)), 0);
    const FocusHighlightTrailView offScreen{display, {}, committedHighlight({{5000, 10}, {5001, 10}})};
    EXPECT_EQ(offScreen.opacity(highlightSecondsLater(0)), 1);

    // While painting: fully visible from the second point, no end.
    const FocusHighlightTrailView painting{display, {{1, 1}, {2, 2}}, committedHighlight({{10, 10}, {50, 50}})};
    EXPECT_EQ(painting.opacity(highlightSecondsLater(100)), 1);
    EXPECT_FALSE(painting.fadeEndDate());
    EXPECT_EQ((FocusHighlightTrailView{display, {{1, 1}}, std::nullopt}.opacity(highlightSecondsLater(0))), 0);
    const FocusHighlightTrailView uncommitted{display, {}, std::nullopt};
    EXPECT_FALSE(uncommitted.fadeEndDate());
}

TEST(FocusHighlightTrailTest, TheScheduleRedrawsUntilExactlyTheEnd)
{
    const TrailFadeSchedule schedule{highlightSecondsLater(8.6)};
    const std::vector<QDateTime> frames = schedule.entries(kHighlightCommittedAt, TrailFadeSchedule::Mode::normal);
    ASSERT_EQ(frames.size(), 517u) << "8.6 s at 60 Hz and the end";
    EXPECT_EQ(frames.front(), kHighlightCommittedAt);
    EXPECT_EQ(frames[1], kHighlightCommittedAt.addMSecs(17));
    EXPECT_EQ(frames[60], kHighlightCommittedAt.addSecs(1));
    EXPECT_EQ(frames.back(), highlightSecondsLater(8.6));

    const std::vector<QDateTime> slow = schedule.entries(kHighlightCommittedAt, TrailFadeSchedule::Mode::lowFrequency);
    ASSERT_EQ(slow.size(), 10u);
    EXPECT_EQ(slow[8], kHighlightCommittedAt.addSecs(8));
    EXPECT_EQ(slow.back(), highlightSecondsLater(8.6));

    const QDateTime late = highlightSecondsLater(9);
    EXPECT_EQ(schedule.entries(late, TrailFadeSchedule::Mode::normal), std::vector<QDateTime>{late});
    EXPECT_EQ(TrailFadeSchedule{}.entries(late, TrailFadeSchedule::Mode::normal), std::vector<QDateTime>{late});
}

}  // namespace
}  // namespace diruzu
