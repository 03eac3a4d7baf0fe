// The user's input for the application's own windows: a click inside a shown
// window that takes clicks goes to the application alone (not to the windows
// below, not to another app's activation, not to global monitors), and keys
// go to an own window while it is the key window, which it becomes without
// the application coming forward.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr std::uint64_t kOwnInputMouseDowns =
    eventMaskBit(EventType::leftMouseDown) | eventMaskBit(EventType::rightMouseDown);
constexpr std::uint64_t kOwnInputKeys = eventMaskBit(EventType::keyDown) | eventMaskBit(EventType::keyUp);

class OwnWindowInput : public ::testing::Test {
protected:
    OwnWindowInput()
    {
        // Over the back app's "Covered" button (350, 250)-(450, 280), in
        // front of the front app's window.
        panel = own().addWindow(OwnWindowDescription{QStringLiteral("Panel"), Rect(300, 230, 200, 100), 3, false});
        own().orderFront(panel);
        own().setInputHandler(panel, [this](const SynthesizedEvent& event) { received.push_back(event); });
        monitor = world.services.eventTaps->addGlobalMonitor(
            kOwnInputMouseDowns | kOwnInputKeys,
            [this](const SynthesizedEvent& event) { heardByMonitor.push_back(event.type); });
    }
    ~OwnWindowInput() override { world.services.eventTaps->removeMonitor(monitor); }

    OwnWindows& own() { return *world.services.ownWindows; }
    std::vector<EventType> receivedTypes() const
    {
        std::vector<EventType> types;
        for (const auto& event : received)
            types.push_back(event.type);
        return types;
    }

    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};
    OwnWindowId panel = 0;
    EventTaps::MonitorId monitor = 0;
    std::vector<SynthesizedEvent> received;
    std::vector<EventType> heardByMonitor;
};

TEST_F(OwnWindowInput, aClickReachesTheWindowUnderThePointerOnly)
{
    struct Case {
        const char* name;
        bool ignoresMouseEvents;
        Point click;
        bool toPanel;
        ProcessId frontmostAfter;
    };
    const Case cases[] = {
        {"inside the panel, over other apps' windows", false, Point(400, 265), true, 300},
        {"inside a panel that lets clicks through", true, Point(400, 265), false, 300},
        {"outside the panel, on the back app's window", false, Point(150, 150), false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.control().setFrontmostApp(300);
        world.control().updateWindow(static_cast<WindowId>(panel),
                                     [&](VirtualWindow& window) { window.ignoresMouseEvents = c.ignoresMouseEvents; });
        received.clear();
        heardByMonitor.clear();

        world.control().userClicks(c.click);
        diruzu::testing::pumpEvents();

        if (c.toPanel) {
            EXPECT_EQ(receivedTypes(), (std::vector{EventType::leftMouseDown, EventType::leftMouseUp}));
            EXPECT_EQ(received.front().locationTopLeft, c.click);
            // Global monitors hear only what goes to other applications.
            EXPECT_TRUE(heardByMonitor.empty());
        } else {
            EXPECT_TRUE(received.empty());
            EXPECT_EQ(heardByMonitor, std::vector{EventType::leftMouseDown});
        }
        // A non-activating panel's click brings no app forward.
        EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, c.frontmostAfter);
    }
}

TEST_F(OwnWindowInput, aDragStartedInThePanelEndsThereWhereverTheButtonGoesUp)
{
    world.control().userDrags(Point(400, 265), Point(150, 150));
    diruzu::testing::pumpEvents();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().type, EventType::leftMouseDown);
    EXPECT_EQ(received.back().type, EventType::leftMouseUp);
    EXPECT_EQ(received.back().locationTopLeft, Point(150, 150));
    EXPECT_TRUE(heardByMonitor.empty());
}

TEST_F(OwnWindowInput, theKeyPanelTakesTheUsersKeysWithoutActivatingTheApplicationUntilAClickElsewhere)
{
    const ProcessId front = world.services.workspace->frontmostApplication()->pid;
    own().makeKeyWindow(panel);
    EXPECT_TRUE(own().isKeyWindow(panel));

    world.control().userTypes(QStringLiteral("ab"));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(receivedTypes(),
              (std::vector{EventType::keyDown, EventType::keyUp, EventType::keyDown, EventType::keyUp}));
    EXPECT_EQ(received.front().unicodeString, QStringLiteral("a"));
    EXPECT_EQ(world.text("front-field"), QString());
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, front);
    EXPECT_TRUE(heardByMonitor.empty());

    // A click in the front app's window takes the keyboard back.
    world.control().userClicks(Point(560, 250));
    EXPECT_FALSE(own().isKeyWindow(panel));
    received.clear();
    world.control().userTypes(QStringLiteral("c"));
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(world.text("front-field"), QStringLiteral("c"));
}

TEST_F(OwnWindowInput, anOrderedOutOrRemovedWindowTakesNoMoreInput)
{
    own().makeKeyWindow(panel);
    own().orderOut(panel);
    EXPECT_FALSE(own().isKeyWindow(panel));
    world.control().userClicks(Point(400, 265));
    world.control().userTypes(QStringLiteral("x"));
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(received.empty());

    // Input queued for a window that goes before its turn is dropped.
    own().orderFront(panel);
    world.control().userClicks(Point(400, 265));
    own().removeWindow(panel);
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(received.empty());
}

TEST_F(OwnWindowInput, aMovedWindowTakesClicksAtItsNewFrame)
{
    own().setFrame(panel, Rect(10, 10, 50, 50));
    EXPECT_EQ(world.control().window(static_cast<WindowId>(panel))->boundsTopLeft, Rect(10, 10, 50, 50));
    world.control().userClicks(Point(400, 265));
    world.control().userClicks(Point(20, 20));
    diruzu::testing::pumpEvents();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received.front().locationTopLeft, Point(20, 20));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
