// The focus highlight painted through the highlight monitor, the hover
// context of a voice turn and the visible-text summary, on the everyday
// desktop the application starts on (TextEdit in front with "Dear Sam,\n
// Thanks for the photos." in its focused text area).

#include "CompanionTestSupport.h"
#include "RazovaDriverCore/WindowEnumerator.h"
#include "perception/NativeElementDetector.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;
using namespace eventflags;

// Text recognition of a whole screen runs on real Tesseract, which the
// sanitizer build slows many times over.
constexpr std::chrono::milliseconds kRecognitionWatchdog = std::chrono::minutes(2);

// The built-in display is 982 points high.
constexpr double kScreenHeight = 982;
constexpr ProcessId kTextEditPid = 634;

Point appKit(Point topLeft)
{
    return Point{topLeft.x, kScreenHeight - topLeft.y};
}

struct SendRequest {
    bool captureFreshScreenshot = false;
    bool asksForAcknowledgement = false;
    // Whether the context was already stored when the send was asked for.
    bool hadContext = false;
};

class DefaultDesktopTest : public CompanionTest {
protected:
    DefaultDesktopTest() : CompanionTest(kDefaultScenario) {}

    CompanionManager& startCoordinator()
    {
        CompanionManager& coordinator = makeCoordinator();
        QObject::connect(
            &coordinator, &CompanionManager::focusHighlightContextSendRequested, &coordinator,
            [this, &coordinator](bool capture, bool acknowledge) {
                sends.push_back({capture, acknowledge, coordinator.lastFocusHighlightContext().has_value()});
            });
        coordinator.start();
        pumpEvents();
        return coordinator;
    }

    WindowId textEditWindow()
    {
        return *WindowEnumerator(*mac.services().windowServer).frontmostWindowId(kTextEditPid);
    }

    std::vector<SendRequest> sends;
};

// ---------------------------------------------------------------- painting

TEST_F(DefaultDesktopTest, APressWithoutMovementPublishesNothing)
{
    CompanionManager& coordinator = startCoordinator();
    paint({{600, 300}});
    EXPECT_FALSE(coordinator.isFocusHighlightActive());
    EXPECT_EQ(coordinator.lastFocusHighlightContext(), std::nullopt);
    EXPECT_TRUE(coordinator.focusHighlightGlobalPoints().empty());
    EXPECT_EQ(coordinator.currentFocusHighlightWindowContext(), std::nullopt);
    EXPECT_TRUE(sends.empty());
    EXPECT_FALSE(console.contains(QStringLiteral("[FocusHighlight]")));
}

struct StepCase {
    const char* name;
    double step;
    std::size_t expectedPoints;
    friend void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }
};

class StrokeStep : public DefaultDesktopTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StrokeStep, MovesUnderThreePointsAreDropped)
{
    CompanionManager& coordinator = startCoordinator();
    paint({{600, 300}, {600 + GetParam().step, 300}}, false);
    EXPECT_TRUE(coordinator.isFocusHighlightActive());
    EXPECT_EQ(coordinator.focusHighlightGlobalPoints().size(), GetParam().expectedPoints);
    EXPECT_EQ(coordinator.focusHighlightGlobalPoints().front(), appKit({600, 300}));
}

INSTANTIATE_TEST_SUITE_P(Moves, StrokeStep,
                         ::testing::Values(StepCase{"ThreePointsKept", 3.0, 2},
                                           StepCase{"TwoPointNineDropped", 2.9, 1}),
                         CaseName{});

TEST_F(DefaultDesktopTest, AStrokeOverTextEditsTextGivesItsWindowElementAndWords)
{
    CompanionManager& coordinator = startCoordinator();
    // Across "photos" in "Thanks for the photos." (units 25 to 31).
    const std::vector<Point> stroke = {textMiddle(25, 1), textMiddle(27, 1), textMiddle(30, 1)};
    paint(stroke);

    const auto& context = coordinator.lastFocusHighlightContext();
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->hoveredWindow);
    EXPECT_EQ(context->hoveredWindow->appName, "TextEdit");
    EXPECT_EQ(context->hoveredWindow->bundleIdentifier, "com.apple.TextEdit");
    EXPECT_EQ(context->hoveredWindow->processIdentifier, kTextEditPid);
    EXPECT_EQ(context->hoveredWindow->windowTitle, "Untitled");
    EXPECT_EQ(context->hoveredWindow->globalAppKitFrame, Rect(300, 322, 720, 520));
    ASSERT_TRUE(context->intersectedElement);
    EXPECT_EQ(context->intersectedElement->role, "AXTextArea");
    EXPECT_EQ(context->intersectedElement->value, "Dear Sam,\nThanks for the photos.");
    // The document has no selection of its own: the painted word.
    EXPECT_EQ(context->textSelection,
              (FocusHighlightTextSelectionContext{QStringLiteral("photos"), QStringLiteral("AXTextArea"), 25, 6,
                                                  QStringLiteral("painted_highlight")}));
    std::vector<Point> expectedPoints;
    for (const Point& point : stroke) {
        expectedPoints.push_back(appKit(point));
    }
    EXPECT_EQ(context->globalAppKitPoints, expectedPoints);
    const Point first = expectedPoints.front();
    const Point last = expectedPoints.back();
    EXPECT_EQ(context->globalAppKitBoundingRect, Rect(first.x - 12, first.y - 12, last.x - first.x + 24, 24));
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("[FocusHighlight] committed in app=TextEdit pid=634 window_id=%1 element=AXTextArea")
            .arg(textEditWindow())));
    EXPECT_TRUE(coordinator.focusHighlightGlobalPoints().empty());
    EXPECT_EQ(coordinator.currentFocusHighlightWindowContext(), std::nullopt);

    // Asked once, a turn after the commit, with the context stored: capture
    // first and ask for an acknowledgement.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_TRUE(sends[0].captureFreshScreenshot);
    EXPECT_TRUE(sends[0].asksForAcknowledgement);
    EXPECT_TRUE(sends[0].hadContext);
}

TEST_F(DefaultDesktopTest, WithoutAWindowListAtTheReleaseTheWindowFoundWhilePaintingStays)
{
    CompanionManager& coordinator = startCoordinator();
    paint({{600, 300}, {640, 300}, {680, 310}}, false);
    // The window list cannot be read at the release.
    desktop.setWindowListUnavailable(true);
    desktop.userPressesModifiers(0);
    pumpEvents();
    const auto& context = coordinator.lastFocusHighlightContext();
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->hoveredWindow);
    EXPECT_EQ(context->hoveredWindow->appName, "TextEdit");
    EXPECT_EQ(context->hoveredWindow->globalAppKitFrame, Rect(300, 322, 720, 520));
}

TEST_F(DefaultDesktopTest, AStrokeOnlyOverDiruzusPanelHasNoWindowButIsPublished)
{
    // One of Diruzu's own panels, with nothing else under its lower half.
    vd::VirtualWindow panel;
    panel.pid = mac.control().selfApp()->pid;
    panel.title = QStringLiteral("Diruzu");
    panel.boundsTopLeft = Rect(1150, 840, 340, 120);
    panel.layer = 25;
    panel.chrome = QStringLiteral("plain");
    mac.control().addWindow(panel);
    CompanionManager& coordinator = startCoordinator();
    paint({{1200, 880}, {1240, 890}, {1280, 900}});
    const auto& context = coordinator.lastFocusHighlightContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->hoveredWindow, std::nullopt);
    EXPECT_EQ(context->intersectedElement, std::nullopt);
    EXPECT_EQ(context->textSelection, std::nullopt);
    EXPECT_FALSE(console.contains(QStringLiteral("[FocusHighlight]")));
    EXPECT_EQ(sends.size(), 1u);
}

TEST_F(DefaultDesktopTest, WithoutOnboardingBeginningShowsNoOverlay)
{
    grantEverything();
    CompanionManager& coordinator = startCoordinator();
    ASSERT_FALSE(coordinator.hasCompletedOnboarding());
    paint({{600, 300}, {640, 300}}, false);
    EXPECT_TRUE(coordinator.isFocusHighlightActive());
    EXPECT_FALSE(coordinator.isOverlayVisible());
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("showOverlay")));
}

TEST_F(DefaultDesktopTest, TheWindowFollowsTheStrokeOnlyOntoAWindow)
{
    CompanionManager& coordinator = makeCoordinator();
    const Point overTextEdit = appKit({600, 300});
    coordinator.beginFocusHighlight(overTextEdit);
    ASSERT_TRUE(coordinator.currentFocusHighlightWindowContext());

    // A new stroke begun over the bare desktop replaces it with none.
    const Point overDesktop = appKit({1490, 950});
    LastExternalApplication::resetForTesting();
    coordinator.beginFocusHighlight(overDesktop);
    EXPECT_EQ(coordinator.currentFocusHighlightWindowContext(), std::nullopt);
    coordinator.extendFocusHighlight(Point{overDesktop.x - 10, overDesktop.y});
    EXPECT_EQ(coordinator.currentFocusHighlightWindowContext(), std::nullopt);
    EXPECT_EQ(lastExternalName(), "");

    // A move onto TextEdit sets it and switches its tree on.
    const qsizetype enabledBefore =
        console.lines().count(QStringLiteral("[AX] enabled AXManualAccessibility for com.apple.TextEdit (TextEdit)"));
    coordinator.extendFocusHighlight(overTextEdit);
    ASSERT_TRUE(coordinator.currentFocusHighlightWindowContext());
    EXPECT_EQ(coordinator.currentFocusHighlightWindowContext()->appName, "TextEdit");
    EXPECT_EQ(lastExternalName(), "TextEdit");
    EXPECT_EQ(
        console.lines().count(QStringLiteral("[AX] enabled AXManualAccessibility for com.apple.TextEdit (TextEdit)")),
        enabledBefore + 1);
    EXPECT_EQ(coordinator.focusHighlightGlobalPoints().size(), 3u);
}

// ---------------------------------------------------------------- the hover context

TEST_F(DefaultDesktopTest, HoverOverTheDesktopWithDiruzuInFrontChangesNothing)
{
    CompanionManager& coordinator = makeCoordinator();
    LastExternalApplication::offer(app(QStringLiteral("Notes")), QString::fromLatin1(kOwnBundleIdentifier));
    userActivates(QStringLiteral("Diruzu"));
    desktop.userMovesPointer(Point{1490, 950});
    coordinator.captureHoverWindowContext(QStringLiteral("hotkey press"));
    EXPECT_EQ(coordinator.lastHoverWindowContext(), std::nullopt);
    EXPECT_EQ(coordinator.lastHoverWindowContextDate(), std::nullopt);
    EXPECT_EQ(lastExternalName(), "Notes");
    EXPECT_FALSE(console.contains(QStringLiteral("[Target]")));
}

TEST_F(DefaultDesktopTest, HoverOverTheDesktopTakesOnlyTheFrontApp)
{
    CompanionManager& coordinator = makeCoordinator();
    userActivates(QStringLiteral("Notes"));
    desktop.userMovesPointer(Point{1490, 950});
    coordinator.captureHoverWindowContext(QStringLiteral("radial highlight"));
    EXPECT_EQ(coordinator.lastHoverWindowContext(), std::nullopt);
    EXPECT_EQ(lastExternalName(), "Notes");
    EXPECT_TRUE(
        console.lines().contains(QStringLiteral("[Target] user's app for radial highlight: com.apple.Notes (Notes)")));
}

TEST_F(DefaultDesktopTest, HoverOverTextEditTakesItsWindowSelectionAndTree)
{
    CompanionManager& coordinator = makeCoordinator();
    desktop.updateElement(desktop.elementById(QStringLiteral("textedit-text"))->key, [](vd::VirtualElement& element) {
        element.selectedRange = AXTextRange{5, 3};
    });
    desktop.userMovesPointer(Point{600, 300});
    coordinator.captureHoverWindowContext(QStringLiteral("hotkey press"));

    ASSERT_TRUE(coordinator.lastHoverWindowContext());
    EXPECT_EQ(coordinator.lastHoverWindowContext()->appName, "TextEdit");
    EXPECT_EQ(coordinator.lastHoverWindowContext()->windowID, textEditWindow());
    EXPECT_EQ(coordinator.lastHoverWindowContextDate(), clock.now());
    EXPECT_EQ(coordinator.lastHoverTextSelectionContext(),
              (FocusHighlightTextSelectionContext{QStringLiteral("Sam"), QStringLiteral("AXTextArea"), 5, 3,
                                                  QStringLiteral("system_selection")}));
    EXPECT_EQ(lastExternalName(), "TextEdit");
    const auto written = mac.services().accessibility->copyAttributeValue(
        mac.services().accessibility->applicationElement(kTextEditPid), QStringLiteral("AXManualAccessibility"));
    EXPECT_EQ(written.value.boolValue(), true);
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("[Target] user's app under hotkey press: com.apple.TextEdit (TextEdit)")));
}

// ---------------------------------------------------------------- the visible text

// Tesseract, telling the size of every picture handed to it (from workers).
class SizeRecordingRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedTextObservation> recognizeText(const QImage& image,
                                                         const TextRecognitionRequest& request) override
    {
        {
            const std::lock_guard lock(m_lock);
            m_sizes.append(image.size());
        }
        return m_tesseract.recognizeText(image, request);
    }
    QList<QSize> sizes() const
    {
        const std::lock_guard lock(m_lock);
        return m_sizes;
    }

private:
    TesseractTextRecognizer m_tesseract;
    mutable std::mutex m_lock;
    QList<QSize> m_sizes;
};

class ScreenTextTest : public DefaultDesktopTest {
protected:
    ScreenTextTest()
    {
        NativeElementDetector::Environment detectorEnvironment;
        detectorEnvironment.clock = &clock;
        detectorEnvironment.textRecognizer = &recognizer;
        detector = std::make_unique<NativeElementDetector>(detectorEnvironment);
        desktop.setScreenRecordingGranted(true);
        LastExternalApplication::offer(app(QStringLiteral("TextEdit")), QString::fromLatin1(kOwnBundleIdentifier));
    }
    ~ScreenTextTest() override { detector.reset(); }

    CompanionManager& coordinatorWithDetector()
    {
        CompanionManager::Environment with = environment();
        with.elementDetector = detector.get();
        return makeCoordinator(std::move(with));
    }

    SizeRecordingRecognizer recognizer;
    std::unique_ptr<NativeElementDetector> detector;
};

TEST_F(ScreenTextTest, TextEditsMarksThenTheRecognisedWords)
{
    CompanionManager& coordinator = coordinatorWithDetector();
    const QString text = runTask(coordinator.screenTextContext(), kRecognitionWatchdog);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_EQ(lines[0],
              "[checkbox:B (off)] [field:Document (contains \"Dear Sam, Thanks for the photos.\", "
              "focused)]");
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[text:"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("photos"))) << lines[1].toStdString();
}

TEST_F(ScreenTextTest, AFailedCaptureLeavesTheMarksAlone)
{
    CompanionManager& coordinator = coordinatorWithDetector();
    const QString marksOnly =
        runTask(coordinator.screenTextContext(), kRecognitionWatchdog).split(QLatin1Char('\n')).front();
    desktop.failShareableContentRequests(vd::CaptureFault{QStringLiteral("SCStreamErrorDomain"), -3801, "denied"}, 5);
    desktop.failScreenshots(vd::CaptureFault{QStringLiteral("SCStreamErrorDomain"), -3801, "denied"}, 5);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(runTask(coordinator.screenTextContext(), kRecognitionWatchdog), marksOnly);
}

// What the finish check reads: the last pass while the screen still shows
// it, else the target app's windows alone (TextEdit's 720 × 520 points at one
// pixel a point), else the whole display.
struct ScreenReadCase {
    const char* name;
    // A pass of the whole display is stored first.
    bool passFirst;
    // The document then says something else.
    bool textChanges;
    // TextEdit is the app the user works in.
    bool targetApp;
    QList<QSize> readSizes;
    const char* wordSeen;
};

void PrintTo(const ScreenReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScreenRead : public ScreenTextTest, public ::testing::WithParamInterface<ScreenReadCase> {};

TEST_P(ScreenRead, ReadsAsLittleOfTheScreenAsTellsItsWords)
{
    const ScreenReadCase& c = GetParam();
    if (!c.targetApp) {
        LastExternalApplication::resetForTesting();
    }
    CompanionManager& coordinator = coordinatorWithDetector();
    const QSize display(1512, 982);
    if (c.passFirst) {
        const CompanionScreenCGImageCapture capture = runTask(screenCapture.captureCursorScreen());
        ASSERT_EQ(capture.image.size(), display);
        runTask(detector->detectElements(capture.image), kRecognitionWatchdog);
        ASSERT_EQ(recognizer.sizes(), QList<QSize>{display});
    }
    if (c.textChanges) {
        desktop.setElementValue(desktop.elementById(QStringLiteral("textedit-text"))->key,
                                QStringLiteral("Dear Sam,\nThe parcel left on Tuesday."));
    }
    const QList<QSize> before = recognizer.sizes();
    const QString text = runTask(coordinator.screenTextContext(), kRecognitionWatchdog);
    EXPECT_EQ(recognizer.sizes().mid(before.size()), c.readSizes);
    // Reading the app's windows leaves the last pass as it was.
    const auto pass = detector->lastCompletedPass();
    EXPECT_EQ(pass.has_value(), c.passFirst || !c.targetApp);
    if (pass) {
        EXPECT_EQ(pass->image.size(), display);
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_TRUE(lines[1].contains(QString::fromLatin1(c.wordSeen))) << lines[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    FinishCheck, ScreenRead,
    ::testing::Values(
        ScreenReadCase{"AnUnchangedScreenIsReadFromTheLastPass", true, false, true, {}, "photos"},
        ScreenReadCase{"AChangedScreenIsReadInTheAppsWindowsOnly", true, true, true, {QSize(720, 520)}, "parcel"},
        ScreenReadCase{"WithoutAPassTheAppsWindowsAreRead", false, false, true, {QSize(720, 520)}, "photos"},
        ScreenReadCase{"WithoutAnAppTheWholeDisplayIsRead", false, false, false, {QSize(1512, 982)}, "photos"}),
    CaseName{});

}  // namespace
}  // namespace diruzu
