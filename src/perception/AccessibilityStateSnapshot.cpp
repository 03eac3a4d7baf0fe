#include "perception/AccessibilityStateSnapshot.h"

#include "core/Text.h"
#include "perception/AccessibilityFrame.h"

#include <cstdint>

namespace diruzu {

namespace {

constexpr int kFocusedValueLimit = 400;
constexpr int kTreeValueLimit = 80;

QString textOf(const std::optional<AXValue>& value)
{
    return value ? value->text().value_or(QString()) : QString();
}

}  // namespace

std::optional<AccessibilityStateSnapshot> AccessibilityStateSnapshot::capture(AccessibilityService& accessibility,
                                                                              const Clock& clock,
                                                                              ProcessId processIdentifier)
{
    if (!accessibility.isProcessTrusted() || processIdentifier < 1) {
        return std::nullopt;
    }
    const AXElement application = accessibility.applicationElement(processIdentifier);
    accessibility.setMessagingTimeout(application, messagingTimeoutSeconds);

    const auto windows = accessibility.copyAttributeValue(application, QStringLiteral("AXWindows"));
    if (!windows.ok()) {
        return std::nullopt;
    }
    const auto windowList = windows.value.elements();
    QStringList focusLines{QStringLiteral("windows=") + QString::number(windowList ? windowList->size() : 0)};

    const auto focused = accessibility.copyAttributeValue(application, QStringLiteral("AXFocusedUIElement"));
    if (const auto element = focused.ok() ? focused.value.element() : std::nullopt) {
        focusLines.append(QStringLiteral("focus=") + elementSummary(accessibility, *element, kFocusedValueLimit));
        focusLines.append(QStringLiteral("selection=")
                          + rangeText(accessibility, QStringLiteral("AXSelectedTextRange"), *element));
        focusLines.append(QStringLiteral("at=") + frameText(accessibility, *element));
    }

    AccessibilityStateSnapshot snapshot;
    snapshot.processIdentifier = processIdentifier;
    const auto focusedWindow = accessibility.copyAttributeValue(application, QStringLiteral("AXFocusedWindow"));
    const auto window = focusedWindow.ok() ? focusedWindow.value.element() : std::nullopt;
    if (!window) {
        snapshot.focusSignature = focusLines.join(u'\n');
        return snapshot;
    }
    focusLines.append(QStringLiteral("window=") + elementSummary(accessibility, *window, 0) + u'@'
                      + frameText(accessibility, *window));
    QStringList treeLines;
    bool isComplete = true;
    sampleContent(accessibility, clock, *window, 0, treeLines, clock.now() + sampleDuration, isComplete);
    snapshot.focusSignature = focusLines.join(u'\n');
    snapshot.contentSignature = treeLines.join(u'\n');
    snapshot.wasAllContentSampled = isComplete;
    return snapshot;
}

std::optional<bool> AccessibilityStateSnapshot::didChange(const std::optional<AccessibilityStateSnapshot>& before,
                                                          const std::optional<AccessibilityStateSnapshot>& after)
{
    if (!before || !after || before->processIdentifier != after->processIdentifier) {
        return std::nullopt;
    }
    if (before->focusSignature != after->focusSignature || before->contentSignature != after->contentSignature) {
        return true;
    }
    if (before->wasAllContentSampled && after->wasAllContentSampled) {
        return false;
    }
    // Equal as far as they go, but one stopped early: what it left out may differ.
    return std::nullopt;
}

void AccessibilityStateSnapshot::sampleContent(AccessibilityService& accessibility, const Clock& clock,
                                               const AXElement& element, int depth, QStringList& treeLines,
                                               MonotonicTime deadline, bool& isComplete)
{
    if (treeLines.size() >= maximumTreeLines || depth > maximumTreeDepth || clock.now() >= deadline) {
        isComplete = false;
        return;
    }
    static const QStringList names{QStringLiteral("AXRole"), QStringLiteral("AXTitle"), QStringLiteral("AXValue"),
                                   QStringLiteral("AXChildren")};
    const auto values = multipleAttributeValues(accessibility, element, names);
    treeLines.append(textOf(values[0]) + u'|' + textOf(values[1]) + u'|' + valueText(values[2], kTreeValueLimit));
    const auto children = values[3] ? values[3]->elements() : std::nullopt;
    if (!children) {
        return;
    }
    for (const AXElement& child : *children) {
        sampleContent(accessibility, clock, child, depth + 1, treeLines, deadline, isComplete);
        if (!isComplete) {
            return;
        }
    }
}

std::vector<std::optional<AXValue>>
AccessibilityStateSnapshot::multipleAttributeValues(AccessibilityService& accessibility, const AXElement& element,
                                                    const QStringList& attributes)
{
    std::vector<std::optional<AXValue>> values(static_cast<std::size_t>(attributes.size()));
    auto read = accessibility.copyMultipleAttributeValues(element, attributes, AXCopyMultipleOptions::none);
    if (!read.ok() || read.value.size() != values.size()) {
        return values;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!read.value[i].isError()) {
            values[i] = std::move(read.value[i]);
        }
    }
    return values;
}

QString AccessibilityStateSnapshot::valueText(const std::optional<AXValue>& value, int limit)
{
    if (!value) {
        return {};
    }
    if (const auto text = value->text()) {
        const int length = text::graphemeCount(*text);
        if (length <= limit) {
            return *text;
        }
        return text::graphemePrefix(*text, limit) + u'#' + QString::number(length);
    }
    if (const auto flag = value->boolValue()) {
        return *flag ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (const auto* real = std::get_if<double>(&value->storage())) {
        return text::formatNumber(*real);
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value->storage())) {
        return QString::number(*integer);
    }
    return {};
}

QString AccessibilityStateSnapshot::elementSummary(AccessibilityService& accessibility, const AXElement& element,
                                                   int valueLimit)
{
    static const QStringList names{QStringLiteral("AXRole"), QStringLiteral("AXSubrole"), QStringLiteral("AXTitle"),
                                   QStringLiteral("AXDescription"), QStringLiteral("AXValue")};
    const auto values = multipleAttributeValues(accessibility, element, names);
    return textOf(values[0]) + u'|' + textOf(values[1]) + u'|' + textOf(values[2]) + u'|' + textOf(values[3]) + u'|'
        + valueText(values[4], valueLimit);
}

QString AccessibilityStateSnapshot::rangeText(AccessibilityService& accessibility, const QString& attribute,
                                              const AXElement& element)
{
    const auto read = accessibility.copyAttributeValue(element, attribute);
    const auto range = read.ok() ? read.value.range() : std::nullopt;
    if (!range) {
        return {};
    }
    return QString::number(range->location) + u'+' + QString::number(range->length);
}

QString AccessibilityStateSnapshot::frameText(AccessibilityService& accessibility, const AXElement& element)
{
    const auto position = accessibility.copyAttributeValue(element, QStringLiteral("AXPosition"));
    const auto size = accessibility.copyAttributeValue(element, QStringLiteral("AXSize"));
    const auto point = position.ok() ? position.value.point() : std::nullopt;
    const auto extent = size.ok() ? size.value.size() : std::nullopt;
    if (!point || !extent) {
        return {};
    }
    // A non-finite or out-of-range number cannot be written as an integer:
    // the frame is left out, as when the application gives none.
    const auto frame = usableAccessibilityFrame(*point, *extent);
    if (!frame) {
        return {};
    }
    const auto whole = [](double value) { return QString::number(static_cast<std::int64_t>(value)); };
    return whole(frame->origin.x) + u',' + whole(frame->origin.y) + u',' + whole(frame->size.width) + u'x'
        + whole(frame->size.height);
}

}  // namespace diruzu
