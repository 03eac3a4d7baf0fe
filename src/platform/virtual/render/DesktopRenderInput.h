#pragma once

// What the renderer needs to draw one display of the virtual desktop, as plain
// values: no pointers into the desktop model, so a snapshot can be taken on
// the main thread and drawn on a worker.
//
// Coordinate spaces: the display frame is in AppKit global points (origin at
// the bottom-left of the primary display, y up); window and element frames are
// in top-left global points (origin at the top-left of the primary display,
// y down), as the window server and the accessibility API report them.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu::platform::virtualdesktop {

// The window server's window number (CGWindowID).
using RenderWindowNumber = std::uint32_t;

// The window level at which the menu bar sits; windows above it (status
// items, pop-up menus, overlays) are drawn over the menu bar.
inline constexpr int kMainMenuWindowLevel = 24;

enum class RenderCheckState { off, on, mixed };

// A range of text in UTF-16 code units, as the accessibility API counts.
struct RenderTextRange {
    int location = 0;
    int length = 0;
};

struct RenderElement {
    // Accessibility role and subrole ("AXButton", "AXSecureTextField", ...).
    QString role;
    QString subrole;
    // Top-left global points. Children of an "AXScrollArea" are laid out in
    // the area's content: their frames are where they sit at scroll offset
    // zero, and the renderer moves them by the area's scroll offset.
    QRectF frameInPoints;
    // The label (AXTitle, else AXDescription) and the value as text.
    QString title;
    QString value;
    QString placeholder;
    std::optional<RenderCheckState> checkState;
    bool isEnabled = true;
    // The app's focused element; its ring, caret and selection colour show
    // only while its window is the key window.
    bool isFocused = false;
    bool isDefaultButton = false;
    // A selected row, cell or menu item.
    bool isSelected = false;
    bool isHidden = false;
    // Selected text of a focused text element; an empty range is the caret.
    std::optional<RenderTextRange> selectedTextRange;
    // How far the content of a scroll area (or a text area) is scrolled, and
    // how large that content is when known (else its children's extent).
    QPointF scrollOffsetInPoints;
    QSizeF contentSizeInPoints;
    // Sliders and progress indicators.
    std::optional<double> numberValue;
    std::optional<double> minValue;
    std::optional<double> maxValue;
    std::vector<RenderElement> children;
    // A moving element: the number of its picture while it plays (a new one
    // every 100 ms), -1 for its still picture once it has stopped.
    std::optional<std::int64_t> motionFrame;
};

enum class RenderWindowChrome {
    // A standard document window: title bar with the three buttons and title.
    titled,
    // A panel, sheet or menu: a filled rounded body, no title bar.
    plain,
    // Nothing of its own (desktop icon layers, transparent overlays): only
    // its elements are drawn.
    none,
};

struct RenderWindow {
    RenderWindowNumber windowNumber = 0;
    std::int64_t ownerPid = 0;
    QString ownerName;
    QString title;
    QRectF frameInPoints;
    int layer = 0;
    double alpha = 1.0;
    bool isOnScreen = true;
    bool isMinimised = false;
    bool isMain = false;
    // The key window of the frontmost application.
    bool isFocused = false;
    RenderWindowChrome chrome = RenderWindowChrome::titled;
    // The body colour; the standard window grey when absent.
    std::optional<QColor> backgroundColor;
    std::vector<RenderElement> elements;
    // The application's own window: its pixels, drawn alone over the frame
    // (no chrome), or below the title bar of a titled one.
    std::optional<QImage> ownContent;
    // The application's own window: the frame of the text field where its
    // caret blinks (top-left global points). Not drawn: a reader of the
    // screen tells a caret's blink from a change by it.
    std::optional<QRectF> caretFieldInPoints;
};

struct RenderMenuBarItem {
    QString title;
    // Where the item sits (top-left global points); laid out left to right
    // after the previous item when absent.
    std::optional<QRectF> frameInPoints;
    bool isHighlighted = false;
    // Drawn centred in the item instead of the title, at its point size; a
    // template image in the bar's text colour.
    std::optional<QImage> image;
    bool isTemplate = false;
};

struct RenderMenuBar {
    bool isVisible = true;
    // A menu bar on a display that does not hold the active one is dimmed.
    bool isActive = true;
    double heightInPoints = 24;
    // The frontmost application's name, drawn in bold after the Apple menu.
    QString applicationName;
    std::vector<RenderMenuBarItem> menus;
    // Status items on the right, right to left from the clock.
    std::vector<RenderMenuBarItem> statusItems;
    // The clock text is an input so that the same desktop gives the same
    // pixels.
    QString clockText;
};

struct RenderWallpaper {
    QColor topColor = QColor(0x2B, 0x4F, 0x8F);
    QColor bottomColor = QColor(0x8E, 0x6F, 0xB8);
};

struct DesktopRenderInput {
    // The display's frame in AppKit global points (bottom-left origin).
    QRectF displayFrameInPoints;
    double scaleFactor = 2.0;
    // Needed to turn the AppKit display frame into top-left global points.
    double primaryDisplayHeightInPoints = 0;
    RenderWallpaper wallpaper;
    RenderMenuBar menuBar;
    // Back to front.
    std::vector<RenderWindow> windows;
    // Where the pointer is drawn (top-left global points, its tip); not
    // drawn when absent.
    std::optional<QPointF> pointerInPoints;

    // The display's size in pixels at its scale factor.
    QSize displayPixelSize() const
    {
        return {static_cast<int>(std::lround(displayFrameInPoints.width() * scaleFactor)),
                static_cast<int>(std::lround(displayFrameInPoints.height() * scaleFactor))};
    }

    // The display's frame in top-left global points.
    QRectF displayTopLeftFrameInPoints() const
    {
        return {displayFrameInPoints.x(),
                primaryDisplayHeightInPoints - displayFrameInPoints.y() - displayFrameInPoints.height(),
                displayFrameInPoints.width(), displayFrameInPoints.height()};
    }
};

}  // namespace diruzu::platform::virtualdesktop
