#pragma once

// Screen capture (ScreenCaptureKit's place): the shareable content and a
// screenshot of one display leaving out given windows.
//
// Coordinates: `frameTopLeft` of displays and windows is in global points
// with the origin at the primary display's top-left corner, y down. Display
// `width`/`height` are points. A screenshot is made at the pixel size asked
// for (the display's content scaled to fit).

#include "core/Error.h"
#include "core/Geometry.h"
#include "core/Task.h"
#include "platform/DesktopTypes.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace diruzu {

struct ShareableApplication {
    ProcessId pid = 0;
    // Empty text for an app without a bundle identifier.
    QString bundleIdentifier;
    QString applicationName;
    friend bool operator==(const ShareableApplication&, const ShareableApplication&) = default;
};

struct ShareableDisplay {
    DisplayId displayId = 0;
    int width = 0;
    int height = 0;
    Rect frameTopLeft;
    friend bool operator==(const ShareableDisplay&, const ShareableDisplay&) = default;
};

struct ShareableWindow {
    WindowId windowId = 0;
    Rect frameTopLeft;
    std::optional<QString> title;
    std::optional<ShareableApplication> owningApplication;
    std::int64_t windowLayer = 0;
    bool isOnScreen = true;
    friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows;
    std::vector<ShareableApplication> applications;
};

// An error of the capture service itself: its domain (ScreenCaptureKit's
// stream-error domain unless another one is given), code (userDeclined -3801
// when screen recording is not allowed) and description.
class ScreenCaptureError : public Error {
public:
    static constexpr int userDeclined = -3801;
    static constexpr int failedToStart = -3802;
    static constexpr int noDisplayOrWindow = -3807;
    static inline const QString streamErrorDomain = QStringLiteral("com.apple.ScreenCaptureKit.SCStreamErrorDomain");

    ScreenCaptureError(int code, QString description)
        : m_domain(streamErrorDomain), m_code(code), m_description(std::move(description))
    {
    }
    ScreenCaptureError(QString domain, int code, QString description)
        : m_domain(std::move(domain)), m_code(code), m_description(std::move(description))
    {
    }
    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override;

private:
    QString m_domain;
    int m_code;
    QString m_description;
};

// What a screenshot shows (SCContentFilter): one display less some windows,
// or one window alone, drawn as if nothing covered it.
struct ScreenCaptureFilter {
    enum class Kind { display, window };
    Kind kind = Kind::display;
    DisplayId display = 0;
    std::vector<WindowId> excludedWindows;
    WindowId window = 0;

    static ScreenCaptureFilter displayExcludingWindows(DisplayId display, std::vector<WindowId> excludedWindows)
    {
        return {Kind::display, display, std::move(excludedWindows), 0};
    }
    static ScreenCaptureFilter desktopIndependentWindow(WindowId window) { return {Kind::window, 0, {}, window}; }
    friend bool operator==(const ScreenCaptureFilter&, const ScreenCaptureFilter&) = default;
};

// How a screenshot is made (SCStreamConfiguration): its size in pixels (the
// content scaled to fit) and whether the pointer is drawn.
struct ScreenCaptureConfiguration {
    int width = 0;
    int height = 0;
    bool showsCursor = true;
    friend bool operator==(const ScreenCaptureConfiguration&, const ScreenCaptureConfiguration&) = default;
};

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;

    // SCShareableContent; throws ScreenCaptureError.
    virtual Task<ShareableContent> shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) = 0;
    // SCScreenshotManager with a one-display filter excluding `excludedWindows`
    // and every window the `excludedApplications` have at the moment of the
    // screenshot (those opened after the shareable content was listed too);
    // throws ScreenCaptureError.
    virtual Task<QImage> captureDisplay(DisplayId display, QSize pixelSize, std::vector<WindowId> excludedWindows,
                                        std::vector<ShareableApplication> excludedApplications) = 0;

    // SCScreenshotManager with a filter and configuration; a size below one
    // pixel, or a display or window that cannot be shared, throws
    // ScreenCaptureError.
    virtual Task<QImage> captureImage(ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration) = 0;
};

}  // namespace diruzu
