#include "RazovaDriverCore/WindowCapture.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "ScenarioDesktop.h"
#include "TaskTestSupport.h"

#include "../platform/virtual_render/RenderTestSupport.h"

#include <QImage>

namespace diruzu {

inline void PrintTo(const CaptureError& error, std::ostream* out)
{
    *out << describeError(error).toStdString();
}

namespace {

using testing::advanceClock;
using testing::runTask;
namespace vd = testing::vd;

const QString kStreamDomain = ScreenCaptureError::streamErrorDomain;

vd::CaptureFault streamingFault()
{
    return {kStreamDomain, -3805, QStringLiteral("Could not start streaming: the stream stopped")};
}
vd::CaptureFault otherFault()
{
    return {kStreamDomain, -3808, QStringLiteral("The operation could not be completed")};
}
vd::CaptureFault declinedFault()
{
    return {kStreamDomain, -3801, QStringLiteral("The user declined TCCs for application, window, display capture")};
}

QImage decoded(const Screenshot& shot)
{
    QImage image;
    image.loadFromData(shot.imageData);
    return image;
}

bool isJpeg(const QByteArray& data)
{
    return data.startsWith(QByteArray("\xFF\xD8\xFF"));
}

QImage solidImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 160));
    return image;
}

// MARK: - Pure rules

TEST(WindowCaptureRules, downscaleComputesTheRatioFirstAndNeverResizesWithoutALimit)
{
    struct Case {
        int width;
        int height;
        int limit;
        QSize expected;
    };
    const Case cases[] = {
        // The long side lands one pixel short: 1568 / 3000 × 3000 truncates.
        {3000, 2000, 1568, QSize(1567, 1045)}, {2940, 1912, 1568, QSize(1568, 1019)},
        {1568, 1000, 1568, QSize(1568, 1000)}, {5, 3000, 100, QSize(1, 100)},
        {3000, 2000, 0, QSize(3000, 2000)},    {3000, 2000, -20, QSize(3000, 2000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowCapture::downscale(solidImage(c.width, c.height), c.limit).size(), c.expected)
            << c.width << "x" << c.height << " to " << c.limit;
    }
}

TEST(WindowCaptureRules, jpegQualityIsClampedAndPngIgnoresIt)
{
    EXPECT_DOUBLE_EQ(WindowCapture::jpegCompressionQuality(85), 0.85);
    EXPECT_DOUBLE_EQ(WindowCapture::jpegCompressionQuality(0), 0.01);
    EXPECT_DOUBLE_EQ(WindowCapture::jpegCompressionQuality(150), 1.0);

    // A picture with detail, so that quality shows in the size.
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 13) % 256, ((x + y) * 5) % 256));
        }
    }
    const QByteArray lowest = WindowCapture::encode(image, ImageFormat::jpeg, 0);
    const QByteArray highest = WindowCapture::encode(image, ImageFormat::jpeg, 150);
    EXPECT_LT(lowest.size(), highest.size());
    EXPECT_TRUE(isJpeg(highest));
    EXPECT_EQ(WindowCapture::encode(image, ImageFormat::png, 0), WindowCapture::encode(image, ImageFormat::png, 100));
    EXPECT_THROW(WindowCapture::encode(QImage(), ImageFormat::png, 100), CaptureError);
}

TEST(WindowCaptureRules, mapCaptureErrorKeepsItsRuleOrderAndTheOriginalDescription)
{
    struct Case {
        QString domain;
        int code;
        QString description;
        CaptureError expected;
    };
    const QString otherDomain = QStringLiteral("NSCocoaErrorDomain");
    const Case cases[] = {
        {otherDomain, 1, QStringLiteral("Screen Recording PERMISSION is off"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("App is Not Authorized to capture"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("Request DECLINED"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("Access Denied"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("画面収録が許可されていません"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("ユーザが拒否しました"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("Streaming Stopped"), CaptureError::streamingFailed("Streaming Stopped")},
        {otherDomain, 1, QStringLiteral("Could not start streaming"),
         CaptureError::streamingFailed("Could not start streaming")},
        {otherDomain, 1, QStringLiteral("ストリーミングに失敗"), CaptureError::streamingFailed("ストリーミングに失敗")},
        // The code decides in ScreenCaptureKit's domain (either spelling)
        // only, and only after the permission words.
        {kStreamDomain, -3801, QStringLiteral("Stream error"), CaptureError::streamingFailed("Stream error")},
        {QStringLiteral("SCStreamErrorDomain"), -3801, QStringLiteral("Stream error"),
         CaptureError::streamingFailed("Stream error")},
        {otherDomain, -3801, QStringLiteral("Stream error"), CaptureError::captureFailed("Stream error")},
        {kStreamDomain, -3801, QStringLiteral("The user declined"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("Permission lost while Streaming"), CaptureError::permissionDenied()},
        {otherDomain, 1, QStringLiteral("Display Gone"), CaptureError::captureFailed("Display Gone")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowCapture::mapCaptureError(ScreenCaptureError(c.domain, c.code, c.description)), c.expected)
            << c.description.toStdString();
    }
    // Another error type still maps by its description.
    EXPECT_EQ(WindowCapture::mapCaptureError(GenericError(QStringLiteral("X"), QStringLiteral("streaming died"))),
              CaptureError::streamingFailed("streaming died"));
}

TEST(WindowCaptureRules, imageFormatsAndErrorMessages)
{
    EXPECT_EQ(imageFormatFromRawValue("png"), ImageFormat::png);
    EXPECT_EQ(imageFormatFromRawValue("jpeg"), ImageFormat::jpeg);
    EXPECT_EQ(imageFormatFromRawValue("PNG"), std::nullopt);
    EXPECT_EQ(imageFormatFromRawValue("jpg"), std::nullopt);
    EXPECT_EQ(json::encodeCompact(imageFormatToJson(ImageFormat::jpeg)), "\"jpeg\"");
    EXPECT_EQ(imageFormatFromJson(json::parseStrict("\"png\"")), ImageFormat::png);
    EXPECT_THROW(imageFormatFromJson(json::parseStrict("\"gif\"")), json::JsonDecodeError);
    EXPECT_THROW(imageFormatFromJson(json::parseStrict("3")), json::JsonDecodeError);

    EXPECT_EQ(describeError(CaptureError::windowNotFound(42)), "no shareable window with id 42");
    EXPECT_EQ(describeError(CaptureError::captureFailed("x")), "capture failed: x");
    EXPECT_EQ(describeError(CaptureError::streamingFailed("y")), "ScreenCaptureKit streaming failed: y");
    EXPECT_EQ(describeError(CaptureError::noDisplay()), "no main display found");
    EXPECT_EQ(describeError(CaptureError::permissionDenied()), "Screen Recording permission not granted");
    EXPECT_EQ(describeError(CaptureError::encodeFailed()), "failed to encode CGImage");
}

// MARK: - The window a capture acts on

class TargetWindowPick : public testing::DriverDesktop {
protected:
    TargetWindowPick()
    {
        pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        huge = addWindow(pid, Rect(0, 30, 1200, 800));
        control.updateWindow(huge, [](vd::VirtualWindow& window) { window.isMinimized = true; });
        back = addWindow(pid, Rect(100, 100, 800, 600));
        front = addWindow(pid, Rect(150, 150, 300, 200));
        // Another process's window and this one's panel are never picked.
        addWindow(addApp(QStringLiteral("Other"), QStringLiteral("a.other")), Rect(0, 0, 1400, 880));
        addWindow(pid, Rect(0, 0, 1400, 880), 3);
    }

    std::optional<WindowId> picked()
    {
        const auto window = WindowCapture::targetWindow(environment.windowServer(), pid);
        return window ? std::optional<WindowId>(static_cast<WindowId>(window->id)) : std::nullopt;
    }

    ProcessId pid = 0;
    WindowId huge = 0;
    WindowId back = 0;
    WindowId front = 0;
};

TEST_F(TargetWindowPick, frontOnTheSpaceElseTheLargestWithMalformedAnswersCounting)
{
    const PropertyValue otherSpace = PropertyList{PropertyValue(std::int64_t(2))};
    enum Pick { pickFront, pickBack, pickHuge };
    struct Case {
        const char* name;
        std::optional<PropertyValue> frontAnswer;
        std::optional<PropertyValue> backAnswer;
        bool spacesAvailable;
        Pick expected;
    };
    const Case cases[] = {
        {"frontAgainstSize", std::nullopt, std::nullopt, true, pickFront},
        {"frontOffTheSpace", otherSpace, std::nullopt, true, pickBack},
        {"noneOnTheSpaceTakesTheLargestEvenMinimised", otherSpace, otherSpace, true, pickHuge},
        {"emptyAnswerDoesNotCount", PropertyValue(PropertyList{}), otherSpace, true, pickHuge},
        {"missingAnswerCounts", PropertyValue(), otherSpace, true, pickFront},
        {"notAListCounts", PropertyValue("2"), otherSpace, true, pickFront},
        {"notNumbersCounts", PropertyValue(PropertyList{PropertyValue("1")}), otherSpace, true, pickFront},
        {"withoutSpacesEveryOnScreenWindowCounts", otherSpace, otherSpace, false, pickFront},
    };
    for (const Case& c : cases) {
        control.setSpacesAnswer(front, c.frontAnswer);
        control.setSpacesAnswer(back, c.backAnswer);
        control.setWindowServerFunctionAvailable(WindowServerFunction::spacesGroup, c.spacesAvailable);
        const WindowId expected = c.expected == pickFront ? front : c.expected == pickBack ? back : huge;
        EXPECT_EQ(picked(), expected) << c.name;
    }
}

TEST_F(TargetWindowPick, onlyMinimisedOrNothingWideEnough)
{
    control.closeWindow(front);
    control.closeWindow(back);
    EXPECT_EQ(picked(), huge) << "the only ordinary window, minimised";

    control.closeWindow(huge);
    addWindow(pid, Rect(10, 40, 1, 500));
    addWindow(pid, Rect(10, 40, 500, 1));
    EXPECT_EQ(picked(), std::nullopt);

    // With no target window nothing asks the capture service: the queued
    // failure is still there for the next request.
    control.failShareableContentRequests(otherFault());
    WindowCapture capture(environment);
    EXPECT_EQ(runTask(capture.captureFrontmostWindow(pid)), std::nullopt);
    EXPECT_THROW(runTask(environment.screenCapturer().shareableContent(false, false)), ScreenCaptureError);
}

// MARK: - Captures

class WindowCaptureScenario : public testing::DriverDesktop {
protected:
    WindowCaptureScenario()
    {
        addFrontAndTargetApps();
        // What the window server's own image would give, told apart from a
        // capture by its size.
        control.setWindowImage(targetWindow, QSize(300, 200));
    }

    // Runs a window capture on the manual clock; the clock time it took.
    struct Outcome {
        std::optional<Screenshot> shot;
        std::optional<CaptureError> error;
        Nanoseconds took{};
    };
    Outcome captureTarget(WindowId window = 0)
    {
        const MonotonicTime start = clock.now();
        auto task = capture.captureWindow(window ? window : targetWindow, ImageFormat::png, 100, 0);
        testing::advanceUntilDone(clock, task, std::chrono::milliseconds(10), std::chrono::seconds(2));
        Outcome outcome;
        outcome.took = clock.now() - start;
        try {
            outcome.shot = runTask(task);
        } catch (const CaptureError& error) {
            outcome.error = error;
        }
        return outcome;
    }

    WindowCapture capture{environment};
};

TEST_F(WindowCaptureScenario, aStreamingFailureIsRetriedOnceAfter250Milliseconds)
{
    control.failScreenshots(streamingFault());
    auto task = capture.captureWindow(targetWindow, ImageFormat::png, 100, 0);
    advanceClock(clock, std::chrono::milliseconds(249));
    EXPECT_FALSE(task.isDone());
    advanceClock(clock, std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isDone());
    const Screenshot shot = task.result();
    // The 600 × 400 point window on the 2× display, from the capture itself.
    EXPECT_EQ(shot.width, 1200);
    EXPECT_EQ(shot.height, 800);
    EXPECT_EQ(shot.scaleFactor, 2.0);
    EXPECT_EQ(shot.originalWidth, std::nullopt);
}

TEST_F(WindowCaptureScenario, twoStreamingFailuresOrAnotherErrorReachTheWindowServerImage)
{
    control.failScreenshots(streamingFault(), 2);
    const Outcome afterRetry = captureTarget();
    ASSERT_TRUE(afterRetry.shot);
    EXPECT_EQ(afterRetry.shot->width, 300);
    EXPECT_EQ(afterRetry.took, std::chrono::milliseconds(250));

    control.failScreenshots(otherFault());
    const Outcome atOnce = captureTarget();
    ASSERT_TRUE(atOnce.shot);
    EXPECT_EQ(atOnce.shot->width, 300);
    EXPECT_EQ(atOnce.took, Nanoseconds::zero());

    // The window server's real image, drawn at the screen's scale.
    control.setWindowImage(targetWindow, std::nullopt);
    control.failScreenshots(otherFault());
    const Outcome drawn = captureTarget();
    ASSERT_TRUE(drawn.shot);
    EXPECT_EQ(decoded(*drawn.shot).size(), QSize(1200, 800));
}

TEST_F(WindowCaptureScenario, noFallbackForPermissionContentOrUnknownWindowsAndNoneUnderTwoPixels)
{
    control.failScreenshots(declinedFault());
    EXPECT_EQ(captureTarget().error, CaptureError::permissionDenied());

    control.failShareableContentRequests(otherFault());
    EXPECT_EQ(captureTarget().error, CaptureError::captureFailed("The operation could not be completed"));

    EXPECT_EQ(captureTarget(9999).error, CaptureError::windowNotFound(9999));

    control.setWindowImage(targetWindow, QSize(1, 500));
    control.failScreenshots(otherFault());
    EXPECT_EQ(captureTarget().error, CaptureError::captureFailed("The operation could not be completed"));

    // Nor when the window server's image function is missing.
    control.setWindowImage(targetWindow, std::nullopt);
    control.failScreenshots(otherFault());
    control.setWindowServerFunctionAvailable(WindowServerFunction::windowListCreateImage, false);
    EXPECT_EQ(captureTarget().error, CaptureError::captureFailed("The operation could not be completed"));
}

TEST_F(WindowCaptureScenario, aCancelledCaptureStillWaitsTheWholeRetryDelay)
{
    control.failScreenshots(streamingFault());
    auto task = capture.captureWindow(targetWindow, ImageFormat::png, 100, 0);
    task.cancel();
    testing::pumpEvents();
    EXPECT_FALSE(task.isDone()) << "the retry delay must not end with the cancellation";
    advanceClock(clock, std::chrono::milliseconds(250));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result().width, 1200);
}

TEST_F(WindowCaptureScenario, aDisplaysStreamingFailureIsThrownAtOnce)
{
    control.failScreenshots(streamingFault());
    auto task = capture.captureDisplay(ImageFormat::png, 100);
    testing::pumpEvents();
    ASSERT_TRUE(task.isDone());
    try {
        task.result();
        ADD_FAILURE() << "no error";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error, CaptureError::streamingFailed(streamingFault().description));
    }

    const Screenshot shot = runTask(capture.captureDisplay(ImageFormat::jpeg, 85));
    // The service reports the display in points; the scale is the main screen's.
    EXPECT_EQ(shot.width, 1440);
    EXPECT_EQ(shot.height, 900);
    EXPECT_EQ(shot.scaleFactor, 2.0);
    EXPECT_EQ(shot.format, ImageFormat::jpeg);
    EXPECT_EQ(decoded(shot).size(), QSize(1440, 900));

    control.removeAllDisplays();
    EXPECT_THROW(runTask(capture.captureDisplay(ImageFormat::png, 100)), CaptureError);
}

TEST_F(WindowCaptureScenario, aDownscaledCaptureReportsItsOriginalSize)
{
    const Screenshot shot = runTask(capture.captureWindow(targetWindow, ImageFormat::png, 100, 600));
    EXPECT_EQ(shot.width, 600);
    EXPECT_EQ(shot.height, 400);
    EXPECT_EQ(shot.originalWidth, 1200);
    EXPECT_EQ(shot.originalHeight, 800);
    EXPECT_EQ(decoded(shot).size(), QSize(600, 400));
}

TEST_F(WindowCaptureScenario, frontmostWindowCaptureIsJpegAndAWindowTheServiceDoesNotListIsNothing)
{
    const auto shot = runTask(capture.captureFrontmostWindow(target));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->format, ImageFormat::jpeg);
    EXPECT_TRUE(isJpeg(shot->imageData));

    control.setWindowShareable(targetWindow, false);
    EXPECT_EQ(runTask(capture.captureFrontmostWindow(target)), std::nullopt);
}

TEST_F(WindowCaptureScenario, aCoveredWindowShowsItsOwnLabelAndADisplayCaptureShowsThePointer)
{
    // A label in the background window, under the front app's window.
    vd::VirtualElement label;
    label.pid = target;
    label.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXStaticText");
    label.attributes[QStringLiteral("AXValue")] = QStringLiteral("Quarterly Figures");
    label.frameTopLeft = Rect(240, 200, 300, 40);
    control.addElement(control.window(targetWindow)->element, label);
    for (WindowId id : control.windowOrder()) {
        if (control.window(id)->pid == front) {
            control.setWindowTitle(id, QStringLiteral("Cover Sheet"));
        }
    }

    const Screenshot shot = runTask(capture.captureWindow(targetWindow, ImageFormat::png, 100, 0));
    const QString words = vd::testing::joinedWords(vd::testing::recogniseWords(decoded(shot)));
    EXPECT_TRUE(words.contains(QStringLiteral("Quarterly"))) << words.toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("Cover"))) << words.toStdString();

    // The pointer is drawn into a display capture (and nowhere else).
    control.userMovesPointer(Point{700, 450});
    const QImage withPointer = decoded(runTask(capture.captureDisplay(ImageFormat::png, 100)));
    ScreenCaptureConfiguration bare{1440, 900, false};
    const QImage without =
        runTask(environment.screenCapturer().captureImage(ScreenCaptureFilter::displayExcludingWindows(1, {}), bare))
            .convertToFormat(withPointer.format());
    int differing = 0;
    QRect where;
    for (int y = 0; y < without.height(); ++y) {
        for (int x = 0; x < without.width(); ++x) {
            if (withPointer.pixel(x, y) != without.pixel(x, y)) {
                ++differing;
                where = where.united(QRect(x, y, 1, 1));
            }
        }
    }
    EXPECT_GT(differing, 40);
    EXPECT_TRUE(QRect(695, 445, 25, 30).contains(where))
        << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
}

// MARK: - Scale of windows on other displays

TEST(WindowCaptureDisplays, windowsAboveAndBelowTheMainDisplayGetTheirOwnScreensScale)
{
    testing::ScenarioDesktop world("displays-above-below.json");
    const DriverEnvironment& environment = world.environment;
    WindowCapture capture(environment);
    struct Case {
        const char* window;
        double scale;
        QSize pixels;
    };
    const Case cases[] = {
        {"main-window", 2.0, QSize(800, 600)},
        {"above-window", 1.0, QSize(600, 400)},
        {"below-window", 3.0, QSize(1500, 900)},
    };
    for (const Case& c : cases) {
        const vd::VirtualWindow window = world.window(c.window);
        EXPECT_EQ(WindowCapture::scaleFactor(environment.displays(), window.boundsTopLeft), c.scale) << c.window;
        const Screenshot shot = runTask(capture.captureWindow(window.id, ImageFormat::png, 100, 0));
        EXPECT_EQ(shot.scaleFactor, c.scale) << c.window;
        EXPECT_EQ(QSize(int(shot.width), int(shot.height)), c.pixels) << c.window;
    }
}

}  // namespace
}  // namespace diruzu
