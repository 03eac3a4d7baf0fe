#include "ui/AnimationModel.h"
#include "ui/CursorCompanionState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace diruzu {
namespace {

TEST(CursorCompanionMotion, WrapFoldsAnglesIntoHalfTurns)
{
    const std::pair<double, double> cases[] = {{0, 0},     {180, 180},   {181, -179}, {-180, -180}, {-181, 179},
                                               {540, 180}, {-540, -180}, {725, 5},    {-725, -5},   {359, -1}};
    for (const auto& [degrees, expected] : cases) {
        EXPECT_DOUBLE_EQ(wrapDegrees(degrees), expected) << degrees;
    }
}

struct FlightCase {
    const char* name;
    Point start;
    Point destination;
    bool catMode;
    double durationSeconds;
    double reach;
    double bow;
};

TEST(CursorCompanionMotion, FlightDurationReachAndBowAsTheDistanceSays)
{
    const FlightCase cases[] = {
        {"1000 points", {100, 300}, {1100, 300}, false, 1000.0 / 520, 220, 58},
        {"1000 points, cat", {100, 300}, {1100, 300}, true, 1000.0 / 420, 220, 58},
        {"100 points", {100, 300}, {200, 300}, false, 1.05, 70, 18},
        {"100 points, cat", {100, 300}, {200, 300}, true, 1.5, 70, 18},
        {"far, capped", {0, 0}, {3000, 0}, false, 2.2, 220, 58},
        {"far, capped, cat", {0, 0}, {3000, 0}, true, 2.8, 220, 58},
        {"nowhere", {50, 50}, {50, 50}, false, 1.05, 70, 18},
    };
    for (const FlightCase& testCase : cases) {
        const FlightPath path = makeFlightPath(testCase.start, testCase.destination, testCase.catMode);
        EXPECT_NEAR(path.durationSeconds, testCase.durationSeconds, 1e-9) << testCase.name;
        EXPECT_DOUBLE_EQ(path.reach, testCase.reach) << testCase.name;
        EXPECT_DOUBLE_EQ(path.bow, testCase.bow) << testCase.name;
    }
    EXPECT_NEAR(makeFlightPath({0, 0}, {1000, 0}, false).durationSeconds, 1.923, 0.0005);
    EXPECT_NEAR(makeFlightPath({0, 0}, {1000, 0}, true).durationSeconds, 2.381, 0.0005);
}

TEST(CursorCompanionMotion, FlightsBowUpwardOnScreenInEitherHorizontalDirection)
{
    // y grows downwards: upward is a smaller y.
    const FlightPath right = makeFlightPath({100, 300}, {1100, 300}, false);
    EXPECT_DOUBLE_EQ(right.control1.x, 320);
    EXPECT_DOUBLE_EQ(right.control1.y, 242);
    EXPECT_DOUBLE_EQ(right.control2.x, 880);
    EXPECT_DOUBLE_EQ(right.control2.y, 300 + 0.65 * 58);
    const FlightPath left = makeFlightPath({1100, 300}, {100, 300}, false);
    EXPECT_DOUBLE_EQ(left.control1.y, 242);
    EXPECT_DOUBLE_EQ(left.control2.y, 300 + 0.65 * 58);
    // Standing still: the direction is taken as (1, 0).
    const FlightPath still = makeFlightPath({50, 50}, {50, 50}, false);
    EXPECT_DOUBLE_EQ(still.control1.x, 120);
    EXPECT_DOUBLE_EQ(still.control1.y, 32);
}

TEST(CursorCompanionMotion, PlacementPrefersDiagonalsAndAvoidsClamping)
{
    const Size display{800, 600};
    // In the open: the first diagonal wins a tie with its mirror image.
    const PointerPlacement open = choosePointerPlacement({400, 300}, display, {400, 300});
    EXPECT_EQ(open.side, PointerApproachSide::upperRightOfTarget);
    EXPECT_NEAR(open.point.x, 400 + 42 * std::cos(M_PI / 4), 1e-9);
    EXPECT_NEAR(open.point.y, 300 - 42 * std::sin(M_PI / 4), 1e-9);
    EXPECT_NEAR(open.rotationDegrees, std::atan2(300 - open.point.y, 400 - open.point.x) * 180 / M_PI + 137, 1e-9);

    // Coming from the lower left, the nearer diagonal wins.
    const PointerPlacement fromLowerLeft = choosePointerPlacement({400, 300}, display, {100, 550});
    EXPECT_EQ(fromLowerLeft.side, PointerApproachSide::lowerLeftOfTarget);

    // 10 points from the left edge: the left sides would be clamped to 34
    // points inside, and the clamping penalty sends it to the right.
    const PointerPlacement nearLeftEdge = choosePointerPlacement({10, 300}, display, {10, 300});
    EXPECT_EQ(nearLeftEdge.side, PointerApproachSide::upperRightOfTarget);
    EXPECT_GE(nearLeftEdge.point.x, 34);
    // Even from far to the left, the unclamped side is taken.
    EXPECT_EQ(choosePointerPlacement({10, 300}, display, {0, 600}).side, PointerApproachSide::lowerRightOfTarget);

    // In a corner every side is clamped somewhere; the point stays inside.
    const PointerPlacement corner = choosePointerPlacement({2, 2}, display, {400, 300});
    EXPECT_GE(corner.point.x, 34);
    EXPECT_GE(corner.point.y, 34);
}

TEST(CursorCompanionMotion, EasingsSpringsAndRepeats)
{
    EXPECT_DOUBLE_EQ(TimingCurve::easeIn().progress(0), 0);
    EXPECT_DOUBLE_EQ(TimingCurve::easeIn().progress(1), 1);
    EXPECT_NEAR(TimingCurve::linear().progress(0.3), 0.3, 1e-6);
    // Ease-in starts slow, ease-out fast, ease-in-out is symmetric.
    EXPECT_LT(TimingCurve::easeIn().progress(0.5), 0.5);
    EXPECT_GT(TimingCurve::easeOut().progress(0.5), 0.5);
    EXPECT_NEAR(TimingCurve::easeInOut().progress(0.5), 0.5, 1e-6);
    EXPECT_NEAR(TimingCurve::easeIn().progress(0.5) + TimingCurve::easeOut().progress(0.5), 1, 1e-6);

    // An underdamped spring overshoots and settles.
    const Animation spring = Animation::spring(0.2, 0.6);
    double peak = 0;
    for (double t = 0; t < spring.durationSeconds; t += 0.005) {
        peak = std::max(peak, spring.progress(t));
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_DOUBLE_EQ(spring.progress(spring.durationSeconds), 1);
    EXPECT_TRUE(spring.isFinished(spring.durationSeconds));
    // Critically damped: no overshoot.
    const Animation critical = Animation::spring(0.3, 1.0);
    for (double t = 0; t < critical.durationSeconds; t += 0.01) {
        EXPECT_LE(critical.progress(t), 1.0 + 1e-12);
    }

    // Repeating for ever and reversing: out, back, out again.
    const Animation breathing = Animation::easeInOut(1.4).repeatingForever(true);
    EXPECT_NEAR(breathing.progress(0.7), 0.5, 1e-6);
    EXPECT_NEAR(breathing.progress(1.4 + 0.35), 1 - TimingCurve::easeInOut().progress(0.25), 1e-6);
    EXPECT_NEAR(breathing.progress(2.8 + 0.35), TimingCurve::easeInOut().progress(0.25), 1e-6);
    EXPECT_FALSE(breathing.isFinished(1e6));
    Animation twiceReversing = Animation::easeIn(1);
    twiceReversing.repeatCount = 2;
    twiceReversing.autoreverses = true;
    EXPECT_DOUBLE_EQ(twiceReversing.progress(5), 0);
    EXPECT_TRUE(twiceReversing.isFinished(2));
}

TEST(CursorCompanionMotion, AnimatedValueReadsTheTargetAndShowsTheWayThere)
{
    const MonotonicTime start = std::chrono::seconds(10);
    AnimatedValue<double> opacity(0.0);
    opacity.animate(1.0, Animation::easeIn(2.0), start);
    EXPECT_EQ(opacity.value(), 1.0);
    EXPECT_EQ(opacity.presented(start), 0.0);
    EXPECT_NEAR(opacity.presented(start + 1s), TimingCurve::easeIn().progress(0.5), 1e-9);
    EXPECT_EQ(opacity.presented(start + 2s), 1.0);
    EXPECT_TRUE(opacity.isAnimating(start + 1s));
    EXPECT_FALSE(opacity.isAnimating(start + 2s));
    // A new animation starts from what is shown.
    opacity.animate(0.0, Animation::easeOut(1.0), start + 1s);
    EXPECT_NEAR(opacity.presented(start + 1s), TimingCurve::easeIn().progress(0.5), 1e-9);
}

}  // namespace
}  // namespace diruzu
