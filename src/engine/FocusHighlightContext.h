#pragma once

// What the user pointed at with a focus highlight: the stroke, the window and
// accessibility element under it and the text it covered. Plain values: the
// companion fills them when a highlight is committed, the engine reads them
// to find where the highlighted content comes from.
//
// Every point and rectangle is in global AppKit coordinates: origin at the
// bottom-left corner of the primary display, y up, in points.

#include "core/Geometry.h"
#include "platform/DesktopTypes.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

struct FocusHighlightWindowContext {
    std::optional<std::int64_t> windowID;
    // The running application's name, else the window list's owner name.
    QString appName;
    std::optional<QString> bundleIdentifier;
    ProcessId processIdentifier = 0;
    // The window list's window name (may be empty).
    std::optional<QString> windowTitle;
    Rect globalAppKitFrame;
    friend bool operator==(const FocusHighlightWindowContext&, const FocusHighlightWindowContext&) = default;
};

// The accessibility element a stroke touches: its "AXRole", "AXTitle",
// "AXValue" and "AXDescription" texts and its frame.
struct FocusHighlightElementContext {
    std::optional<QString> role;
    std::optional<QString> title;
    std::optional<QString> value;
    std::optional<QString> description;
    std::optional<Rect> globalAppKitFrame;
    friend bool operator==(const FocusHighlightElementContext&, const FocusHighlightElementContext&) = default;
};

struct FocusHighlightTextSelectionContext {
    // Trimmed of white space and line breaks, never empty.
    QString selectedText;
    std::optional<QString> focusedElementRole;
    // UTF-16 offsets within the element's text.
    std::optional<int> selectedTextRangeLocation;
    std::optional<int> selectedTextRangeLength;
    // "system_selection" or "painted_highlight".
    QString source;
    friend bool operator==(const FocusHighlightTextSelectionContext&,
                           const FocusHighlightTextSelectionContext&) = default;
};

struct FocusHighlightContext {
    // New for each committed highlight.
    QUuid id;
    QDateTime createdAt;
    // The stroke in painting order.
    std::vector<Point> globalAppKitPoints;
    // The stroke's bounding box grown by 12 points on every side.
    Rect globalAppKitBoundingRect;
    std::optional<FocusHighlightWindowContext> hoveredWindow;
    std::optional<FocusHighlightElementContext> intersectedElement;
    std::optional<FocusHighlightTextSelectionContext> textSelection;
    friend bool operator==(const FocusHighlightContext&, const FocusHighlightContext&) = default;
};

}  // namespace diruzu
