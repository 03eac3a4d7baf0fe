#include "eventlog/KeyRedaction.h"

#include <QRegularExpression>

#include <algorithm>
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

// One known credential format. Every match lies inside a run of key
// characters ([A-Za-z0-9_-]) at least `shortestRun` long and contains
// `prefix`, so text without both can skip the expression: it could not match.
struct KnownKeyPattern {
    QRegularExpression expression;
    QLatin1StringView prefix;
    qsizetype shortestRun = 0;
};

std::vector<KnownKeyPattern> buildKnownKeyPatterns()
{
    struct Definition {
        QString pattern;
        const char* prefix;
        qsizetype shortestRun;
    };
    const Definition definitions[] = {
        // Google API key: no boundary anchor, so it is found inside a run.
        {QStringLiteral(R"(AIza[0-9A-Za-z_\-]{30,})"), "AIza", 34},
        // OpenAI-style secret key.
        {atWordStart(R"(sk-[A-Za-z0-9_\-]{20,})"), "sk-", 23},
        // GitHub token (personal, OAuth, user-to-server, server-to-server, refresh).
        {atWordStart(R"(gh[pousr]_[A-Za-z0-9]{30,})"), "gh", 34},
        // Slack token.
        {atWordStart(R"(xox[baprs]-[A-Za-z0-9\-]{20,})"), "xox", 25},
        // AWS access key ID.
        {atWordEnd(atWordStart(R"(AKIA[0-9A-Z]{16})")), "AKIA", 20},
    };
    std::vector<KnownKeyPattern> patterns;
    for (const Definition& definition : definitions) {
        QRegularExpression expression(definition.pattern);
        if (!expression.isValid()) {
            continue;  // a pattern that does not compile is left out; the others still apply
        }
        expression.optimize();
        patterns.push_back({std::move(expression), QLatin1StringView(definition.prefix), definition.shortestRun});
    }
    return patterns;
}

const std::vector<KnownKeyPattern>& knownKeyPatterns()
{
    static const std::vector<KnownKeyPattern> patterns = buildKnownKeyPatterns();
    return patterns;
}

// The shortest run any key shape needs: the general rule's 32 and the
// shortest known format (an AWS key ID, 20).
constexpr qsizetype kShortestKeyRun = 20;
constexpr qsizetype kShortestGeneralRun = 32;

bool isKeyCharacter(char16_t u)
{
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}

// The length of the longest run of key characters.
qsizetype longestKeyRun(QStringView text)
{
    qsizetype longest = 0;
    qsizetype current = 0;
    for (const QChar c : text) {
        current = isKeyCharacter(c.unicode()) ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    return longest;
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
    // The rule is "every greedy match of [A-Za-z0-9_-]{32,}", and greedy
    // global matches of a single character class are exactly the maximal
    // runs of at least 32 such characters; finding the runs directly gives the
    // same ranges without the expression engine. Positions are UTF-16 units.
    // Edit from the last run backwards so the earlier ranges stay valid.
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        if (!isKeyCharacter(text[i].unicode())) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && isKeyCharacter(text[end].unicode())) {
            ++end;
        }
        if (end - i >= kShortestGeneralRun) {
            ranges.emplace_back(i, end - i);
        }
        i = end;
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
    // Most log text holds no run of key characters long enough for any key
    // shape; replacements only split runs, so such text comes back as it was.
    const qsizetype longestRun = longestKeyRun(text);
    if (longestRun < kShortestKeyRun) {
        return text;
    }
    QString result = text;
    const QString replacement = QString::fromLatin1(kRedactedKeyText);
    for (const KnownKeyPattern& pattern : knownKeyPatterns()) {
        if (longestRun >= pattern.shortestRun && result.contains(pattern.prefix)) {
            result.replace(pattern.expression, replacement);
        }
    }
    return redactKeyShapedStrings(result);
}

}  // namespace diruzu
