#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace diruzu::text {

// User-perceived characters (extended grapheme clusters).
int graphemeCount(const QString& text);
// The first `count` grapheme clusters; never splits a cluster or a surrogate
// pair. count <= 0 gives "", count >= graphemeCount gives the whole text.
QString graphemePrefix(const QString& text, int count);
// The last `count` grapheme clusters, with the same guarantees.
QString graphemeSuffix(const QString& text, int count);
// The text split into its grapheme clusters, in order.
QStringList graphemeClusters(const QString& text);

// Unicode default (full) case mapping, locale-independent: "Straße" stays
// "straße", "İ" becomes "i̇".
QString lowercased(const QString& text);
QString uppercased(const QString& text);
// NFD, combining marks (Mn, Mc, Me) removed, back to NFC: "Café" → "Cafe".
QString foldingDiacritics(const QString& text);
// Removes every format character (general category Cf: zero-width joiners and
// spaces, bidi marks, soft hyphen, BOM...).
QString removingFormatCharacters(const QString& text);
// Trims Unicode whitespace and newlines (White_Space property: includes U+00A0,
// U+2028, U+3000...) from both ends.
QString trimmingWhitespaceAndNewlines(const QString& text);
bool isWhitespaceOrNewline(char32_t codePoint);
// Runs of whitespace and newlines become one " ", ends trimmed.
QString collapsingWhitespace(const QString& text);

// A fresh random UUID, upper-case canonical form
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString uuidString();

// printf("%.Nf") in the C locale, whatever the process locale: it rounds the
// exact binary value (0.25 → "0.2", 0.35 → "0.3" as printf does) and keeps a
// negative sign on values that round to zero ("-0.0"). Non-finite values give
// "nan", "inf", "-inf". decimals is clamped to [0, 17].
QString formatFixed(double value, int decimals);
// Shortest text that reads back to the same double, locale-independent, in
// plain decimal notation when the exponent is within [-4, 16] and with an "e"
// exponent otherwise (as Swift's description of a Double). Integral values
// keep ".0" ("3.0"), as Swift's "\(double)" writes them; see formatNumber for
// the form without it.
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
