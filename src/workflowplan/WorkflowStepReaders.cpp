// The lenient readers of step kinds and target contexts, the per-kind
// validation sentences and the address text of an open-URL step.

#include "workflowplan/WorkflowStep.h"

#include "core/Text.h"

#include <QHash>

#include <initializer_list>
#include <utility>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;
using TargetContext = WorkflowStep::TargetContext;

// Lower-cased, only letters and numbers kept: "Right Click", "right_click"
// and "right-click" all read "rightclick".
QString aliasKey(const std::optional<QString>& text)
{
    return text ? text::normalizedMatchKey(*text) : QString();
}

template <typename Value>
QHash<QString, Value> aliasTable(std::initializer_list<std::pair<Value, std::initializer_list<const char*>>> rows)
{
    QHash<QString, Value> table;
    for (const auto& [value, keys] : rows) {
        for (const char* key : keys) {
            table.insert(QString::fromLatin1(key), value);
        }
    }
    return table;
}

const QHash<QString, StepType>& harnessAliases()
{
    static const auto table = aliasTable<StepType>({
        {StepType::openApp, {"openapp", "launchapp", "launchapplication", "openapplication"}},
        {StepType::openURL, {"openurl", "url", "openlink", "openwebsite", "openfile", "openfolder"}},
        {StepType::rightClick, {"rightclick", "secondaryclick", "contextclick"}},
        {StepType::doubleClick, {"doubleclick"}},
        {StepType::tripleClick, {"tripleclick"}},
        {StepType::hover, {"hover", "mouseover"}},
        {StepType::drag, {"drag", "draganddrop"}},
        {StepType::keyboardShortcut, {"keyboardshortcut", "hotkey", "shortcut"}},
        {StepType::pressKey, {"presskey", "key"}},
        {StepType::type, {"typetext", "inputtext", "entertext"}},
        {StepType::setValue, {"setvalue", "set"}},
        {StepType::waitForState, {"waitforstate", "wait"}},
    });
    return table;
}

const QHash<QString, StepType>& toolAliases()
{
    static const auto table = aliasTable<StepType>({
        {StepType::click, {"", "click", "tap", "leftclick", "singleclick"}},
        {StepType::rightClick, {"rightclick", "secondaryclick", "contextclick", "contextmenu"}},
        {StepType::doubleClick, {"doubleclick", "dblclick"}},
        {StepType::tripleClick, {"tripleclick"}},
        {StepType::hover, {"hover", "mouseover", "moveto", "movemouse", "movepointer"}},
        {StepType::drag, {"drag", "draganddrop", "dragdrop", "dragto"}},
        {StepType::openApp, {"openapp", "launchapp", "launchapplication", "openapplication", "launch", "startapp"}},
        {StepType::openURL,
         {"openurl", "url", "openlink", "openwebsite", "openfile", "openfolder", "navigate", "goto", "visit"}},
        {StepType::keyboardShortcut, {"keyboardshortcut", "hotkey", "shortcut", "keycombo"}},
        {StepType::pressKey, {"presskey", "key", "press", "keypress"}},
        {StepType::type, {"type", "typetext", "inputtext", "entertext", "input", "write", "fill", "typing"}},
        {StepType::setValue, {"setvalue", "set"}},
        {StepType::scroll, {"scroll", "scrolldown", "scrollup"}},
        {StepType::waitForState, {"waitforstate", "wait"}},
        {StepType::observe, {"observe", "look"}},
    });
    return table;
}

const QHash<QString, TargetContext>& targetContextAliases()
{
    static const auto table = aliasTable<TargetContext>({
        {TargetContext::currentHighlight, {"highlight", "currenthighlight", "focusedhighlight", "paintedhighlight"}},
        {TargetContext::currentSelection, {"selection", "currentselection", "selectedtext", "textselection"}},
        {TargetContext::focusedElement, {"focus", "focused", "focusedelement", "activefield"}},
        {TargetContext::visibleElement, {"visible", "visibleelement", "screen", "onscreen"}},
    });
    return table;
}

QString trimmedOrEmpty(const std::optional<QString>& text)
{
    return text ? text::trimmingWhitespaceAndNewlines(*text) : QString();
}

bool containsWhitespace(const QString& text)
{
    for (const char32_t codePoint : text.toUcs4()) {
        if (text::isWhitespaceOrNewline(codePoint)) {
            return true;
        }
    }
    return false;
}

}  // namespace

WorkflowStep::StepType WorkflowStep::parseLenient(const std::optional<QString>& text)
{
    if (!text) {
        return StepType::click;
    }
    const QString key = aliasKey(text);
    if (const auto found = harnessAliases().constFind(key); found != harnessAliases().cend()) {
        return *found;
    }
    // The raw values that are all lower case (click, hover, drag, type,
    // scroll, observe) are their own keys.
    return stepTypeFromRawValue(key).value_or(StepType::click);
}

std::optional<QString> WorkflowStep::parseToolStepType(const std::optional<QString>& text)
{
    const auto found = toolAliases().constFind(aliasKey(text));
    if (found == toolAliases().cend()) {
        return std::nullopt;
    }
    return rawValue(*found);
}

std::optional<WorkflowStep::TargetContext> WorkflowStep::parseLenientTargetContext(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const auto found = targetContextAliases().constFind(aliasKey(text));
    if (found == targetContextAliases().cend()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<QString> WorkflowStep::validationError(const QString& kind, const std::optional<QString>& label,
                                                     const std::optional<QString>& value, bool hasPoint,
                                                     bool hasDropTarget)
{
    const bool hasLabel = !trimmedOrEmpty(label).isEmpty();
    const bool hasValue = !trimmedOrEmpty(value).isEmpty();
    static const QStringList pointerKinds{"click", "rightClick", "doubleClick", "tripleClick", "hover"};
    if (pointerKinds.contains(kind)) {
        if (hasLabel || hasPoint) {
            return std::nullopt;
        }
        return QStringLiteral("A %1 step needs the visible label of the element in label, or point_2d when it has no "
                              "label.")
            .arg(kind);
    }
    if (kind == QLatin1String("drag")) {
        if (!hasLabel && !hasPoint) {
            return QStringLiteral("A drag step needs what to drag: its visible label in label, or point_2d.");
        }
        if (!hasDropTarget) {
            return QStringLiteral(
                "A drag step needs where to drop it: to_point_2d, or to_label naming the element to drop on.");
        }
        return std::nullopt;
    }
    if (kind == QLatin1String("type") || kind == QLatin1String("setValue")) {
        if (hasLabel || hasValue) {
            return std::nullopt;
        }
        return QStringLiteral("A %1 step needs the text in value (and the field's name in label).").arg(kind);
    }
    if (kind == QLatin1String("openApp")) {
        return hasLabel ? std::nullopt
                        : std::optional(QStringLiteral("An openApp step needs the app's name in label."));
    }
    if (kind == QLatin1String("openURL")) {
        return hasLabel ? std::nullopt : std::optional(QStringLiteral("An openURL step needs the address in label."));
    }
    if (kind == QLatin1String("keyboardShortcut")) {
        return hasLabel || hasValue ? std::nullopt
                                    : std::optional(QStringLiteral(
                                        "A keyboardShortcut step needs the combination in label, such as command+s."));
    }
    if (kind == QLatin1String("pressKey")) {
        return hasLabel || hasValue
            ? std::nullopt
            : std::optional(QStringLiteral("A pressKey step needs the key's name in label, such as Return."));
    }
    return std::nullopt;
}

std::optional<QString> WorkflowStep::openURLTargetText(const std::optional<QString>& label,
                                                       const std::optional<QString>& value)
{
    for (const auto* candidate : {&label, &value}) {
        if (!*candidate) {
            continue;
        }
        const QString trimmed = text::trimmingWhitespaceAndNewlines(**candidate);
        if (trimmed.isEmpty()) {
            continue;
        }
        if (trimmed.startsWith(QLatin1Char('/')) || trimmed.startsWith(QLatin1Char('~'))) {
            return trimmed;
        }
        if (!containsWhitespace(trimmed)
            && (trimmed.contains(QLatin1Char('.')) || trimmed.contains(QLatin1Char(':')))) {
            return trimmed;
        }
    }
    return std::nullopt;
}

}  // namespace diruzu
