// The companion's layers as pixels: grabbed from widgets on a small display
// with the manual clock standing still, and read back with Tesseract where
// they carry text (on crops, upscaled, never on whole displays).
#include "companion/CompanionManager.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/CompanionLayers.h"
#include "ui/CursorCompanionView.h"
#include "ui/PanelPalette.h"

#include "TaskTestSupport.h"
#include "UiTestDesktop.h"
#include "UiTestTextReading.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

// Draws a scripted frame's layers, as the overlay's view draws its own.
class ScriptedCompanionWidget final : public QWidget {
public:
    explicit ScriptedCompanionWidget(CompanionFrame frame) : m_frame(std::move(frame))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        resize(int(m_frame.screenFrame.width()), int(m_frame.screenFrame.height()));
    }
    CompanionLayerPlan plan() const { return planCompanionLayers(m_frame); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintCompanionLayers(painter, m_frame, plan());
    }

private:
    CompanionFrame m_frame;
};

QImage grabScripted(const CompanionFrame& frame)
{
    ScriptedCompanionWidget widget(frame);
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

CompanionFrame pixelsFrame()
{
    CompanionFrame frame;
    frame.screenFrame = Rect(0, 0, 400, 300);
    frame.isCursorOnThisScreen = true;
    frame.cursorPosition = {120, 150};
    frame.cursorOpacity = 1;
    frame.wallNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    return frame;
}

// Where grid point (u, v) of the arrow lands, drawn at `center` turned by
// `degrees`.
QPoint arrowGridPixel(Point center, double degrees, double u, double v)
{
    const double s = 44.0 / 24;
    const double x = u * s - 22;
    const double y = v * s - 22;
    const double radians = degrees * std::numbers::pi / 180;
    return QPoint(int(std::floor(center.x + x * std::cos(radians) - y * std::sin(radians))),
                  int(std::floor(center.y + x * std::sin(radians) + y * std::cos(radians))));
}

bool isNearCoral(const QColor& color)
{
    return color.alpha() == 255 && std::abs(color.red() - 240) < 25 && std::abs(color.green() - 127) < 30
        && std::abs(color.blue() - 115) < 30;
}

bool isWhite(const QColor& color)
{
    return color.alpha() == 255 && color.red() > 245 && color.green() > 245 && color.blue() > 245;
}

TEST(CompanionArrowPixelsTest, WhiteInsideCoralOutlineAtAnyRotation)
{
    for (const double degrees : {0.0, 137.0}) {
        CompanionFrame frame = pixelsFrame();
        frame.triangleRotationDegrees = degrees;
        const QImage image = grabScripted(frame);
        const Point at = frame.cursorPosition;
        // Inside, between the tip and the notch.
        EXPECT_TRUE(isWhite(image.pixelColor(arrowGridPixel(at, degrees, 9, 9)))) << degrees;
        EXPECT_TRUE(isWhite(image.pixelColor(arrowGridPixel(at, degrees, 12, 10)))) << degrees;
        // On the long edges.
        EXPECT_TRUE(isNearCoral(image.pixelColor(arrowGridPixel(at, degrees, 12.688, 7.287))))
            << degrees << ": " << image.pixelColor(arrowGridPixel(at, degrees, 12.688, 7.287)).name().toStdString();
        EXPECT_TRUE(isNearCoral(image.pixelColor(arrowGridPixel(at, degrees, 7.287, 12.688)))) << degrees;
        // Beyond the notch only the faint glow.
        const QColor glow = image.pixelColor(arrowGridPixel(at, degrees, 18, 18));
        EXPECT_GT(glow.alpha(), 0) << degrees;
        EXPECT_LT(glow.alpha(), 128) << degrees;
        EXPECT_EQ(image.pixelColor(350, 40).alpha(), 0);
    }
    // Hidden by opacity when the companion is not here.
    CompanionFrame away = pixelsFrame();
    away.isCursorOnThisScreen = false;
    EXPECT_EQ(grabScripted(away).pixelColor(arrowGridPixel(away.cursorPosition, 0, 9, 9)).alpha(), 0);
}

TEST(CompanionArrowPixelsTest, HoldingControlOptionDrawsACoralStreakBehindTheArrow)
{
    CompanionFrame frame = pixelsFrame();
    frame.cursorPosition = {300, 150};
    frame.isPushToTalkShortcutPressed = true;
    for (int index = 0; index <= 10; ++index) {
        frame.followingTrailPoints.push_back({20.0 + index * 10, 150});
    }
    const QImage image = grabScripted(frame);
    const QColor newest = image.pixelColor(105, 150);
    EXPECT_GT(newest.alpha(), 120);
    EXPECT_GT(newest.red(), newest.green() + 60);
    EXPECT_GT(image.pixelColor(105, 150).alpha(), image.pixelColor(40, 150).alpha());
    // Cat mode: no streak.
    frame.isNekoModeEnabled = true;
    EXPECT_EQ(grabScripted(frame).pixelColor(60, 150).alpha(), 0);
}

TEST(CompanionLayerHooksTest, TheDetectionOverlayLiesUnderTheCompanionAndTheSwitcherOverEverything)
{
    CompanionFrame frame = pixelsFrame();
    const QPoint inside = arrowGridPixel(frame.cursorPosition, 0, 9, 9);
    int detectionCalls = 0;
    int switcherCalls = 0;
    CompanionLayerHooks hooks;
    hooks.detectionOverlay = [&](QPainter& painter, const CompanionFrame&, const CompanionLayerPlan&) {
        ++detectionCalls;
        painter.fillRect(QRectF(0, 0, 400, 300), Qt::blue);
    };
    hooks.radialInputSwitcher = [&](QPainter& painter, const CompanionFrame&, const CompanionLayerPlan& plan) {
        ++switcherCalls;
        painter.fillRect(QRectF(plan.radialInputSwitcherCenter.x - 50, plan.radialInputSwitcherCenter.y - 50, 100, 100),
                         Qt::green);
    };
    const auto paintWithHooks = [&] {
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintCompanionLayers(painter, frame, planCompanionLayers(frame), hooks);
        painter.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    QImage image = paintWithHooks();
    EXPECT_EQ(detectionCalls + switcherCalls, 0) << "neither layer is shown";
    EXPECT_TRUE(isWhite(image.pixelColor(inside)));

    frame.isDetectionOverlayEnabled = true;
    image = paintWithHooks();
    EXPECT_EQ(detectionCalls, 1);
    EXPECT_TRUE(isWhite(image.pixelColor(inside))) << "the arrow over the detection overlay";
    EXPECT_EQ(image.pixelColor(350, 40), QColor(Qt::blue));

    frame.isRadialInputSwitcherVisible = true;
    // Global AppKit: y up from the bottom of this 300-point display.
    frame.radialInputSwitcherCenter = Point{frame.cursorPosition.x, 300 - frame.cursorPosition.y};
    image = paintWithHooks();
    EXPECT_EQ(switcherCalls, 1);
    EXPECT_EQ(image.pixelColor(inside), QColor(Qt::green)) << "the switcher over the arrow";
}

// The text area of a bubble or pill of `size` centred at `center`: inside
// its border, with `leading` points left out before the text.
QRectF companionTextArea(Point center, Size size, double leading)
{
    return QRectF(center.x - size.width / 2 + leading, center.y - size.height / 2 + 3, size.width - leading - 4,
                  size.height - 6);
}

TEST(CompanionPillPixelsTest, ThePillReadsListeningAndAQuestionWithItsHint)
{
    CompanionFrame frame = pixelsFrame();
    frame.screenFrame = Rect(0, 0, 700, 300);
    frame.voiceState = CompanionVoiceState::listening;
    const BlueCursorWaveformView listening{0, std::nullopt, false, true};
    frame.voicePillSize = listening.idealSize();
    CompanionLayerPlan plan = planCompanionLayers(frame);
    QImage image = grabScripted(frame);
    // Cream at 0.97 inside, left of the glyph.
    const QColor inside =
        image.pixelColor(int(plan.pillCenter.x - frame.voicePillSize.width / 2 + 6), int(plan.pillCenter.y));
    EXPECT_NEAR(inside.alpha(), 247, 3);
    EXPECT_NEAR(inside.red(), 255, 3);
    EXPECT_NEAR(inside.green(), 246, 3);
    EXPECT_NEAR(inside.blue(), 241, 3);
    EXPECT_EQ(testing::readUiTestText(image, companionTextArea(plan.pillCenter, frame.voicePillSize, 38)),
              QStringLiteral("Listening"));

    frame.voiceState = CompanionVoiceState::idle;
    frame.voiceQuestionAwaitingAnswer = QStringLiteral("Which file do you mean?");
    frame.voicePillSize = BlueCursorWaveformView{0, frame.voiceQuestionAwaitingAnswer, true, false}.idealSize();
    plan = planCompanionLayers(frame);
    ASSERT_TRUE(plan.pill.isQuestion);
    image = grabScripted(frame);
    const QString read = testing::readUiTestText(image, companionTextArea(plan.pillCenter, frame.voicePillSize, 38));
    // The question, then the hint (its key symbols are no letters to read).
    EXPECT_TRUE(read.startsWith(QStringLiteral("Which file do you mean?"))) << read.toStdString();
    EXPECT_GT(read.indexOf(QStringLiteral("hold")), read.indexOf(QStringLiteral("mean?"))) << read.toStdString();
    EXPECT_GT(read.indexOf(QStringLiteral("to answer")), read.indexOf(QStringLiteral("hold"))) << read.toStdString();
}

TEST(CompanionHighlightPixelsTest, ACommittedHighlightFadesAndIsGoneAtEightPointSixSeconds)
{
    ManualClock clock;
    CompanionFrame frame = pixelsFrame();
    frame.cursorOpacity = 0;
    FocusHighlightContext context;
    context.createdAt = clock.wallNow();
    // Global AppKit points: y up from the display's bottom.
    for (int index = 0; index <= 20; ++index) {
        context.globalAppKitPoints.push_back({50.0 + index * 15, 200});
    }
    frame.lastFocusHighlightContext = context;
    const auto alphaAtNewestEnd = [&] {
        frame.wallNow = clock.wallNow();
        return grabScripted(frame).pixelColor(340, 100).alpha();
    };
    const int fresh = alphaAtNewestEnd();
    EXPECT_GT(fresh, 150);
    clock.advance(std::chrono::milliseconds(5100));
    const int half = alphaAtNewestEnd();
    EXPECT_LT(half, fresh);
    EXPECT_GT(half, 40);
    clock.advance(std::chrono::milliseconds(3500));
    EXPECT_EQ(alphaAtNewestEnd(), 0);
    // While painting it is fully there, whatever the commit's age.
    frame.isFocusHighlightActive = true;
    frame.focusHighlightGlobalPoints = context.globalAppKitPoints;
    EXPECT_EQ(alphaAtNewestEnd(), fresh);
}


// The real coordinator and a real overlay view on the left display.
class CompanionViewPixelsTest : public ::testing::Test {
protected:
    CompanionViewPixelsTest() : mac(testing::loadUiTestDesktop(testing::kUiTwoDisplaysDesktop, clock))
    {
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = mac->services();
        coordinator = std::make_unique<CompanionManager>(environment);
    }
    ~CompanionViewPixelsTest() override
    {
        view.reset();
        coordinator.reset();
    }

    CursorCompanionView& showView(bool isFirstAppearance)
    {
        view = std::make_unique<CursorCompanionView>(
            Rect(0, 0, 800, 600), isFirstAppearance, *coordinator,
            CursorCompanionEnvironment{&clock, mac->services().displays, [] { return 0.0; }});
        view->resize(800, 600);
        view->appear();
        return *view;
    }
    void advanceSeconds(double seconds)
    {
        testing::pumpEvents();
        clock.advance(secondsToNanoseconds(seconds));
        testing::pumpEvents();
    }
    QImage grabView() { return view->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    InMemorySettingsStore settings;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<CursorCompanionView> view;
};

TEST_F(CompanionViewPixelsTest, TheWelcomeBubbleIsCreamWithBrickTextAndMovesOnceToItsMeasuredPlace)
{
    CursorCompanionView& companion = showView(true);
    // The welcome starts typing 2 s after the first appearance.
    advanceSeconds(2.05);
    ASSERT_FALSE(companion.state().welcomeText().isEmpty());
    EXPECT_EQ(companion.bubbleSize(), Size{}) << "nothing measured before the first layout";
    grabView();
    const Size measured = companion.bubbleSize();
    EXPECT_GT(measured.width, 0);
    // The first layout used the zero size: the bubble's centre was the gap's end.
    const Point cursor = companion.state().cursorPosition().value();
    EXPECT_EQ(companion.lastPlan().bubbleCenter, (Point{cursor.x + 10, cursor.y + 18}));

    advanceSeconds(1.0);
    ASSERT_EQ(companion.state().welcomeText(), CursorCompanionState::kFullWelcomeMessage);
    // Laid out with the last measured size, measured again, then moved.
    grabView();
    testing::pumpEvents();
    const QImage image = grabView();
    const CompanionLayerPlan& plan = companion.lastPlan();
    const Size bubble = companion.bubbleSize();
    EXPECT_EQ(plan.bubbleCenter, (Point{cursor.x + 10 + bubble.width / 2, cursor.y + 18}));
    // Cream just inside the border (on the right: the arrow's glow lies over
    // the left end), brick among the letters.
    const QColor cream = PanelPalette::cream().light;
    const QColor corner = image.pixelColor(int(plan.bubbleCenter.x + bubble.width / 2 - 5),
                                           int(plan.bubbleCenter.y - bubble.height / 2 + 3));
    EXPECT_NEAR(corner.red(), cream.red(), 3);
    EXPECT_NEAR(corner.green(), cream.green(), 3);
    EXPECT_NEAR(corner.blue(), cream.blue(), 3);
    int brick = 0;
    const QImage crop = image.copy(companionTextArea(plan.bubbleCenter, bubble, 4).toAlignedRect());
    for (int y = 0; y < crop.height(); ++y) {
        for (int x = 0; x < crop.width(); ++x) {
            const QColor color = crop.pixelColor(x, y);
            brick += std::abs(color.red() - 178) < 12 && std::abs(color.green() - 74) < 12
                    && std::abs(color.blue() - 63) < 12
                ? 1
                : 0;
        }
    }
    EXPECT_GT(brick, 20);
    EXPECT_EQ(testing::readUiTestText(image, companionTextArea(plan.bubbleCenter, bubble, 4)),
              QStringLiteral("hey! i'm diruzu"));
    // The arrow is drawn where the companion is.
    EXPECT_TRUE(isWhite(image.pixelColor(arrowGridPixel(companion.presentedCursorPosition(), 0, 9, 9))));
}

TEST_F(CompanionViewPixelsTest, ControlOptionHeldThroughTheDesktopShowsTheStreak)
{
    coordinator->globalPushToTalkShortcutMonitor().start();
    CursorCompanionView& companion = showView(false);
    advanceSeconds(2.5);
    using namespace eventflags;
    mac->control().userPressesModifiers(control | option);
    testing::pumpEvents();
    ASSERT_TRUE(coordinator->globalPushToTalkShortcutMonitor().isShortcutCurrentlyPressed());
    for (int step = 1; step <= 12; ++step) {
        mac->control().userMovesPointer({200.0 + step * 12, 400});
        advanceSeconds(0.016);
    }
    ASSERT_GE(companion.state().followingTrailPoints().size(), 6u);
    QImage image = grabView();
    EXPECT_TRUE(companion.lastPlan().showsStreak);
    // Along the trail, clear of the arrow: coral.
    const std::vector<Point>& trail = companion.state().followingTrailPoints();
    const Point middle = trail[trail.size() / 2];
    const QColor streak = image.pixelColor(int(middle.x), int(middle.y));
    EXPECT_GT(streak.alpha(), 20);
    EXPECT_GT(streak.red(), streak.blue());

    mac->control().userPressesModifiers(0);
    testing::pumpEvents();
    image = grabView();
    EXPECT_FALSE(companion.lastPlan().showsStreak);
}

TEST_F(CompanionViewPixelsTest, AVoiceStateChangeFadesThePillAndTheSpinnerOnTheClock)
{
    CursorCompanionView& companion = showView(false);
    advanceSeconds(0.5);
    grabView();
    ASSERT_EQ(companion.lastPlan().companionOpacity, 1.0);
    EXPECT_EQ(companion.lastPlan().spinnerOpacity, 0.0);

    coordinator->setVoiceState(CompanionVoiceState::processing);
    advanceSeconds(0.075);
    grabView();
    const double halfway = companion.lastPlan().spinnerOpacity;
    EXPECT_GT(halfway, 0.0);
    EXPECT_LT(halfway, 0.6) << "ease-in: less than half way at half the time";
    advanceSeconds(0.1);
    grabView();
    EXPECT_EQ(companion.lastPlan().spinnerOpacity, 1.0);
    EXPECT_EQ(companion.lastPlan().pillOpacity, 0.0);

    coordinator->setVoiceState(CompanionVoiceState::listening);
    advanceSeconds(0.2);
    const QImage image = grabView();
    EXPECT_EQ(companion.lastPlan().spinnerOpacity, 0.0);
    EXPECT_EQ(companion.lastPlan().pillOpacity, 1.0);
    EXPECT_EQ(companion.lastPlan().pill.displayText(), QStringLiteral("Listening"));
    // The pill was measured: it stands 30 points right of the companion.
    const Size pill = companion.voicePillSize();
    ASSERT_GT(pill.width, 0);
    testing::pumpEvents();
    advanceSeconds(1.0);
    grabView();
    const Point cursor = companion.state().cursorPosition().value();
    EXPECT_NEAR(companion.lastPlan().pillCenter.x, cursor.x + 30 + pill.width / 2, 0.01);
}

TEST_F(CompanionViewPixelsTest, ThePointingArrowBreathesBetweenItsScaleAndOnePointZeroThreeFive)
{
    CursorCompanionView& companion = showView(false);
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = {550, 145};
    resolution.displayFrame = Rect(0, 0, 800, 600);
    resolution.label = QStringLiteral("Save");
    coordinator->handleResolvedPoint(resolution);
    for (int step = 0; step < 200 && companion.state().ostrelNavigationMode() != OstrelNavigationMode::pointingAtTarget;
         ++step) {
        advanceSeconds(0.02);
    }
    ASSERT_EQ(companion.state().ostrelNavigationMode(), OstrelNavigationMode::pointingAtTarget);
    ASSERT_TRUE(companion.state().isPointerBreathing());
    grabView();
    const double start = companion.lastPlan().companionScale;
    EXPECT_NEAR(start, 1.0, 0.005);
    advanceSeconds(0.7);
    grabView();
    EXPECT_NEAR(companion.lastPlan().companionScale, 1.0175, 0.002) << "half way at half of 1.4 s";
    advanceSeconds(0.7);
    grabView();
    EXPECT_NEAR(companion.lastPlan().companionScale, 1.035, 0.001);
    advanceSeconds(1.4);
    grabView();
    EXPECT_NEAR(companion.lastPlan().companionScale, 1.0, 0.001) << "and back";
    // The rotation is drawn as set, never animated.
    EXPECT_EQ(companion.lastPlan().companionRotationDegrees, companion.state().triangleRotationDegrees().value());
}

}  // namespace
}  // namespace diruzu
