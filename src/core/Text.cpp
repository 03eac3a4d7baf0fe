#include "core/Text.h"

#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

namespace diruzu::text {

namespace {

// Below U+0300 there are no extending, spacing, prepended, Hangul or
// regional-indicator characters and no surrogates, so every code unit is its
// own grapheme cluster, except CR followed by LF. Most labels are such text,
// and skipping the boundary finder for them matters in per-element scoring.
bool eachCodeUnitIsACluster(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x300 || c.unicode() == u'\r') {
            return false;
        }
    }
    return true;
}

// Calls fn(start, length) for each grapheme cluster of `text`, in order; fn
// returns false to stop early.
template <typename Fn>
void forEachCluster(const QString& text, Fn&& fn)
{
    if (text.isEmpty()) {
        return;
    }
    if (eachCodeUnitIsACluster(text)) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!fn(i, qsizetype(1))) {
                return;
            }
        }
        return;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (true) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0 || next <= start) {
            break;
        }
        if (!fn(start, next - start)) {
            return;
        }
        start = next;
        if (start >= text.size()) {
            break;
        }
    }
}


// Calls fn(codePoint, start, length) for each code point; lone surrogates are
// passed through as themselves.
template <typename Fn>
void forEachCodePoint(const QString& text, Fn&& fn)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            fn(QChar::surrogateToUcs4(c, text.at(i + 1)), i, qsizetype(2));
            i += 2;
        } else {
            fn(char32_t(c.unicode()), i, qsizetype(1));
            i += 1;
        }
    }
}

}  // namespace

char32_t firstCodePoint(QStringView cluster)
{
    if (cluster.isEmpty()) {
        return 0;
    }
    const QChar first = cluster.at(0);
    if (first.isHighSurrogate() && cluster.size() > 1 && cluster.at(1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(first, cluster.at(1));
    }
    return first.unicode();
}

bool isLetterOrNumberCluster(QStringView cluster)
{
    return QChar::isLetterOrNumber(firstCodePoint(cluster));
}

bool startsWithWholeClusters(const QString& text, const QString& prefix)
{
    if (!text.startsWith(prefix)) {
        return false;
    }
    if (prefix.isEmpty() || prefix.size() == text.size() || eachCodeUnitIsACluster(text)) {
        return true;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(prefix.size());
    return finder.isAtBoundary();
}

QString clusterAt(const QString& text, qsizetype position)
{
    if (position < 0 || position >= text.size()) {
        return {};
    }
    if (eachCodeUnitIsACluster(text)) {
        return text.mid(position, 1);
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    const qsizetype end = finder.toNextBoundary();
    return text.mid(position, (end < 0 ? text.size() : end) - position);
}

int graphemeCount(const QString& text)
{
    if (eachCodeUnitIsACluster(text)) {
        return static_cast<int>(text.size());
    }
    int count = 0;
    forEachCluster(text, [&](qsizetype, qsizetype) {
        ++count;
        return true;
    });
    return count;
}

QString graphemePrefix(const QString& text, int count)
{
    if (count <= 0) {
        return {};
    }
    qsizetype end = 0;
    int taken = 0;
    forEachCluster(text, [&](qsizetype start, qsizetype length) {
        end = start + length;
        return ++taken < count;
    });
    return text.left(end);
}

QString graphemeSuffix(const QString& text, int count)
{
    if (count <= 0) {
        return {};
    }
    std::vector<qsizetype> starts;
    forEachCluster(text, [&](qsizetype start, qsizetype) {
        starts.push_back(start);
        return true;
    });
    if (static_cast<std::size_t>(count) >= starts.size()) {
        return text;
    }
    return text.mid(starts[starts.size() - static_cast<std::size_t>(count)]);
}

std::vector<QStringView> graphemeClusterViews(const QString& text)
{
    std::vector<QStringView> clusters;
    clusters.reserve(static_cast<std::size_t>(text.size()));
    forEachCluster(text, [&](qsizetype start, qsizetype length) {
        clusters.push_back(QStringView(text).mid(start, length));
        return true;
    });
    return clusters;
}

QStringList graphemeClusters(const QString& text)
{
    QStringList clusters;
    forEachCluster(text, [&](qsizetype start, qsizetype length) {
        clusters.append(text.mid(start, length));
        return true;
    });
    return clusters;
}

QString lowercased(const QString& text)
{
    // QString's case mapping is the locale-independent Unicode default
    // mapping, including the one-to-many special cases.
    return text.toLower();
}

QString uppercased(const QString& text)
{
    return text.toUpper();
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString foldingDiacritics(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    forEachCodePoint(decomposed, [&](char32_t codePoint, qsizetype start, qsizetype length) {
        const auto category = QChar::category(codePoint);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing) {
            kept.append(QStringView(decomposed).mid(start, length));
        }
    });
    return kept.normalized(QString::NormalizationForm_C);
}

QString removingFormatCharacters(const QString& text)
{
    // The first format character is U+00AD.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0xAD; })) {
        return text;
    }
    QString kept;
    kept.reserve(text.size());
    forEachCodePoint(text, [&](char32_t codePoint, qsizetype start, qsizetype length) {
        if (QChar::category(codePoint) != QChar::Other_Format) {
            kept.append(QStringView(text).mid(start, length));
        }
    });
    return kept;
}

bool isWhitespaceOrNewline(char32_t codePoint)
{
    return QChar::isSpace(codePoint);
}

QString trimmingWhitespaceAndNewlines(const QString& text)
{
    // QChar::isSpace is exactly the separator categories plus U+0009-U+000D
    // and U+0085; every such character lies in the BMP.
    return text.trimmed();
}

QString collapsingWhitespace(const QString& text)
{
    return text.simplified();
}

QStringList letterOrNumberRuns(const QString& text)
{
    QStringList runs;
    qsizetype runStart = -1;
    qsizetype runEnd = -1;
    forEachCluster(text, [&](qsizetype start, qsizetype length) {
        if (isLetterOrNumberCluster(QStringView(text).mid(start, length))) {
            if (runStart < 0) {
                runStart = start;
            }
            runEnd = start + length;
        } else if (runStart >= 0) {
            runs.append(text.mid(runStart, runEnd - runStart));
            runStart = -1;
        }
        return true;
    });
    if (runStart >= 0) {
        runs.append(text.mid(runStart, runEnd - runStart));
    }
    return runs;
}

QString keepingLettersAndNumbers(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    forEachCluster(text, [&](qsizetype start, qsizetype length) {
        const QStringView cluster = QStringView(text).mid(start, length);
        if (isLetterOrNumberCluster(cluster)) {
            kept.append(cluster);
        }
        return true;
    });
    return kept;
}

QString normalizedMatchKey(const QString& text)
{
    return keepingLettersAndNumbers(lowercased(text));
}

int levenshteinDistance(const QString& a, const QString& b)
{
    // Canonically equivalent clusters have the same composed form, so the
    // comparison runs on the clusters of the NFC texts.
    const QString composedA = a.normalized(QString::NormalizationForm_C);
    const QString composedB = b.normalized(QString::NormalizationForm_C);
    const auto left = graphemeClusterViews(composedA);
    const auto right = graphemeClusterViews(composedB);
    const auto m = static_cast<qsizetype>(left.size());
    const auto n = static_cast<qsizetype>(right.size());
    if (m == 0) {
        return static_cast<int>(n);
    }
    if (n == 0) {
        return static_cast<int>(m);
    }
    std::vector<int> previous(static_cast<std::size_t>(n) + 1);
    std::vector<int> current(static_cast<std::size_t>(n) + 1);
    for (qsizetype j = 0; j <= n; ++j) {
        previous[static_cast<std::size_t>(j)] = static_cast<int>(j);
    }
    for (qsizetype i = 1; i <= m; ++i) {
        current[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= n; ++j) {
            const auto uj = static_cast<std::size_t>(j);
            const int cost = left[static_cast<std::size_t>(i - 1)] == right[uj - 1] ? 0 : 1;
            current[uj] = std::min({previous[uj - 1] + cost, current[uj - 1] + 1, previous[uj] + 1});
        }
        std::swap(previous, current);
    }
    return previous[static_cast<std::size_t>(n)];
}

QString uuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString formatFixed(double value, int decimals)
{
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    decimals = std::clamp(decimals, 0, 17);
    // Large enough for the longest finite double (309 integer digits).
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) {
        return {};
    }
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString formatShortest(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    if (value == 0) {
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (result.ec != std::errc{}) {
        return {};
    }
    const std::string scientific(buffer, result.ptr);
    // Very large and very small magnitudes keep the exponent form ("1e-05",
    // "1.8014398509481984e+16"), as Swift's description does.
    const auto ePosition = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + ePosition + 1);
    if (exponent < -4 || std::fabs(value) > 0x1.0p54) {
        return QString::fromLatin1(scientific.data(), static_cast<qsizetype>(scientific.size()));
    }
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < ePosition; ++i) {
        if (scientific[i] != '.') {
            digits.push_back(scientific[i]);
        }
    }
    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits + std::string(integerDigits - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    } else {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString formatNumber(double value)
{
    QString text = formatShortest(value);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    return text;
}

double roundHalfAwayFromZero(double value)
{
    return std::round(value);
}

double roundHalfAwayFromZero(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return value;
    }
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    if (!std::isfinite(scaled)) {
        return value;
    }
    return std::round(scaled) / scale;
}

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool isDecimalSyntax(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    qsizetype mantissaDigits = 0;
    while (i < n && isAsciiDigit(text[i])) {
        ++i;
        ++mantissaDigits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isAsciiDigit(text[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) {
        return false;
    }
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            ++i;
        }
        qsizetype exponentDigits = 0;
        while (i < n && isAsciiDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    return i == n;
}

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

std::optional<double> parseDecimal(const QString& text)
{
    if (!isDecimalSyntax(text)) {
        return std::nullopt;
    }
    const QByteArray ascii = text.toLatin1();
    char* end = nullptr;
    const double value = strtod_l(ascii.constData(), &end, cLocale());
    if (end != ascii.constData() + ascii.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> parseInteger(const QString& text)
{
    QByteArray ascii = text.toLatin1();
    if (ascii.isEmpty() || text.size() != ascii.size()) {
        return std::nullopt;
    }
    const char* begin = ascii.constData();
    const char* end = begin + ascii.size();
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-') {
            return std::nullopt;
        }
    }
    long long value = 0;
    const auto result = std::from_chars(begin, end, value, 10);
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace diruzu::text
