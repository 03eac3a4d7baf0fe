// The application's own windows ordered in, out and directly above another
// app's window, and shareable-content answers that come late on the clock.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

class OwnWindowOrdering : public ::testing::Test {
protected:
    // The window's place in the window list, front first.
    std::ptrdiff_t orderingPlaceOf(WindowId window)
    {
        const auto order = world.control().windowOrder();
        return std::find(order.begin(), order.end(), window) - order.begin();
    }
    WindowId windowTitled(const QString& title)
    {
        for (WindowId id : world.control().windowOrder()) {
            if (world.control().window(id)->title == title)
                return id;
        }
        return 0;
    }

    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};
};

TEST_F(OwnWindowOrdering, anOwnWindowGoesDirectlyAboveAnotherAppsWindowAndIsRecorded)
{
    OwnWindows& own = *world.services.ownWindows;
    const WindowId back = windowTitled(QStringLiteral("Back Window"));
    const WindowId front = windowTitled(QStringLiteral("Front Window"));
    ASSERT_NE(back, 0u);
    const OwnWindowId overlay =
        own.addWindow(OwnWindowDescription{QStringLiteral("Overlay"), Rect(0, 0, 100, 100), 0, true});
    ASSERT_NE(overlay, 0u);
    own.orderOut(overlay);
    EXPECT_FALSE(own.isVisible(overlay));

    own.orderAbove(overlay, back);
    EXPECT_TRUE(own.isVisible(overlay));
    const auto id = static_cast<WindowId>(overlay);
    EXPECT_EQ(orderingPlaceOf(id) + 1, orderingPlaceOf(back));
    EXPECT_LT(orderingPlaceOf(front), orderingPlaceOf(id));
    const auto list = world.services.windowServer->copyWindowListInfo(windowlist::optionOnScreenOnly, 0);
    std::vector<std::int64_t> numbers;
    for (const auto& entry : *list)
        numbers.push_back(*entry.at(windowlist::kNumber).toInteger());
    const auto at = std::find(numbers.begin(), numbers.end(), static_cast<std::int64_t>(id));
    ASSERT_NE(at, numbers.end());
    EXPECT_EQ(*(at + 1), static_cast<std::int64_t>(back));
    const auto calls = world.control().windowServerCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), QStringLiteral("orderWindow(%1, above: %2)").arg(id).arg(back)),
              calls.end());

    own.orderFront(overlay);
    EXPECT_LT(orderingPlaceOf(id), orderingPlaceOf(front));
}

TEST_F(OwnWindowOrdering, aDelayedShareableContentAnswerComesOnTheClockWithTheGrantsInForceThen)
{
    ScreenCapturer& capturer = *world.services.screenCapturer;
    world.control().delayShareableContent(std::chrono::seconds(2));
    Task<ShareableContent> late = capturer.shareableContent(false, true);
    diruzu::testing::advanceClock(world.clock, std::chrono::milliseconds(1999));
    EXPECT_FALSE(late.isDone());
    world.control().setScreenRecordingGranted(false);
    diruzu::testing::advanceClock(world.clock, std::chrono::milliseconds(1));
    ASSERT_TRUE(late.isDone());
    EXPECT_THROW(late.result(), ScreenCaptureError);

    // Only one request was delayed.
    world.control().setScreenRecordingGranted(true);
    EXPECT_FALSE(diruzu::testing::runTask(capturer.shareableContent(false, true)).displays.empty());
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
