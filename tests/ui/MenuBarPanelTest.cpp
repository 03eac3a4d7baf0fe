// The menu-bar status item and its floating panel on the everyday desktop:
// where the panel goes under the icon, the icon's click, highlight and
// notices, the outside-click rule decided 0.3 s later on the clock, and the
// panel following its content's height. The paw icon's shape.

#include "ui/FloatingCompanionPanel.h"
#include "ui/MenuBarPanelManager.h"
#include "ui/PawIcon.h"

#include "companion/CompanionValues.h"
#include "core/NotificationCenter.h"

#include "UiTestDesktop.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace std::chrono_literals;

TEST(FloatingCompanionPanelPlacement, frameBelowStatusItem)
{
    const Rect visible(0, 0, 1512, 958);
    struct Case {
        const char* name;
        std::optional<Rect> button;
        std::optional<Rect> visibleFrame;
        double height;
        Point expected;
    };
    const Case cases[] = {
        {"centred under the icon", Rect(700, 958, 24, 24), visible, 400, Point(552, 554)},
        {"near the right end: the right edges meet", Rect(1480, 958, 24, 24), visible, 400, Point(1192, 554)},
        {"near the left end: starts at the visible frame", Rect(10, 958, 24, 24), visible, 400, Point(0, 554)},
        {"wider than the visible frame: the right edge wins", Rect(100, 958, 24, 24), Rect(0, 0, 300, 958), 400,
         Point(-20, 554)},
        {"a tall panel is not clamped in y", Rect(700, 958, 24, 24), visible, 2000, Point(552, -1046)},
        {"no screen: x not clamped", Rect(1480, 958, 24, 24), std::nullopt, 400, Point(1332, 554)},
        {"no icon: left edge at the pointer, top 4 points below it", std::nullopt, visible, 400, Point(500, 196)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            FloatingCompanionPanel::frameBelowStatusItem(c.button, c.visibleFrame, Point(500, 600), 320, c.height),
            c.expected);
    }
}

TEST(PawIconShape, fourToesAboveOnePadSymmetricAboutTheMiddle)
{
    const QPainterPath paw = pawIconPath();
    EXPECT_TRUE(QRectF(0, 0, 18, 18).contains(paw.boundingRect()));
    // Inside: each toe's centre and the pad's middle (y down, so the toes
    // are near the top); outside: between the inner toes and below the pad.
    for (const QPointF inside : {QPointF(7.194, 4.743), QPointF(10.806, 4.743), QPointF(4.227, 7.839),
                                 QPointF(13.773, 7.839), QPointF(9, 11.5)}) {
        EXPECT_TRUE(paw.contains(inside)) << inside.x() << ", " << inside.y();
    }
    for (const QPointF outside : {QPointF(9, 4.743), QPointF(9, 16.5), QPointF(2, 2)}) {
        EXPECT_FALSE(paw.contains(outside)) << outside.x() << ", " << outside.y();
    }
    for (double y = 0.5; y < 18; y += 0.5) {
        for (double x = 0.25; x < 9; x += 0.5) {
            EXPECT_EQ(paw.contains(QPointF(x, y)), paw.contains(QPointF(18 - x, y))) << x << ", " << y;
        }
    }
    const QImage image = pawIconImage();
    EXPECT_EQ(image.size(), QSize(36, 36));
    EXPECT_EQ(qAlpha(image.pixel(18, 23)), 255);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
}

// Panel content whose height a test sets: one block in a layout without
// margins, so the size hint is the block's height.
struct MenuBarTestContent {
    QWidget* widget = nullptr;
    QWidget* block = nullptr;
};

class MenuBarPanelOnDesktop : public ::testing::Test {
protected:
    MenuBarPanelOnDesktop() : mac(diruzu::testing::loadUiTestDesktop(diruzu::testing::kUiDefaultDesktop, clock))
    {
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = mac->services();
        coordinator = std::make_unique<CompanionManager>(environment);
        MenuBarPanelManager::Environment panelEnvironment;
        panelEnvironment.clock = &clock;
        panelEnvironment.desktop = mac->services();
        panelEnvironment.notificationCenter = &notifications;
        panelEnvironment.makePanelContent = [this] {
            ++contentsMade;
            auto widget = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(widget.get());
            layout->setContentsMargins(0, 0, 0, 0);
            content.block = new QWidget;
            content.block->setFixedHeight(300);
            layout->addWidget(content.block);
            content.widget = widget.get();
            return widget;
        };
        manager = std::make_unique<MenuBarPanelManager>(*coordinator, panelEnvironment);
    }

    Rect iconFrame() { return *mac->services().statusItems->buttonFrameTopLeft(manager->statusItem()); }
    Point iconCentre() { return Point(iconFrame().midX(), iconFrame().midY()); }
    bool iconHighlighted() { return mac->services().statusItems->isHighlighted(manager->statusItem()); }
    Rect panelFrame() { return manager->panel()->host().frame(); }
    void clickAndSettle(Point point)
    {
        mac->control().userClicks(point);
        diruzu::testing::pumpEvents();
    }
    void grantAll(bool granted)
    {
        settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(granted));
        coordinator->refreshPermissions();
        ASSERT_EQ(coordinator->hasAllPermissions(), granted);
    }

    ManualClock clock;
    std::unique_ptr<platform::virtualdesktop::VirtualMac> mac;
    InMemorySettingsStore settings;
    NotificationCenter notifications;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<MenuBarPanelManager> manager;
    MenuBarTestContent content;
    int contentsMade = 0;
};

TEST_F(MenuBarPanelOnDesktop, theIconsClickShowsAndHighlightsTheSamePanelAndAgainHidesIt)
{
    ASSERT_NE(manager->statusItem(), 0u);
    EXPECT_EQ(manager->panel(), nullptr);
    clickAndSettle(iconCentre());
    ASSERT_NE(manager->panel(), nullptr);
    EXPECT_TRUE(manager->isPanelVisible());
    EXPECT_TRUE(iconHighlighted());
    EXPECT_TRUE(manager->panel()->host().isVisible());
    EXPECT_TRUE(manager->panel()->host().isKeyWindow());
    // Centred under the icon, 4 points below the menu bar, the content's height.
    EXPECT_EQ(panelFrame(), Rect(iconFrame().midX() - 160, 28, 320, 300));
    // The application was not brought forward.
    EXPECT_NE(mac->services().workspace->frontmostApplication()->pid,
              mac->services().workspace->currentApplication().pid);

    int closes = 0;
    manager->panel()->onClose = [&closes] { ++closes; };
    FloatingCompanionPanel* first = manager->panel();
    clickAndSettle(iconCentre());
    EXPECT_FALSE(manager->isPanelVisible());
    EXPECT_FALSE(iconHighlighted());
    EXPECT_FALSE(manager->panel()->host().isVisible());
    EXPECT_EQ(closes, 1);
    // Hiding a hidden panel neither calls onClose nor touches the icon.
    mac->services().statusItems->setHighlighted(manager->statusItem(), true);
    manager->panel()->hide();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(iconHighlighted());
    mac->services().statusItems->setHighlighted(manager->statusItem(), false);

    clickAndSettle(iconCentre());
    EXPECT_TRUE(manager->isPanelVisible());
    EXPECT_EQ(manager->panel(), first);
    EXPECT_EQ(contentsMade, 1);
}

// The end-to-end tasks click Notes' "New Note" while the panel may be open.
TEST_F(MenuBarPanelOnDesktop, aTallPanelLeavesNotesNewNoteButtonClear)
{
    manager->showPanel();
    content.block->setFixedHeight(700);
    diruzu::testing::pumpEvents();
    ASSERT_EQ(panelFrame().height(), 700);
    const auto newNote = mac->control().elementById(QStringLiteral("notes-new"));
    ASSERT_TRUE(newNote);
    EXPECT_FALSE(panelFrame().intersects(newNote->frameTopLeft));
}

TEST_F(MenuBarPanelOnDesktop, theDismissNoticeNeverCreatesThePanelAndClosesItATurnLater)
{
    notifications.post(companionnotification::diruzuDismissPanel);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(manager->panel(), nullptr);
    EXPECT_EQ(contentsMade, 0);

    manager->showPanel();
    notifications.post(companionnotification::diruzuDismissPanel);
    EXPECT_TRUE(manager->isPanelVisible()) << "the notice acts after the posting code returned";
    diruzu::testing::pumpEvents();
    EXPECT_FALSE(manager->isPanelVisible());
    EXPECT_FALSE(iconHighlighted());

    // The executor's notice has no effect on the panel.
    manager->showPanel();
    notifications.post(companionnotification::diruzuUserInterfaceActionExecuted);
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(manager->isPanelVisible());
}

TEST_F(MenuBarPanelOnDesktop, aClickInsideThePanelNeverClosesIt)
{
    grantAll(true);
    manager->showPanel();
    clickAndSettle(Point(panelFrame().midX(), panelFrame().midY()));
    diruzu::testing::advanceClock(clock, 1s);
    EXPECT_TRUE(manager->isPanelVisible());
}

TEST_F(MenuBarPanelOnDesktop, anOutsideClickClosesThePanel300msLaterUnlessThePredicateHoldsItThen)
{
    const ProcessId self = mac->services().workspace->currentApplication().pid;
    struct Case {
        const char* name;
        bool permissionsGranted;
        // Diruzu comes forward between the click and the decision.
        bool diruzuActiveAtDecision;
        bool closes;
    };
    // In this order: a remembered screen-content grant is never taken back.
    const Case cases[] = {
        {"a permission missing, another app active", false, false, false},
        {"a permission missing, Diruzu active", false, true, true},
        {"all granted", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grantAll(c.permissionsGranted);
        manager->showPanel();
        // On TextEdit's window, away from the panel.
        clickAndSettle(Point(400, 400));
        if (c.diruzuActiveAtDecision) {
            mac->control().setFrontmostApp(self);
        }
        diruzu::testing::advanceClock(clock, 299ms);
        EXPECT_TRUE(manager->isPanelVisible());
        diruzu::testing::advanceClock(clock, 1ms);
        EXPECT_EQ(manager->isPanelVisible(), !c.closes);
        mac->control().setFrontmostApp(mac->control().appByBundleIdentifier(QStringLiteral("com.apple.TextEdit"))->pid);
        manager->panel()->hide();
    }
}

TEST_F(MenuBarPanelOnDesktop, aPanelHiddenBeforeTheDecisionStaysHiddenAndIsNotClosedTwice)
{
    grantAll(true);
    manager->showPanel();
    int closes = 0;
    manager->panel()->onClose = [&closes] { ++closes; };
    clickAndSettle(Point(400, 400));
    manager->panel()->hide();
    diruzu::testing::advanceClock(clock, 300ms);
    EXPECT_FALSE(manager->isPanelVisible());
    EXPECT_EQ(closes, 1);
}

TEST_F(MenuBarPanelOnDesktop, contentGrowthResizesThePanelInPlaceWhileShownOnly)
{
    manager->showPanel();
    const Rect before = panelFrame();
    content.block->setFixedHeight(500);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(panelFrame(), Rect(before.minX(), before.minY(), 320, 500));
    // The desktop's window moved with it.
    const ProcessId self = mac->services().workspace->currentApplication().pid;
    std::optional<Rect> shown;
    for (WindowId id : mac->control().windowOrder()) {
        if (const auto window = mac->control().window(id); window && window->pid == self) {
            shown = window->boundsTopLeft;
        }
    }
    EXPECT_EQ(shown, panelFrame());

    manager->panel()->hide();
    content.block->setFixedHeight(200);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(panelFrame().height(), 500);

    // A content that reports no height still gives a 1-point frame.
    content.block->setFixedHeight(0);
    manager->showPanel();
    EXPECT_EQ(panelFrame().height(), 1);
}

}  // namespace
}  // namespace diruzu
