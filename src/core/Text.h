#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu::text {

// Whether `text` begins with `prefix` and the prefix ends on a grapheme
// cluster boundary of `text` ("e" is not a prefix of "e" + U+0301).
bool startsWithWholeClusters(const QString& text, const QString& prefix);
// The first grapheme cluster of `text` after `position` (a UTF-16 offset), or
// an empty text at the end.
QString clusterAt(const QString& text, qsizetype position);
// The first code point of a cluster (0 for an empty one); a lone surrogate
// is its own code point.
char32_t firstCodePoint(QStringView cluster);
// Whether the cluster is a letter or a number by the Unicode properties of
// its first code point.
bool isLetterOrNumberCluster(QStringView cluster);

// User-perceived characters (extended grapheme clusters).
int graphemeCount(const QString& text);
// The first `count` grapheme clusters; never splits a cluster or a surrogate
// pair. count <= 0 gives "", count >= graphemeCount gives the whole text.
QString graphemePrefix(const QString& text, int count);
// The last `count` grapheme clusters, with the same guarantees.
QString graphemeSuffix(const QString& text, int count);
// The text split into its grapheme clusters, in order.
QStringList graphemeClusters(const QString& text);
// The same as views into `text`, valid while `text` lives unchanged.
std::vector<QStringView> graphemeClusterViews(const QString& text);

// Unicode default (full) case mapping, locale-independent: "Straße" stays
// "straße", "İ" becomes "i̇".
QString lowercased(const QString& text);
QString uppercased(const QString& text);
// The text between double quotes, as console lines and errors quote names.
QString quoted(const QString& text);
// NFD, then the combining diacritics (nonspacing and enclosing marks, Mn and
// Me) removed, back to NFC: "Café" → "Cafe", "Ångström" → "Angstrom". Spacing
// marks (Mc, the vowel signs of Indic scripts) are letters' parts, not accents,
// and stay.
QString foldingDiacritics(const QString& text);
// Removes every format character (general category Cf: zero-width joiners and
// spaces, bidi marks, soft hyphen, BOM...).
QString removingFormatCharacters(const QString& text);
// Trims whitespace and newlines from both ends: the separator categories
// (Zs, Zl, Zp: U+0020, U+00A0, U+2028, U+3000...) and U+0009-U+000D, U+0085.
// Zero-width characters are format characters, not whitespace.
QString trimmingWhitespaceAndNewlines(const QString& text);
bool isWhitespaceOrNewline(char32_t codePoint);
// Runs of whitespace and newlines become one " ", ends trimmed.
QString collapsingWhitespace(const QString& text);

// The maximal runs of letters and numbers (by the Unicode properties of a
// grapheme cluster's first code point), in order; every other cluster
// separates runs. Case is kept.
QStringList letterOrNumberRuns(const QString& text);
// The clusters of `text` that are letters or numbers, concatenated (case kept).
QString keepingLettersAndNumbers(const QString& text);
// Lower-cased, then only the clusters that are letters or numbers kept:
// "Google Chrome" → "googlechrome", "Target-Crop 2" → "targetcrop2". The
// comparison key of command aliases, app names and skill phrases.
QString normalizedMatchKey(const QString& text);
// Edit distance counted in grapheme clusters (insertion, deletion and
// substitution cost 1; a transposition costs 2). Clusters are compared by
// canonical equivalence, so precomposed "é" equals "e" + U+0301; no case
// folding. Symmetric; always the full distance.
int levenshteinDistance(const QString& a, const QString& b);

// A fresh random UUID, upper-case canonical form
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString uuidString();

// printf("%.Nf") in the C locale, whatever the process locale: it rounds the
// exact binary value (0.25 → "0.2", 0.35 → "0.3" as printf does) and keeps a
// negative sign on values that round to zero ("-0.0"). Non-finite values give
// "nan", "inf", "-inf". decimals is clamped to [0, 17].
QString formatFixed(double value, int decimals);
// Shortest text that reads back to the same double, locale-independent, as
// Swift's description of a Double: plain decimal notation, except an "e"
// exponent of at least two digits below 0.0001 or above 2^54 ("1e-05",
// "1e+20"). Integral values keep ".0" ("3.0", "-0.0"); see formatNumber for
// the form without it. Non-finite values give "nan", "inf", "-inf".
QString formatShortest(double value);
// As formatShortest, but integral values in range are written without ".0"
// ("3", "-12"), as JSON writers and most tool outputs do.
QString formatNumber(double value);

// Rounds to the nearest integer, ties away from zero (2.5 → 3, -2.5 → -3), as
// Swift's `.rounded()`.
double roundHalfAwayFromZero(double value);
// Rounds to `decimals` places, ties away from zero.
double roundHalfAwayFromZero(double value, int decimals);

// The whole text as a decimal number: optional sign, digits with an optional
// fraction, optional exponent ("1e3"). Refuses empty text, surrounding spaces,
// "nan", "inf"/"infinity", hexadecimal ("0x1A"), trailing garbage, and values
// that overflow to infinity.
std::optional<double> parseDecimal(const QString& text);
// The whole text as a base-10 integer with optional sign; refuses overflow.
std::optional<long long> parseInteger(const QString& text);

}  // namespace diruzu::text
