#pragma once

// Every screenshot Diruzu sends to a model, compares before and after a step,
// or hands to the on-device element detector: one labelled JPEG per display
// for the live model (the display holding the user's focus first and at full
// size), one small JPEG of the focus display for comparisons, and one
// unencoded image of the focus display for detection. Captures never show
// Diruzu's own windows: its application is left out of every screenshot as it
// is at that moment, so a window it opened since the window list was last
// fetched is left out too.
//
// Coordinates: display frames and the focus point are global bottom-left
// points (the screens' frames), except that a display no screen matches keeps
// the capture service's own frame. Screenshot sizes are pixels.
//
// The window and display list is fetched at most once per 0.5 s (measured on
// the clock's monotonic time). Everything runs on the main thread; JPEG
// encoding runs on a worker and is awaited.

#include "core/Await.h"
#include "core/Clock.h"
#include "core/Geometry.h"
#include "core/Task.h"
#include "platform/Displays.h"
#include "platform/ScreenCapturer.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace diruzu {

// One display's screenshot as the models receive it.
struct CompanionScreenCapture {
    // The JPEG-encoded screenshot.
    QByteArray imageData;
    // How the model is told which screen this is.
    QString label;
    bool isCursorScreen = false;
    // The display frame's size, truncated to whole points.
    std::int64_t displayWidthInPoints = 0;
    std::int64_t displayHeightInPoints = 0;
    // Global AppKit points (bottom-left origin).
    Rect displayFrame;
    std::int64_t screenshotWidthInPixels = 0;
    std::int64_t screenshotHeightInPixels = 0;
    // Wall-clock time when the record was built, after encoding.
    QDateTime captureTimestamp;

    friend bool operator==(const CompanionScreenCapture&, const CompanionScreenCapture&) = default;
};

// The focus display's image, unencoded, for local element detection.
struct CompanionScreenCGImageCapture {
    QImage image;
    Rect displayFrame;
};

// JPEG through Qt's image writer at quality factor × 100; nothing when the
// writer produces nothing.
std::optional<QByteArray> encodeJpeg(const QImage& image, double compressionFactor);

class CompanionScreenCapturer {
public:
    // Encodes one screenshot; a seam so that a test can make encoding fail.
    using JpegEncoder = std::function<std::optional<QByteArray>(const QImage& image, double compressionFactor)>;
    // The frame of the window the user works in (global bottom-left), or none.
    using WindowInUseFrameProvider = std::function<std::optional<Rect>()>;

    struct Environment {
        ScreenCapturer* screenCapturer = nullptr;
        Displays* displays = nullptr;
        Clock* clock = nullptr;
        // This application's own bundle identifier (none when it has none).
        std::optional<QString> ownBundleIdentifier;
        // Called on a worker thread; must be safe there.
        JpegEncoder jpegEncoder = encodeJpeg;
    };

    static inline const QString errorDomain = QStringLiteral("CompanionScreenCapture");
    static constexpr int noDisplayErrorCode = -1;
    static constexpr int nothingCapturedErrorCode = -2;
    static constexpr int comparisonEncodingErrorCode = -3;
    static constexpr Nanoseconds shareableContentReuse = std::chrono::milliseconds(500);

    explicit CompanionScreenCapturer(Environment environment);

    // One record per display, the focus display first. Throws a
    // `GenericError` of `errorDomain` (-1 no display, -2 nothing captured)
    // or the capture service's `ScreenCaptureError`; never a partial list.
    Task<std::vector<CompanionScreenCapture>> captureAllScreens();
    // The focus display at most 720 pixels on its long side, quality 0.6.
    // Throws -1, -3 (encoding failed) or the capture service's error.
    Task<CompanionScreenCapture> captureCursorScreenForComparison();
    // The focus display at one pixel per point, unencoded.
    Task<CompanionScreenCGImageCapture> captureCursorScreen();

    // The capture service's displays and windows, reused for 0.5 s.
    Task<ShareableContent> currentShareableContent();
    // Forgets the reused content (the displays changed).
    void clearCachedShareableContent();
    Point currentFocusPoint();
    // The mouse location, unless the window in use lies mostly on another
    // screen: then the centre of its part on that screen.
    static Point focusPoint(std::optional<Rect> windowInUseFrame, const std::vector<Rect>& screenFrames,
                            Point mouseLocation);
    // Replaces any earlier provider.
    void setWindowInUseFrameProvider(WindowInUseFrameProvider provider);

private:
    struct Exclusions {
        std::vector<WindowId> windows;
        std::vector<ShareableApplication> applications;
    };
    struct FocusDisplay {
        ShareableDisplay display;
        Rect frame;
    };

    // Steps shared by the comparison and detection captures.
    FocusDisplay focusDisplay(const ShareableContent& content);
    std::map<DisplayId, Rect> screenTable();
    Exclusions ownWindows(const ShareableContent& content) const;
    Task<QImage> screenshot(DisplayId display, QSize pixelSize, Exclusions exclusions);
    // Not coroutines: the image is handed to the worker by a plain call.
    FutureAwaiter<std::optional<QByteArray>> encodeOnWorker(QImage image, double compressionFactor) const;
    CompanionScreenCapture makeRecord(QByteArray jpeg, QString label, bool isCursorScreen, const Rect& frame,
                                      QSize imageSize) const;
    static std::optional<QByteArray> encodedJpeg(const FutureResult<std::optional<QByteArray>>& encoding);

    Environment m_environment;
    std::optional<ShareableContent> m_cachedShareableContent;
    std::optional<MonotonicTime> m_shareableContentFetchedAt;
    WindowInUseFrameProvider m_windowInUseFrameProvider;
};

}  // namespace diruzu
