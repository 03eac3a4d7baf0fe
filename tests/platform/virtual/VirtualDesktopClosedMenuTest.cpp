// What the driver's tree walk reads beyond the application's own needs: a
// closed menu that lists its items but shows none, the window an element
// belongs to, and the notifications observers registered.

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

struct ClosedMenuWorld {
    explicit ClosedMenuWorld(bool listedWhenClosed)
    {
        const QByteArray text = QByteArray(R"({"apps": [{"pid": 700, "name": "Notes", "menus": [)")
            + R"({"title": "File", "listedWhenClosed": )" + (listedWhenClosed ? "true" : "false")
            + R"(, "items": [{"title": "New"}]}],)" + R"("windows": [{"title": "Main", "frame": [10, 40, 400, 300],)"
            + R"("elements": [{"role": "AXButton", "title": "Save", "frame": [20, 80, 60, 20]}]}]}]})";
        auto loaded = loadDesktopScenarioText(text, QStringLiteral("menus.json"), clock);
        EXPECT_TRUE(loaded.desktop) << loaded.error.toStdString();
        desktop = std::move(loaded.desktop);
    }
    AccessibilityService& ax() { return *desktop->services().accessibility; }
    std::vector<AXElement> elements(const AXElement& element, const char* attribute)
    {
        return ax()
            .copyAttributeValue(element, QString::fromLatin1(attribute))
            .value.elements()
            .value_or(std::vector<AXElement>{});
    }
    // The menu under the menu bar's first item, if it is listed at all.
    std::vector<AXElement> fileMenu()
    {
        const AXElement bar = ax().copyAttributeValue(ax().applicationElement(700), QStringLiteral("AXMenuBar"))
                                  .value.element()
                                  .value_or(AXElement());
        return elements(elements(bar, "AXChildren").at(0), "AXChildren");
    }

    ManualClock clock;
    std::unique_ptr<VirtualMac> desktop;
};

TEST(VirtualDesktopClosedMenu, isHiddenWholeUnlessTheScenarioListsItWithoutVisibleChildren)
{
    ClosedMenuWorld hidden(false);
    EXPECT_TRUE(hidden.fileMenu().empty());

    ClosedMenuWorld listed(true);
    const std::vector<AXElement> menu = listed.fileMenu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(listed.elements(menu[0], "AXChildren").size(), 1u);
    const auto visible = listed.ax().copyAttributeValue(menu[0], QStringLiteral("AXVisibleChildren"));
    ASSERT_TRUE(visible.ok());
    EXPECT_EQ(visible.value.elements(), std::vector<AXElement>{});
}

TEST(VirtualDesktopClosedMenu, answersWindowNumbersAndListsObserverRegistrations)
{
    ClosedMenuWorld world(false);
    VirtualDesktopControl& control = world.desktop->control();
    const WindowId main = control.windowOrder().at(0);
    const AXElement app = world.ax().applicationElement(700);
    const AXElement window = world.elements(app, "AXWindows").at(0);
    const AXElement button = world.elements(window, "AXChildren").at(0);
    EXPECT_EQ(world.ax().windowNumber(window).value, main);
    EXPECT_EQ(world.ax().windowNumber(button).value, main);
    EXPECT_FALSE(world.ax().windowNumber(app).ok());

    auto observer = world.ax().createObserver(700, [](const AXElement&, const QString&) {});
    ASSERT_TRUE(observer.ok());
    observer.value->addNotification(app, QStringLiteral("AXValueChanged"));
    observer.value->addNotification(window, QStringLiteral("AXWindowMoved"));
    const std::vector<ObserverRegistrationRecord> expected{
        {700, control.app(700)->element, QStringLiteral("AXValueChanged")},
        {700, control.element(window)->key, QStringLiteral("AXWindowMoved")}};
    EXPECT_EQ(control.observerRegistrations(), expected);
    observer.value.reset();
    EXPECT_TRUE(control.observerRegistrations().empty());
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
