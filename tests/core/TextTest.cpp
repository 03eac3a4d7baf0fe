#include "core/Text.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace diruzu;

namespace {

std::string u8(const QString& text)
{
    return text.toStdString();
}

const QString kFamily = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one cluster
const QString kFlag = QString::fromUtf8("\U0001F1E9\U0001F1EA");  // one cluster
const QString kDecomposedE = QString::fromUtf8("e\u0301");

struct ClusterCase {
    const char* name;
    QString text;
    int count;
};

void PrintTo(const ClusterCase& c, std::ostream* out)
{
    *out << c.name;
}

class GraphemeCount : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(GraphemeCount, CountsUserPerceivedCharacters)
{
    EXPECT_EQ(text::graphemeCount(GetParam().text), GetParam().count) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GraphemeCount,
    ::testing::Values(ClusterCase{"empty", QString(), 0}, ClusterCase{"ascii", QStringLiteral("Save"), 4},
                      ClusterCase{"decomposed accent", QStringLiteral("caf") + kDecomposedE, 4},
                      ClusterCase{"zwj family", kFamily, 1}, ClusterCase{"flag", kFlag, 1},
                      ClusterCase{"crlf", QStringLiteral("a\r\nb"), 3},
                      ClusterCase{"emoji with skin tone", QString::fromUtf8("\U0001F44D\U0001F3FD!"), 2}));

TEST(GraphemePrefix, NeverSplitsClustersOrSurrogates)
{
    const QString text = QStringLiteral("a") + kFamily + kDecomposedE + kFlag;
    EXPECT_EQ(u8(text::graphemePrefix(text, 0)), "");
    EXPECT_EQ(u8(text::graphemePrefix(text, -3)), "");
    EXPECT_EQ(u8(text::graphemePrefix(text, 1)), "a");
    EXPECT_EQ(u8(text::graphemePrefix(text, 2)), u8(QStringLiteral("a") + kFamily));
    EXPECT_EQ(u8(text::graphemePrefix(text, 3)), u8(QStringLiteral("a") + kFamily + kDecomposedE));
    EXPECT_EQ(u8(text::graphemePrefix(text, 4)), u8(text));
    EXPECT_EQ(u8(text::graphemePrefix(text, 100)), u8(text));
    EXPECT_EQ(u8(text::graphemeSuffix(text, 2)), u8(kDecomposedE + kFlag));
    EXPECT_EQ(u8(text::graphemeSuffix(text, 9)), u8(text));
    EXPECT_EQ(text::graphemeClusters(text).size(), 4);
}

TEST(GraphemePrefix, LoneSurrogateIsItsOwnCluster)
{
    const QString broken = QString(QChar(0xD83D)) + QStringLiteral("x");
    EXPECT_EQ(text::graphemeCount(broken), 2);
    EXPECT_EQ(text::graphemePrefix(broken, 1).size(), 1);
}

struct MappingCase {
    const char* name;
    QString (*function)(const QString&);
    QString input;
    QString expected;
};

void PrintTo(const MappingCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(TextMapping, MapsAsDocumented)
{
    const auto& c = GetParam();
    EXPECT_EQ(u8(c.function(c.input)), u8(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextMapping,
    ::testing::Values(
        MappingCase{"lower ascii", text::lowercased, QStringLiteral("Google CHROME"), QStringLiteral("google chrome")},
        MappingCase{"lower keeps sharp s", text::lowercased, QString::fromUtf8("STRAßE"), QString::fromUtf8("straße")},
        MappingCase{"lower dotted capital I is one-to-many", text::lowercased, QString::fromUtf8("\u0130"),
                    QString::fromUtf8("i\u0307")},
        MappingCase{"lower greek", text::lowercased, QString::fromUtf8("ΣΟΦΊΑ"), QString::fromUtf8("σοφία")},
        MappingCase{"lower does not fold accents", text::lowercased, QString::fromUtf8("Café"),
                    QString::fromUtf8("café")},
        MappingCase{"fold precomposed", text::foldingDiacritics, QString::fromUtf8("Café Ångström"),
                    QStringLiteral("Cafe Angstrom")},
        MappingCase{"fold decomposed", text::foldingDiacritics, QStringLiteral("caf") + kDecomposedE,
                    QStringLiteral("cafe")},
        MappingCase{"fold keeps case and hangul", text::foldingDiacritics, QString::fromUtf8("ÉLAN 한국"),
                    QString::fromUtf8("ELAN 한국")},
        MappingCase{"fold keeps spacing marks", text::foldingDiacritics, QString::fromUtf8("हिंदी"),
                    QString::fromUtf8("हिदी")},
        MappingCase{"format chars removed", text::removingFormatCharacters,
                    QString::fromUtf8("Sa\u200Bve\u200E\u00AD\uFEFF"), QStringLiteral("Save")},
        MappingCase{"format chars outside BMP removed", text::removingFormatCharacters,
                    QString::fromUtf8("a\U000E0001b"), QStringLiteral("ab")},
        MappingCase{"zwj removed even inside emoji", text::removingFormatCharacters, kFamily,
                    QString::fromUtf8("\U0001F468\U0001F469\U0001F467")},
        MappingCase{"spaces kept by format removal", text::removingFormatCharacters, QStringLiteral(" a b "),
                    QStringLiteral(" a b ")},
        MappingCase{"trim unicode spaces", text::trimmingWhitespaceAndNewlines,
                    QString::fromUtf8("\u00A0\u3000\t\n Save As\u2028\u0085\r"), QStringLiteral("Save As")},
        MappingCase{"trim keeps zero width", text::trimmingWhitespaceAndNewlines, QString::fromUtf8("\u200Bx"),
                    QString::fromUtf8("\u200Bx")},
        MappingCase{"match key", text::normalizedMatchKey, QStringLiteral("Google Chrome"),
                    QStringLiteral("googlechrome")},
        MappingCase{"match key underscore", text::normalizedMatchKey, QStringLiteral("full_screenshot"),
                    QStringLiteral("fullscreenshot")},
        MappingCase{"match key digits", text::normalizedMatchKey, QStringLiteral("Target-Crop 2"),
                    QStringLiteral("targetcrop2")},
        MappingCase{"match key punctuation only", text::normalizedMatchKey, QStringLiteral("?!- _"), QString()},
        MappingCase{"match key drops emoji keeps accents", text::normalizedMatchKey, QString::fromUtf8("Café 👍 Nº٣"),
                    QString::fromUtf8("cafénº٣")}));

TEST(LetterOrNumberRuns, SplitsAtEverythingElseAndKeepsCase)
{
    EXPECT_EQ(text::letterOrNumberRuns(QStringLiteral("  Save-As (⌘S) v2.0 ")),
              (QStringList{"Save", "As", "S", "v2", "0"}));
    EXPECT_EQ(text::letterOrNumberRuns(QStringLiteral("caf") + kDecomposedE + QStringLiteral(" au lait")),
              (QStringList{QStringLiteral("caf") + kDecomposedE, "au", "lait"}));
    EXPECT_TRUE(text::letterOrNumberRuns(QStringLiteral("... --")).isEmpty());
}

struct DistanceCase {
    QString a;
    QString b;
    int distance;
};

void PrintTo(const DistanceCase& c, std::ostream* out)
{
    *out << "{\"" << c.a.toStdString() << "\", \"" << c.b.toStdString() << "\"}";
}

class Levenshtein : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(Levenshtein, CountsGraphemeEditsSymmetrically)
{
    const auto& c = GetParam();
    EXPECT_EQ(text::levenshteinDistance(c.a, c.b), c.distance) << u8(c.a) << " / " << u8(c.b);
    EXPECT_EQ(text::levenshteinDistance(c.b, c.a), c.distance) << "symmetry";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Levenshtein,
    ::testing::Values(DistanceCase{QString(), QStringLiteral("abc"), 3}, DistanceCase{QString(), QString(), 0},
                      DistanceCase{QStringLiteral("flaw"), QStringLiteral("lawn"), 2},
                      DistanceCase{QStringLiteral("Save"), QStringLiteral("save"), 1},
                      DistanceCase{QStringLiteral("ab"), QStringLiteral("ba"), 2},
                      DistanceCase{QString::fromUtf8("\u00E9"), kDecomposedE, 0},
                      DistanceCase{QStringLiteral("caf") + kDecomposedE, QString::fromUtf8("café"), 0},
                      DistanceCase{kFamily + QStringLiteral("a"), QStringLiteral("ba"), 1},
                      DistanceCase{QStringLiteral("alignment"), QStringLiteral("alignmnet"), 2},
                      DistanceCase{QStringLiteral("kitten"), QStringLiteral("sitting"), 3}));

TEST(Uuid, UpperCaseCanonicalAndFresh)
{
    const QString first = text::uuidString();
    const QString second = text::uuidString();
    static const QRegularExpression shape(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    EXPECT_TRUE(shape.match(first).hasMatch()) << u8(first);
    EXPECT_NE(first, second);
}

struct FixedCase {
    double value;
    int decimals;
    const char* expected;
};

void PrintTo(const FixedCase& c, std::ostream* out)
{
    *out << c.expected;
}

class FormatFixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixed, MatchesPrintfInTheCLocale)
{
    const auto& c = GetParam();
    EXPECT_EQ(u8(text::formatFixed(c.value, c.decimals)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatFixed,
                         ::testing::Values(FixedCase{412, 1, "412.0"}, FixedCase{377.5, 1, "377.5"},
                                           FixedCase{0.25, 1, "0.2"}, FixedCase{0.35, 1, "0.3"},
                                           FixedCase{2.675, 2, "2.67"}, FixedCase{-0.04, 1, "-0.0"},
                                           FixedCase{0.87654, 3, "0.877"}, FixedCase{1.5, 0, "2"},
                                           FixedCase{1e21, 1, "1000000000000000000000.0"},
                                           FixedCase{std::numeric_limits<double>::infinity(), 1, "inf"},
                                           FixedCase{std::nan(""), 2, "nan"}));

TEST(FormatFixed, IgnoresTheProcessLocale)
{
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(u8(text::formatFixed(1.5, 1)), "1.5");
    EXPECT_EQ(u8(text::formatShortest(1.5)), "1.5");
    EXPECT_EQ(text::parseDecimal(QStringLiteral("1.5")), 1.5);
    std::setlocale(LC_NUMERIC, previous.c_str());
}

struct ShortestCase {
    double value;
    const char* shortest;
    const char* number;
};

void PrintTo(const ShortestCase& c, std::ostream* out)
{
    *out << c.shortest;
}

class FormatShortest : public ::testing::TestWithParam<ShortestCase> {};

TEST_P(FormatShortest, RoundTripsAndWritesIntegralValuesAsDocumented)
{
    const auto& c = GetParam();
    EXPECT_EQ(u8(text::formatShortest(c.value)), c.shortest);
    EXPECT_EQ(u8(text::formatNumber(c.value)), c.number);
    if (std::isfinite(c.value)) {
        EXPECT_EQ(text::parseDecimal(text::formatShortest(c.value)), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatShortest,
                         ::testing::Values(ShortestCase{3, "3.0", "3"}, ShortestCase{-12, "-12.0", "-12"},
                                           ShortestCase{0.1, "0.1", "0.1"},
                                           ShortestCase{0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
                                           ShortestCase{0.0001, "0.0001", "0.0001"},
                                           ShortestCase{0.00001, "1e-05", "1e-05"},
                                           ShortestCase{1234.5678, "1234.5678", "1234.5678"},
                                           ShortestCase{9007199254740992.0, "9007199254740992.0", "9007199254740992"},
                                           ShortestCase{1e20, "1e+20", "1e+20"}, ShortestCase{-0.0, "-0.0", "-0"},
                                           ShortestCase{0, "0.0", "0"}, ShortestCase{640, "640.0", "640"},
                                           ShortestCase{-std::numeric_limits<double>::infinity(), "-inf", "-inf"}));

TEST(Rounding, HalvesGoAwayFromZero)
{
    const std::pair<double, double> cases[] = {{2.5, 3},  {-2.5, -3},  {0.5, 1},    {-0.5, -1},
                                               {1.49, 1}, {-1.51, -2}, {510.0, 510}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(text::roundHalfAwayFromZero(value), expected) << value;
    }
    EXPECT_EQ(text::roundHalfAwayFromZero(0.125, 2), 0.13);
    EXPECT_EQ(text::roundHalfAwayFromZero(-1.25, 1), -1.3);
}

struct DecimalCase {
    const char* text;
    std::optional<double> value;
};

void PrintTo(const DecimalCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class ParseDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimal, AcceptsOnlyWholeDecimalNumbers)
{
    EXPECT_EQ(text::parseDecimal(QString::fromUtf8(GetParam().text)), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseDecimal,
                         ::testing::Values(DecimalCase{"42", 42.0}, DecimalCase{"-0.5", -0.5}, DecimalCase{"+3", 3.0},
                                           DecimalCase{".5", 0.5}, DecimalCase{"5.", 5.0}, DecimalCase{"1e3", 1000.0},
                                           DecimalCase{"2.5E-1", 0.25}, DecimalCase{"1e-400", 0.0},
                                           DecimalCase{"", std::nullopt}, DecimalCase{" 1", std::nullopt},
                                           DecimalCase{"1 ", std::nullopt}, DecimalCase{"nan", std::nullopt},
                                           DecimalCase{"NaN", std::nullopt}, DecimalCase{"inf", std::nullopt},
                                           DecimalCase{"-Infinity", std::nullopt}, DecimalCase{"0x1A", std::nullopt},
                                           DecimalCase{"0x1p3", std::nullopt}, DecimalCase{"1e999", std::nullopt},
                                           DecimalCase{"12abc", std::nullopt}, DecimalCase{"1,5", std::nullopt},
                                           DecimalCase{"-", std::nullopt}, DecimalCase{".", std::nullopt},
                                           DecimalCase{"1e", std::nullopt}, DecimalCase{"١٢", std::nullopt},
                                           DecimalCase{"+-1", std::nullopt}));

TEST(ParseInteger, RefusesOverflowAndGarbage)
{
    EXPECT_EQ(text::parseInteger(QStringLiteral("812")), 812);
    EXPECT_EQ(text::parseInteger(QStringLiteral("-7")), -7);
    EXPECT_EQ(text::parseInteger(QStringLiteral("+7")), 7);
    EXPECT_EQ(text::parseInteger(QStringLiteral("9223372036854775807")), std::numeric_limits<long long>::max());
    for (const char* bad : {"9223372036854775808", "", "1.0", "0x10", " 1", "+-1", "1e3"}) {
        EXPECT_EQ(text::parseInteger(QString::fromUtf8(bad)), std::nullopt) << bad;
    }
}

}  // namespace
