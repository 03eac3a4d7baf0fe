// The overlay windows and the companion's drawing, with the real coordinator
// on two small virtual displays.
#include "companion/CompanionManager.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/OverlayWindowManager.h"

#include "TaskTestSupport.h"
#include "UiTestDesktop.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;


class OverlayWindowManagerTest : public testing::UiCoordinatorTest {
protected:
    explicit OverlayWindowManagerTest(bool catMode = false)
        : UiCoordinatorTest(
            catMode,
            [this](CompanionManager::Environment& environment) {
                setNekoSpriteResourcesFolderForTesting(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources"));
                environment.makeOverlayWindowManager = [this] {
                    return std::make_unique<CompanionOverlayWindowManager>(
                        CursorCompanionEnvironment{&clock, mac->services().displays, [] { return 0.0; }},
                        mac->services().ownWindows);
                };
            }),
          manager(dynamic_cast<CompanionOverlayWindowManager*>(&coordinator->overlayWindowManager()))
    {
    }
    ~OverlayWindowManagerTest() override
    {
        coordinator.reset();
        setNekoSpriteResourcesFolderForTesting(QString());
    }

    std::vector<ScreenInfo> screens() { return mac->services().displays->screens(); }

    CompanionOverlayWindowManager* manager = nullptr;
};

TEST_F(OverlayWindowManagerTest, OneFramelessClickThroughWindowPerScreenThatNeverActivates)
{
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(&coordinator->overlayWindowManager(), manager);
    manager->showOverlay(screens(), *coordinator);
    ASSERT_EQ(manager->overlayWindows().size(), 2u);
    const QRect expected[] = {QRect(0, 0, 800, 600), QRect(800, 0, 800, 600)};
    for (std::size_t index = 0; index < 2; ++index) {
        const OverlayWindow& window = *manager->overlayWindows()[index];
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.isWindow());
        EXPECT_EQ(window.geometry(), expected[index]);
        const Qt::WindowFlags flags = window.windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
        EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_EQ(window.windowType(), Qt::Tool);
        EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_FALSE(window.canBecomeKeyWindow());
        EXPECT_FALSE(window.canBecomeMainWindow());
        EXPECT_FALSE(window.isActiveWindow());
        EXPECT_EQ(window.focusPolicy(), Qt::NoFocus);
        ASSERT_NE(window.contentView(), nullptr);
        EXPECT_EQ(window.contentView()->geometry(), QRect(QPoint(0, 0), expected[index].size()));
        EXPECT_TRUE(window.contentView()->state().isTrackingTimerActive());
    }
    testing::pumpEvents();
    // Qt's offscreen platform marks every window it shows active; the
    // overlays take no keyboard focus all the same.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(manager->hasShownOverlayBefore());

    // Shown again: the first set goes (stopped), one window per screen stays.
    manager->showOverlay(screens(), *coordinator);
    EXPECT_EQ(manager->overlayWindows().size(), 2u);
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    EXPECT_EQ(
        std::count_if(topLevels.begin(), topLevels.end(),
                      [](QWidget* widget) { return qobject_cast<OverlayWindow*>(widget) && widget->isVisible(); }),
        2);
    manager->hideOverlay();
    EXPECT_TRUE(manager->overlayWindows().empty());
    manager->hideOverlay();
}

TEST_F(OverlayWindowManagerTest, EveryWindowOfACallSharesTheFirstAppearanceFlag)
{
    manager->showOverlay({}, *coordinator);
    EXPECT_TRUE(manager->overlayWindows().empty());
    EXPECT_TRUE(manager->hasShownOverlayBefore()) << "set even for no screens";

    auto fresh = std::make_unique<CompanionOverlayWindowManager>(
        CursorCompanionEnvironment{&clock, mac->services().displays, [] { return 0.0; }});
    fresh->showOverlay(screens(), *coordinator);
    for (const auto& window : fresh->overlayWindows()) {
        EXPECT_TRUE(window->contentView()->state().isFirstAppearance());
    }
    fresh->showOverlay(screens(), *coordinator);
    for (const auto& window : fresh->overlayWindows()) {
        EXPECT_FALSE(window->contentView()->state().isFirstAppearance());
    }
    // Rebuilt during the welcome's fade-in: the prompt comes once, now.
    EXPECT_EQ(promptPresentations, 1);
}

TEST_F(OverlayWindowManagerTest, ARebuildWhilePointingClearsTheElementOnceAndShowsTheCompanion)
{
    manager->setHasShownOverlayBefore(true);
    manager->showOverlay(screens(), *coordinator);
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = {550, 145};
    resolution.displayFrame = Rect(0, 0, 800, 600);
    resolution.label = QStringLiteral("Save");
    coordinator->handleResolvedPoint(resolution);
    advanceSeconds(2.7);
    ASSERT_EQ(manager->overlayWindows()[0]->contentView()->state().ostrelNavigationMode(),
              OstrelNavigationMode::pointingAtTarget);
    const int writesBefore = locationWrites;

    // A display joins: the overlays are rebuilt for three displays.
    vd::VirtualDisplay added;
    added.id = 3;
    added.frameBottomLeft = Rect(1600, 0, 400, 300);
    added.scaleFactor = 1;
    added.name = QStringLiteral("Added Display");
    mac->control().addDisplay(added);
    manager->showOverlay(screens(), *coordinator);
    EXPECT_EQ(manager->overlayWindows().size(), 3u);
    EXPECT_EQ(locationWrites - writesBefore, 1) << "cleared once";
    EXPECT_FALSE(coordinator->detectedElementScreenLocation());
    advanceSeconds(10);
    EXPECT_EQ(locationWrites - writesBefore, 1);
    const CursorCompanionView& view = *manager->overlayWindows()[0]->contentView();
    EXPECT_TRUE(view.shouldShowCompanionOnThisScreen());
    EXPECT_EQ(view.state().cursorOpacity().presented(clock.now()), 1.0);
}

TEST_F(OverlayWindowManagerTest, DisplayChangesAreNoticedATurnLater)
{
    NotificationCenter* notices = mac->services().displays->notificationCenter();
    ASSERT_NE(notices, nullptr);
    int noticed = 0;
    notices->addObserver(displaynotification::didChangeScreenParameters, &announcements,
                         [&noticed](const QString&, const QVariantMap&) { ++noticed; });
    vd::VirtualDisplay added;
    added.id = 3;
    added.frameBottomLeft = Rect(1600, 0, 400, 300);
    mac->control().addDisplay(added);
    EXPECT_EQ(noticed, 0);
    testing::pumpEvents();
    EXPECT_EQ(noticed, 1);
    mac->control().setMainScreen(DisplayId(2));
    mac->control().removeAllDisplays();
    testing::pumpEvents();
    EXPECT_EQ(noticed, 3);
}

class OverlayCatPixelsTest : public OverlayWindowManagerTest {
protected:
    OverlayCatPixelsTest() : OverlayWindowManagerTest(true) {}
};

TEST_F(OverlayCatPixelsTest, TheCatIsDrawnUnsmoothedAtTheCompanionsPlace)
{
    manager->setHasShownOverlayBefore(true);
    manager->showOverlay(screens(), *coordinator);
    advanceSeconds(1.0);
    CursorCompanionView& view = *manager->overlayWindows()[0]->contentView();
    ASSERT_TRUE(view.nekoState());
    const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const Point at = view.presentedCursorPosition();
    EXPECT_EQ(at, (Point{235, 225}));
    // The sprite fills 32 x 32 points centred there, pixel for pixel as the
    // file has it (no smoothing invents in-between colours).
    const auto sprite = loadNekoSprite(view.nekoState()->currentSpriteName());
    ASSERT_TRUE(sprite);
    const QImage expected = sprite->scaled(32, 32).convertToFormat(QImage::Format_ARGB32);
    int compared = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor want = expected.pixelColor(x, y);
            if (want.alpha() != 255) {
                continue;
            }
            EXPECT_EQ(drawn.pixelColor(int(at.x) - 16 + x, int(at.y) - 16 + y), want) << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 50);
    // Nothing on the other display, nor away from the cat.
    EXPECT_EQ(drawn.pixelColor(600, 500).alpha(), 0);
    const QImage other = manager->overlayWindows()[1]->contentView()->grab().toImage();
    EXPECT_EQ(other.pixelColor(235, 225).alpha(), 0);
}

TEST_F(OverlayCatPixelsTest, WithoutSpritesTheCatIsAPinkDotAndLeavesNoPrints)
{
    QTemporaryDir empty;
    setNekoSpriteResourcesFolderForTesting(empty.path());
    manager->setHasShownOverlayBefore(true);
    manager->showOverlay(screens(), *coordinator);
    advanceSeconds(1.0);
    CursorCompanionView& view = *manager->overlayWindows()[0]->contentView();
    const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor centre = drawn.pixelColor(235, 225);
    EXPECT_GT(centre.alpha(), 150);
    EXPECT_LT(centre.alpha(), 255) << "pink at 0.8 opacity";
    EXPECT_EQ(drawn.pixelColor(235 + 10, 225).alpha(), 0) << "12 points across";
    EXPECT_EQ(drawn.pixelColor(235 + 16, 225 + 16).alpha(), 0);
}

TEST_F(OverlayCatPixelsTest, AFlightLeavesPawPrintsFadingFromOldestToNewest)
{
    manager->setHasShownOverlayBefore(true);
    manager->showOverlay(screens(), *coordinator);
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = {750, 50};
    resolution.displayFrame = Rect(0, 0, 800, 600);
    resolution.label = QStringLiteral("Far");
    coordinator->handleResolvedPoint(resolution);
    advanceSeconds(1.0);
    CursorCompanionView& view = *manager->overlayWindows()[0]->contentView();
    const CursorCompanionState& state = view.state();
    ASSERT_EQ(state.ostrelNavigationMode(), OstrelNavigationMode::navigatingToTarget);
    ASSERT_EQ(state.flightTrailOpacity().presented(clock.now()), 1.0);
    const auto prints = nekoFootprints(state.flightTrailPoints(), CursorCompanionView::kPawPrintStride);
    ASSERT_GE(prints.size(), 4u);
    const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const Point cat = state.cursorPosition().value();
    int checked = 0;
    for (std::size_t index = 0; index < prints.size(); ++index) {
        const Point at = prints[index].point;
        // Only prints clear of the cat and of their neighbours.
        bool alone = std::hypot(at.x - cat.x, at.y - cat.y) > 30;
        for (std::size_t other = 0; other < prints.size(); ++other) {
            const Point near = prints[other].point;
            alone = alone && (other == index || std::hypot(at.x - near.x, at.y - near.y) > 23);
        }
        if (!alone) {
            continue;
        }
        int peak = 0;
        for (int y = int(at.y) - 8; y < int(at.y) + 8; ++y) {
            for (int x = int(at.x) - 8; x < int(at.x) + 8; ++x) {
                peak = std::max(peak, drawn.pixelColor(x, y).alpha());
            }
        }
        EXPECT_NEAR(peak, nekoFootprintOpacity(index, prints.size()) * 255, 2) << index;
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

TEST_F(OverlayCatPixelsTest, TheOverlaysAreDiruzusClickThroughWindowsThatOnlyFullRendersShow)
{
    manager->setHasShownOverlayBefore(true);
    manager->showOverlay(screens(), *coordinator);
    advanceSeconds(1.0);
    const auto self = mac->control().selfApp();
    ASSERT_TRUE(self);
    std::vector<WindowId> ownWindows;
    for (const auto& window : manager->overlayWindows()) {
        ASSERT_NE(window->ownWindowId(), 0u);
        const auto listed = mac->control().window(WindowId(window->ownWindowId()));
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->pid, self->pid);
        EXPECT_EQ(listed->layer, 1000);
        EXPECT_TRUE(listed->ignoresMouseEvents);
        EXPECT_EQ(listed->boundsTopLeft,
                  window->ownWindowId() == manager->overlayWindows()[0]->ownWindowId() ? Rect(0, 0, 800, 600)
                                                                                       : Rect(800, 0, 800, 600));
        ownWindows.push_back(WindowId(window->ownWindowId()));
    }
    EXPECT_EQ(mac->control().windowOrder().front(), ownWindows.back()) << "in front of every other window";

    // The full display shows the cat where the overlay draws it; a capture
    // that leaves Diruzu out does not.
    const Point cat = manager->overlayWindows()[0]->contentView()->presentedCursorPosition();
    const QImage drawn = manager->overlayWindows()[0]->contentView()->grab().toImage();
    ScreenCapturer& capturer = *mac->services().screenCapturer;
    const QImage full = testing::runTask(capturer.captureDisplay(1, QSize(800, 600), {}, {}));
    const QImage withoutDiruzu = testing::runTask(capturer.captureDisplay(
        1, QSize(800, 600), {}, {ShareableApplication{self->pid, QStringLiteral("ai.corvane.diruzu"), self->name}}));
    int differing = 0;
    int matching = 0;
    for (int dy = -10; dy <= 10; ++dy) {
        for (int dx = -10; dx <= 10; ++dx) {
            const int x = int(cat.x) + dx;
            const int y = int(cat.y) + dy;
            if (drawn.pixelColor(x, y).alpha() != 255) {
                continue;
            }
            matching += full.pixelColor(x, y).rgb() == drawn.pixelColor(x, y).rgb() ? 1 : 0;
            differing += withoutDiruzu.pixelColor(x, y).rgb() != full.pixelColor(x, y).rgb() ? 1 : 0;
        }
    }
    EXPECT_GT(matching, 20);
    EXPECT_GT(differing, 20);

    // Showing them activated nothing; a click over one reaches the window
    // below it.
    ASSERT_EQ(mac->services().workspace->frontmostApplication()->pid, 420);
    mac->control().userClicks({300, 300});
    testing::pumpEvents();
    EXPECT_EQ(mac->services().workspace->frontmostApplication()->pid, 410);

    // Hidden: the desktop's windows go too.
    manager->hideOverlay();
    for (WindowId id : ownWindows) {
        EXPECT_FALSE(mac->control().window(id));
    }
}

}  // namespace
}  // namespace diruzu
