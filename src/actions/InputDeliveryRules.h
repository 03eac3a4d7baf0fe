#pragma once

// Pure decisions about how input is delivered: which route a keyboard
// shortcut takes, how shortcut and key texts become canonical words, how a
// scroll request becomes wheel steps, how typed text is compared with what a
// field shows. Nothing here touches the desktop or keeps state.

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace diruzu {

// How typing entered text, and which ways a caller forbids.
enum class TextEntryMethod {
    physicalKeys,
    keystrokes,
    accessibilityInsertion,
    clipboardPaste,
};

QString rawValue(TextEntryMethod method);
std::optional<TextEntryMethod> textEntryMethodFromRawValue(const QString& raw);

}  // namespace diruzu

template <>
struct std::hash<diruzu::TextEntryMethod> {
    std::size_t operator()(diruzu::TextEntryMethod method) const noexcept
    {
        return std::hash<int>()(static_cast<int>(method));
    }
};

namespace diruzu::InputDeliveryRules {

// What a field showed after typing, as the runner reports it.
enum class TypedTextReadback {
    landed,
    nothingLanded,
    unverified,
};
QString rawValue(TypedTextReadback readback);
std::optional<TypedTextReadback> typedTextReadbackFromRawValue(const QString& raw);

// One wheel step. Exactly one field is non-zero in the steps produced here.
struct ScrollWheelDelta {
    std::int64_t horizontalPixels = 0;  // positive scrolls to the left
    std::int64_t verticalPixels = 0;  // positive scrolls up
    friend bool operator==(const ScrollWheelDelta&, const ScrollWheelDelta&) = default;
};

enum class ShortcutRoute {
    renderer,
    menu,
    hardware,
};
QString word(ShortcutRoute route);

// What typing does with text already in the focused field.
enum class ExistingTextPolicy {
    replace,
    keep,
    insertAtCaret,
};

// Word sets and alias tables (compared exactly, after the normalisation each
// operation states).
const QSet<QString>& replaceExistingTextWords();
const QSet<QString>& keepExistingTextWords();
const QSet<QString>& insertAtCaretWords();
const QSet<QString>& singleLineTextFieldRoles();
const QSet<QString>& modifierKeyWords();
const std::map<QString, QString>& modifierAliases();
const std::map<QString, QString>& keyAliases();
const std::map<char32_t, QString>& modifierSymbols();

// A valid override word ("renderer", "menu", "hardware", after trimming and
// lower-casing) wins; otherwise Chromium-family apps get the renderer route
// and every other app the menu route.
ShortcutRoute shortcutRoute(bool isChromiumBrowser, const std::optional<QString>& overrideText);

// The wheel steps of a scroll request; absent when the direction is none of
// up, down, left, right. Visible sizes are in points.
std::optional<std::vector<ScrollWheelDelta>> scrollWheelDeltas(const QString& direction, std::int64_t amount,
                                                               const QString& unit,
                                                               std::optional<double> visibleHeightInPoints,
                                                               std::optional<double> visibleWidthInPoints);

// One token in canonical form: "Page_Down" → "pagedown", "enter." → "return",
// "Cmd" → "cmd"; unknown names pass through lower-cased.
QString canonicalKeyToken(const QString& token);

// Splits a shortcut text into its written tokens ("cmd shift page down" →
// "cmd", "shift", "page down").
QStringList shortcutTokens(const QString& text);

// The modifier words in the order written, then exactly one key word; absent
// when the text names no key or more than one key.
std::optional<QStringList> parseKeyboardShortcut(const QString& text);

// Lower-cased, whitespace runs (with no-break and zero-width spaces) made one
// space, ends trimmed.
QString normalizedTextForComparison(const QString& text);

// The text without its trailing line breaks (real ones or the escaped "\n",
// "\r\n" an agent may write), and whether any was removed.
std::pair<QString, bool> splitTrailingNewline(const QString& text);

// Spaces and tabs (the separator characters without the line breaks).
bool isHorizontalWhitespace(char32_t codePoint);
QString trimmingHorizontalWhitespace(const QString& text);

}  // namespace diruzu::InputDeliveryRules
