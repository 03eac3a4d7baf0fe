// The application's titled windows and its main menu on the virtual desktop.
// A titled window is a regular window: the desktop draws its title bar and
// buttons above the application's pixels, a click in it brings the
// application forward with that window key, its title bar moves it, its close
// button asks the application, the wheel over it reaches the application, and
// a capture that leaves the application out leaves it out. The main menu's
// items are the application's menu-bar elements; their key equivalents run
// the application's actions while it is active or its window is key.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr ProcessId kOwnPid = 400;
constexpr ProcessId kFrontPid = 300;
// Over the front app's window (300, 200)-(700, 500).
const Rect kTitledFrame(350, 150, 300, 200);

class OwnTitledWindow : public ::testing::Test {
protected:
    OwnTitledWindow()
    {
        window = own().addWindow(OwnWindowDescription{QStringLiteral("Diruzu Settings"), kTitledFrame, 0, false, true});
        own().setInputHandler(window, [this](const SynthesizedEvent& event) { received.push_back(event); });
        own().setCloseHandler(window, [this] { ++closeRequests; });
        QImage content(300, 172, QImage::Format_ARGB32_Premultiplied);
        content.fill(QColor(200, 30, 30));
        own().setContent(window, content);
        own().orderFront(window);
        monitor = world.services.eventTaps->addGlobalMonitor(eventMaskBit(EventType::leftMouseDown),
                                                             [this](const SynthesizedEvent&) { ++monitorHeard; });
    }
    ~OwnTitledWindow() override { world.services.eventTaps->removeMonitor(monitor); }

    OwnWindows& own() { return *world.services.ownWindows; }
    ProcessId frontmost() { return world.services.workspace->frontmostApplication()->pid; }
    std::vector<EventType> receivedTypes() const
    {
        std::vector<EventType> types;
        for (const auto& event : received)
            types.push_back(event.type);
        return types;
    }
    QImage render(const std::set<RenderWindowNumber>& excluded = {})
    {
        const auto input = RenderInputBuilder::build(world.desktop->model(), 7);
        return input ? DesktopRenderer().renderDisplay(*input, QSize(1000, 700), excluded) : QImage();
    }

    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};
    OwnWindowId window = 0;
    std::vector<SynthesizedEvent> received;
    int closeRequests = 0;
    int monitorHeard = 0;
    EventTaps::MonitorId monitor = 0;
};

TEST_F(OwnTitledWindow, theDesktopDrawsTheTitleBarAboveTheApplicationsPixelsAndCapturesLeaveItOut)
{
    ASSERT_EQ(frontmost(), kFrontPid);
    own().makeKeyWindow(window);
    world.control().setFrontmostApp(kOwnPid);
    const QImage shown = render();
    const QColor content = shown.pixelColor(500, 150 + 28 + 40);
    EXPECT_GT(content.red(), 180);
    EXPECT_LT(content.green(), 60) << "the content sits below the title bar";
    // Right of the title, in the bar.
    const QColor titleBar = shown.pixelColor(630, 150 + 10);
    EXPECT_GT(titleBar.green(), 150) << "the title bar is the desktop's grey, not the content";
    const QColor closeButton = shown.pixelColor(350 + 20, 150 + 14);
    EXPECT_GT(closeButton.red(), 200);
    EXPECT_LT(closeButton.blue(), 130) << "the key window's close button is red";

    // In the window list with its title and owner, as a standard window.
    const auto list = world.services.windowServer->copyWindowListInfo(windowlist::optionOnScreenOnly, 0);
    bool listed = false;
    for (const auto& entry : *list) {
        if (entry.at(windowlist::kNumber).toInteger() == static_cast<std::int64_t>(window)) {
            listed = true;
            EXPECT_EQ(entry.at(windowlist::kName).toString(), QStringLiteral("Diruzu Settings"));
            EXPECT_EQ(entry.at(windowlist::kOwnerName).toString(), QStringLiteral("Diruzu"));
        }
    }
    EXPECT_TRUE(listed);
    const auto element = world.control().element(world.control().window(static_cast<WindowId>(window))->element);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->attributes.at(QStringLiteral("AXSubrole")).text(), QStringLiteral("AXStandardWindow"));

    // A capture that leaves the application out shows the front app's window
    // there instead.
    const QColor behind = render({static_cast<RenderWindowNumber>(window)}).pixelColor(500, 150 + 28 + 40);
    EXPECT_LT(std::abs(behind.red() - behind.green()), 30) << "the front app's grey window";
}

TEST_F(OwnTitledWindow, aClickInItBringsTheApplicationForwardWithTheWindowKeyAndAClickElsewhereTakesTheKeysBack)
{
    ASSERT_FALSE(own().isKeyWindow(window));
    world.control().userClicks(Point(500, 300));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(receivedTypes(), (std::vector{EventType::leftMouseDown, EventType::leftMouseUp}));
    EXPECT_EQ(frontmost(), kOwnPid);
    EXPECT_TRUE(own().isKeyWindow(window));
    EXPECT_EQ(monitorHeard, 0) << "a click in the application's own window is not another app's";

    received.clear();
    world.control().userTypes(QStringLiteral("ab"));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(receivedTypes().size(), 4u);
    EXPECT_EQ(world.text("front-field"), QString());

    // The wheel over the content goes to the application too.
    received.clear();
    world.control().userScrolls(Point(500, 300), -30);
    diruzu::testing::pumpEvents();
    ASSERT_EQ(receivedTypes(), std::vector{EventType::scrollWheel});
    EXPECT_EQ(received.front().scrollWheel1, -30);

    // Another app's window takes the keyboard back.
    world.control().userClicks(Point(320, 450));
    diruzu::testing::pumpEvents();
    EXPECT_FALSE(own().isKeyWindow(window));
    EXPECT_EQ(frontmost(), kFrontPid);
    received.clear();
    world.control().userTypes(QStringLiteral("c"));
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(world.text("front-field"), QStringLiteral("c"));
}

TEST_F(OwnTitledWindow, itsTitleBarMovesItAndItsCloseButtonAsksTheApplication)
{
    world.control().userDrags(Point(500, 160), Point(400, 260));
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(received.empty()) << "the title bar is the desktop's";
    EXPECT_EQ(own().frame(window), kTitledFrame.offsetBy(-100, 100));
    EXPECT_TRUE(own().isKeyWindow(window));
    EXPECT_EQ(frontmost(), kOwnPid);

    // The close button moved with the window; the application decides.
    world.control().userClicks(Point(250 + 20, 250 + 14));
    EXPECT_EQ(closeRequests, 0) << "a turn later";
    diruzu::testing::pumpEvents();
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(own().isVisible(window)) << "the handler here keeps the window";
    EXPECT_TRUE(received.empty());

    // The minimise button does nothing: nothing could bring the window back.
    world.control().userClicks(Point(250 + 40, 250 + 14));
    diruzu::testing::pumpEvents();
    EXPECT_FALSE(world.control().window(static_cast<WindowId>(window))->isMinimized);

    // Without a handler the button does nothing; a removed window is gone.
    own().setCloseHandler(window, {});
    world.control().userClicks(Point(250 + 20, 250 + 14));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(closeRequests, 1);
    own().removeWindow(window);
    EXPECT_FALSE(own().frame(window));
}

// The application's main menu, with an action per item that counts.
class OwnMainMenu : public OwnTitledWindow {
protected:
    OwnMainMenu()
    {
        std::vector<MenuItem> applicationMenu;
        applicationMenu.push_back({QStringLiteral("Settings…"),
                                   QStringLiteral(","),
                                   menumodifier::command,
                                   [this] { performed.append(QStringLiteral("settings")); },
                                   {}});
        applicationMenu.push_back({QStringLiteral("Quit Diruzu"),
                                   QStringLiteral("q"),
                                   menumodifier::command,
                                   [this] { performed.append(QStringLiteral("quit")); },
                                   {}});
        std::vector<MenuItem> menus;
        menus.push_back({QStringLiteral("Diruzu"), QString(), 0, {}, std::move(applicationMenu)});
        world.services.mainMenu->setMainMenu(std::move(menus));
    }

    // The titles and command keys under the application's menu bar, depth first.
    QStringList menuTree()
    {
        QStringList tree;
        const auto self = world.control().app(kOwnPid);
        std::vector<std::pair<ElementKey, int>> pending{{self->menuBar, 0}};
        while (!pending.empty()) {
            const auto [key, depth] = pending.back();
            pending.pop_back();
            const auto element = world.control().element(key);
            const QString role = textAttribute(*element, QStringLiteral("AXRole"));
            if (role != QLatin1String("AXMenuBar") && role != QLatin1String("AXMenu")) {
                const QString command = textAttribute(*element, QStringLiteral("AXMenuItemCmdChar"));
                tree.append(QString(depth, QLatin1Char(' ')) + textAttribute(*element, QStringLiteral("AXTitle"))
                            + (command.isEmpty() ? QString() : QStringLiteral(" ⌘") + command));
            }
            for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
                pending.push_back({*child, depth + 1});
        }
        return tree;
    }
    void pressCommand(std::uint16_t keyCode, const QString& text)
    {
        world.control().userPressesKey(keyCode, eventflags::command, text);
        diruzu::testing::pumpEvents();
    }

    QStringList performed;
};

TEST_F(OwnMainMenu, itsMenusAreTheApplicationsMenuBarAndTheirKeysRunTheActionsWhileItIsActiveOrKey)
{
    EXPECT_EQ(menuTree(), QStringList({" Diruzu", "   Settings… ⌘,", "   Quit Diruzu ⌘Q"}));

    // Another app is active and no own window is key: its menus answer.
    pressCommand(43, QStringLiteral(","));
    EXPECT_TRUE(performed.isEmpty());

    // Active: Command-comma runs the Settings item, a turn later.
    world.control().setFrontmostApp(kOwnPid);
    world.control().userPressesKey(43, eventflags::command, QStringLiteral(","));
    EXPECT_TRUE(performed.isEmpty());
    diruzu::testing::pumpEvents();
    EXPECT_EQ(performed, QStringList({"settings"}));

    // The key window hears other keys; the menu answers its shortcuts first.
    world.control().userClicks(Point(500, 300));
    diruzu::testing::pumpEvents();
    received.clear();
    pressCommand(12, QStringLiteral("q"));
    EXPECT_EQ(performed, QStringList({"settings", "quit"}));
    EXPECT_EQ(receivedTypes(), std::vector{EventType::keyUp}) << "the key down was the menu's";
    pressCommand(0, QStringLiteral("a"));
    EXPECT_EQ(performed.size(), 2);
    EXPECT_EQ(receivedTypes().size(), 3u);

    // A replaced menu forgets the old actions.
    world.services.mainMenu->setMainMenu(
        {{QStringLiteral("Diruzu"), QString(), 0, {}, {{QStringLiteral("About Diruzu"), QString(), 0, {}, {}}}}});
    EXPECT_EQ(menuTree(), QStringList({" Diruzu", "   About Diruzu"}));
    pressCommand(43, QStringLiteral(","));
    EXPECT_EQ(performed.size(), 2);
}

TEST_F(OwnMainMenu, pressingAnItemThroughAccessibilityRunsItsAction)
{
    const auto self = world.control().app(kOwnPid);
    const auto title = world.control().element(world.control().element(self->menuBar)->children.front());
    const auto menu = world.control().element(title->children.front());
    const AXElement quit = world.control().reference(menu->children.back());
    EXPECT_EQ(world.services.accessibility->performAction(quit, QStringLiteral("AXPress")), AXError::success);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(performed, QStringList({"quit"}));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
