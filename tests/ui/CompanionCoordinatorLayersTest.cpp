// The overlay's own-view layers over the real, started coordinator on two
// side-by-side displays, on the manual clock: the boxes its detection refresh
// publishes show on the display under the pointer and nowhere else, and the
// radial switcher, opened with Control+Option+Command on the desktop's
// keyboard, shows only on the display that contains its centre (on the shared
// edge: the display whose minimum edge it is).

#include "companion/CompanionManager.h"
#include "perception/CompanionScreenCapture.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "ui/CursorCompanionView.h"

#include "CoordinatorActionServices.h"
#include "RecordedEvents.h"
#include "TaskTestSupport.h"
#include "UiTestDesktop.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace diruzu {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLayersOwnBundleIdentifier = "ai.corvane.diruzu";
const Rect kLayersLeftDisplay(0, 0, 800, 600);
const Rect kLayersRightDisplay(800, 0, 800, 600);
// The detector's one box, in pixels of the 800 × 600 capture (one per point).
const Rect kLayersDetectedBox(450, 350, 200, 60);

Task<std::vector<NativeElementDetector::DetectedElement>>
layersDetect(std::vector<NativeElementDetector::DetectedElement> found)
{
    co_return found;
}

class CompanionCoordinatorLayersTest : public ::testing::Test {
protected:
    explicit CompanionCoordinatorLayersTest(bool isDetectionOverlayEnabled = true)
        : mac(testing::loadUiTestDesktop(testing::kUiTwoDisplaysDesktop, clock)),
          screenCapture(CompanionScreenCapturer::Environment{mac->services().screenCapturer, mac->services().displays,
                                                             &clock, QString::fromLatin1(kLayersOwnBundleIdentifier)})
    {
        LastExternalApplication::resetForTesting();
        // No plan runs here: the runner needs no perception.
        runner = testing::installCoordinatorActionServices({&clock, mac->services(), &events, nullptr, nullptr});
        settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(true));
        settings.setValue(QStringLiteral("isDetectionOverlayEnabled"), PropertyValue(isDetectionOverlayEnabled));
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = mac->services();
        environment.ownBundleIdentifier = QString::fromLatin1(kLayersOwnBundleIdentifier);
        environment.screenCapture = &screenCapture;
        environment.detector.detectElements = [](QImage) {
            const Rect& box = kLayersDetectedBox;
            return layersDetect({{QString(), box.center(), box, 0.9, QStringLiteral("yolo")}});
        };
        coordinator = std::make_unique<CompanionManager>(environment);
        for (std::size_t index = 0; index < views.size(); ++index) {
            views[index] = std::make_unique<CursorCompanionView>(
                index == 0 ? kLayersLeftDisplay : kLayersRightDisplay, false, *coordinator,
                CursorCompanionEnvironment{&clock, mac->services().displays, [] { return 0.0; }});
            views[index]->resize(800, 600);
            // Shown, as in their overlay windows: the switcher's own view
            // follows its parent's visibility.
            views[index]->show();
            views[index]->appear();
        }
    }
    ~CompanionCoordinatorLayersTest() override
    {
        for (auto& view : views) {
            view.reset();
        }
        coordinator.reset();
        testing::releaseCoordinatorActionServices(runner);
        LastExternalApplication::resetForTesting();
    }

    // Lets the captures' worker threads finish and their answers arrive.
    static void settleCaptures()
    {
        for (int round = 0; round < 100; ++round) {
            testing::pumpEvents();
            if (QThreadPool::globalInstance()->activeThreadCount() == 0) {
                testing::pumpEvents();
                return;
            }
            QThreadPool::globalInstance()->waitForDone(200);
        }
    }
    // Moves the clock in 10 ms steps until `done`, at most `limit`.
    template <typename Done>
    bool stepUntil(Done done, Nanoseconds limit = 3s)
    {
        settleCaptures();
        for (Nanoseconds moved{}; !done() && moved < limit; moved += 10ms) {
            clock.advance(10ms);
            settleCaptures();
        }
        return done();
    }

    QImage grab(std::size_t index) { return views[index]->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // Pixels around the detected box in the detection overlay's green.
    int greenAroundTheBox(std::size_t index)
    {
        const QImage image = grab(index);
        const QRect around = QRectF(kLayersDetectedBox.minX() - 6, kLayersDetectedBox.minY() - 6,
                                    kLayersDetectedBox.width() + 12, kLayersDetectedBox.height() + 12)
                                 .toAlignedRect();
        int green = 0;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                const QColor color = image.pixelColor(x, y);
                green += color.alpha() > 40 && color.green() > 2 * color.red() && color.green() > 2 * color.blue();
            }
        }
        return green;
    }

    static int switcherVisiblePixels(const QImage& image, const QRect& area)
    {
        int visible = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                visible += image.pixelColor(x, y).alpha() > 30;
            }
        }
        return visible;
    }

    ManualClock clock;
    std::unique_ptr<platform::virtualdesktop::VirtualMac> mac;
    InMemorySettingsStore settings;
    testing::RecordedEvents events;
    CompanionScreenCapturer screenCapture;
    std::unique_ptr<WorkflowRunner> runner;
    std::unique_ptr<CompanionManager> coordinator;
    // On the left display, then on the right one.
    std::array<std::unique_ptr<CursorCompanionView>, 2> views;
};

TEST_F(CompanionCoordinatorLayersTest, TheRefreshedDetectionsShowOnThePointersDisplayOnly)
{
    coordinator->start();
    ASSERT_TRUE(coordinator->hasRequiredScreenPermissions());
    ASSERT_TRUE(stepUntil([&] { return !coordinator->detectionOverlayElements().empty(); }));
    EXPECT_EQ(coordinator->detectionOverlayDisplayFrame(), kLayersLeftDisplay) << "the pointer starts on the left";
    EXPECT_EQ(coordinator->detectionOverlayImageSize(), (std::vector<int>{800, 600}));
    EXPECT_GT(greenAroundTheBox(0), 200);
    EXPECT_TRUE(views[0]->lastPlan().showsDetectionOverlay);
    EXPECT_EQ(greenAroundTheBox(1), 0);
    EXPECT_FALSE(views[1]->lastPlan().showsDetectionOverlay);

    mac->control().userMovesPointer({1000, 300});
    testing::pumpEvents();
    coordinator->scheduleNativeDetectionRefresh(QStringLiteral("pointer moved"), Nanoseconds::zero(), false);
    ASSERT_TRUE(stepUntil([&] { return coordinator->detectionOverlayDisplayFrame() == kLayersRightDisplay; }));
    EXPECT_EQ(greenAroundTheBox(0), 0);
    EXPECT_FALSE(views[0]->lastPlan().showsDetectionOverlay);
    EXPECT_GT(greenAroundTheBox(1), 200);
    EXPECT_TRUE(views[1]->lastPlan().showsDetectionOverlay);
}

// Without the detection overlay, whose focus would surround the pointer too.
class CompanionCoordinatorSwitcherTest : public CompanionCoordinatorLayersTest {
protected:
    CompanionCoordinatorSwitcherTest() : CompanionCoordinatorLayersTest(false) {}
};

TEST_F(CompanionCoordinatorSwitcherTest, TheSwitcherShowsOnlyOnTheDisplayContainingItsCentre)
{
    struct SwitcherDisplayCase {
        const char* name;
        // Where the chord is pressed, top-left global points.
        Point pointerTopLeft;
        std::size_t shownOn;
        // The switcher's centre in that display's view points.
        Point viewCentre;
    };
    const SwitcherDisplayCase cases[] = {
        {"inside the left display", {300, 250}, 0, {300, 250}},
        {"inside the right display", {1100, 250}, 1, {300, 250}},
        {"on the shared edge", {800, 250}, 1, {0, 250}},
    };
    coordinator->start();
    for (const SwitcherDisplayCase& switcherCase : cases) {
        mac->control().userMovesPointer(switcherCase.pointerTopLeft);
        testing::pumpEvents();
        mac->control().userPressesModifiers(eventflags::control | eventflags::option | eventflags::command);
        testing::pumpEvents();
        ASSERT_TRUE(coordinator->isRadialInputSwitcherVisible()) << switcherCase.name;
        // Past the 0.18 s spring.
        clock.advance(400ms);
        testing::pumpEvents();
        const QRect frame = QRectF(switcherCase.viewCentre.x - 110, switcherCase.viewCentre.y - 95, 220, 190)
                                .toAlignedRect()
                                .intersected(QRect(0, 0, 800, 600));
        int shownPixels = 0;
        for (std::size_t index = 0; index < views.size(); ++index) {
            const QImage image = grab(index);
            const CompanionLayerPlan& plan = views[index]->lastPlan();
            const bool expected = index == switcherCase.shownOn;
            EXPECT_EQ(plan.showsRadialInputSwitcher, expected) << switcherCase.name << ", display " << index;
            if (expected) {
                EXPECT_EQ(plan.radialInputSwitcherCenter, switcherCase.viewCentre) << switcherCase.name;
                shownPixels = switcherVisiblePixels(image, frame);
            }
        }
        mac->control().userPressesModifiers(0);
        testing::pumpEvents();
        ASSERT_FALSE(coordinator->isRadialInputSwitcherVisible()) << switcherCase.name;
        clock.advance(400ms);
        testing::pumpEvents();
        // The switcher was drawn where the plan put it: its frame empties once it is gone.
        EXPECT_GT(shownPixels, switcherVisiblePixels(grab(switcherCase.shownOn), frame) + 2000) << switcherCase.name;
    }
}

}  // namespace
}  // namespace diruzu
