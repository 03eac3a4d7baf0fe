#include "companion/ModelContextTexts.h"

#include "core/Numeric.h"
#include "core/Text.h"

#include <QStringList>

#include <cmath>
#include <cstdint>

namespace diruzu {

namespace modeltext {

QString escaped(const QString& value)
{
    QString result = value;
    result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    result.replace(QLatin1Char('"'), QLatin1String("\\\""));
    result.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return result;
}

QString quoted(const QString& value, int limit)
{
    if (text::graphemeCount(value) > limit) {
        return escaped(text::graphemePrefix(value, limit) + QStringLiteral("..."));
    }
    return escaped(value);
}

QString wholeNumber(double value)
{
    if (!std::isfinite(value)) {
        return QStringLiteral("0");
    }
    return QString::number(numeric::clampedInteger<std::int64_t>(value));
}

}  // namespace modeltext

namespace {

using modeltext::escaped;
using modeltext::quoted;
using modeltext::wholeNumber;

const QString kQuote = QStringLiteral("\"");

QString inQuotes(const QString& escapedValue)
{
    return kQuote + escapedValue + kQuote;
}

bool isFinite(const Rect& rect)
{
    return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width)
        && std::isfinite(rect.size.height);
}

// "x=…, y=…, width=…, height=…" of a rectangle.
QString rectFields(const Rect& rect)
{
    return QStringLiteral("x=%1, y=%2, width=%3, height=%4")
        .arg(wholeNumber(rect.minX()), wholeNumber(rect.minY()), wholeNumber(rect.width()), wholeNumber(rect.height()));
}

QString optionalNumber(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QStringLiteral("unknown");
}

// The fields shared by the hover and highlight selection lines.
QString selectionFields(const FocusHighlightTextSelectionContext& selection)
{
    return QStringLiteral("selected_text=") + inQuotes(quoted(selection.selectedText, modeltext::kSelectedTextLimit))
        + QStringLiteral(", source=") + inQuotes(escaped(selection.source)) + QStringLiteral(", focused_role=")
        + inQuotes(escaped(selection.focusedElementRole.value_or(QStringLiteral("unknown"))))
        + QStringLiteral(", selected_range_location=") + optionalNumber(selection.selectedTextRangeLocation)
        + QStringLiteral(", selected_range_length=") + optionalNumber(selection.selectedTextRangeLength)
        + QStringLiteral(".");
}

// "app=…, bundle_id=…, pid=…, window_title=…" of a window.
QString windowFields(const FocusHighlightWindowContext& window)
{
    return QStringLiteral("app=") + inQuotes(escaped(window.appName)) + QStringLiteral(", bundle_id=")
        + inQuotes(escaped(window.bundleIdentifier.value_or(QStringLiteral("unknown")))) + QStringLiteral(", pid=")
        + QString::number(window.processIdentifier) + QStringLiteral(", window_title=")
        + inQuotes(escaped(window.windowTitle.value_or(QString())));
}

const QString kSelectionRule = QStringLiteral(
    "critical selected-text rule: if the user asks to replace, rewrite, delete, format, or otherwise edit the "
    "selected text, preserve the existing selection. do not click the selected words first because that can "
    "collapse the selection. use a direct type, pressKey, keyboardShortcut, setValue, or app menu action against "
    "the already-focused selection. for a one-word change, type only the replacement word, not the surrounding "
    "paragraph.");

const QString kHighlightedTextRule = QStringLiteral(
    "critical highlighted-text rule: if the user asks to replace, rewrite, delete, format, or otherwise edit this "
    "highlighted text, preserve this exact range. do not click the selected words first because that can collapse "
    "or move the insertion point. use a direct type, pressKey, keyboardShortcut, setValue, or app menu action "
    "against the already-focused selection. for a one-word change, type only the replacement word, not the "
    "surrounding paragraph.");

const QString kElementPreference = QStringLiteral(
    "prefer this intersected element over any stale focused element when deciding what text area or control the "
    "highlight refers to. element_value_context may be the whole text field or note, so never type it back as the "
    "replacement unless the user explicitly asks to replace the whole field.");

QString elementLine(const FocusHighlightElementContext& element)
{
    QString line = QStringLiteral("highlight-intersected accessibility element: role=")
        + inQuotes(escaped(element.role.value_or(QStringLiteral("unknown"))));
    const auto part = [&line](const char* name, const std::optional<QString>& value, int limit) {
        if (value && !value->isEmpty()) {
            line += QStringLiteral(", ") + QLatin1String(name) + QStringLiteral("=") + inQuotes(quoted(*value, limit));
        }
    };
    part("title", element.title, modeltext::kElementTitleLimit);
    part("element_value_context", element.value, modeltext::kElementValueLimit);
    part("description", element.description, modeltext::kElementDescriptionLimit);
    if (element.globalAppKitFrame) {
        line += QStringLiteral(", element_rect ") + rectFields(*element.globalAppKitFrame);
    }
    return line + QStringLiteral(".");
}

// The capture's scale and frame, when it can be measured at all.
bool isMeasurable(const CompanionScreenCapture& capture)
{
    return capture.displayWidthInPoints > 0 && capture.displayHeightInPoints > 0 && capture.screenshotWidthInPixels > 0
        && capture.screenshotHeightInPixels > 0 && isFinite(capture.displayFrame);
}

// Pixel edges and their 0…1000 forms are whole numbers; the normalised ones
// are computed from the truncated pixel edges.
std::int64_t truncated(double value)
{
    return numeric::clampedInteger<std::int64_t>(value);
}

}  // namespace

QString hoverContextText(const FocusHighlightWindowContext& window,
                         const std::optional<FocusHighlightTextSelectionContext>& selection)
{
    QStringList lines;
    lines << QStringLiteral("current hover app/window context:");
    lines << QStringLiteral("the user's pointer was over ") + windowFields(window)
            + QStringLiteral(" when they started speaking.");
    lines << QStringLiteral("treat this as the target app/window for this request unless the user explicitly asks "
                            "to switch apps.");
    if (selection) {
        lines << QStringLiteral("active text selection in that app: ") + selectionFields(*selection);
        lines << kSelectionRule;
    }
    return lines.join(QLatin1Char('\n'));
}

QString focusHighlightContextText(const FocusHighlightContext& context,
                                  const std::optional<CompanionScreenCapture>& capture, bool asksForAcknowledgement)
{
    const Rect& bounds = context.globalAppKitBoundingRect;
    QStringList lines;
    lines << QStringLiteral("user focus highlight context:");
    lines << QStringLiteral("the user just painted a freeform highlight region. treat phrases like \"this\", \"this "
                            "area\", \"this line\", \"that text\", \"rewrite this\", or \"change this\" as referring "
                            "to this highlighted region.");
    lines << QStringLiteral("global appkit rect: ") + rectFields(bounds) + QStringLiteral(".");
    if (!context.globalAppKitPoints.empty()) {
        const Point last = context.globalAppKitPoints.back();
        lines << QStringLiteral("current hover / last painted point: x=%1, y=%2.")
                     .arg(wholeNumber(last.x), wholeNumber(last.y));
    }
    if (const auto& window = context.hoveredWindow) {
        lines << QStringLiteral("hovered app/window target: ") + windowFields(*window)
                + QStringLiteral(", window_rect ") + rectFields(window->globalAppKitFrame) + QStringLiteral(".");
        lines << QStringLiteral("for this request, keep actions inside that hovered app/window unless the user "
                                "explicitly asks to switch apps.");
    }
    if (const auto& selection = context.textSelection) {
        lines << QStringLiteral("highlight-resolved text target: ") + selectionFields(*selection);
        lines << kHighlightedTextRule;
    }
    if (const auto& element = context.intersectedElement) {
        lines << elementLine(*element);
        lines << kElementPreference;
    }
    if (capture) {
        if (const auto geometry = describeRectRelativeToScreenshot(context, *capture)) {
            lines << *geometry;
        }
    }
    lines << QStringLiteral("when editing, prefer the accessibility element or text field intersecting this region; "
                            "choose exactly one next action, such as clicking inside the region or typing into an "
                            "already focused/highlighted range.");
    if (asksForAcknowledgement) {
        lines << QStringLiteral("Briefly tell the user what the highlighted region appears to refer to. Do not take "
                                "any desktop action yet.");
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> describeRectRelativeToScreenshot(const FocusHighlightContext& context,
                                                        const CompanionScreenCapture& capture)
{
    const Rect& bounds = context.globalAppKitBoundingRect;
    if (!isMeasurable(capture) || bounds.isNull() || !isFinite(bounds)) {
        return std::nullopt;
    }
    const Rect& display = capture.displayFrame;
    const Rect overlap = bounds.intersection(display);
    if (overlap.isNull() || !(overlap.width() > 0) || !(overlap.height() > 0)) {
        return std::nullopt;
    }
    const double widthInPixels = double(capture.screenshotWidthInPixels);
    const double heightInPixels = double(capture.screenshotHeightInPixels);
    const double sx = widthInPixels / double(capture.displayWidthInPoints);
    const double sy = heightInPixels / double(capture.displayHeightInPoints);
    const std::int64_t left = truncated(sx * (overlap.minX() - display.minX()));
    const std::int64_t right = truncated(sx * (overlap.maxX() - display.minX()));
    const std::int64_t top = truncated(sy * (display.maxY() - overlap.maxY()));
    const std::int64_t bottom = truncated(sy * (display.maxY() - overlap.minY()));
    const std::int64_t ny1 = truncated(double(top) / heightInPixels * 1000);
    const std::int64_t nx1 = truncated(double(left) / widthInPixels * 1000);
    const std::int64_t ny2 = truncated(double(bottom) / heightInPixels * 1000);
    const std::int64_t nx2 = truncated(double(right) / widthInPixels * 1000);
    return QStringLiteral("relative to the latest screenshot labeled ") + inQuotes(escaped(capture.label))
        + QStringLiteral(": pixel rect x=%1, y=%2, width=%3, height=%4; normalized box_2d=[%5, %6, %7, %8].")
              .arg(left)
              .arg(top)
              .arg(right - left)
              .arg(bottom - top)
              .arg(ny1)
              .arg(nx1)
              .arg(ny2)
              .arg(nx2);
}

std::optional<Point> screenshotPixelPoint(const CompanionScreenCapture& capture, Point globalAppKitPoint)
{
    const Rect& display = capture.displayFrame;
    if (!isMeasurable(capture) || !display.contains(globalAppKitPoint)) {
        return std::nullopt;
    }
    const double width = double(capture.displayWidthInPoints);
    const double height = double(capture.displayHeightInPoints);
    return Point{(globalAppKitPoint.x - display.minX()) * double(capture.screenshotWidthInPixels) / width,
                 (display.minY() - globalAppKitPoint.y + height) * double(capture.screenshotHeightInPixels) / height};
}

}  // namespace diruzu
