#pragma once

// What lies under the user's attention, read from the window list and the
// accessibility API only (no screenshots): the window under the pointer or a
// painted stroke, the element the stroke touches, and the text the user
// means (the app's own selection, or the words the stroke was painted over).
//
// Inputs and results are global AppKit points (bottom-left origin); the
// window list and accessibility take global screen points, converted with
// `globalScreenPoint` and `globalAppKitRect`. Every probe answers nothing
// rather than failing, and every read is bounded by a messaging timeout: the
// 0.2 s set here on the application element for the selection, the
// system-wide one for element-at-point reads. Main thread only.

#include "companion/CompanionValues.h"
#include "platform/DesktopServices.h"

#include <QString>

#include <optional>
#include <vector>

namespace diruzu {

struct WindowInfo;

// Word characters: letters, marks and numbers (Unicode categories L, M and
// N), and ' ’ _ -. A surrogate unit is never one; an index outside the text
// is not one either.
bool isWordCharacter(qsizetype index, const QString& text);

// The word around a UTF-16 index (clamped into the text): the index itself
// when it is a word character, else the unit before it, else the nearest
// word character up to 24 units away (the right side first at equal
// distance); then as far left and right as word characters go.
struct TextWordRange {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextWordRange&, const TextWordRange&) = default;
};
std::optional<TextWordRange> wordRange(qsizetype index, const QString& text);

class FocusHighlightProbes {
public:
    static constexpr int kMaximumSamplePoints = 12;
    static constexpr double kSelectionMessagingTimeoutSeconds = 0.2;
    // How far the focused element's frame is grown before it must meet the
    // stroke's search rectangle.
    static constexpr double kFocusedElementMargin = 12;
    static constexpr int kWordSearchDistance = 24;

    // `desktop` is borrowed; a missing service makes the probes that need it
    // answer nothing. The primary display, which every conversion flips
    // about, is read here once: make the probes afresh for each use.
    explicit FocusHighlightProbes(const DesktopServices& desktop);

    std::optional<FocusHighlightWindowContext> topmostWindowContaining(Point point) const;
    // The candidate holding most stroke points (each worth 10 000 square
    // points of overlap), then the largest overlap with the search rectangle,
    // then the one furthest in front; the earlier entry keeps a tie.
    std::optional<FocusHighlightWindowContext> windowUnderHighlight(const Rect& searchRect,
                                                                    const std::vector<Point>& points) const;
    FocusHighlightWindowContext focusHighlightWindowContext(const WindowInfo& entry) const;
    // The last stroke point, the rectangle's midpoint, its quarter points
    // across and up, then the last six stroke points; the first of points
    // equal after truncation is kept.
    static std::vector<Point> highlightSamplePoints(const std::vector<Point>& points, const Rect& rect);
    // The first element under a sample point that belongs to the window's
    // process.
    std::optional<FocusHighlightElementContext>
    highlightIntersectedElement(const Rect& searchRect, const std::optional<FocusHighlightWindowContext>& window,
                                const std::vector<Point>& points) const;
    // The app's own selection in its focused element; with a rectangle, the
    // painted words instead when the focused element lies away from the
    // stroke or has no selection. Without a rectangle (the hover context)
    // there is no painted fallback.
    std::optional<FocusHighlightTextSelectionContext>
    systemSelectionContext(const std::optional<FocusHighlightWindowContext>& window, const std::optional<Rect>& rect,
                           const std::vector<Point>& points) const;
    // The words under the sample points, widened only by hits on exactly the
    // same text as the first hit.
    std::optional<FocusHighlightTextSelectionContext>
    paintedHighlightTextRange(const std::optional<FocusHighlightWindowContext>& window,
                              const std::vector<Point>& points, const Rect& rect) const;

private:
    std::vector<WindowInfo> candidateWindows() const;
    Rect appKitRect(const Rect& globalScreenRect) const;
    Point screenPoint(Point globalAppKitPoint) const;
    // The element under a global AppKit point when it belongs to `pid`.
    std::optional<AXElement> elementOfProcessAt(Point globalAppKitPoint, ProcessId pid) const;

    DesktopServices m_desktop;
    std::optional<Rect> m_primaryScreenFrame;
};

}  // namespace diruzu
