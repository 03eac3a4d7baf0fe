#include "RazovaDriverCore/AgentCursor.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {
namespace {

using testing::advanceClock;
using testing::advanceUntilDone;
using testing::pumpEvents;

class AgentCursorOnDesktop : public testing::DriverDesktop {
protected:
    AgentCursorOnDesktop()
    {
        vd::VirtualApp self;
        self.name = QStringLiteral("Diruzu");
        self.bundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        self.isSelf = true;
        control.addApp(self);
        notes = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        back = addWindow(notes, Rect(100, 100, 500, 400));
        front = addWindow(notes, Rect(200, 150, 500, 400));
        other = addApp(QStringLiteral("Mail"), QStringLiteral("com.apple.mail"));
        mailWindow = addWindow(other, Rect(0, 30, 1440, 860));
    }

    WindowId overlayNumber() const { return static_cast<WindowId>(cursor.overlay()->ownWindowId()); }
    bool overlayShown() const { return cursor.overlay() && control.window(overlayNumber())->isVisible; }
    // The overlay's place in the window list, front first.
    std::ptrdiff_t placeOf(WindowId window) const
    {
        const auto order = control.windowOrder();
        return std::find(order.begin(), order.end(), window) - order.begin();
    }
    void advance(Nanoseconds duration) { advanceClock(clock, duration); }

    ProcessId notes = 0;
    ProcessId other = 0;
    WindowId back = 0;
    WindowId front = 0;
    WindowId mailWindow = 0;
    AgentCursor cursor{environment};
};

TEST_F(AgentCursorOnDesktop, pinOrdersTheOverlayJustAboveTheFrontmostWindowOfThePinnedApp)
{
    control.raiseWindow(mailWindow);
    cursor.pin(notes);
    ASSERT_NE(cursor.overlay(), nullptr);
    EXPECT_EQ(cursor.pinnedWindowId(), front);
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(placeOf(overlayNumber()) + 1, placeOf(front));
    EXPECT_LT(placeOf(mailWindow), placeOf(overlayNumber()));
    const auto calls = control.windowServerCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        QStringLiteral("orderWindow(%1, above: %2)").arg(overlayNumber()).arg(front)),
              calls.end());
    EXPECT_TRUE(cursor.isObservingActivation());
    EXPECT_TRUE(cursor.isRepinning());

    // The other window comes forward: the next re-pin, 33 ms later, follows it.
    control.raiseWindow(back);
    advance(AgentCursor::kRepinInterval);
    EXPECT_EQ(cursor.pinnedWindowId(), back);
    EXPECT_EQ(placeOf(overlayNumber()) + 1, placeOf(back));
}

TEST_F(AgentCursorOnDesktop, theSecondConsecutiveMissOrdersTheOverlayOut)
{
    control.updateWindow(front, [](vd::VirtualWindow& window) { window.layer = 3; });
    control.updateWindow(back, [](vd::VirtualWindow& window) { window.isVisible = false; });
    cursor.show();
    cursor.pin(notes);
    EXPECT_EQ(cursor.missedPinCount(), 1);
    EXPECT_TRUE(overlayShown());
    advance(AgentCursor::kRepinInterval);
    EXPECT_EQ(cursor.missedPinCount(), 2);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(cursor.pinnedWindowId().has_value());

    // The loop keeps looking and comes back above the window once there is one.
    control.updateWindow(back, [](vd::VirtualWindow& window) { window.isVisible = true; });
    advance(AgentCursor::kRepinInterval);
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(cursor.pinnedWindowId(), back);
}

TEST_F(AgentCursorOnDesktop, anActivationRepinsAtOnce)
{
    cursor.pin(notes);
    control.raiseWindow(back);
    control.setFrontmostApp(other);
    control.setFrontmostApp(notes);
    pumpEvents();
    EXPECT_EQ(cursor.pinnedWindowId(), back);
}

TEST_F(AgentCursorOnDesktop, theCursorHidesAfterTheDwellAndTheIdleDelay)
{
    Task<void> glide = cursor.glide(700, 500);
    ASSERT_TRUE(advanceUntilDone(clock, glide, AgentCursorOverlayWindow::kFrameInterval, 5s));
    cursor.setFocusRect(Rect(10, 10, 50, 20));
    Task<void> finish = cursor.finishClick();
    advance(399ms);
    EXPECT_FALSE(finish.isDone());
    advance(1ms);
    EXPECT_TRUE(finish.isDone());
    EXPECT_TRUE(cursor.isIdleHidePending());
    advance(7999ms);
    EXPECT_TRUE(overlayShown());
    advance(1ms);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(cursor.renderer().focusRect().has_value());
}

TEST_F(AgentCursorOnDesktop, aGlideCancelsAPendingIdleHide)
{
    cursor.dwellAfterClickSeconds = 0;
    Task<void> finish = cursor.finishClick();
    pumpEvents();
    ASSERT_TRUE(cursor.isIdleHidePending());
    advance(7s);
    Task<void> glide = cursor.glide(300, 300);
    pumpEvents();
    EXPECT_FALSE(cursor.isIdleHidePending());
    ASSERT_TRUE(advanceUntilDone(clock, glide, AgentCursorOverlayWindow::kFrameInterval, 5s));
    advance(3s);
    EXPECT_TRUE(overlayShown());
    const Point rest = cursor.renderer().position();
    EXPECT_NEAR(std::hypot(rest.x + 14 * std::cos(cursor.renderer().heading() + M_PI) - 300,
                           rest.y + 14 * std::sin(cursor.renderer().heading() + M_PI) - 300),
                2, 1e-9);
}

// A negative or non-finite time used to reach the clock as a wait that
// never ends or one that wrapped; it counts as no time at all.
TEST_F(AgentCursorOnDesktop, badDurationsCountAsZero)
{
    for (const double seconds :
         {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Task<void> hold = cursor.hold(seconds);
        pumpEvents();
        EXPECT_TRUE(hold.isDone()) << seconds;
    }
    cursor.show();
    cursor.dwellAfterClickSeconds = -3;
    cursor.idleHideDelay = std::numeric_limits<double>::infinity();
    Task<void> finish = cursor.finishClick();
    advance(Nanoseconds::zero());
    EXPECT_TRUE(finish.isDone());
    EXPECT_FALSE(overlayShown());
}

TEST_F(AgentCursorOnDesktop, switchedOffEverythingEndsAndOnlyStyleAndSnapStillWork)
{
    cursor.pin(notes);
    cursor.setFocusRect(Rect(1, 2, 3, 4));
    const WindowId overlay = overlayNumber();
    AgentCursorConfig config;
    config.enabled = false;
    config.motion.spring = 0.1;
    config.style.bloomColor = QStringLiteral("#ff0000");
    cursor.apply(config);
    pumpEvents();
    EXPECT_FALSE(cursor.isEnabled());
    EXPECT_EQ(cursor.overlay(), nullptr);
    EXPECT_FALSE(control.window(overlay).has_value());
    EXPECT_FALSE(cursor.isObservingActivation());
    EXPECT_FALSE(cursor.isRepinning());
    EXPECT_FALSE(cursor.renderer().focusRect().has_value());
    EXPECT_EQ(cursor.defaultMotionOptions.spring, 0.1);
    EXPECT_EQ(cursor.renderer().style().bloomColor.rgba(), qRgb(255, 0, 0));

    cursor.setFocusRect(Rect(1, 2, 3, 4));
    cursor.moveTo(50, 50);
    cursor.pin(notes);
    EXPECT_FALSE(cursor.renderer().focusRect().has_value());
    EXPECT_FALSE(cursor.renderer().path().has_value());
    EXPECT_EQ(cursor.overlay(), nullptr);
    cursor.snap(40, 60);
    EXPECT_EQ(cursor.renderer().position(), (Point{40, 60}));
    cursor.setEnabled(false);
    EXPECT_EQ(cursor.overlay(), nullptr);
}

TEST_F(AgentCursorOnDesktop, moveToPlansWithoutShowingAndHideClearsTheFocusRect)
{
    cursor.moveTo(400, 300);
    ASSERT_NE(cursor.overlay(), nullptr);
    EXPECT_TRUE(cursor.renderer().path().has_value());
    EXPECT_FALSE(overlayShown());
    cursor.show();
    cursor.setFocusRect(Rect(5, 5, 10, 10));
    cursor.hide();
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(cursor.renderer().focusRect().has_value());
    // The frame overlay covers the main screen.
    EXPECT_EQ(cursor.overlay()->frameTopLeft(), Rect(0, 0, 1440, 900));
}

}  // namespace
}  // namespace diruzu
