// The application's status items in the virtual menu bar: placed right to
// left from the clock, drawn with their (template) image and highlight, and
// a user's click on one goes to the application alone, a turn later.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

class StatusItemOnVirtualDesktop : public ::testing::Test {
protected:
    StatusItems& items() { return *world.services.statusItems; }
    QImage renderPrimary()
    {
        const auto input = RenderInputBuilder::build(world.desktop->model(), 7);
        return input ? DesktopRenderer().renderDisplay(*input, QSize(1000, 700)) : QImage();
    }

    // One display 1000 points wide; the front app is "Front" (pid 300).
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};
};

TEST_F(StatusItemOnVirtualDesktop, itemsLineUpLeftwardsFromTheClockInTheMenuBar)
{
    const StatusItemId first = items().addStatusItem();
    const StatusItemId second = items().addStatusItem();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(items().buttonFrameTopLeft(first), Rect(656, 0, 24, 24));
    EXPECT_EQ(items().buttonFrameTopLeft(second), Rect(632, 0, 24, 24));
    items().removeStatusItem(first);
    EXPECT_EQ(items().buttonFrameTopLeft(first), std::nullopt);
    EXPECT_EQ(world.control().statusItems().size(), 1u);
}

TEST_F(StatusItemOnVirtualDesktop, aClickGoesToTheApplicationUnseenByMonitorsAndWithoutActivatingIt)
{
    const StatusItemId item = items().addStatusItem();
    int clicks = 0;
    items().setClickHandler(item, [&clicks] { ++clicks; });
    int heard = 0;
    const auto monitor = world.services.eventTaps->addGlobalMonitor(eventMaskBit(EventType::leftMouseDown),
                                                                    [&heard](const SynthesizedEvent&) { ++heard; });

    world.control().userClicks(Point(668, 12));
    EXPECT_EQ(clicks, 0) << "the click is handled a turn later";
    diruzu::testing::pumpEvents();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, 300);

    // Beside the item, the click goes to the other app and monitors hear it.
    world.control().userClicks(Point(600, 12));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(heard, 1);
    world.services.eventTaps->removeMonitor(monitor);

    // A removed item's queued click is dropped.
    world.control().userClicks(Point(668, 12));
    items().removeStatusItem(item);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(clicks, 1);
}

TEST_F(StatusItemOnVirtualDesktop, theImageIsDrawnInTheBarsTextColourAndTheHighlightBehindIt)
{
    const StatusItemId item = items().addStatusItem();
    QImage square(QSize(36, 36), QImage::Format_ARGB32_Premultiplied);
    square.setDevicePixelRatio(2);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.fillRect(QRectF(4, 4, 10, 10), Qt::red);
    }
    items().setImage(item, square, true);
    const QImage plain = renderPrimary();
    // A template image ignores its own colour: the bar's text is dark.
    const QColor centre = plain.pixelColor(668, 12);
    EXPECT_LT(centre.red(), 80);
    EXPECT_LT(std::abs(centre.red() - centre.green()), 10);

    EXPECT_FALSE(items().isHighlighted(item));
    items().setHighlighted(item, true);
    EXPECT_TRUE(items().isHighlighted(item));
    const QImage highlighted = renderPrimary();
    // Inside the button, outside the image: darker when highlighted.
    EXPECT_LT(qGray(highlighted.pixel(658, 6)), qGray(plain.pixel(658, 6)));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
