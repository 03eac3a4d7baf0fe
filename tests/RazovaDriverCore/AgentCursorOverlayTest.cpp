#include "RazovaDriverCore/AgentCursorOverlayWindow.h"
#include "RazovaDriverCore/AgentCursorView.h"

#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include "platform/virtual/VirtualMac.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

constexpr double kOverlayPi = 3.14159265358979323846;

// A small screen, so the overlay's image is small.
class AgentCursorOverlayPixels : public ::testing::Test {
protected:
    AgentCursorOverlayPixels()
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 200, 150);
        desktop.control().addDisplay(display);
        desktop.control().setMainScreen(1);
        overlayWindow = std::make_unique<AgentCursorOverlayWindow>(environment, renderer);
    }

    QColor pixel(const QImage& image, double x, double y) const
    {
        return image.pixelColor(static_cast<int>(x), static_cast<int>(y));
    }

    ManualClock clock;
    vd::VirtualMac desktop{clock};
    DesktopServices services = desktop.services();
    DriverEnvironment environment{services, &clock};
    AgentCursorRenderer renderer;
    std::unique_ptr<AgentCursorOverlayWindow> overlayWindow;
    AgentCursorOverlayWindow& overlay() { return *overlayWindow; }
};

TEST_F(AgentCursorOverlayPixels, theParkedCursorDrawsNothingAndOneJustInsideDraws)
{
    EXPECT_EQ(overlay().frameTopLeft(), Rect(0, 0, 200, 150));
    QImage image = overlay().renderImage();
    ASSERT_EQ(image.size(), QSize(200, 150));
    bool anyPainted = false;
    for (int y = 0; y < image.height() && !anyPainted; ++y) {
        for (int x = 0; x < image.width() && !anyPainted; ++x) {
            anyPainted = image.pixelColor(x, y).alpha() != 0;
        }
    }
    EXPECT_FALSE(anyPainted);

    // x = −99 is drawn, x = −100 is not (seen through a view moved right).
    const auto drawnAt = [this](double x) {
        renderer.snap(x, 75, 0);
        QImage moved(200, 150, QImage::Format_ARGB32_Premultiplied);
        moved.fill(Qt::transparent);
        QPainter painter(&moved);
        painter.translate(120, 0);
        AgentCursorView::draw(painter, renderer);
        painter.end();
        return moved.pixelColor(static_cast<int>(x) + 120, 75).alpha() > 0;
    };
    EXPECT_TRUE(drawnAt(-99));
    EXPECT_FALSE(drawnAt(-100));
}

TEST_F(AgentCursorOverlayPixels, theFocusRectangleIsFilledAndStrokedTwiceInTheGlowColour)
{
    renderer.snap(150, 110, kOverlayPi / 4);
    renderer.setFocusRect(Rect(20, 20, 60, 40));
    const QImage image = overlay().renderImage();
    const QColor bloom = AgentCursorStyle::defaultBloomColor();

    // Deep inside: the fill alone, at 0.08.
    const QColor inside = pixel(image, 50, 40);
    EXPECT_NEAR(inside.alphaF(), 0.08, 0.015);
    EXPECT_NEAR(inside.redF(), bloom.redF(), 0.05);
    EXPECT_NEAR(inside.blueF(), bloom.blueF(), 0.05);
    // On the edge: the strong stroke over the wide one.
    EXPECT_GT(pixel(image, 50, 20).alphaF(), 0.9);
    // Three points outside: the wide stroke alone, at 0.3.
    EXPECT_NEAR(pixel(image, 50, 16).alphaF(), 0.3, 0.04);
    // Past the wide stroke: nothing.
    EXPECT_EQ(pixel(image, 50, 12).alpha(), 0);
}

TEST_F(AgentCursorOverlayPixels, theArrowPointsAlongTravelWithTheGlowAroundIt)
{
    const Point at{100, 75};
    renderer.snap(at.x, at.y, kOverlayPi / 4);
    const QImage image = overlay().renderImage();
    const double travel = kOverlayPi / 4 + kOverlayPi;
    // Toward the tip (up and to the left): the opaque arrow.
    const QColor body = pixel(image, at.x + 7 * std::cos(travel), at.y + 7 * std::sin(travel));
    EXPECT_EQ(body.alpha(), 255);
    EXPECT_GT(body.blue(), body.red());
    // Behind the tail (down and to the right), 8 points out: glow only.
    const QColor glow = pixel(image, at.x + 12 * std::cos(kOverlayPi / 4), at.y + 12 * std::sin(kOverlayPi / 4));
    EXPECT_GT(glow.alpha(), 10);
    EXPECT_LT(glow.alpha(), 120);
    // Beyond the glow's radius: nothing.
    EXPECT_EQ(pixel(image, at.x + 30, at.y).alpha(), 0);
}

TEST_F(AgentCursorOverlayPixels, anImageReplacesTheArrowAndASingleStopFillsWithOneColour)
{
    AgentCursorStyle style;
    style.strokeGradientStops = {{QColor(255, 0, 0), 0}};
    renderer.setStyle(style);
    renderer.snap(100, 75, kOverlayPi / 4);
    const double travel = kOverlayPi / 4 + kOverlayPi;
    QColor body = pixel(overlay().renderImage(), 100 + 7 * std::cos(travel), 75 + 7 * std::sin(travel));
    EXPECT_EQ(body.rgba(), qRgba(255, 0, 0, 255));

    QImage green(22, 22, QImage::Format_ARGB32);
    green.fill(QColor(0, 255, 0));
    style.image = green;
    renderer.setStyle(style);
    body = pixel(overlay().renderImage(), 100 + 7 * std::cos(travel), 75 + 7 * std::sin(travel));
    EXPECT_EQ(body.green(), 255);
    EXPECT_EQ(body.red(), 0);
}

TEST_F(AgentCursorOverlayPixels, framesRunOnTheClockWhileOrderedInAndShowOnTheDesktop)
{
    renderer.snap(20, 20, kOverlayPi);
    renderer.plan(180, 20, kOverlayPi);
    overlay().orderFront();
    const double before = renderer.distanceSoFar();
    testing::advanceClock(clock, 4 * AgentCursorOverlayWindow::kFrameInterval);
    EXPECT_GT(renderer.distanceSoFar(), before);
    EXPECT_TRUE(desktop.control().window(static_cast<WindowId>(overlay().ownWindowId())).has_value()
                || overlay().ownWindowId() == 0);
    overlay().orderOut();
    const double stopped = renderer.distanceSoFar();
    testing::advanceClock(clock, 4 * AgentCursorOverlayWindow::kFrameInterval);
    EXPECT_EQ(renderer.distanceSoFar(), stopped);
}

}  // namespace
}  // namespace diruzu
