#include "actions/InputDeliveryRules.h"

#include "core/Text.h"

#include <QStringView>

#include <algorithm>
#include <cmath>

namespace diruzu {

QString rawValue(TextEntryMethod method)
{
    switch (method) {
    case TextEntryMethod::physicalKeys: return QStringLiteral("physical_keys");
    case TextEntryMethod::keystrokes: return QStringLiteral("keystrokes");
    case TextEntryMethod::accessibilityInsertion: return QStringLiteral("accessibility");
    case TextEntryMethod::clipboardPaste: return QStringLiteral("clipboard");
    }
    return {};
}

std::optional<TextEntryMethod> textEntryMethodFromRawValue(const QString& raw)
{
    for (auto method : {TextEntryMethod::physicalKeys, TextEntryMethod::keystrokes,
                        TextEntryMethod::accessibilityInsertion, TextEntryMethod::clipboardPaste}) {
        if (rawValue(method) == raw) {
            return method;
        }
    }
    return std::nullopt;
}

}  // namespace diruzu

namespace diruzu::InputDeliveryRules {

namespace {

QString fromCodePoint(char32_t codePoint)
{
    return QString::fromUcs4(&codePoint, 1);
}

// Splits on code points for which `isSeparator` holds, dropping empty pieces.
template <typename Predicate>
QStringList splitOnCodePoints(const QString& text, Predicate isSeparator)
{
    QStringList pieces;
    QString current;
    const auto codePoints = text.toUcs4();
    for (char32_t codePoint : codePoints) {
        if (isSeparator(codePoint)) {
            if (!current.isEmpty()) {
                pieces.append(current);
                current.clear();
            }
        } else {
            current.append(fromCodePoint(codePoint));
        }
    }
    if (!current.isEmpty()) {
        pieces.append(current);
    }
    return pieces;
}

QStringList splitOnWhitespace(const QString& text)
{
    return splitOnCodePoints(text, [](char32_t c) { return text::isWhitespaceOrNewline(c); });
}

QStringList splitDroppingEmpty(const QString& text, QChar separator)
{
    return text.split(separator, Qt::SkipEmptyParts);
}

QString trimmedLowercased(const QString& text)
{
    return text::lowercased(text::trimmingWhitespaceAndNewlines(text));
}

QString trimmingCharacters(const QString& text, QStringView characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text.at(start))) {
        ++start;
    }
    while (end > start && characters.contains(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

std::map<QString, QString>
buildAliases(std::initializer_list<std::pair<QString, std::initializer_list<QString>>> groups)
{
    std::map<QString, QString> result;
    for (const auto& [canonical, aliases] : groups) {
        for (const auto& alias : aliases) {
            result.emplace(alias, canonical);
        }
    }
    return result;
}

}  // namespace

QString rawValue(TypedTextReadback readback)
{
    switch (readback) {
    case TypedTextReadback::landed: return QStringLiteral("landed");
    case TypedTextReadback::nothingLanded: return QStringLiteral("not_landed");
    case TypedTextReadback::unverified: return QStringLiteral("unverified");
    }
    return {};
}

std::optional<TypedTextReadback> typedTextReadbackFromRawValue(const QString& raw)
{
    for (auto readback : {TypedTextReadback::landed, TypedTextReadback::nothingLanded, TypedTextReadback::unverified}) {
        if (rawValue(readback) == raw) {
            return readback;
        }
    }
    return std::nullopt;
}

QString word(ShortcutRoute route)
{
    switch (route) {
    case ShortcutRoute::renderer: return QStringLiteral("renderer");
    case ShortcutRoute::menu: return QStringLiteral("menu");
    case ShortcutRoute::hardware: return QStringLiteral("hardware");
    }
    return {};
}

const QSet<QString>& replaceExistingTextWords()
{
    static const QSet<QString> words{"replace", "replaceall", "overwrite", "clear", "clearfirst"};
    return words;
}

const QSet<QString>& keepExistingTextWords()
{
    static const QSet<QString> words{"keep", "append", "appendatend", "add", "addtoend"};
    return words;
}

const QSet<QString>& insertAtCaretWords()
{
    static const QSet<QString> words{"insert", "atcursor", "atcaret", "leave"};
    return words;
}

const QSet<QString>& singleLineTextFieldRoles()
{
    static const QSet<QString> roles{"AXTextField", "AXSearchField", "AXComboBox"};
    return roles;
}

const QSet<QString>& modifierKeyWords()
{
    static const QSet<QString> words{"cmd", "shift", "option", "ctrl", "fn"};
    return words;
}

const std::map<QString, QString>& modifierAliases()
{
    static const auto aliases = buildAliases({
        {"cmd", {"cmd", "command", fromCodePoint(0x2318), "meta", "super", "win", "windows"}},
        {"option", {"opt", "option", "alt", fromCodePoint(0x2325)}},
        {"ctrl", {"ctrl", "control", fromCodePoint(0x2303)}},
        {"shift", {"shift", fromCodePoint(0x21E7)}},
        {"fn", {"fn", "function", "globe"}},
    });
    return aliases;
}

const std::map<QString, QString>& keyAliases()
{
    static const auto aliases = buildAliases({
        {"left", {"left", "leftarrow", "arrowleft", fromCodePoint(0x2190)}},
        {"right", {"right", "rightarrow", "arrowright", fromCodePoint(0x2192)}},
        {"up", {"up", "uparrow", "arrowup", fromCodePoint(0x2191)}},
        {"down", {"down", "downarrow", "arrowdown", fromCodePoint(0x2193)}},
        {"pagedown", {"pagedown", "pgdn", "pgdown"}},
        {"pageup", {"pageup", "pgup"}},
        {"space", {"space", "spacebar"}},
        {"return", {"return", "enter", fromCodePoint(0x23CE), fromCodePoint(0x21A9), fromCodePoint(0x21B5)}},
        {"escape", {"escape", "esc", fromCodePoint(0x238B)}},
        {"delete", {"delete", "backspace", "del", fromCodePoint(0x232B)}},
        {"forwarddelete", {"forwarddelete", "fwddelete", fromCodePoint(0x2326)}},
        {"tab", {"tab", fromCodePoint(0x21E5)}},
        {"home", {"home"}},
        {"end", {"end"}},
        {"=", {"plus", "+", "equals", "equal", "="}},
        {"-", {"minus", "hyphen", "dash", "-", fromCodePoint(0x2212)}},
        {",", {"comma", ","}},
        {".", {"period", "dot", "fullstop", "."}},
        {"/", {"slash", "forwardslash", "/"}},
        {"\\", {"backslash", "\\"}},
        {";", {"semicolon", ";"}},
        {"'", {"quote", "apostrophe", "singlequote", "'"}},
        {"`", {"backtick", "grave", "backquote", "`"}},
        {"[", {"leftbracket", "openbracket", "["}},
        {"]", {"rightbracket", "closebracket", "]"}},
    });
    return aliases;
}

const std::map<char32_t, QString>& modifierSymbols()
{
    static const std::map<char32_t, QString> symbols{
        {0x2318, "cmd"},
        {0x2325, "option"},
        {0x2303, "ctrl"},
        {0x21E7, "shift"},
    };
    return symbols;
}

bool isHorizontalWhitespace(char32_t codePoint)
{
    if (codePoint == U'\t') {
        return true;
    }
    return QChar::category(codePoint) == QChar::Separator_Space;
}

QString trimmingHorizontalWhitespace(const QString& text)
{
    auto codePoints = text.toUcs4();
    qsizetype start = 0;
    qsizetype end = codePoints.size();
    while (start < end && isHorizontalWhitespace(codePoints[start])) {
        ++start;
    }
    while (end > start && isHorizontalWhitespace(codePoints[end - 1])) {
        --end;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()) + start, end - start);
}

ShortcutRoute shortcutRoute(bool isChromiumBrowser, const std::optional<QString>& overrideText)
{
    const QString word = trimmedLowercased(overrideText.value_or(QString()));
    if (word == QLatin1String("renderer")) {
        return ShortcutRoute::renderer;
    }
    if (word == QLatin1String("menu")) {
        return ShortcutRoute::menu;
    }
    if (word == QLatin1String("hardware")) {
        return ShortcutRoute::hardware;
    }
    return isChromiumBrowser ? ShortcutRoute::renderer : ShortcutRoute::menu;
}

std::optional<std::vector<ScrollWheelDelta>> scrollWheelDeltas(const QString& direction, std::int64_t amount,
                                                               const QString& unit,
                                                               std::optional<double> visibleHeightInPoints,
                                                               std::optional<double> visibleWidthInPoints)
{
    const QString directionWord = trimmedLowercased(direction);
    bool vertical = true;
    std::int64_t sign = 0;
    if (directionWord == QLatin1String("down")) {
        sign = -1;
    } else if (directionWord == QLatin1String("up")) {
        sign = 1;
    } else if (directionWord == QLatin1String("right")) {
        vertical = false;
        sign = -1;
    } else if (directionWord == QLatin1String("left")) {
        vertical = false;
        sign = 1;
    } else {
        return std::nullopt;
    }

    const QString unitWord = trimmedLowercased(unit);
    std::int64_t total = 0;
    if (unitWord == QLatin1String("page") || unitWord == QLatin1String("pages")
        || unitWord == QLatin1String("screen")) {
        const auto visible = vertical ? visibleHeightInPoints : visibleWidthInPoints;
        // Frames come from other apps: a size that is not a finite number
        // (or is absurdly large) is treated as unknown rather than trusted.
        constexpr double kLargestVisibleSizeInPoints = 1e6;
        std::int64_t perPage = 600;
        if (visible && std::isfinite(*visible) && std::fabs(*visible) <= kLargestVisibleSizeInPoints) {
            perPage = static_cast<std::int64_t>(text::roundHalfAwayFromZero(*visible * 0.85));
        }
        const std::int64_t pages = amount < 2 ? 1 : std::min<std::int64_t>(amount, 20);
        total = perPage * pages;
        if (total < 1) {
            return std::vector<ScrollWheelDelta>{};
        }
    } else if (unitWord == QLatin1String("pixel") || unitWord == QLatin1String("pixels")
               || unitWord == QLatin1String("point") || unitWord == QLatin1String("points")) {
        total = std::clamp<std::int64_t>(amount, 1, 2000);
    } else {
        total = std::clamp<std::int64_t>(amount, 1, 50) * 40;
    }

    std::vector<ScrollWheelDelta> steps;
    steps.reserve(static_cast<std::size_t>(total / 120 + 1));
    for (std::int64_t remaining = total; remaining > 0;) {
        const std::int64_t step = std::min<std::int64_t>(remaining, 120);
        remaining -= step;
        if (vertical) {
            steps.push_back({0, step * sign});
        } else {
            steps.push_back({step * sign, 0});
        }
    }
    return steps;
}

QString canonicalKeyToken(const QString& token)
{
    QString result = trimmedLowercased(token);
    if (text::graphemeCount(result) >= 2) {
        result = trimmingCharacters(result, u".,;:");
    }
    if (text::graphemeCount(result) >= 2) {
        QString compact;
        for (char32_t codePoint : result.toUcs4()) {
            if (text::isWhitespaceOrNewline(codePoint) || codePoint == U'_' || codePoint == U'-') {
                continue;
            }
            compact.append(fromCodePoint(codePoint));
        }
        result = compact;
    }
    if (auto it = modifierAliases().find(result); it != modifierAliases().end()) {
        return it->second;
    }
    if (auto it = keyAliases().find(result); it != keyAliases().end()) {
        return it->second;
    }
    return result;
}

QStringList shortcutTokens(const QString& text)
{
    const int count = text::graphemeCount(text);
    if (text.contains(QLatin1Char('+')) && count >= 2) {
        QString working = text;
        if (working.endsWith(QLatin1String("++"))) {
            working.chop(1);
            working.append(QLatin1String("plus"));
        }
        return splitDroppingEmpty(working, QLatin1Char('+'));
    }
    if (text.contains(QLatin1Char('-')) && count >= 2) {
        QString working = text;
        if (working.endsWith(QLatin1String("--"))) {
            working.chop(1);
            working.append(QLatin1String("minus"));
        }
        const QStringList pieces = splitDroppingEmpty(working, QLatin1Char('-'));
        if (!pieces.isEmpty() && modifierKeyWords().contains(canonicalKeyToken(pieces.first()))) {
            return pieces;
        }
        return {text};
    }
    const QStringList pieces = splitOnWhitespace(text);
    if (pieces.size() < 2 || !modifierKeyWords().contains(canonicalKeyToken(pieces.first()))) {
        return {text};
    }
    QStringList tokens;
    qsizetype index = 0;
    while (index < pieces.size() && modifierKeyWords().contains(canonicalKeyToken(pieces.at(index)))) {
        tokens.append(pieces.at(index));
        ++index;
    }
    if (index < pieces.size()) {
        tokens.append(pieces.mid(index).join(QLatin1Char(' ')));
    }
    return tokens;
}

std::optional<QStringList> parseKeyboardShortcut(const QString& text)
{
    QString rest = text::trimmingWhitespaceAndNewlines(text);
    if (rest.isEmpty()) {
        return std::nullopt;
    }
    QStringList modifiers;
    while (text::graphemeCount(rest) >= 2) {
        const QString first = text::graphemePrefix(rest, 1);
        const auto codePoints = first.toUcs4();
        if (codePoints.size() != 1) {
            break;
        }
        const auto symbol = modifierSymbols().find(codePoints.first());
        if (symbol == modifierSymbols().end()) {
            break;
        }
        modifiers.append(symbol->second);
        rest = trimmingHorizontalWhitespace(rest.mid(first.size()));
        if (rest.startsWith(QLatin1Char('+')) && text::graphemeCount(rest) > 1) {
            rest.remove(0, 1);
        }
    }

    std::optional<QString> key;
    for (const QString& token : shortcutTokens(rest)) {
        const QString trimmed = trimmingHorizontalWhitespace(token);
        if (trimmed.isEmpty()) {
            continue;
        }
        const QString canonical = canonicalKeyToken(trimmed);
        if (modifierKeyWords().contains(canonical)) {
            modifiers.append(canonical);
        } else if (key) {
            return std::nullopt;
        } else {
            key = canonical;
        }
    }
    if (!key) {
        return std::nullopt;
    }
    modifiers.append(*key);
    return modifiers;
}

QString normalizedTextForComparison(const QString& text)
{
    const QStringList pieces = splitOnCodePoints(text::lowercased(text), [](char32_t c) {
        return text::isWhitespaceOrNewline(c) || c == 0x00A0 || c == 0x200B;
    });
    return pieces.join(QLatin1Char(' '));
}

std::pair<QString, bool> splitTrailingNewline(const QString& text)
{
    static const QString suffixes[] = {
        QStringLiteral("\r\n"),   QStringLiteral("\n"),  QStringLiteral("\r"),
        QStringLiteral("\\r\\n"), QStringLiteral("\\n"),
    };
    QString rest = text;
    bool removed = false;
    for (bool matched = true; matched;) {
        matched = false;
        for (const QString& suffix : suffixes) {
            if (rest.endsWith(suffix)) {
                rest.chop(suffix.size());
                removed = true;
                matched = true;
                break;
            }
        }
    }
    return {rest, removed};
}

}  // namespace diruzu::InputDeliveryRules
