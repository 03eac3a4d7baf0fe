#pragma once

// Draws one display of the virtual desktop: wallpaper, the menu bar, and the
// windows in z-order with their title bars and their elements drawn by role,
// in DejaVu Sans. The same input always gives the same pixels.
//
// Needs a QGuiApplication (fonts); may run on any thread.

#include "platform/virtual/render/DesktopRenderInput.h"

#include <QImage>
#include <QLineF>
#include <QSize>

#include <set>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class DesktopRenderer {
public:
    // Height of a titled window's title bar.
    static constexpr double kTitleBarHeightInPoints = 28;
    // The type family every text is drawn in.
    static QString fontFamily();

    // An image of `pixelSize` showing the display's frame; windows whose
    // numbers are in `excludedWindows` are left out as if they did not exist.
    // A pixel size whose aspect differs from the display's stretches the
    // picture, as a capture at that size would. An empty or degenerate size or
    // display frame gives a null image.
    QImage renderDisplay(const DesktopRenderInput& input, QSize pixelSize,
                         const std::set<RenderWindowNumber>& excludedWindows = {}) const;

    // One window alone, as if nothing covered it: an image of `pixelSize`
    // showing `areaInPoints` (top-left global points), transparent where the
    // window does not draw, with the pointer when the input has one. A null
    // image when the input has no such window or the size or area is empty.
    QImage renderWindow(const DesktopRenderInput& input, RenderWindowNumber window, const QRectF& areaInPoints,
                        QSize pixelSize) const;

    // Where the menu bar draws the application menu (first) and then each of
    // `input.menuBar.menus`, in top-left global points, so the accessibility
    // model can report the frames the user sees.
    static std::vector<QRectF> menuBarItemFrames(const DesktopRenderInput& input);

    // The text an element draws as its own, as it draws it: a title, value or
    // placeholder by role, the first letter of a button too narrow for its
    // title, bullets for a secure field's value. Empty when the element draws
    // no text of its own (a window button, a container, a row with cells).
    static QString shownText(const RenderElement& element);

    // A slider's track from the minimum end to the maximum end: the path
    // the knob's centre takes (left to right, or bottom to top when the
    // slider is taller than wide).
    static QLineF sliderTrackInPoints(const QRectF& frameInPoints);

    // A text field's or text area's text laid out as it is drawn, so the
    // accessibility model reports the character positions the picture shows.
    struct FieldText {
        QRectF frameInPoints;
        QString role;
        QString subrole;
        // The text as drawn (bullets for a secure field).
        QString shownText;
        double scrollOffsetYInPoints = 0;
    };
    // Top-left global points of `length` characters from `start` (the
    // union of their lines); a caret-wide rectangle for an empty range.
    static QRectF fieldTextBoundsInPoints(const FieldText& field, int start, int length);
    // The character under a point, or with `caretPosition` the caret
    // position nearest to it; clamped to the text.
    static int fieldTextIndexAtPoint(const FieldText& field, QPointF pointInPoints, bool caretPosition);
};

}  // namespace diruzu::platform::virtualdesktop
