#pragma once

// The plain-text blocks the live model is told where the user is looking:
// the hover context of a voice turn, a committed focus highlight, the
// highlight's place in the latest screenshot, and the conversion of a global
// AppKit point into that screenshot's pixels. The wording is what the model
// was tuned on: every line is fixed, lines are joined by one line feed and
// the text never ends with one.
//
// Every value that comes from another app (titles, names, identifiers, roles,
// element texts) is escaped so that it cannot end its line and write lines
// of its own into the block. Numbers print as whole numbers truncated toward
// zero; a number that is not finite prints 0, and a rectangle or capture that
// cannot be measured (not finite, or a zero size) gives no geometry at all.

#include "companion/CompanionValues.h"
#include "perception/CompanionScreenCapture.h"

#include <QString>

#include <optional>

namespace diruzu {

namespace modeltext {

// Grapheme limits of the quoted values.
inline constexpr int kSelectedTextLimit = 900;
inline constexpr int kElementTitleLimit = 180;
inline constexpr int kElementValueLimit = 500;
inline constexpr int kElementDescriptionLimit = 180;

// Backslashes doubled, then double quotes and line feeds escaped.
QString escaped(const QString& value);
// Cut to `limit` graphemes plus "..." when it has more, then escaped.
QString quoted(const QString& value, int limit);
// Truncated toward zero; 0 for a value that is not finite.
QString wholeNumber(double value);

}  // namespace modeltext

// The hover window of the current turn and, when one was read, the app's own
// text selection: three lines, or five with a selection.
QString hoverContextText(const FocusHighlightWindowContext& window,
                         const std::optional<FocusHighlightTextSelectionContext>& selection);

QString focusHighlightContextText(const FocusHighlightContext& context,
                                  const std::optional<CompanionScreenCapture>& capture, bool asksForAcknowledgement);

// The highlight's rectangle in the screenshot's pixels and as a 0…1000 box;
// none when it lies outside the captured display or cannot be measured.
std::optional<QString> describeRectRelativeToScreenshot(const FocusHighlightContext& context,
                                                        const CompanionScreenCapture& capture);

// The point in the screenshot's pixels (not rounded); none when the captured
// display does not hold it (its maximum edges are outside) or the capture
// has no size.
std::optional<Point> screenshotPixelPoint(const CompanionScreenCapture& capture, Point globalAppKitPoint);

}  // namespace diruzu
