#include "companion/FocusHighlightProbes.h"

#include "RazovaDriverCore/AXInput.h"
#include "RazovaDriverCore/WindowEnumerator.h"
#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {

namespace {

const QString kRole = QStringLiteral("AXRole");
const QString kValue = QStringLiteral("AXValue");

bool isExtraWordCharacter(char16_t unit)
{
    return unit == u'\'' || unit == u'\u2019' || unit == u'_' || unit == u'-';
}

Rect windowBoundsRect(const WindowBounds& bounds)
{
    return Rect(bounds.x, bounds.y, bounds.width, bounds.height);
}

std::optional<int> rangeInteger(std::int64_t value)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

// ---------------------------------------------------------------- words

bool isWordCharacter(qsizetype index, const QString& text)
{
    if (index < 0 || index >= text.size()) {
        return false;
    }
    const QChar unit = text.at(index);
    if (unit.isSurrogate()) {
        return false;
    }
    return unit.isLetterOrNumber() || unit.isMark() || isExtraWordCharacter(unit.unicode());
}

std::optional<TextWordRange> wordRange(qsizetype index, const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    index = std::clamp<qsizetype>(index, 0, text.size() - 1);
    std::optional<qsizetype> seed;
    if (isWordCharacter(index, text)) {
        seed = index;
    } else if (isWordCharacter(index - 1, text)) {
        seed = index - 1;
    } else {
        for (qsizetype distance = 1; distance <= FocusHighlightProbes::kWordSearchDistance && !seed; ++distance) {
            if (isWordCharacter(index + distance, text)) {
                seed = index + distance;
            } else if (isWordCharacter(index - distance, text)) {
                seed = index - distance;
            }
        }
    }
    if (!seed) {
        return std::nullopt;
    }
    qsizetype start = *seed;
    qsizetype end = *seed + 1;
    while (isWordCharacter(start - 1, text)) {
        --start;
    }
    while (isWordCharacter(end, text)) {
        ++end;
    }
    return TextWordRange{start, end - start};
}

// ---------------------------------------------------------------- windows

FocusHighlightProbes::FocusHighlightProbes(const DesktopServices& desktop)
    : m_desktop(desktop),
      m_primaryScreenFrame(desktop.displays ? companionPrimaryScreenFrame(*desktop.displays) : std::nullopt)
{
}

// The conversions of `globalAppKitRect` and `globalScreenPoint`, without
// asking for the screens again at every window and sample point.
Rect FocusHighlightProbes::appKitRect(const Rect& globalScreenRect) const
{
    return m_primaryScreenFrame ? flipRectY(globalScreenRect, m_primaryScreenFrame->height()) : globalScreenRect;
}

Point FocusHighlightProbes::screenPoint(Point globalAppKitPoint) const
{
    return m_primaryScreenFrame ? flipPointY(globalAppKitPoint, m_primaryScreenFrame->height()) : globalAppKitPoint;
}

std::vector<WindowInfo> FocusHighlightProbes::candidateWindows() const
{
    if (!m_desktop.windowServer) {
        return {};
    }
    const ProcessId ownPid = m_desktop.workspace ? m_desktop.workspace->currentApplication().pid : 0;
    std::vector<WindowInfo> candidates = WindowEnumerator(*m_desktop.windowServer).onScreenWindows();
    std::erase_if(candidates, [ownPid](const WindowInfo& entry) {
        return entry.layer != 0 || entry.pid <= 0 || entry.pid == ownPid;
    });
    return candidates;
}

FocusHighlightWindowContext FocusHighlightProbes::focusHighlightWindowContext(const WindowInfo& entry) const
{
    FocusHighlightWindowContext context;
    std::optional<RunningApplication> application;
    if (m_desktop.workspace) {
        application = m_desktop.workspace->runningApplication(entry.pid);
    }
    context.appName = application && application->localizedName ? *application->localizedName : entry.owner;
    context.bundleIdentifier = application ? application->bundleIdentifier : std::nullopt;
    context.windowID = entry.id;
    context.processIdentifier = entry.pid;
    context.windowTitle = entry.name;
    context.globalAppKitFrame = appKitRect(windowBoundsRect(entry.bounds));
    return context;
}

std::optional<FocusHighlightWindowContext> FocusHighlightProbes::topmostWindowContaining(Point point) const
{
    const std::vector<WindowInfo> candidates = candidateWindows();
    const WindowInfo* best = nullptr;
    for (const WindowInfo& entry : candidates) {
        if (appKitRect(windowBoundsRect(entry.bounds)).contains(point) && (!best || entry.zIndex > best->zIndex)) {
            best = &entry;
        }
    }
    return best ? std::optional(focusHighlightWindowContext(*best)) : std::nullopt;
}

std::optional<FocusHighlightWindowContext>
FocusHighlightProbes::windowUnderHighlight(const Rect& searchRect, const std::vector<Point>& points) const
{
    if (searchRect.isNull()) {
        return std::nullopt;
    }
    const std::vector<WindowInfo> candidates = candidateWindows();
    const WindowInfo* best = nullptr;
    double bestScore = 0;
    for (const WindowInfo& entry : candidates) {
        const Rect frame = appKitRect(windowBoundsRect(entry.bounds));
        const Rect overlap = frame.intersection(searchRect);
        const auto inside =
            std::count_if(points.begin(), points.end(), [&frame](const Point& point) { return frame.contains(point); });
        if (overlap.isNull() && inside == 0) {
            continue;
        }
        const double area = overlap.isNull() ? 0 : std::max(0.0, overlap.width()) * std::max(0.0, overlap.height());
        const double score = double(inside) * 10000.0 + area + double(entry.zIndex);
        if (!best || score > bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    return best ? std::optional(focusHighlightWindowContext(*best)) : std::nullopt;
}

// ---------------------------------------------------------------- elements

std::vector<Point> FocusHighlightProbes::highlightSamplePoints(const std::vector<Point>& points, const Rect& rect)
{
    std::vector<Point> ordered;
    if (!points.empty()) {
        ordered.push_back(points.back());
    }
    // A null rectangle (no stroke) has no midpoint to probe.
    if (!rect.isNull()) {
        const double midX = rect.midX();
        const double midY = rect.midY();
        ordered.push_back({midX, midY});
        ordered.push_back({rect.minX() + 0.25 * rect.width(), midY});
        ordered.push_back({rect.minX() + 0.75 * rect.width(), midY});
        ordered.push_back({midX, rect.minY() + 0.25 * rect.height()});
        ordered.push_back({midX, rect.minY() + 0.75 * rect.height()});
    }
    const std::size_t tail = std::min<std::size_t>(points.size(), 6);
    ordered.insert(ordered.end(), points.end() - std::ptrdiff_t(tail), points.end());

    std::vector<Point> samples;
    for (const Point& point : ordered) {
        const bool seen = std::any_of(samples.begin(), samples.end(), [&point](const Point& kept) {
            return std::trunc(kept.x) == std::trunc(point.x) && std::trunc(kept.y) == std::trunc(point.y);
        });
        if (!seen) {
            samples.push_back(point);
        }
    }
    return samples;
}

std::optional<AXElement> FocusHighlightProbes::elementOfProcessAt(Point globalAppKitPoint, ProcessId pid) const
{
    AccessibilityService& accessibility = *m_desktop.accessibility;
    AXElement element;
    try {
        element = AXInput(accessibility).elementAtPoint(screenPoint(globalAppKitPoint));
    } catch (const AXInputError&) {
        return std::nullopt;
    }
    const auto owner = accessibility.pid(element);
    if (!owner.ok() || owner.value != pid) {
        return std::nullopt;
    }
    return element;
}

std::optional<FocusHighlightElementContext>
FocusHighlightProbes::highlightIntersectedElement(const Rect& searchRect,
                                                  const std::optional<FocusHighlightWindowContext>& window,
                                                  const std::vector<Point>& points) const
{
    if (!window || !m_desktop.accessibility) {
        return std::nullopt;
    }
    const AXInput input(*m_desktop.accessibility);
    for (const Point& sample : highlightSamplePoints(points, searchRect)) {
        const auto element = elementOfProcessAt(sample, window->processIdentifier);
        if (!element) {
            continue;
        }
        FocusHighlightElementContext context;
        context.role = input.stringAttribute(kRole, *element);
        context.title = input.stringAttribute(QStringLiteral("AXTitle"), *element);
        context.value = input.stringAttribute(kValue, *element);
        context.description = input.stringAttribute(QStringLiteral("AXDescription"), *element);
        if (const auto frame = input.frame(*element)) {
            context.globalAppKitFrame = appKitRect(*frame);
        }
        return context;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- text

std::optional<FocusHighlightTextSelectionContext>
FocusHighlightProbes::systemSelectionContext(const std::optional<FocusHighlightWindowContext>& window,
                                             const std::optional<Rect>& rect, const std::vector<Point>& points) const
{
    if (!window || !m_desktop.accessibility) {
        return std::nullopt;
    }
    const auto fallback = [&]() -> std::optional<FocusHighlightTextSelectionContext> {
        return rect ? paintedHighlightTextRange(window, points, *rect) : std::nullopt;
    };
    AccessibilityService& accessibility = *m_desktop.accessibility;
    const AXInput input(accessibility);
    const AXElement application = accessibility.applicationElement(window->processIdentifier);
    accessibility.setMessagingTimeout(application, kSelectionMessagingTimeoutSeconds);
    const auto focusedRead = accessibility.copyAttributeValue(application, QStringLiteral("AXFocusedUIElement"));
    const auto focused = focusedRead.ok() ? focusedRead.value.element() : std::nullopt;
    if (!focused || focused->isNull()) {
        return fallback();
    }
    if (rect) {
        const auto frame = input.frame(*focused);
        if (!frame || !appKitRect(*frame).insetBy(-kFocusedElementMargin, -kFocusedElementMargin).intersects(*rect)) {
            return fallback();
        }
    }
    const QString selected = text::trimmingWhitespaceAndNewlines(
        input.stringAttribute(QStringLiteral("AXSelectedText"), *focused).value_or(QString()));
    if (selected.isEmpty()) {
        return fallback();
    }
    FocusHighlightTextSelectionContext context;
    context.selectedText = selected;
    context.focusedElementRole = input.stringAttribute(kRole, *focused);
    const auto rangeRead = accessibility.copyAttributeValue(*focused, QStringLiteral("AXSelectedTextRange"));
    if (const auto range = rangeRead.ok() ? rangeRead.value.range() : std::nullopt) {
        context.selectedTextRangeLocation = rangeInteger(range->location);
        context.selectedTextRangeLength = rangeInteger(range->length);
    }
    context.source = QStringLiteral("system_selection");
    return context;
}

std::optional<FocusHighlightTextSelectionContext>
FocusHighlightProbes::paintedHighlightTextRange(const std::optional<FocusHighlightWindowContext>& window,
                                                const std::vector<Point>& points, const Rect& rect) const
{
    if (!window || !m_desktop.accessibility) {
        return std::nullopt;
    }
    const std::vector<Point> samples = highlightSamplePoints(points, rect);
    if (samples.empty()) {
        return std::nullopt;
    }
    AccessibilityService& accessibility = *m_desktop.accessibility;
    const AXInput input(accessibility);
    std::optional<QString> anchorText;
    std::optional<QString> anchorRole;
    qsizetype start = 0;
    qsizetype end = 0;
    for (const Point& sample : samples) {
        const auto element = elementOfProcessAt(sample, window->processIdentifier);
        if (!element) {
            continue;
        }
        const auto value = input.stringAttribute(kValue, *element);
        if (!value || value->isEmpty()) {
            continue;
        }
        const auto position = accessibility.copyParameterizedAttributeValue(
            *element, QStringLiteral("AXRangeForPosition"), AXValue(screenPoint(sample)));
        const auto range = position.ok() ? position.value.range() : std::nullopt;
        if (!range) {
            continue;
        }
        const auto word = wordRange(qsizetype(std::clamp<std::int64_t>(range->location, 0, value->size())), *value);
        if (!word) {
            continue;
        }
        if (!anchorText) {
            anchorText = *value;
            anchorRole = input.stringAttribute(kRole, *element);
            start = word->start;
            end = word->start + word->length;
        } else if (*value == *anchorText) {
            start = std::min(start, word->start);
            end = std::max(end, word->start + word->length);
        }
    }
    if (!anchorText) {
        return std::nullopt;
    }
    const QString selected = text::trimmingWhitespaceAndNewlines(anchorText->mid(start, end - start));
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    FocusHighlightTextSelectionContext context;
    context.selectedText = selected;
    context.focusedElementRole = anchorRole;
    context.selectedTextRangeLocation = rangeInteger(start);
    context.selectedTextRangeLength = rangeInteger(end - start);
    context.source = QStringLiteral("painted_highlight");
    return context;
}

}  // namespace diruzu
