// The click detector on the virtual desktop: the user's clicks reach it
// through a real listen-only tap; locations are flipped into bottom-left
// points before the hit test.

#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

class ClickDetectorTest : public ::testing::Test {
protected:
    ClickDetectorTest() : desktop(mac.control())
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        desktop.addDisplay(display);
        desktop.setMainScreen(1);
    }

    // The user clicks at a bottom-left point.
    void clickAt(Point pointBottomLeft, MouseButton button = MouseButton::left)
    {
        desktop.userClicks(topLeftFromBottomLeft(pointBottomLeft, 900), button);
        pumpEvents();
    }

    void arm(std::optional<Rect> rect, Point point)
    {
        detector.arm(
            rect, [this] { ++hits; }, point);
    }

    ManualClock clock;
    vd::VirtualMac mac{clock};
    vd::VirtualDesktopControl& desktop;
    console::Capture console;
    ClickDetector detector{*mac.services().eventTaps, *mac.services().displays, clock};
    int hits = 0;
};

struct HitCase {
    const char* name;
    std::optional<Rect> rect;
    Point point;
    Point click;
    bool hits;
    QString line;
};

void PrintTo(const HitCase& c, std::ostream* out)
{
    *out << c.name;
}

class HitTest : public ClickDetectorTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(HitTest, CountsAClickNearThePointOrInsideTheGrownRect)
{
    const HitCase& c = GetParam();
    arm(c.rect, c.point);
    clickAt(c.click);
    EXPECT_EQ(hits, c.hits ? 1 : 0);
    EXPECT_EQ(detector.isArmed(), !c.hits);
    EXPECT_TRUE(console.contains(c.line)) << console.lines().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HitTest,
    ::testing::Values(HitCase{"NearThePoint",
                              std::nullopt,
                              {500, 500},
                              {530, 520},
                              true,
                              "[ClickDetector] click at (530.0, 520.0) — rectHit=false pointHit=true dist=36pt"},
                      HitCase{"ExactlyAtTheTolerance",
                              std::nullopt,
                              {500, 500},
                              {540, 500},
                              true,
                              "[ClickDetector] click at (540.0, 500.0) — rectHit=false pointHit=true dist=40pt"},
                      HitCase{"JustPastTheTolerance",
                              std::nullopt,
                              {500, 500},
                              {541, 500},
                              false,
                              "[ClickDetector] click at (541.0, 500.0) — rectHit=false pointHit=false dist=41pt"},
                      HitCase{"InsideTheInflation",
                              Rect(100, 100, 50, 20),
                              {125, 110},
                              {95, 110},
                              true,
                              "[ClickDetector] click at (95.0, 110.0) — rectHit=true pointHit=false dist=30pt"},
                      // Only 32 points from the point, but an armed rect alone decides.
                      HitCase{"PastTheInflation",
                              Rect(100, 100, 50, 20),
                              {125, 110},
                              {93, 110},
                              false,
                              "[ClickDetector] click at (93.0, 110.0) — rectHit=false pointHit=false dist=32pt"}),
    CaseName());

TEST_F(ClickDetectorTest, ClicksWithinTheGraceIntervalOfAHitAreIgnoredEvenAfterANewArming)
{
    arm(std::nullopt, {500, 500});
    clickAt({500, 500});
    ASSERT_EQ(hits, 1);
    arm(std::nullopt, {500, 500});
    advanceClock(clock, 100ms);
    clickAt({500, 500});
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(console.lines().filter("[ClickDetector] click at").size(), 1) << "ignored silently";
    advanceClock(clock, 100ms);
    clickAt({500, 500});
    EXPECT_EQ(hits, 2);
}

TEST_F(ClickDetectorTest, OnlyLeftClicksReachTheTestAndOneTapServesEveryArming)
{
    arm(Rect(100, 100, 50, 20), {125, 110});
    clickAt({125, 110}, MouseButton::right);
    desktop.userPressesKey(0x24);
    pumpEvents();
    EXPECT_EQ(hits, 0);
    EXPECT_FALSE(console.contains("[ClickDetector] click at"));
    arm(std::nullopt, {600, 600});
    EXPECT_EQ(console.lines().count("[ClickDetector] event tap installed"), 1);
    EXPECT_TRUE(console.contains("[ClickDetector] armed rect (100.0, 100.0, 50.0, 20.0) (inflation 6.0pt)"));
    EXPECT_TRUE(console.contains("[ClickDetector] armed point (600.0, 600.0) — tolerance 40.0pt"));
}

TEST_F(ClickDetectorTest, DisarmPrintsOnlyWhenArmed)
{
    detector.disarm();
    EXPECT_TRUE(console.lines().isEmpty());
    arm(std::nullopt, {500, 500});
    detector.disarm();
    detector.disarm();
    EXPECT_EQ(console.lines().count("[ClickDetector] disarmed"), 1);
    clickAt({500, 500});
    EXPECT_EQ(hits, 0);
}

TEST_F(ClickDetectorTest, ADisabledTapIsEnabledAgainAndHearsTheNextClick)
{
    arm(std::nullopt, {500, 500});
    desktop.disableTapsByTimeout();
    pumpEvents();
    EXPECT_TRUE(console.contains("[ClickDetector] tap was disabled — re-enabled"));
    clickAt({505, 505});
    EXPECT_EQ(hits, 1);
}

TEST_F(ClickDetectorTest, WithoutAccessibilityNoTapIsMadeUntilAnArmingCanMakeOne)
{
    desktop.setAccessibilityTrusted(false);
    arm(std::nullopt, {500, 500});
    EXPECT_TRUE(console.contains("[ClickDetector] ✗ failed to create event tap — Accessibility permission missing?"));
    EXPECT_FALSE(detector.hasEventTap());
    clickAt({500, 500});
    EXPECT_EQ(hits, 0);
    desktop.setAccessibilityTrusted(true);
    arm(std::nullopt, {500, 500});
    EXPECT_TRUE(detector.hasEventTap());
    clickAt({500, 500});
    EXPECT_EQ(hits, 1);
}

}  // namespace
}  // namespace diruzu::testing
