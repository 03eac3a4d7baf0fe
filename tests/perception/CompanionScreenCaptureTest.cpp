// Captures for the models on the virtual desktop: display order, sizes,
// labels and qualities (read through a recording encoder), the focus point,
// displays no screen matches, the 0.5 s reuse of the window list, Diruzu's own
// windows left out of the pixels, and the errors.

#include "perception/CompanionScreenCapture.h"

#include "core/Error.h"
#include "platform/virtual/VirtualMac.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace diruzu {
namespace {

using namespace diruzu::testing;
namespace vd = diruzu::platform::virtualdesktop;

const QString kOwnBundleIdentifier = QStringLiteral("ai.corvane.diruzu");

// Forwards to the desktop, counting list fetches; the screenshot numbered
// `failingScreenshot` (from 1) fails as the capture service would.
class CountingCapturer final : public ScreenCapturer {
public:
    explicit CountingCapturer(ScreenCapturer& inner) : m_inner(inner) {}
    int fetches = 0;
    int screenshots = 0;
    int failingScreenshot = 0;

    Task<ShareableContent> shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) override
    {
        ++fetches;
        return m_inner.shareableContent(excludingDesktopWindows, onScreenWindowsOnly);
    }
    Task<QImage> captureDisplay(DisplayId display, QSize pixelSize, std::vector<WindowId> excludedWindows,
                                std::vector<ShareableApplication> excludedApplications) override
    {
        if (++screenshots == failingScreenshot) {
            throw ScreenCaptureError(ScreenCaptureError::failedToStart, QStringLiteral("stream failed"));
        }
        return m_inner.captureDisplay(display, pixelSize, std::move(excludedWindows), std::move(excludedApplications));
    }
    Task<QImage> captureImage(ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration) override
    {
        return m_inner.captureImage(std::move(filter), std::move(configuration));
    }

private:
    ScreenCapturer& m_inner;
};

struct Encoding {
    QSize size;
    double factor = 0;
};

class CaptureDesktop : public ::testing::Test {
public:
    CaptureDesktop()
    {
        vd::VirtualApp self;
        self.name = QStringLiteral("Diruzu");
        self.bundleIdentifier = kOwnBundleIdentifier;
        self.activationPolicy = ActivationPolicy::accessory;
        self.isSelf = true;
        selfPid = desktop.addApp(self);
        vd::VirtualApp editor;
        editor.name = QStringLiteral("Editor");
        editor.bundleIdentifier = QStringLiteral("com.example.editor");
        editorPid = desktop.addApp(editor);
        CompanionScreenCapturer::Environment environment;
        environment.screenCapturer = &counting;
        environment.displays = mac.services().displays;
        environment.clock = &clock;
        environment.ownBundleIdentifier = kOwnBundleIdentifier;
        environment.jpegEncoder = [this](const QImage& image, double factor) -> std::optional<QByteArray> {
            std::lock_guard guard(encodingsLock);
            encodings.push_back({image.size(), factor});
            if (failingEncoding == static_cast<int>(encodings.size()) || failAllEncodings) {
                return std::nullopt;
            }
            return encodeJpeg(image, factor);
        };
        capturer = std::make_unique<CompanionScreenCapturer>(environment);
    }

    // A display `width` × `height` points at bottom-left origin (x, y).
    void addDisplay(DisplayId id, double x, double y, double width, double height, bool screenNumberMissing = false)
    {
        vd::VirtualDisplay display;
        display.id = id;
        display.frameBottomLeft = Rect(x, y, width, height);
        display.scaleFactor = 1;
        display.screenNumberMissing = screenNumberMissing;
        desktop.addDisplay(display);
    }

    WindowId addWindow(ProcessId pid, Rect boundsTopLeft, const QString& title)
    {
        vd::VirtualWindow window;
        window.pid = pid;
        window.title = title;
        window.boundsTopLeft = boundsTopLeft;
        return desktop.addWindow(window);
    }

    // The pointer at a global bottom-left point.
    void pointAt(Point bottomLeft, double primaryHeight)
    {
        mac.services().displays->warpPointer(topLeftFromBottomLeft(bottomLeft, primaryHeight));
    }

    std::vector<CompanionScreenCapture> captureAll() { return runTask(capturer->captureAllScreens()); }

    ManualClock clock;
    vd::VirtualMac mac{clock};
    vd::VirtualDesktopControl& desktop = mac.control();
    CountingCapturer counting{*mac.services().screenCapturer};
    ProcessId selfPid = 0;
    ProcessId editorPid = 0;
    std::mutex encodingsLock;
    std::vector<Encoding> encodings;
    int failingEncoding = 0;
    bool failAllEncodings = false;
    std::unique_ptr<CompanionScreenCapturer> capturer;
};

// ---------------------------------------------------------------- all screens

struct RecordShape {
    QString label;
    bool isCursorScreen = false;
    QSize pixels;
    double quality = 0;
    Rect displayFrame;
};

struct AllScreensCase {
    std::string name;
    // Displays (id, bottom-left frame) in the capture service's order.
    std::vector<std::pair<DisplayId, Rect>> displays;
    // The pointer, global bottom-left (the primary display is 900 high).
    Point pointer;
    std::vector<RecordShape> records;
};

void PrintTo(const AllScreensCase& c, std::ostream* out)
{
    *out << c.name;
}

class AllScreens : public CaptureDesktop, public ::testing::WithParamInterface<AllScreensCase> {};

TEST_P(AllScreens, OrderSizesLabelsAndQualities)
{
    for (const auto& [id, frame] : GetParam().displays) {
        addDisplay(id, frame.minX(), frame.minY(), frame.width(), frame.height());
    }
    pointAt(GetParam().pointer, 900);
    const QDateTime before = clock.wallNow();
    const auto records = captureAll();
    ASSERT_EQ(records.size(), GetParam().records.size());
    ASSERT_EQ(encodings.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordShape& expected = GetParam().records[i];
        EXPECT_EQ(records[i].label, expected.label);
        EXPECT_EQ(records[i].isCursorScreen, expected.isCursorScreen);
        EXPECT_EQ(QSize(records[i].screenshotWidthInPixels, records[i].screenshotHeightInPixels), expected.pixels);
        EXPECT_EQ(QImage::fromData(records[i].imageData).size(), expected.pixels);
        EXPECT_EQ(encodings[i].factor, expected.quality);
        EXPECT_EQ(records[i].displayFrame, expected.displayFrame);
        EXPECT_EQ(records[i].displayWidthInPoints, int(expected.displayFrame.width()));
        EXPECT_EQ(records[i].displayHeightInPoints, int(expected.displayFrame.height()));
        EXPECT_EQ(records[i].captureTimestamp, before);
    }
}

const QString kPrimary = QStringLiteral(" — cursor is on this screen (primary focus)");
const QString kSecondary = QStringLiteral(" — secondary screen");

INSTANTIATE_TEST_SUITE_P(
    Cases, AllScreens,
    ::testing::Values(
        AllScreensCase{
            "OneDisplayWithTheFocus",
            {{1, Rect(0, 0, 1440, 900)}},
            {700, 400},
            {{QStringLiteral("user's screen (cursor is here)"), true, {1440, 900}, 0.9, Rect(0, 0, 1440, 900)}}},
        AllScreensCase{
            "OneDisplayWithoutTheFocus",
            {{1, Rect(0, 0, 1440, 900)}},
            {-300, 400},
            {{QStringLiteral("user's screen (cursor is here)"), false, {1280, 800}, 0.8, Rect(0, 0, 1440, 900)}}},
        AllScreensCase{
            "FocusOnTheSecondOfThree",
            {{1, Rect(0, 0, 1440, 900)}, {2, Rect(1440, 0, 1024, 768)}, {3, Rect(-800, 0, 800, 800)}},
            {1500, 100},
            {{QStringLiteral("screen 1 of 3") + kPrimary, true, {1024, 768}, 0.9, Rect(1440, 0, 1024, 768)},
             {QStringLiteral("screen 2 of 3") + kSecondary, false, {1280, 800}, 0.8, Rect(0, 0, 1440, 900)},
             {QStringLiteral("screen 3 of 3") + kSecondary, false, {1280, 1280}, 0.8, Rect(-800, 0, 800, 800)}}},
        AllScreensCase{
            "FocusOnNoDisplay",
            {{1, Rect(0, 0, 1440, 900)}, {2, Rect(1440, 0, 1024, 768)}, {3, Rect(0, 900, 600, 1000)}},
            {-50, -50},
            {{QStringLiteral("screen 1 of 3") + kSecondary, false, {1280, 800}, 0.8, Rect(0, 0, 1440, 900)},
             {QStringLiteral("screen 2 of 3") + kSecondary, false, {1280, 960}, 0.8, Rect(1440, 0, 1024, 768)},
             // Narrower than tall: height 1280, width 0.6 × 1280.
             {QStringLiteral("screen 3 of 3") + kSecondary, false, {768, 1280}, 0.8, Rect(0, 900, 600, 1000)}}}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(CaptureDesktop, DisplayWithoutAMatchingScreenKeepsItsOwnFrameAndReportedSize)
{
    addDisplay(1, 0, 0, 1440, 900);
    addDisplay(2, 1440, 100, 1000, 800, true);
    pointAt({700, 400}, 900);
    const auto records = captureAll();
    ASSERT_EQ(records.size(), 2u);
    // The capture service's frame of display 2 (top-left, origin (1440, 0)).
    EXPECT_EQ(records[1].displayFrame, Rect(1440, 0, 1000, 800));
    EXPECT_EQ(records[1].displayWidthInPoints, 1000);
    EXPECT_EQ(records[1].displayHeightInPoints, 800);
}

TEST_F(CaptureDesktop, EncodingFailureSkipsADisplayWithoutReusingItsPosition)
{
    addDisplay(1, 0, 0, 1440, 900);
    addDisplay(2, 1440, 0, 1024, 768);
    addDisplay(3, -800, 0, 800, 800);
    pointAt({700, 400}, 900);
    failingEncoding = 2;
    const auto records = captureAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].label, QStringLiteral("screen 1 of 3") + kPrimary);
    EXPECT_EQ(records[1].label, QStringLiteral("screen 3 of 3") + kSecondary);
}

// ---------------------------------------------------------------- errors

template <typename Capture>
void expectCaptureError(Capture capture, int code, const QString& message)
{
    try {
        capture();
        ADD_FAILURE() << "no error";
    } catch (const GenericError& error) {
        EXPECT_EQ(error.domain(), CompanionScreenCapturer::errorDomain);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.errorDescription(), message);
    }
}

TEST_F(CaptureDesktop, NoDisplayFailsEveryCaptureWithCodeMinusOne)
{
    const QString message = QStringLiteral("No display available for capture");
    expectCaptureError([&] { captureAll(); }, -1, message);
    expectCaptureError([&] { runTask(capturer->captureCursorScreenForComparison()); }, -1, message);
    expectCaptureError([&] { runTask(capturer->captureCursorScreen()); }, -1, message);
}

TEST_F(CaptureDesktop, EncodingFailuresGiveMinusTwoAndMinusThree)
{
    addDisplay(1, 0, 0, 1440, 900);
    failAllEncodings = true;
    expectCaptureError([&] { captureAll(); }, -2, QStringLiteral("Failed to capture any screen"));
    expectCaptureError([&] { runTask(capturer->captureCursorScreenForComparison()); }, -3,
                       QStringLiteral("Could not encode the comparison capture"));
}

TEST_F(CaptureDesktop, CaptureServiceErrorsPassThroughWithNoPartialList)
{
    addDisplay(1, 0, 0, 1440, 900);
    addDisplay(2, 1440, 0, 1024, 768);
    counting.failingScreenshot = 2;
    try {
        captureAll();
        ADD_FAILURE() << "no error";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error.code(), ScreenCaptureError::failedToStart);
    }
    desktop.setScreenRecordingGranted(false);
    clock.advance(1s);
    try {
        runTask(capturer->captureCursorScreen());
        ADD_FAILURE() << "no error";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error.code(), ScreenCaptureError::userDeclined);
    }
}

// ---------------------------------------------------------------- comparison and detection

struct ComparisonCase {
    std::string name;
    Size display;
    QSize pixels;
};

void PrintTo(const ComparisonCase& c, std::ostream* out)
{
    *out << c.name;
}

class ComparisonCapture : public CaptureDesktop, public ::testing::WithParamInterface<ComparisonCase> {};

TEST_P(ComparisonCapture, LongSideAtMost720NeverScaledUp)
{
    addDisplay(1, 0, 0, GetParam().display.width, GetParam().display.height);
    const auto record = runTask(capturer->captureCursorScreenForComparison());
    EXPECT_EQ(QSize(record.screenshotWidthInPixels, record.screenshotHeightInPixels), GetParam().pixels);
    EXPECT_EQ(QImage::fromData(record.imageData).size(), GetParam().pixels);
    ASSERT_EQ(encodings.size(), 1u);
    EXPECT_EQ(encodings[0].factor, 0.6);
    EXPECT_EQ(record.label, QStringLiteral("comparison capture of the cursor's screen"));
    EXPECT_TRUE(record.isCursorScreen);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComparisonCapture,
                         ::testing::Values(ComparisonCase{"Large", {3000, 2000}, {720, 480}},
                                           ComparisonCase{"Small", {500, 400}, {500, 400}},
                                           ComparisonCase{"Portrait", {1000, 2000}, {360, 720}}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(CaptureDesktop, FocusOnNoDisplayUsesTheFirstDisplay)
{
    addDisplay(1, 0, 0, 800, 600);
    addDisplay(2, 800, 0, 1024, 768);
    pointAt({5000, 5000}, 600);
    const auto comparison = runTask(capturer->captureCursorScreenForComparison());
    EXPECT_EQ(comparison.displayFrame, Rect(0, 0, 800, 600));
    const auto detection = runTask(capturer->captureCursorScreen());
    EXPECT_EQ(detection.displayFrame, Rect(0, 0, 800, 600));
    EXPECT_EQ(detection.image.size(), QSize(800, 600));

    pointAt({900, 100}, 600);
    clock.advance(1s);
    const auto second = runTask(capturer->captureCursorScreen());
    EXPECT_EQ(second.displayFrame, Rect(800, 0, 1024, 768));
    EXPECT_EQ(second.image.size(), QSize(1024, 768));
}

// ---------------------------------------------------------------- focus point

struct FocusCase {
    std::string name;
    std::optional<Rect> windowInUse;
    Point mouse;
    Point expected;
};

void PrintTo(const FocusCase& c, std::ostream* out)
{
    *out << c.name;
}

class FocusPoint : public ::testing::TestWithParam<FocusCase> {};

TEST_P(FocusPoint, FollowsTheWindowInUseWhenItLiesMostlyOnAnotherScreen)
{
    const std::vector<Rect> screens{Rect(0, 0, 1000, 800), Rect(1000, 0, 1000, 800)};
    EXPECT_EQ(CompanionScreenCapturer::focusPoint(GetParam().windowInUse, screens, GetParam().mouse),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusPoint,
    ::testing::Values(FocusCase{"NoWindow", std::nullopt, {100, 100}, {100, 100}},
                      FocusCase{"EmptyWindow", Rect(1200, 100, 0, 300), {100, 100}, {100, 100}},
                      // 200 wide on the left, 400 on the right: the centre of the right part.
                      FocusCase{"MostlyOnTheOtherScreen", Rect(800, 100, 600, 300), {100, 100}, {1200, 250}},
                      FocusCase{"MostlyOnTheMouseScreen", Rect(500, 100, 600, 300), {100, 100}, {100, 100}},
                      // Equal parts: the earlier screen wins, and it holds the mouse.
                      FocusCase{"EqualPartsEarlierWins", Rect(900, 100, 200, 300), {100, 100}, {100, 100}},
                      FocusCase{"EqualPartsMouseElsewhere", Rect(900, 100, 200, 300), {1500, 100}, {950, 250}},
                      FocusCase{"WindowOnNoScreen", Rect(3000, 100, 200, 300), {100, 100}, {100, 100}}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(CaptureDesktop, WindowInUseDecidesTheCursorScreenOnlyWithTwoScreensOrMore)
{
    addDisplay(1, 0, 0, 1000, 800);
    pointAt({100, 100}, 800);
    capturer->setWindowInUseFrameProvider([] { return std::optional<Rect>(Rect(800, 100, 600, 300)); });
    EXPECT_EQ(capturer->currentFocusPoint(), (Point{100, 100}));
    addDisplay(2, 1000, 0, 1000, 800);
    EXPECT_EQ(capturer->currentFocusPoint(), (Point{1200, 250}));
    const auto records = captureAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].displayFrame, Rect(1000, 0, 1000, 800));
    EXPECT_TRUE(records[0].isCursorScreen);
}

// ---------------------------------------------------------------- window list and own windows

TEST_F(CaptureDesktop, WindowListIsFetchedAtMostOncePerHalfSecond)
{
    addDisplay(1, 0, 0, 800, 600);
    captureAll();
    clock.advance(499ms);
    runTask(capturer->captureCursorScreenForComparison());
    runTask(capturer->captureCursorScreen());
    EXPECT_EQ(counting.fetches, 1);
    clock.advance(1ms);
    captureAll();
    EXPECT_EQ(counting.fetches, 2);
    // A failed fetch keeps the previous list for the next attempt's fallback.
    clock.advance(1s);
    desktop.setCaptureFailure(ScreenCaptureError::failedToStart);
    EXPECT_THROW(captureAll(), ScreenCaptureError);
    EXPECT_EQ(counting.fetches, 3);
}

// Without Diruzu's windows, a capture equals one with them closed, also for a
// window opened 0.2 s after the window list was fetched (it is not in that list).
TEST_F(CaptureDesktop, OwnWindowsAreAbsentFromThePixels)
{
    addDisplay(1, 0, 0, 800, 600);
    pointAt({400, 300}, 600);
    addWindow(editorPid, Rect(50, 60, 500, 400), QStringLiteral("Report"));
    const WindowId panel = addWindow(selfPid, Rect(300, 100, 300, 200), QStringLiteral("Panel"));
    const auto first = captureAll();
    clock.advance(200ms);
    const WindowId overlay = addWindow(selfPid, Rect(0, 0, 800, 600), QStringLiteral("Overlay"));
    desktop.raiseWindow(overlay);
    const auto second = captureAll();
    const auto comparison = runTask(capturer->captureCursorScreenForComparison());
    const auto detection = runTask(capturer->captureCursorScreen());
    EXPECT_EQ(counting.fetches, 1) << "the overlay opened after the list was fetched";

    desktop.closeWindow(panel);
    desktop.closeWindow(overlay);
    clock.advance(1s);
    const auto closed = captureAll();
    const auto closedComparison = runTask(capturer->captureCursorScreenForComparison());
    const auto closedDetection = runTask(capturer->captureCursorScreen());
    EXPECT_EQ(first[0].imageData, closed[0].imageData);
    EXPECT_EQ(second[0].imageData, closed[0].imageData);
    EXPECT_EQ(comparison.imageData, closedComparison.imageData);
    EXPECT_EQ(detection.image.convertToFormat(QImage::Format_RGB32),
              closedDetection.image.convertToFormat(QImage::Format_RGB32));
}

}  // namespace
}  // namespace diruzu
