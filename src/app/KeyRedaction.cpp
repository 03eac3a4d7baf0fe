#include "app/KeyRedaction.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

namespace diruzu {

namespace {

// A word boundary as ICU draws it: word characters are alphabetic
// characters, marks, decimal digits, connector punctuation and the two
// zero-width joiners. PCRE's own \b (even with Unicode properties) counts
// every number and no mark or joiner, so a key after a superscript digit
// would stay while one glued to a letter with a combining accent would go;
// the boundary is therefore spelled out
// with look-arounds. Every anchored pattern starts and ends on a word
// character, so "not preceded by" and "not followed by" one is the boundary.
// The character classes of the bodies stay ASCII.
const QString kIcuWordCharacter = QStringLiteral(R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}])");

QString atWordStart(const char* pattern)
{
    return QStringLiteral("(?<!") + kIcuWordCharacter + QLatin1Char(')') + QString::fromLatin1(pattern);
}

QString atWordEnd(const QString& pattern)
{
    return pattern + QStringLiteral("(?!") + kIcuWordCharacter + QLatin1Char(')');
}

std::vector<QRegularExpression> buildKnownKeyPatterns()
{
    const QString patternTexts[] = {
        // Google API key: no boundary anchor, so it is found inside a run.
        QStringLiteral(R"(AIza[0-9A-Za-z_\-]{30,})"),
        // OpenAI-style secret key.
        atWordStart(R"(sk-[A-Za-z0-9_\-]{20,})"),
        // GitHub token (personal, OAuth, user-to-server, server-to-server, refresh).
        atWordStart(R"(gh[pousr]_[A-Za-z0-9]{30,})"),
        // Slack token.
        atWordStart(R"(xox[baprs]-[A-Za-z0-9\-]{20,})"),
        // AWS access key ID.
        atWordEnd(atWordStart(R"(AKIA[0-9A-Z]{16})")),
    };
    std::vector<QRegularExpression> patterns;
    for (const QString& pattern : patternTexts) {
        QRegularExpression expression(pattern);
        if (!expression.isValid()) {
            continue;  // a pattern that does not compile is left out; the others still apply
        }
        expression.optimize();
        patterns.push_back(std::move(expression));
    }
    return patterns;
}

const std::vector<QRegularExpression>& knownKeyPatterns()
{
    static const std::vector<QRegularExpression> patterns = buildKnownKeyPatterns();
    return patterns;
}

const std::optional<QRegularExpression>& keyRedactionRegex()
{
    static const std::optional<QRegularExpression> expression = [] {
        QRegularExpression compiled(QStringLiteral(R"([A-Za-z0-9_\-]{32,})"));
        if (!compiled.isValid()) {
            return std::optional<QRegularExpression>();
        }
        compiled.optimize();
        return std::optional<QRegularExpression>(std::move(compiled));
    }();
    return expression;
}

bool mixesCaseAndDigits(QStringView run)
{
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (const QChar c : run) {
        const char16_t u = c.unicode();
        upper = upper || (u >= u'A' && u <= u'Z');
        lower = lower || (u >= u'a' && u <= u'z');
        digit = digit || (u >= u'0' && u <= u'9');
    }
    return upper && lower && digit;
}

}  // namespace

QString redactKeyShapedStrings(const QString& text)
{
    const auto& expression = keyRedactionRegex();
    if (!expression || text.isEmpty()) {
        return text;
    }
    // QString positions are UTF-16 units, the unit the matches are reported
    // in, so no conversion is needed. Edit from the last match backwards so
    // the earlier ranges stay valid.
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    auto it = expression->globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        ranges.emplace_back(match.capturedStart(), match.capturedLength());
    }
    if (ranges.empty()) {
        return text;
    }
    QString result = text;
    const QString replacement = QString::fromLatin1(kRedactedKeyText);
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
        if (mixesCaseAndDigits(QStringView(text).mid(range->first, range->second))) {
            result.replace(range->first, range->second, replacement);
        }
    }
    return result;
}

QString redactSensitiveText(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    QString result = text;
    const QString replacement = QString::fromLatin1(kRedactedKeyText);
    for (const QRegularExpression& expression : knownKeyPatterns()) {
        result.replace(expression, replacement);
    }
    return redactKeyShapedStrings(result);
}

}  // namespace diruzu
