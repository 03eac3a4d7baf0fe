// The application menu on the desktop: once launched, the delegate's menu is
// the menu bar's while Diruzu is active (its Settings item with Command-comma
// and Quit with Command-Q, as accessibility lists them), the user's
// Command-comma then opens the settings scene, and opening the settings from
// the panel activates Diruzu before it performs that item.

#include "ProcessWideObjects.h"
#include "TaskTestSupport.h"
#include "VirtualDesktopDelegateServices.h"
#include "app/CompanionAppDelegate.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "settings/SettingsHost.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

constexpr const char* kMenuScenario = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": 1, "name": "Test Display"}],
  "apps": [
    {"pid": 300, "name": "Front", "bundleId": "com.example.front", "frontmost": true,
     "menus": [{"title": "Front"}, {"title": "File", "items": [{"title": "New", "shortcut": "cmd+n"}]}],
     "windows": [{"id": "front-window", "title": "Front", "frame": [300, 200, 400, 300]}]},
    {"pid": 400, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true}
  ]
})";

constexpr ProcessId kMenuDiruzu = 400;

class ApplicationMenuTest : public ::testing::Test, protected diruzu::testing::VirtualDesktopDelegateServices {
protected:
    void SetUp() override
    {
        diruzu::testing::releaseProcessWideObjects();
        auto load = vd::loadDesktopScenarioText(kMenuScenario, "menu scenario", clock);
        ASSERT_TRUE(load.desktop) << load.error.toStdString();
        desktop = std::move(load.desktop);
        configureServices(clock, desktop->services());
        services.showSettingsScene = [this] { ++scenesShown; };
    }
    void TearDown() override { diruzu::testing::releaseProcessWideObjects(); }

    // Title and command key of every item under Diruzu's menu bar, in order.
    QStringList diruzuMenuItems()
    {
        QStringList items;
        const auto self = desktop->control().app(kMenuDiruzu);
        std::vector<vd::ElementKey> pending{self->menuBar};
        while (!pending.empty()) {
            const auto element = desktop->control().element(pending.back());
            pending.pop_back();
            const QString role = vd::textAttribute(*element, QStringLiteral("AXRole"));
            if (role == QLatin1String("AXMenuBarItem") || role == QLatin1String("AXMenuItem")) {
                const QString key = vd::textAttribute(*element, QStringLiteral("AXMenuItemCmdChar"));
                items.append(vd::textAttribute(*element, QStringLiteral("AXTitle"))
                             + (key.isEmpty() ? QString() : QStringLiteral(" ⌘") + key));
            }
            pending.insert(pending.end(), element->children.rbegin(), element->children.rend());
        }
        return items;
    }
    ProcessId frontmost() { return desktop->services().workspace->frontmostApplication()->pid; }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    int scenesShown = 0;
};

TEST_F(ApplicationMenuTest, TheDelegatesMenuIsDiruzusMenuBarAndCommandCommaOpensTheSettingsWhileItIsActive)
{
    CompanionAppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    diruzu::testing::pumpEvents();
    EXPECT_EQ(diruzuMenuItems(), QStringList({"Diruzu", "Settings… ⌘,", "Quit Diruzu ⌘Q"}));

    // Front is active: the key is its own.
    desktop->control().userPressesKey(43, eventflags::command, QStringLiteral(","));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(scenesShown, 0);

    // Opening the settings from the panel activates Diruzu, then performs
    // the Settings item.
    openSettingsWindow(delegate);
    EXPECT_EQ(frontmost(), kMenuDiruzu);
    EXPECT_EQ(scenesShown, 1);

    desktop->control().userPressesKey(43, eventflags::command, QStringLiteral(","));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(scenesShown, 2);
    delegate.applicationWillTerminate();
}

}  // namespace
}  // namespace diruzu
