#include "perception/CompanionScreenCapture.h"

#include "core/Await.h"
#include "core/Error.h"
#include "perception/FiniteNumbers.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {

namespace {

constexpr int kSecondaryLongSide = 1280;
constexpr double kComparisonLongSide = 720;
constexpr double kCursorScreenQuality = 0.9;
constexpr double kSecondaryScreenQuality = 0.8;
constexpr double kComparisonQuality = 0.6;

const QString kSingleScreenLabel = QStringLiteral("user's screen (cursor is here)");
const QString kComparisonLabel = QStringLiteral("comparison capture of the cursor's screen");

[[noreturn]] void throwCaptureError(int code, const char* message)
{
    throw GenericError(CompanionScreenCapturer::errorDomain, QString::fromUtf8(message), code);
}

// The screenshot of a display other than the cursor's: long side 1280 pixels
// whatever the display's size.
QSize secondaryScreenshotSize(const ShareableDisplay& display)
{
    const double aspect = double(display.width) / double(display.height);
    if (aspect < 1) {
        return {truncatedInt(aspect * kSecondaryLongSide), kSecondaryLongSide};
    }
    return {kSecondaryLongSide, truncatedInt(kSecondaryLongSide / aspect)};
}

}  // namespace

std::optional<QByteArray> encodeJpeg(const QImage& image, double compressionFactor)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(static_cast<int>(std::lround(std::clamp(compressionFactor, 0.0, 1.0) * 100)));
    if (!writer.write(image) || bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

CompanionScreenCapturer::CompanionScreenCapturer(Environment environment) : m_environment(std::move(environment))
{
}

void CompanionScreenCapturer::setWindowInUseFrameProvider(WindowInUseFrameProvider provider)
{
    m_windowInUseFrameProvider = std::move(provider);
}

// ---------------------------------------------------------------- shared steps

void CompanionScreenCapturer::clearCachedShareableContent()
{
    m_cachedShareableContent.reset();
    m_shareableContentFetchedAt.reset();
}

Task<ShareableContent> CompanionScreenCapturer::currentShareableContent()
{
    Clock& clock = *m_environment.clock;
    if (m_cachedShareableContent && m_shareableContentFetchedAt
        && clock.now() - *m_shareableContentFetchedAt < shareableContentReuse) {
        co_return *m_cachedShareableContent;
    }
    ShareableContent content = co_await m_environment.screenCapturer->shareableContent(false, true);
    m_cachedShareableContent = content;
    m_shareableContentFetchedAt = clock.now();
    co_return content;
}

Point CompanionScreenCapturer::focusPoint(std::optional<Rect> windowInUseFrame, const std::vector<Rect>& screenFrames,
                                          Point mouseLocation)
{
    if (!windowInUseFrame || !(windowInUseFrame->size.width > 0) || !(windowInUseFrame->size.height > 0)) {
        return mouseLocation;
    }
    std::optional<std::size_t> best;
    double bestScore = 0;
    for (std::size_t index = 0; index < screenFrames.size(); ++index) {
        const Rect overlap = screenFrames[index].intersection(*windowInUseFrame);
        const double score = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
        if (score > bestScore) {
            best = index;
            bestScore = score;
        }
    }
    if (!best) {
        return mouseLocation;
    }
    const Rect& screen = screenFrames[*best];
    if (screen.contains(mouseLocation)) {
        return mouseLocation;
    }
    return screen.intersection(*windowInUseFrame).center();
}

Point CompanionScreenCapturer::currentFocusPoint()
{
    Displays& displays = *m_environment.displays;
    const Point mouseLocation = displays.pointerLocationBottomLeft();
    std::vector<Rect> frames;
    for (const ScreenInfo& screen : displays.screens()) {
        frames.push_back(screen.frameBottomLeft);
    }
    if (frames.size() < 2) {
        return mouseLocation;
    }
    const std::optional<Rect> windowInUse =
        m_windowInUseFrameProvider ? m_windowInUseFrameProvider() : std::optional<Rect>();
    return focusPoint(windowInUse, frames, mouseLocation);
}

std::map<DisplayId, Rect> CompanionScreenCapturer::screenTable()
{
    std::map<DisplayId, Rect> table;
    for (const ScreenInfo& screen : m_environment.displays->screens()) {
        if (screen.screenNumber) {
            table[*screen.screenNumber] = screen.frameBottomLeft;
        }
    }
    return table;
}

CompanionScreenCapturer::Exclusions CompanionScreenCapturer::ownWindows(const ShareableContent& content) const
{
    const std::optional<QString>& own = m_environment.ownBundleIdentifier;
    Exclusions exclusions;
    for (const ShareableWindow& window : content.windows) {
        const bool isOwn =
            window.owningApplication ? own && window.owningApplication->bundleIdentifier == *own : !own.has_value();
        if (isOwn) {
            exclusions.windows.push_back(window.windowId);
        }
    }
    // The window list may be up to 0.5 s old; the application is left out as
    // a whole at each screenshot, so windows it opened since are left out too.
    if (own) {
        for (const ShareableApplication& application : content.applications) {
            if (application.bundleIdentifier == *own) {
                exclusions.applications.push_back(application);
            }
        }
    }
    return exclusions;
}

Task<QImage> CompanionScreenCapturer::screenshot(DisplayId display, QSize pixelSize, Exclusions exclusions)
{
    return m_environment.screenCapturer->captureDisplay(display, pixelSize, std::move(exclusions.windows),
                                                        std::move(exclusions.applications));
}

FutureAwaiter<std::optional<QByteArray>> CompanionScreenCapturer::encodeOnWorker(QImage image,
                                                                                 double compressionFactor) const
{
    return runOnWorker(
        [encoder = m_environment.jpegEncoder, image = std::move(image),
         compressionFactor]() -> std::optional<QByteArray> { return encoder(image, compressionFactor); });
}

std::optional<QByteArray> CompanionScreenCapturer::encodedJpeg(const FutureResult<std::optional<QByteArray>>& encoding)
{
    return encoding.outcome == WaitOutcome::done && encoding.value ? *encoding.value : std::nullopt;
}

CompanionScreenCapturer::FocusDisplay CompanionScreenCapturer::focusDisplay(const ShareableContent& content)
{
    const Point focus = currentFocusPoint();
    const auto table = screenTable();
    std::optional<FocusDisplay> first;
    for (const ShareableDisplay& display : content.displays) {
        const auto screen = table.find(display.displayId);
        const Rect frame = screen != table.end() ? screen->second : display.frameTopLeft;
        if (frame.contains(focus)) {
            return {display, frame};
        }
        if (!first) {
            first = FocusDisplay{display, frame};
        }
    }
    return *first;
}

// ---------------------------------------------------------------- the captures

CompanionScreenCapture CompanionScreenCapturer::makeRecord(QByteArray jpeg, QString label, bool isCursorScreen,
                                                           const Rect& frame, QSize imageSize) const
{
    CompanionScreenCapture record;
    record.imageData = std::move(jpeg);
    record.label = std::move(label);
    record.isCursorScreen = isCursorScreen;
    record.displayWidthInPoints = truncatedInt(frame.width());
    record.displayHeightInPoints = truncatedInt(frame.height());
    record.displayFrame = frame;
    record.screenshotWidthInPixels = imageSize.width();
    record.screenshotHeightInPixels = imageSize.height();
    // Built after encoding.
    record.captureTimestamp = m_environment.clock->wallNow();
    return record;
}

Task<std::vector<CompanionScreenCapture>> CompanionScreenCapturer::captureAllScreens()
{
    const ShareableContent content = co_await currentShareableContent();
    if (content.displays.empty()) {
        throwCaptureError(noDisplayErrorCode, "No display available for capture");
    }
    const Point focus = currentFocusPoint();
    const auto table = screenTable();
    const Exclusions exclusions = ownWindows(content);

    struct Placed {
        ShareableDisplay display;
        Rect frame;
        bool isCursorScreen = false;
    };
    std::vector<Placed> ordered;
    for (const ShareableDisplay& display : content.displays) {
        const auto screen = table.find(display.displayId);
        const Rect frame = screen != table.end()
            ? screen->second
            : Rect(display.frameTopLeft.origin, Size{double(display.width), double(display.height)});
        ordered.push_back({display, frame, frame.contains(focus)});
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Placed& a, const Placed& b) { return a.isCursorScreen && !b.isCursorScreen; });

    const int count = static_cast<int>(ordered.size());
    std::vector<CompanionScreenCapture> records;
    for (int position = 1; position <= count; ++position) {
        const Placed& placed = ordered[std::size_t(position - 1)];
        const QSize pixelSize = placed.isCursorScreen ? QSize(placed.display.width, placed.display.height)
                                                      : secondaryScreenshotSize(placed.display);
        QImage image = co_await screenshot(placed.display.displayId, pixelSize, exclusions);
        const QSize imageSize = image.size();
        // Not a conditional inside the co_await: GCC 12 destroys its temporary twice.
        const double quality = placed.isCursorScreen ? kCursorScreenQuality : kSecondaryScreenQuality;
        const auto jpeg = encodedJpeg(co_await encodeOnWorker(std::move(image), quality));
        if (!jpeg) {
            continue;  // the position stays taken
        }
        const QString label = count == 1 ? kSingleScreenLabel
                                         : QStringLiteral("screen %1 of %2").arg(position).arg(count)
                + (placed.isCursorScreen ? QStringLiteral(" — cursor is on this screen (primary focus)")
                                         : QStringLiteral(" — secondary screen"));
        records.push_back(makeRecord(*jpeg, label, placed.isCursorScreen, placed.frame, imageSize));
    }
    if (records.empty()) {
        throwCaptureError(nothingCapturedErrorCode, "Failed to capture any screen");
    }
    co_return records;
}

Task<CompanionScreenCapture> CompanionScreenCapturer::captureCursorScreenForComparison()
{
    const ShareableContent content = co_await currentShareableContent();
    if (content.displays.empty()) {
        throwCaptureError(noDisplayErrorCode, "No display available for capture");
    }
    const FocusDisplay focus = focusDisplay(content);
    const double width = focus.display.width;
    const double height = focus.display.height;
    const double scale = std::min(kComparisonLongSide / std::max({width, height, 1.0}), 1.0);
    const QSize pixelSize(std::max(truncatedInt(scale * width), 1), std::max(truncatedInt(scale * height), 1));
    QImage image = co_await screenshot(focus.display.displayId, pixelSize, ownWindows(content));
    const QSize imageSize = image.size();
    const auto jpeg = encodedJpeg(co_await encodeOnWorker(std::move(image), kComparisonQuality));
    if (!jpeg) {
        throwCaptureError(comparisonEncodingErrorCode, "Could not encode the comparison capture");
    }
    co_return makeRecord(*jpeg, kComparisonLabel, true, focus.frame, imageSize);
}

Task<CompanionScreenCGImageCapture> CompanionScreenCapturer::captureCursorScreen()
{
    const ShareableContent content = co_await currentShareableContent();
    if (content.displays.empty()) {
        throwCaptureError(noDisplayErrorCode, "No display available for capture");
    }
    const FocusDisplay focus = focusDisplay(content);
    QImage image = co_await screenshot(focus.display.displayId, QSize(focus.display.width, focus.display.height),
                                       ownWindows(content));
    co_return CompanionScreenCGImageCapture{std::move(image), focus.frame};
}

}  // namespace diruzu
