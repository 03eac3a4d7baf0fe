// The cursor companion on two virtual displays with the real coordinator,
// on the manual clock.
#include "companion/CompanionManager.h"
#include "platform/SynthesizedEvent.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/CursorCompanionState.h"

#include "TaskTestSupport.h"
#include "UiTestDesktop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace diruzu {
namespace {


const Rect kLeftDisplayFrame(0, 0, 800, 600);
const Rect kRightDisplayFrame(800, 0, 800, 600);

class CursorCompanionStateTest : public testing::UiCoordinatorTest {
protected:
    explicit CursorCompanionStateTest(bool catMode = false) : UiCoordinatorTest(catMode) {}

    std::unique_ptr<CursorCompanionState> makeCompanion(Rect frame, bool isFirstAppearance)
    {
        auto companion = std::make_unique<CursorCompanionState>(
            frame, isFirstAppearance, *coordinator,
            CursorCompanionEnvironment{&clock, mac->services().displays, [] { return 0.0; }});
        companion->startTrackingCursor();
        return companion;
    }

    // Moves time on a millisecond at a time until `done` holds (at most
    // `limitSeconds`); false when it never did.
    bool advanceUntil(const std::function<bool()>& done, double limitSeconds = 10)
    {
        for (int step = 0; step < int(limitSeconds * 1000); ++step) {
            if (done()) {
                return true;
            }
            advance(1ms);
        }
        return done();
    }
    static bool isPointing(const CursorCompanionState& companion)
    {
        return companion.ostrelNavigationMode() == OstrelNavigationMode::pointingAtTarget;
    }

    // An element at `globalPoint` (AppKit) on the display `displayFrame`.
    void pointAt(Point globalPoint, Rect displayFrame, const QString& label)
    {
        ElementResolver::Resolution resolution;
        resolution.globalScreenPoint = globalPoint;
        resolution.displayFrame = displayFrame;
        resolution.label = label;
        coordinator->handleResolvedPoint(resolution);
        ++resolvedPoints;
        testing::pumpEvents();
    }
    // Every other write of the location was a clear.
    int clears() const { return locationWrites - resolvedPoints; }

    void movePointerTopLeft(Point topLeft)
    {
        mac->control().userMovesPointer(topLeft);
        testing::pumpEvents();
    }

    int resolvedPoints = 0;
};

TEST_F(CursorCompanionStateTest, TheWelcomePlaysOnThePointersDisplayOnlyOnItsTimes)
{
    auto left = makeCompanion(kLeftDisplayFrame, true);
    auto right = makeCompanion(kRightDisplayFrame, true);
    // Pointer at (200, 200) top-left: local, and 35 right, 25 below it.
    EXPECT_EQ(left->rawCursorPosition(), (Point{200, 200}));
    EXPECT_EQ(left->cursorPosition().value(), (Point{235, 225}));
    EXPECT_TRUE(left->isCursorOnThisScreen());
    EXPECT_FALSE(right->isCursorOnThisScreen());
    EXPECT_EQ(right->rawCursorPosition(), (Point{-600, 200}));

    // The pointer's display fades in over 2 s (ease-in); the other shows at once.
    EXPECT_EQ(left->cursorOpacity().value(), 1.0);
    EXPECT_EQ(left->cursorOpacity().presented(clock.now()), 0.0);
    EXPECT_EQ(right->cursorOpacity().presented(clock.now()), 1.0);

    advanceSeconds(1.999);
    EXPECT_TRUE(left->welcomeText().isEmpty());
    advanceSeconds(0.001);
    EXPECT_EQ(left->bubbleOpacity().value(), 1.0);
    EXPECT_EQ(left->bubbleOpacity().presented(clock.now()), 0.0) << "fades in over 0.4 s";
    advanceSeconds(0.03);
    EXPECT_EQ(left->welcomeText(), QStringLiteral("h"));
    advanceSeconds(0.03 * 14);
    EXPECT_EQ(left->welcomeText(), QStringLiteral("hey! i'm diruzu"));
    // The tick after the last character finds it complete (2.48 s); 2.0 s
    // later the bubble hides, 2.5 s later the prompt comes.
    advanceSeconds(0.03 + 1.999);
    EXPECT_EQ(left->bubbleOpacity().value(), 1.0);
    advanceSeconds(0.001);
    EXPECT_EQ(left->bubbleOpacity().value(), 0.0);
    advanceSeconds(0.499);
    EXPECT_TRUE(left->showWelcome());
    EXPECT_EQ(promptPresentations, 0);
    advanceSeconds(0.001);
    EXPECT_FALSE(left->showWelcome());
    EXPECT_EQ(promptPresentations, 1);
    EXPECT_TRUE(coordinator->showOnboardingPrompt());
    EXPECT_TRUE(right->welcomeText().isEmpty());
    EXPECT_TRUE(right->showWelcome());
}

TEST_F(CursorCompanionStateTest, AnElementFliesOnItsDisplayPointsTypesAndReturns)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    auto right = makeCompanion(kRightDisplayFrame, false);
    // (550, 145) AppKit on the left display: local (550, 455).
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Save"));
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::navigatingToTarget);
    EXPECT_EQ(right->ostrelNavigationMode(), OstrelNavigationMode::followingCursor);
    EXPECT_TRUE(left->isNavigationTimerActive());
    EXPECT_EQ(left->cursorPositionWhenNavigationStarted(), (Point{200, 200}));

    const PointerPlacement placement = choosePointerPlacement({550, 455}, {800, 600}, {235, 225});
    const FlightPath path = makeFlightPath({235, 225}, placement.point, false);
    advanceSeconds(0.5);
    EXPECT_FALSE(left->flightTrailPoints().empty());
    EXPECT_LE(left->flightTrailPoints().size(), CursorCompanionState::kMaximumFlightTrailPointCount);
    EXPECT_GT(left->ostrelFlightScale().value(), 1.0);
    // The pointer moving during a forward flight does not move the companion.
    movePointerTopLeft({100, 100});

    advanceSeconds(path.durationSeconds - 0.5 + 0.02);
    EXPECT_FALSE(left->isNavigationTimerActive());
    EXPECT_EQ(left->cursorPosition().value(), placement.point);
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::navigatingToTarget) << "settling";
    advanceSeconds(0.24);
    ASSERT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::pointingAtTarget);
    EXPECT_TRUE(left->isPointerBreathing());
    EXPECT_EQ(left->triangleRotationDegrees().value(), placement.rotationDegrees);
    EXPECT_EQ(left->navigationBubbleText(), QStringLiteral("S"));
    EXPECT_EQ(left->navigationBubbleScale(), 1.0);
    advanceSeconds(0.03 * 3);
    EXPECT_EQ(left->navigationBubbleText(), QStringLiteral("Save"));

    advanceSeconds(0.03 + 3.0);
    EXPECT_TRUE(left->flightTrailPoints().empty()) << "the trail faded and was emptied";
    EXPECT_EQ(left->navigationBubbleOpacity(), 0.0);
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::pointingAtTarget);
    advanceSeconds(0.5);
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::navigatingToTarget);
    EXPECT_TRUE(left->isReturningToCursor());
    EXPECT_EQ(clears(), 0);

    advanceSeconds(2.2 + 0.24);
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::followingCursor);
    EXPECT_EQ(left->triangleRotationDegrees().value(), 0.0);
    EXPECT_TRUE(left->navigationBubbleText().isEmpty());
    EXPECT_EQ(clears(), 1);
    EXPECT_FALSE(coordinator->detectedElementScreenLocation());
    advanceSeconds(0.1);
    EXPECT_EQ(left->cursorPosition().value(), (Point{135, 125})) << "following again";
    EXPECT_EQ(clears(), 1);
}

TEST_F(CursorCompanionStateTest, TheSameLocationAgainDoesNotRestartTheFlight)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Save"));
    advanceSeconds(0.5);
    const Point midFlight = left->cursorPosition().value();
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Save"));
    advanceSeconds(0.02);
    const double travelled = std::hypot(left->cursorPosition().value().x - 235, left->cursorPosition().value().y - 225);
    EXPECT_GT(travelled, std::hypot(midFlight.x - 235, midFlight.y - 225)) << "the first flight goes on";
}

// Reaches the start of the return flight from (550, 145) with the pointer
// where the test puts it.
class CursorCompanionReturnTest : public CursorCompanionStateTest {
protected:
    std::unique_ptr<CursorCompanionState> pointAndWaitForReturn(const QString& label)
    {
        auto left = makeCompanion(kLeftDisplayFrame, false);
        pointAt({550, 145}, kLeftDisplayFrame, label);
        advanceSeconds(2.2 + 0.24 + 0.03 * label.size() + 0.06 + 3.5);
        return left;
    }
};

TEST_F(CursorCompanionReturnTest, MovingThePointerMoreThan100PointsAbandonsTheReturn)
{
    auto left = pointAndWaitForReturn(QStringLiteral("Go"));
    ASSERT_TRUE(left->isReturningToCursor());
    EXPECT_EQ(left->cursorPositionWhenNavigationStarted(), (Point{200, 200}));
    movePointerTopLeft({300, 200});
    advanceSeconds(0.016);
    EXPECT_TRUE(left->isReturningToCursor()) << "100 points is not more than 100";
    movePointerTopLeft({301, 200});
    advanceSeconds(0.016);
    EXPECT_FALSE(left->isReturningToCursor());
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::followingCursor);
    EXPECT_EQ(clears(), 1);
    advanceSeconds(0.016);
    EXPECT_EQ(left->cursorPosition().value(), (Point{336, 225})) << "snapped back to the pointer";
}

TEST_F(CursorCompanionReturnTest, AReturnNearThePointerIsAShortSmoothMove)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Go"));
    ASSERT_TRUE(advanceUntil([&] { return isPointing(*left); }));
    // The user follows the companion: the pointer's own spot lands 71
    // points from the companion (under 72).
    const Point at = left->cursorPosition().value();
    movePointerTopLeft({at.x - 35 + 71, at.y - 25});
    ASSERT_TRUE(advanceUntil([&] { return left->isReturningToCursor(); }));
    const MonotonicTime returnStarted = clock.now();
    EXPECT_TRUE(left->isNavigationTimerActive());
    ASSERT_TRUE(advanceUntil([&] { return left->ostrelNavigationMode() == OstrelNavigationMode::followingCursor; }, 1));
    const double took = std::chrono::duration<double>(clock.now() - returnStarted).count();
    EXPECT_NEAR(took, 0.34, 0.02) << "the short move, not a curved flight of at least 1.05 s";
    EXPECT_EQ(clears(), 1);
}

TEST_F(CursorCompanionStateTest, AnEmptyBubbleTextIsDismissedWithoutTyping)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    pointAt({550, 145}, kLeftDisplayFrame, QString());
    ASSERT_TRUE(advanceUntil([&] { return isPointing(*left); }));
    EXPECT_TRUE(left->navigationBubbleText().isEmpty());
    // Nothing to type: the dismissal is due 3 s after the arrival.
    advanceSeconds(2.998);
    EXPECT_EQ(left->navigationBubbleOpacity(), 1.0);
    advanceSeconds(0.002);
    EXPECT_EQ(left->navigationBubbleOpacity(), 0.0);
    EXPECT_TRUE(left->navigationBubbleText().isEmpty());
}

TEST_F(CursorCompanionStateTest, ThePushToTalkTrailShrinksAtRestAndEmptiesOnRelease)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    coordinator->globalPushToTalkShortcutMonitor().start();
    mac->control().userPressesModifiers(eventflags::control | eventflags::option);
    testing::pumpEvents();
    ASSERT_TRUE(coordinator->globalPushToTalkShortcutMonitor().isShortcutCurrentlyPressed());
    for (int step = 1; step <= 10; ++step) {
        movePointerTopLeft({200.0 + 20 * step, 200});
        advanceSeconds(0.016);
    }
    const std::size_t moving = left->followingTrailPoints().size();
    EXPECT_GE(moving, 10u);
    // Each resting tick still moves the trail towards the companion until it
    // is within 3 points; from the sixth still tick one point goes a tick.
    std::vector<std::size_t> sizes;
    for (int tick = 0; tick < 30; ++tick) {
        advance(CursorCompanionState::kTrackingInterval);
        sizes.push_back(left->followingTrailPoints().size());
    }
    const auto firstShrink = std::adjacent_find(sizes.begin(), sizes.end(), [](auto a, auto b) { return b < a; });
    ASSERT_NE(firstShrink, sizes.end());
    for (auto it = firstShrink; it + 1 != sizes.end() && *(it + 1) > 0; ++it) {
        EXPECT_EQ(*it - *(it + 1), 1u) << "one point a tick";
    }
    EXPECT_GE(left->followingTrailFramesWithoutMovement(), 6);

    movePointerTopLeft({300, 300});
    advanceSeconds(0.016);
    ASSERT_FALSE(left->followingTrailPoints().empty());
    mac->control().userPressesModifiers(0);
    testing::pumpEvents();
    advance(CursorCompanionState::kTrackingInterval);
    EXPECT_TRUE(left->followingTrailPoints().empty());
    EXPECT_EQ(left->followingTrailFramesWithoutMovement(), 0);
}

TEST_F(CursorCompanionStateTest, AnOlderElementsDelayedStepsDoNothingToTheNewerOne)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Alpha"));
    // The first flight ends; a second element arrives while it settles.
    ASSERT_TRUE(advanceUntil([&] { return !left->isNavigationTimerActive(); }));
    advanceSeconds(0.1);
    pointAt({300, 400}, kLeftDisplayFrame, QStringLiteral("Bravo"));
    advanceSeconds(0.2);
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::navigatingToTarget)
        << "the first arrival does not point in the middle of the second flight";
    EXPECT_TRUE(left->isNavigationTimerActive());

    ASSERT_TRUE(advanceUntil([&] { return isPointing(*left); }));
    advanceSeconds(2.5);
    EXPECT_EQ(left->navigationBubbleText(), QStringLiteral("Bravo"));
    EXPECT_EQ(left->navigationBubbleOpacity(), 1.0);
    EXPECT_EQ(clears(), 0);
}

TEST_F(CursorCompanionStateTest, ANewElementWhilePointingEndsTheOldDismissalAndTyping)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Alpha"));
    ASSERT_TRUE(advanceUntil([&] { return isPointing(*left); }));
    // "Alpha" is typed within 0.15 s: its dismissal is due 3 s later.
    advanceSeconds(1.0);
    const MonotonicTime alphaDismissalBefore = clock.now() + 2200ms;
    pointAt({300, 400}, kLeftDisplayFrame, QStringLiteral("Bravo"));
    ASSERT_TRUE(advanceUntil([&] { return isPointing(*left); }));
    ASSERT_LT(clock.now(), alphaDismissalBefore);
    // Past the first element's dismissal and return: the second's bubble
    // stays, typed by one typer only.
    advanceSeconds(2.5);
    EXPECT_EQ(left->navigationBubbleText(), QStringLiteral("Bravo"));
    EXPECT_EQ(left->navigationBubbleOpacity(), 1.0);
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::pointingAtTarget);
    EXPECT_EQ(clears(), 0);
}

TEST_F(CursorCompanionStateTest, AnElementOnTheOtherDisplayOrDuringTheWelcomeTypingIsIgnored)
{
    auto left = makeCompanion(kLeftDisplayFrame, true);
    pointAt({1000, 300}, kRightDisplayFrame, QStringLiteral("Elsewhere"));
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::followingCursor);
    advanceSeconds(2.1);
    ASSERT_FALSE(left->welcomeText().isEmpty());
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Save"));
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::followingCursor);
}

TEST_F(CursorCompanionStateTest, TearingDownAwayFromThePointerClearsTheElementOnce)
{
    auto left = makeCompanion(kLeftDisplayFrame, false);
    auto right = makeCompanion(kRightDisplayFrame, false);
    pointAt({550, 145}, kLeftDisplayFrame, QStringLiteral("Save"));
    advanceSeconds(2.6);
    ASSERT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::pointingAtTarget);
    left->tearDown();
    right->tearDown();
    left->tearDown();
    EXPECT_EQ(clears(), 1);
    EXPECT_FALSE(left->isTrackingTimerActive());
    EXPECT_EQ(left->pendingDelayedStepCount(), 0u);
    advanceSeconds(10);
    EXPECT_EQ(clears(), 1);
    EXPECT_EQ(left->ostrelNavigationMode(), OstrelNavigationMode::pointingAtTarget) << "nothing ran after";
}

TEST_F(CursorCompanionStateTest, TearingDownDuringTheWelcomePresentsThePromptOnce)
{
    auto left = makeCompanion(kLeftDisplayFrame, true);
    advanceSeconds(2.1);
    left->tearDown();
    EXPECT_EQ(promptPresentations, 1);
    advanceSeconds(10);
    EXPECT_EQ(promptPresentations, 1);
    // Destroying a companion only stops it.
    auto other = makeCompanion(kLeftDisplayFrame, true);
    other.reset();
    advanceSeconds(10);
    EXPECT_EQ(promptPresentations, 1);
}

}  // namespace
}  // namespace diruzu
