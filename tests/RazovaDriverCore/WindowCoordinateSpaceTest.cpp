#include "RazovaDriverCore/WindowCoordinateSpace.h"

#include "RazovaDriverCore/WindowCapture.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "ScenarioDesktop.h"

namespace diruzu {
namespace {

class WindowCoordinates : public testing::DriverDesktop {};

TEST_F(WindowCoordinates, pixelsBecomeScreenPointsThroughTheWindowsScreenScale)
{
    struct Case {
        const char* name;
        double scale;
        Point pixel;
        Point expected;
    };
    const Case cases[] = {
        {"retinaPixel", 2, {200, 100}, {200, 100}},
        {"retinaCorner", 2, {0, 0}, {100, 50}},
        {"plainPixel", 1, {200, 100}, {300, 150}},
    };
    for (const Case& c : cases) {
        control.removeAllDisplays();
        testing::vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        display.scaleFactor = c.scale;
        control.addDisplay(display);
        control.setMainScreen(1);
        const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        const WindowId window = addWindow(pid, Rect(100, 50, 800, 600));
        EXPECT_EQ(WindowCoordinateSpace::screenPoint(environment, pid, c.pixel), c.expected) << c.name;
        EXPECT_EQ(WindowCoordinateSpace::screenPoint(environment, pid, window, c.pixel), c.expected) << c.name;
    }
}

TEST_F(WindowCoordinates, errorsNameTheWindowAndBothProcesses)
{
    const ProcessId owner = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId window = addWindow(owner, Rect(100, 50, 800, 600));
    const ProcessId thin = addApp(QStringLiteral("Thin"), QStringLiteral("a.thin"));
    addWindow(thin, Rect(0, 40, 1, 300));
    addWindow(thin, Rect(0, 40, 300, 1));

    const auto message = [](auto&& call) { return errorText<WindowCoordinateSpaceError>(call); };
    EXPECT_EQ(message([&] { WindowCoordinateSpace::screenPoint(environment, owner + 1, window, Point{}); }),
              QStringLiteral("window_id %1 belongs to pid %2, not pid %3.").arg(window).arg(owner).arg(owner + 1));
    EXPECT_EQ(message([&] { WindowCoordinateSpace::screenPoint(environment, owner, 99999, Point{}); }),
              "No window with window_id 99999 exists; cannot translate window-local pixel to screen point.");
    EXPECT_EQ(message([&] { WindowCoordinateSpace::screenPoint(environment, thin, Point{}); }),
              QStringLiteral("pid %1 has no resolvable window — cannot translate window-local pixel to screen point. "
                             "Snapshot the target first.")
                  .arg(thin));
}

// Without flipping the window's top-left bounds into the screens' bottom-left
// space, these windows would meet the main display (or none) and get its 2×.
TEST(WindowCoordinatesOnOtherDisplays, windowsAboveBelowAndBesideTheMainDisplayUseTheirScreensScale)
{
    struct Case {
        const char* fixture;
        const char* window;
        double scale;
    };
    const Case cases[] = {
        {"displays-above-below.json", "main-window", 2},       {"displays-above-below.json", "above-window", 1},
        {"displays-above-below.json", "below-window", 3},      {"side-display-taller.json", "side-top-window", 1},
        {"side-display-taller.json", "side-middle-window", 1}, {"side-display-taller.json", "main-window", 2},
    };
    for (const Case& c : cases) {
        testing::ScenarioDesktop world(c.fixture);
        const auto window = world.window(c.window);
        const Rect bounds = window.boundsTopLeft;
        EXPECT_EQ(WindowCapture::scaleFactor(world.environment.displays(), bounds), c.scale) << c.window;
        const Point pixel{200, 100};
        const Point expected{bounds.origin.x + pixel.x / c.scale, bounds.origin.y + pixel.y / c.scale};
        EXPECT_EQ(WindowCoordinateSpace::screenPoint(world.environment, window.pid, window.id, pixel), expected)
            << c.window;
    }
}

}  // namespace
}  // namespace diruzu
