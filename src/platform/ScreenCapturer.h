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

// An error of the capture service itself; `code` is ScreenCaptureKit's
// (userDeclined -3801 when screen recording is not allowed).
class ScreenCaptureError : public Error {
public:
    static constexpr int userDeclined = -3801;
    static constexpr int failedToStart = -3802;
    static constexpr int noDisplayOrWindow = -3807;

    ScreenCaptureError(int code, QString description) : m_code(code), m_description(std::move(description)) {}
    int code() const { return m_code; }
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override;

private:
    int m_code;
    QString m_description;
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
};

}  // namespace diruzu
