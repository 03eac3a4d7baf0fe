#pragma once

// The application's own windows as the desktop shows them: where they are,
// their window level, whether clicks pass through them, and their pixels. On
// a Mac the window server composites them itself; a desktop that draws the
// screen on its own (the virtual one) is told here what to draw, so a display
// render shows them while a capture that leaves the application out does not.
// Frames are global top-left points. Main thread only.

#include "core/Geometry.h"
#include "platform/DesktopTypes.h"
#include "platform/SynthesizedEvent.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace diruzu {

using OwnWindowId = std::uint64_t;

// The height of a titled window's title bar, at the top of its frame.
inline constexpr double kOwnWindowTitleBarHeight = 28;

struct OwnWindowDescription {
    QString title;
    Rect frameTopLeft;
    // The window level (1000: the screen-saver level).
    std::int64_t layer = 0;
    // Clicks, drags and scrolls reach the windows below.
    bool ignoresMouseEvents = false;
    // A titled, closable window (a regular window, not a panel): the desktop
    // draws its title bar with the title and the window buttons over the
    // frame's top `kOwnWindowTitleBarHeight` points and the content below
    // it; a click anywhere in it makes it the key window and brings the
    // application forward, a drag of its title bar moves it, and its close
    // button asks the application (the close handler). Otherwise the whole
    // frame is content (a borderless panel).
    bool isTitled = false;
};

// The application's own window that a pointer event at some point reaches.
struct OwnWindowAtPoint {
    OwnWindowId window = 0;
    QString title;
    // A regular titled window rather than a panel.
    bool isTitled = false;
    // One of the application's status items in the menu bar (no window
    // number or title of its own here).
    bool isStatusItem = false;
};

class OwnWindows {
public:
    // The user's input for one window, as the desktop hands it to the
    // application: a mouse down inside the window's content (when it takes
    // clicks), the matching drags and up wherever they happen, the scroll
    // wheel over its content, and key downs and ups while it is the key
    // window. Locations are global top-left points. Called on the main
    // thread, a turn after the input.
    using InputHandler = std::function<void(const SynthesizedEvent& event)>;

    virtual ~OwnWindows() = default;

    // Shows a window; 0 when the desktop has nowhere to show it.
    virtual OwnWindowId addWindow(const OwnWindowDescription& description) = 0;
    // The window's pixels now, drawn over its content (scaled to it): the
    // frame, or below the title bar of a titled window.
    virtual void setContent(OwnWindowId window, const QImage& pixels) = 0;
    // Where the window's text field with a blinking caret is, in points from
    // the top-left of its content: its focused field while the window is
    // the active one; absent: none. The pixels alone do not say where a
    // caret can be. Kept until set again.
    virtual void setFocusedTextField(OwnWindowId window, std::optional<Rect> frameInContent) = 0;
    // Orders the window out and forgets it.
    virtual void removeWindow(OwnWindowId window) = 0;

    // Orders the window in, in front of the other windows of its level
    // (orderFront:).
    virtual void orderFront(OwnWindowId window) = 0;
    // Orders the window in just above another window, of any app
    // (orderWindow:NSWindowAbove relativeTo:).
    virtual void orderAbove(OwnWindowId window, WindowId relativeTo) = 0;
    // Orders the window out; it keeps its number and can come back.
    virtual void orderOut(OwnWindowId window) = 0;
    virtual bool isVisible(OwnWindowId window) = 0;

    // Moves and resizes the window (setFrame:display:).
    virtual void setFrame(OwnWindowId window, const Rect& frameTopLeft) = 0;
    // Where the window is now (the user may have moved a titled window by
    // its title bar); absent for a window the desktop does not know.
    virtual std::optional<Rect> frame(OwnWindowId window) = 0;
    // Where a window that moves on its own comes to rest while nothing else
    // changes: a panel gliding after the pointer a few points a frame says
    // where it is heading, and passes over the points between only for a
    // moment. Absent (as at first): it rests where it is. Kept until set
    // again; moving the window does not change it.
    virtual void setRestingFrame(OwnWindowId window, std::optional<Rect> frameTopLeft) = 0;
    // Where the window's user input goes; an empty handler: nowhere (the
    // input is then dropped, never passed to the windows below).
    virtual void setInputHandler(OwnWindowId window, InputHandler handler) = 0;
    // What a titled window's close button does, on the main thread a turn
    // after the click (performClose:): the application orders the window
    // out or keeps it. Without a handler the button does nothing.
    virtual void setCloseHandler(OwnWindowId window, std::function<void()> handler) = 0;
    // The window takes the keyboard without activating the application, as
    // a non-activating panel does (makeKeyWindow); it keeps it until another
    // of the application's windows takes it, it is ordered out or resigns,
    // or the user clicks outside the application's windows.
    virtual void makeKeyWindow(OwnWindowId window) = 0;
    virtual void resignKeyWindow(OwnWindowId window) = 0;
    virtual bool isKeyWindow(OwnWindowId window) = 0;
    // The application's shown window that holds the keyboard now, when one
    // does (NSApp's keyWindow), whichever app is active.
    virtual std::optional<OwnWindowId> keyWindow() = 0;

    // The window a click, drag, scroll or pointer move at this global
    // top-left point would reach when it is one of the application's own:
    // the frontmost shown window there that takes mouse events, title bar
    // included (windowNumberAtPoint: then NSApp's windowWithWindowNumber:).
    // Absent when the window there is another app's, or none. A status
    // item of the application's is a window of its own too, and the menu
    // bar hands it the click before any window below.
    virtual std::optional<OwnWindowAtPoint> windowTakingPointerAt(Point pointTopLeft) = 0;
    // As `windowTakingPointerAt`, with the application's windows where
    // they come to rest (their resting frames).
    virtual std::optional<OwnWindowAtPoint> windowTakingPointerAtRest(Point pointTopLeft) = 0;
    // Everything `windowTakingPointerAtRest` can answer with, as rectangles
    // (they may overlap): the application's status items' buttons, and of
    // each of its shown windows that take mouse events, the parts of its
    // resting frame that no other app's window in front of it covers. A
    // point outside all of them reaches none of the application's own once
    // they rest.
    virtual std::vector<Rect> partsTakingPointerAtRest() = 0;
};

}  // namespace diruzu
