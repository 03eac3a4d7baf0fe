// Numbers of a desktop description that no integer can hold: the desktop
// holds them to the range instead of converting them blindly.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

#include <limits>

namespace diruzu::platform::virtualdesktop {
namespace {

using namespace std::chrono_literals;

TEST(VirtualDesktopOutOfRange, AHugeDisplayIsSharedWithTheLargestSize)
{
    ManualClock clock;
    VirtualMac desktop(clock);
    VirtualDisplay display;
    display.id = 1;
    display.frameBottomLeft = Rect(0, 0, 1e300, 900.75);
    desktop.control().addDisplay(display);

    const ShareableContent content =
        diruzu::testing::runTask(desktop.services().screenCapturer->shareableContent(false, true));
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].width, std::numeric_limits<int>::max());
    EXPECT_EQ(content.displays[0].height, 900);
}

// A launch that takes 1e300 s never finishes; it used to finish at once, the
// delay having wrapped to a negative one.
TEST(VirtualDesktopOutOfRange, ALaunchOfAnAbsurdLengthNeverFinishes)
{
    ManualClock clock;
    VirtualMac desktop(clock);
    InstalledApp app;
    app.path = QStringLiteral("/Applications/Slow.app");
    app.bundleIdentifier = QStringLiteral("com.example.slow");
    app.launch.launchSeconds = 1e300;
    desktop.control().addInstalledApp(app);

    auto opening = desktop.services().workspace->openApplication(app.path, OpenConfiguration{});
    diruzu::testing::advanceClock(clock, 24h);
    EXPECT_FALSE(opening.isDone());
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
