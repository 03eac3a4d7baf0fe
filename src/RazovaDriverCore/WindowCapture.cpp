#include "RazovaDriverCore/WindowCapture.h"

#include "RazovaDriverCore/DriverWaits.h"
#include "RazovaDriverCore/SpaceMigrator.h"
#include "RazovaDriverCore/WindowEnumerator.h"

#include "core/Text.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace diruzu {

// MARK: - Image format

QString imageFormatRawValue(ImageFormat format)
{
    return format == ImageFormat::png ? QStringLiteral("png") : QStringLiteral("jpeg");
}

std::optional<ImageFormat> imageFormatFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("png")) {
        return ImageFormat::png;
    }
    if (raw == QLatin1String("jpeg")) {
        return ImageFormat::jpeg;
    }
    return std::nullopt;
}

json::OrderedJson imageFormatToJson(ImageFormat format)
{
    return json::toStd(imageFormatRawValue(format));
}

ImageFormat imageFormatFromJson(const json::Json& value, std::string_view path)
{
    if (value.is_string()) {
        if (const auto format = imageFormatFromRawValue(json::toQString(value.get<std::string>()))) {
            return *format;
        }
    }
    const QString where = path.empty() ? QStringLiteral("value") : json::toQString(path);
    throw json::JsonDecodeError(QStringLiteral("%1 is not an image format (\"png\" or \"jpeg\")").arg(where));
}

// MARK: - Errors

std::optional<QString> CaptureError::errorDescription() const
{
    switch (m_kind) {
    case Kind::captureFailed: return QStringLiteral("capture failed: ") + m_text;
    case Kind::windowNotFound: return QStringLiteral("no shareable window with id ") + QString::number(m_window);
    case Kind::streamingFailed: return QStringLiteral("ScreenCaptureKit streaming failed: ") + m_text;
    case Kind::noDisplay: return QStringLiteral("no main display found");
    case Kind::permissionDenied: return QStringLiteral("Screen Recording permission not granted");
    case Kind::encodeFailed: return QStringLiteral("failed to encode CGImage");
    }
    return std::nullopt;
}

QString CaptureError::selfDescription() const
{
    switch (m_kind) {
    case Kind::captureFailed: return QStringLiteral("captureFailed(\"%1\")").arg(m_text);
    case Kind::windowNotFound: return QStringLiteral("windowNotFound(%1)").arg(m_window);
    case Kind::streamingFailed: return QStringLiteral("streamingFailed(\"%1\")").arg(m_text);
    case Kind::noDisplay: return QStringLiteral("noDisplay");
    case Kind::permissionDenied: return QStringLiteral("permissionDenied");
    case Kind::encodeFailed: return QStringLiteral("encodeFailed");
    }
    return {};
}

CaptureError WindowCapture::mapCaptureError(const std::exception& error)
{
    const QString description = localizedDescription(error);
    const QString lowered = text::lowercased(description);
    QString domain;
    int code = 0;
    if (const auto* service = dynamic_cast<const ScreenCaptureError*>(&error)) {
        domain = service->domain();
        code = service->code();
    } else if (const auto* generic = dynamic_cast<const GenericError*>(&error)) {
        domain = generic->domain();
        code = generic->code();
    }
    // The first rule that matches decides; the payload is the description
    // as the error gave it.
    for (const char* word : {"permission", "not authorized", "declined", "denied"}) {
        if (lowered.contains(QLatin1String(word))) {
            return CaptureError::permissionDenied();
        }
    }
    if (description.contains(QStringLiteral("許可")) || description.contains(QStringLiteral("拒否"))) {
        return CaptureError::permissionDenied();
    }
    if ((domain == QLatin1String("SCStreamErrorDomain") || domain == ScreenCaptureError::streamErrorDomain)
        && code == -3801) {
        return CaptureError::streamingFailed(description);
    }
    if (lowered.contains(QLatin1String("could not start streaming")) || lowered.contains(QLatin1String("streaming"))
        || description.contains(QStringLiteral("ストリーミング"))) {
        return CaptureError::streamingFailed(description);
    }
    return CaptureError::captureFailed(description);
}

CaptureError WindowCapture::mapCaptureError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return mapCaptureError(caught);
    } catch (...) {
        return CaptureError::captureFailed(localizedDescription(error));
    }
}

namespace {

// The larger of 1 and `points` × `scale` truncated towards zero, as an image
// side in pixels (held to what an image can have).
int pixelSide(double points, double scale)
{
    const double pixels = std::trunc(points * scale);
    if (!(pixels >= 1)) {
        return 1;
    }
    return static_cast<int>(std::min(pixels, 1.0e6));
}

}  // namespace

// MARK: - Captures

Task<ShareableContent> WindowCapture::shareableContent()
{
    try {
        co_return co_await m_environment.screenCapturer().shareableContent(false, false);
    } catch (const CancelledError&) {
        // The task's own cancellation, not the capture service's error.
        throw;
    } catch (...) {
        throw mapCaptureError(std::current_exception());
    }
}

Task<Screenshot> WindowCapture::captureDisplay(ImageFormat format, int quality)
{
    const ShareableContent content = co_await shareableContent();
    if (content.displays.empty()) {
        throw CaptureError::noDisplay();
    }
    const ShareableDisplay& display = content.displays.front();
    ScreenCaptureConfiguration configuration;
    configuration.width = display.width;
    configuration.height = display.height;
    configuration.showsCursor = true;
    QImage image;
    try {
        // Named before the await: GCC 12 destroys a braced list's temporary made inside one twice.
        const ScreenCaptureFilter wholeDisplay = ScreenCaptureFilter::displayExcludingWindows(display.displayId, {});
        image = co_await m_environment.screenCapturer().captureImage(wholeDisplay, configuration);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        throw mapCaptureError(std::current_exception());
    }
    Screenshot shot;
    shot.imageData = encode(image, format, quality);
    shot.format = format;
    shot.width = image.width();
    shot.height = image.height();
    const auto mainScreen = m_environment.displays().mainScreen();
    shot.scaleFactor = mainScreen ? mainScreen->backingScaleFactor : 1.0;
    co_return shot;
}

Task<QImage> WindowCapture::captureImage(ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration)
{
    ScreenCapturer& capturer = m_environment.screenCapturer();
    std::optional<CaptureError> first;
    try {
        co_return co_await capturer.captureImage(filter, configuration);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        first = mapCaptureError(std::current_exception());
    }
    if (first->kind() != CaptureError::Kind::streamingFailed) {
        throw *first;
    }
    // One retry; a cancelled task still waits the whole delay before it.
    co_await m_environment.clock->pauseFor(streamingRetryDelay);
    try {
        co_return co_await capturer.captureImage(filter, configuration);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        throw mapCaptureError(std::current_exception());
    }
}

Task<Screenshot> WindowCapture::captureWindow(WindowId windowID, ImageFormat format, int quality, int maxImageDimension)
{
    const ShareableContent content = co_await shareableContent();
    const auto window = std::find_if(content.windows.begin(), content.windows.end(),
                                     [windowID](const ShareableWindow& w) { return w.windowId == windowID; });
    if (window == content.windows.end()) {
        throw CaptureError::windowNotFound(windowID);
    }
    const Rect frame = window->frameTopLeft;
    const double scale = scaleFactor(m_environment.displays(), frame);
    ScreenCaptureConfiguration configuration;
    configuration.width = pixelSide(frame.width(), scale);
    configuration.height = pixelSide(frame.height(), scale);
    configuration.showsCursor = false;

    std::optional<CaptureError> failure;
    try {
        const QImage image =
            co_await captureImage(ScreenCaptureFilter::desktopIndependentWindow(windowID), configuration);
        co_return finishWindowCapture(image, format, quality, maxImageDimension, scale);
    } catch (const CaptureError& error) {
        failure = error;
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        failure = mapCaptureError(std::current_exception());
    }
    if (failure->kind() == CaptureError::Kind::permissionDenied) {
        throw *failure;
    }
    // The window server's older image of the window, when it gives a real one.
    const auto fallback = m_environment.windowServer().createWindowListImage(
        Rect::null(), windowlist::optionIncludingWindow, windowID,
        windowlist::imageBoundsIgnoreFraming | windowlist::imageBestResolution);
    if (!fallback || fallback->isNull() || fallback->width() < minimumFallbackPixels
        || fallback->height() < minimumFallbackPixels) {
        throw *failure;
    }
    co_return finishWindowCapture(*fallback, format, quality, maxImageDimension, scale);
}

Screenshot WindowCapture::finishWindowCapture(const QImage& image, ImageFormat format, int quality,
                                              int maxImageDimension, double scale) const
{
    const QImage shrunk = downscale(image, maxImageDimension);
    Screenshot shot;
    shot.imageData = encode(shrunk, format, quality);
    shot.format = format;
    shot.width = shrunk.width();
    shot.height = shrunk.height();
    shot.scaleFactor = scale;
    if (shrunk.size() != image.size()) {
        shot.originalWidth = image.width();
        shot.originalHeight = image.height();
    }
    return shot;
}

Task<std::optional<Screenshot>> WindowCapture::captureFrontmostWindow(ProcessId pid)
{
    const auto window = targetWindow(m_environment.windowServer(), pid);
    if (!window) {
        co_return std::nullopt;
    }
    try {
        co_return co_await captureWindow(static_cast<WindowId>(window->id), ImageFormat::jpeg, 85, 0);
    } catch (const CaptureError& error) {
        if (error.kind() != CaptureError::Kind::windowNotFound) {
            throw;
        }
    }
    co_return std::nullopt;
}

// MARK: - The window and the screen

std::optional<WindowInfo> WindowCapture::targetWindow(WindowServer& windowServer, ProcessId pid)
{
    const SpaceMigrator spaces(windowServer);
    const std::optional<SpaceId> activeSpace = spaces.activeSpaceID();

    std::vector<WindowInfo> candidates;
    for (auto& window : WindowEnumerator(windowServer).allWindows()) {
        if (window.pid == pid && window.layer == 0 && window.bounds.width > 1 && window.bounds.height > 1) {
            candidates.push_back(std::move(window));
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }

    const WindowInfo* frontmost = nullptr;
    for (const WindowInfo& window : candidates) {
        if (!window.isOnScreen) {
            continue;
        }
        bool counts = true;
        if (activeSpace) {
            // A missing or malformed answer counts the window; an empty one
            // does not.
            if (const auto windowSpaces = spaces.spaceIDs(static_cast<WindowId>(window.id))) {
                counts = std::find(windowSpaces->begin(), windowSpaces->end(), *activeSpace) != windowSpaces->end();
            }
        }
        if (counts && (!frontmost || window.zIndex > frontmost->zIndex)) {
            frontmost = &window;
        }
    }
    if (frontmost) {
        return *frontmost;
    }
    const WindowInfo* largest = nullptr;
    for (const WindowInfo& window : candidates) {
        if (!largest || window.bounds.width * window.bounds.height > largest->bounds.width * largest->bounds.height) {
            largest = &window;
        }
    }
    return *largest;
}

double WindowCapture::scaleFactor(Displays& displays, const Rect& rectTopLeft)
{
    const std::vector<ScreenInfo> screens = displays.screens();
    const std::optional<ScreenInfo> mainScreen = displays.mainScreen();
    // Screen frames are bottom-left; the rectangle is top-left. Flipped about
    // the primary display's height, a window on a display above or below
    // that one meets its own screen, not the primary one.
    std::vector<Rect> frames;
    frames.reserve(screens.size());
    for (const ScreenInfo& screen : screens) {
        frames.push_back(screen.frameBottomLeft);
    }
    const std::optional<Rect> primary =
        primaryScreenFrame(frames, mainScreen ? std::optional<Rect>(mainScreen->frameBottomLeft) : std::nullopt);
    const Rect rectBottomLeft = primary ? bottomLeftFromTopLeft(rectTopLeft, primary->height()) : rectTopLeft;

    const ScreenInfo* best = nullptr;
    double bestArea = 0;
    for (const ScreenInfo& screen : screens) {
        const Rect overlap = screen.frameBottomLeft.intersection(rectBottomLeft);
        if (overlap.isEmpty()) {
            continue;
        }
        const double area = overlap.width() * overlap.height();
        if (!best || area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    if (best) {
        return best->backingScaleFactor;
    }
    return mainScreen ? mainScreen->backingScaleFactor : 1.0;
}

// MARK: - Shrinking and encoding

QImage WindowCapture::downscale(const QImage& image, int maxImageDimension)
{
    const int w = image.width();
    const int h = image.height();
    if (maxImageDimension < 1 || maxImageDimension >= std::max(w, h)) {
        return image;
    }
    const double r = static_cast<double>(maxImageDimension) / static_cast<double>(std::max(w, h));
    const int newWidth = std::max(1, static_cast<int>(std::trunc(r * w)));
    const int newHeight = std::max(1, static_cast<int>(std::trunc(r * h)));
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage shrunk = source.scaled(newWidth, newHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (shrunk.isNull()) {
        return image;
    }
    return shrunk;
}

double WindowCapture::jpegCompressionQuality(int quality)
{
    return std::max(0.01, std::min(1.0, static_cast<double>(quality) / 100.0));
}

QByteArray WindowCapture::encode(const QImage& image, ImageFormat format, int quality)
{
    if (image.isNull()) {
        throw CaptureError::encodeFailed();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        throw CaptureError::encodeFailed();
    }
    QImageWriter writer(&buffer, format == ImageFormat::png ? QByteArrayLiteral("png") : QByteArrayLiteral("jpeg"));
    if (format == ImageFormat::jpeg) {
        writer.setQuality(static_cast<int>(std::lround(jpegCompressionQuality(quality) * 100)));
    }
    // JPEG has no alpha: the image is flattened onto black, as an opaque
    // capture is.
    const QImage source = format == ImageFormat::jpeg ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!writer.write(source)) {
        throw CaptureError::encodeFailed();
    }
    return bytes;
}

}  // namespace diruzu
