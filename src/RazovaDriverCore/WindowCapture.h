#pragma once

// The driver's screenshots: one display, or one window through the capture
// service with the window server's own image of the window as a fallback;
// optionally shrunk, encoded as PNG or JPEG. Also the rule that picks which
// window of a process a capture acts on, and the scale of the screen a
// rectangle lies on. Nothing here logs; callers do.
//
// Coordinates: window frames and bounds are global top-left points; screen
// frames are bottom-left (AppKit) points; image sizes are pixels.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/WindowInfo.h"

#include "core/Error.h"
#include "core/Json.h"
#include "core/Task.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace diruzu {

enum class ImageFormat { png, jpeg };

// "png" and "jpeg", exactly (case-sensitive).
QString imageFormatRawValue(ImageFormat format);
std::optional<ImageFormat> imageFormatFromRawValue(const QString& raw);
// Encoded as its raw value; any other text fails with json::JsonDecodeError.
json::OrderedJson imageFormatToJson(ImageFormat format);
ImageFormat imageFormatFromJson(const json::Json& value, std::string_view path = {});

struct Screenshot {
    QByteArray imageData;
    ImageFormat format = ImageFormat::png;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Pixels per point of the screen the capture belongs to.
    double scaleFactor = 1;
    // The size before downscaling; present only when downscaling changed it.
    std::optional<std::int64_t> originalWidth;
    std::optional<std::int64_t> originalHeight;
};

class CaptureError : public Error {
public:
    enum class Kind { captureFailed, windowNotFound, streamingFailed, noDisplay, permissionDenied, encodeFailed };

    static CaptureError captureFailed(QString text) { return {Kind::captureFailed, std::move(text), 0}; }
    static CaptureError windowNotFound(WindowId window) { return {Kind::windowNotFound, {}, window}; }
    static CaptureError streamingFailed(QString text) { return {Kind::streamingFailed, std::move(text), 0}; }
    static CaptureError noDisplay() { return {Kind::noDisplay, {}, 0}; }
    static CaptureError permissionDenied() { return {Kind::permissionDenied, {}, 0}; }
    static CaptureError encodeFailed() { return {Kind::encodeFailed, {}, 0}; }

    Kind kind() const { return m_kind; }
    // The text of `captureFailed` and `streamingFailed`.
    const QString& text() const { return m_text; }
    WindowId windowId() const { return m_window; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

    friend bool operator==(const CaptureError& a, const CaptureError& b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_window == b.m_window;
    }

private:
    CaptureError(Kind kind, QString text, WindowId window) : m_kind(kind), m_text(std::move(text)), m_window(window) {}
    Kind m_kind;
    QString m_text;
    WindowId m_window;
};

class WindowCapture {
public:
    // How long a window capture waits before its one retry after a
    // streaming failure.
    static constexpr Nanoseconds streamingRetryDelay = std::chrono::milliseconds(250);
    // The window server's image is used only when it is at least this many
    // pixels in both directions.
    static constexpr std::int64_t minimumFallbackPixels = 2;

    explicit WindowCapture(const DriverEnvironment& environment) : m_environment(environment) {}

    // The first display the capture service lists, pointer shown, at the
    // size the service reports for it, never downscaled.
    Task<Screenshot> captureDisplay(ImageFormat format, int quality);
    // `maxImageDimension` below 1 means no limit.
    Task<Screenshot> captureWindow(WindowId windowID, ImageFormat format, int quality, int maxImageDimension);
    // The capture step of `captureWindow`: one retry after 250 ms on a
    // streaming failure; every error comes out as a CaptureError.
    Task<QImage> captureImage(ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration);
    // The process's target window as JPEG at quality 85, or nothing when it
    // has none or the capture service does not list it.
    Task<std::optional<Screenshot>> captureFrontmostWindow(ProcessId pid);

    // The window a capture of `pid` acts on: its on-screen window on the
    // active Space nearest the front, else its largest ordinary window.
    static std::optional<WindowInfo> targetWindow(WindowServer& windowServer, ProcessId pid);
    // The backing scale of the screen a top-left rectangle overlaps most,
    // else the main screen's, else 1.
    static double scaleFactor(Displays& displays, const Rect& rectTopLeft);
    // An image whose longer side is at most `maxImageDimension` (below 1:
    // unchanged).
    static QImage downscale(const QImage& image, int maxImageDimension);
    // The JPEG compression quality written for a quality in percent.
    static double jpegCompressionQuality(int quality);
    // Throws CaptureError::encodeFailed.
    static QByteArray encode(const QImage& image, ImageFormat format, int quality);
    static CaptureError mapCaptureError(const std::exception& error);
    static CaptureError mapCaptureError(const std::exception_ptr& error);

private:
    Task<ShareableContent> shareableContent();
    Screenshot finishWindowCapture(const QImage& image, ImageFormat format, int quality, int maxImageDimension,
                                   double scale) const;

    DriverEnvironment m_environment;
};

}  // namespace diruzu
