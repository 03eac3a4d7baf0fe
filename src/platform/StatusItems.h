#pragma once

// The application's items in the menu bar's status area (NSStatusBar's
// status items with their buttons): where the button is, its image, its
// highlight while something hangs from it, and what a click on it does.
// A click on a status item goes to the application that owns it: the
// application is not activated and global monitors do not see it. Frames
// are global top-left points. Main thread only.

#include "core/Geometry.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>

namespace diruzu {

using StatusItemId = std::uint64_t;

class StatusItems {
public:
    virtual ~StatusItems() = default;

    // A new item of square length at the left end of the status area
    // (statusItemWithLength: NSSquareStatusItemLength); 0 when the desktop
    // has no menu bar to put it in.
    virtual StatusItemId addStatusItem() = 0;
    virtual void removeStatusItem(StatusItemId item) = 0;
    // The button's frame on the screen; absent when the item has no button
    // or it is not on a screen.
    virtual std::optional<Rect> buttonFrameTopLeft(StatusItemId item) = 0;
    // A template image is drawn in the menu bar's text colour, its alpha
    // kept; the image is scaled to its point size (devicePixelRatio).
    virtual void setImage(StatusItemId item, const QImage& image, bool isTemplate) = 0;
    virtual void setHighlighted(StatusItemId item, bool highlighted) = 0;
    virtual bool isHighlighted(StatusItemId item) = 0;
    // What a click on the button does (on the main thread, a turn after the
    // mouse went down).
    virtual void setClickHandler(StatusItemId item, std::function<void()> handler) = 0;
};

}  // namespace diruzu
