#pragma once

// Displays and the pointer.
//
// Coordinates: `frameBottomLeft` and `visibleFrameBottomLeft` are AppKit
// screen frames, global points with the origin at the bottom-left corner of
// the primary display and y up. `boundsTopLeft` is the Quartz display bounds,
// global points with the origin at the primary display's top-left corner and y
// down. Pixel sizes are points × `backingScaleFactor`. The primary display
// is the one at (0, 0) in both spaces; a desktop may have none there, or no
// display at all.

#include "core/Geometry.h"
#include "core/NotificationCenter.h"
#include "platform/DesktopTypes.h"

#include <QString>

#include <optional>
#include <vector>

namespace diruzu {

// One NSScreen.
struct ScreenInfo {
    // The "NSScreenNumber" entry of the device description; absent when the
    // entry is missing or of another type.
    std::optional<DisplayId> screenNumber;
    Rect frameBottomLeft;
    Rect visibleFrameBottomLeft;
    double backingScaleFactor = 1;
    QString localizedName;
    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// Posted on `Displays::notificationCenter()` after the display configuration
// changed (a display added or removed, moved, or the main one changed).
namespace displaynotification {
inline const QString didChangeScreenParameters = QStringLiteral("NSApplicationDidChangeScreenParametersNotification");
}  // namespace displaynotification

class Displays {
public:
    virtual ~Displays() = default;

    // Where the change notice is posted (main thread); none: displays that
    // never change.
    virtual NotificationCenter* notificationCenter() { return nullptr; }

    // NSScreen.screens, in the system's order (the first holds the menu bar).
    virtual std::vector<ScreenInfo> screens() = 0;
    // NSScreen.main: the screen with the key window (not necessarily the
    // first, nor the one at the origin).
    virtual std::optional<ScreenInfo> mainScreen() = 0;

    // CGMainDisplayID: the display at the global origin (0 when none).
    virtual DisplayId mainDisplayId() = 0;
    // CGGetActiveDisplayList.
    virtual std::vector<DisplayId> activeDisplayIds() = 0;
    // CGDisplayBounds; absent for an unknown display.
    virtual std::optional<Rect> displayBoundsTopLeft(DisplayId display) = 0;
    virtual std::optional<double> displayScaleFactor(DisplayId display) = 0;

    // NSEvent.mouseLocation (bottom-left) and the same point top-left.
    virtual Point pointerLocationBottomLeft() = 0;
    virtual Point pointerLocationTopLeft() = 0;
    // CGWarpMouseCursorPosition: moves the pointer without an event.
    virtual bool warpPointer(Point locationTopLeft) = 0;
    // CGAssociateMouseAndMouseCursorPosition.
    virtual bool associateMouseAndCursorPosition(bool connected) = 0;
};

}  // namespace diruzu
