#include "groundingrules/GroundingRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace diruzu;
using GR = GroundingRules;

namespace {

std::string u8(const QString& text)
{
    return text.toStdString();
}

TEST(Vocabularies, RoleSetsCompareExactly)
{
    EXPECT_EQ(GR::actionableRoles().size(), 18);
    EXPECT_EQ(GR::textInputRoles().size(), 4);
    EXPECT_EQ(GR::nonTextControlRoles().size(), 10);
    EXPECT_EQ(GR::interactiveRoles().size(), 15);
    EXPECT_EQ(GR::axRolesByRoleWord().size(), 15u);
    EXPECT_EQ(GR::fieldWords().size(), 11);
    EXPECT_EQ(GR::labelFillerWords().size(), 23);
    EXPECT_EQ(GR::labelFillerAndVerbWords().size(), 28);
    EXPECT_EQ(GR::labelStopWords().size(), 35);
    EXPECT_FALSE(GR::actionableRoles().contains("axbutton"));
    EXPECT_TRUE(GR::textInputRoles().contains("AXSearchField"));
    EXPECT_FALSE(GR::actionableRoles().contains("AXSearchField"));
    EXPECT_TRUE(GR::actionableRoles().contains("AXStaticText"));
    EXPECT_FALSE(GR::interactiveRoles().contains("AXStaticText"));
    for (const QString& role : GR::interactiveRoles()) {
        EXPECT_TRUE(GR::actionableRoles().contains(role)) << u8(role);
    }
}

TEST(Vocabularies, RolePriority)
{
    const std::pair<const char*, int> cases[] = {{"field", 0},  {"button", 1},  {"item", 1}, {"popup", 1},
                                                 {"slider", 1}, {"link", 2},    {"cell", 2}, {"menu", 3},
                                                 {"image", 3},  {"element", 3}, {"Field", 3}};
    for (const auto& [word, priority] : cases) {
        EXPECT_EQ(GR::rolePriority(word), priority) << word;
    }
}

struct StringCase {
    const char* input;
    const char* expected;
};

void PrintTo(const StringCase& c, std::ostream* out)
{
    *out << '"' << c.input << '"';
}

class SearchableLabel : public ::testing::TestWithParam<StringCase> {};
TEST_P(SearchableLabel, Normalises)
{
    EXPECT_EQ(u8(GR::searchableLabel(QString::fromUtf8(GetParam().input))), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, SearchableLabel,
                         ::testing::Values(StringCase{"Save As…", "save as"}, StringCase{"Open (⌘O)", "open"},
                                           StringCase{"(Beta) Features", "beta features"},
                                           StringCase{"Tom  &  Jerry", "tom jerry"}, StringCase{"Export...", "export"},
                                           StringCase{"Sa\u200Bve\nNow", "save now"}, StringCase{"()", ""},
                                           StringCase{"", ""}, StringCase{"Ünïcode Ä", "ünïcode ä"}));

class ParentheticalText : public ::testing::TestWithParam<StringCase> {};
TEST_P(ParentheticalText, CollectsTextInsideParentheses)
{
    EXPECT_EQ(u8(GR::parentheticalText(QString::fromUtf8(GetParam().input))), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, ParentheticalText,
                         ::testing::Values(StringCase{"Reply (2) (new)", "2 new"}, StringCase{"Plain label", ""},
                                           StringCase{"Send (⌘↩)", "⌘↩"}, StringCase{"a ((b) c) d)", "b c"},
                                           StringCase{")x(", ""}));

class TextOutsideParentheses : public ::testing::TestWithParam<StringCase> {};
TEST_P(TextOutsideParentheses, KeepsDepthZeroText)
{
    EXPECT_EQ(u8(GR::textOutsideParentheses(QString::fromUtf8(GetParam().input))), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, TextOutsideParentheses,
                         ::testing::Values(StringCase{"Save (⌘S) now", "Save  now"}, StringCase{"(x)", ""},
                                           StringCase{" a) b ", "a b"}));

TEST(Words, ExcludingFallsBackToAllWords)
{
    EXPECT_EQ(GR::wordsExcluding("the save button", GR::labelFillerWords()), QSet<QString>{"save"});
    EXPECT_EQ(GR::wordsExcluding("the button", GR::labelFillerWords()), (QSet<QString>{"the", "button"}));
    EXPECT_TRUE(GR::wordsExcluding("...", GR::labelFillerWords()).isEmpty());
    EXPECT_EQ(GR::significantWords(" Go to the Mail app "), (QSet<QString>{"the", "mail", "app"}));
    EXPECT_TRUE(GR::wordMatchesAny("box", {"boxes"}));
    EXPECT_TRUE(GR::wordMatchesAny("files", {"file"}));
    EXPECT_TRUE(GR::wordMatchesAny("item", {"items"}));
    EXPECT_FALSE(GR::wordMatchesAny("item", {"itemize"}));
}

struct LabelScoreCase {
    const char* name;
    const char* query;
    const char* rawLabel;
    const char* role;
    GR::ElementTexts texts;
    QSet<QString> preferred;
    bool web;
    int score;
    std::optional<QString> matched;
};

void PrintTo(const LabelScoreCase& c, std::ostream* out)
{
    *out << c.name;
}

class LabelMatchScore : public ::testing::TestWithParam<LabelScoreCase> {};

TEST_P(LabelMatchScore, ScoresAsDocumented)
{
    const auto& c = GetParam();
    const QString query = GR::searchableLabel(QString::fromUtf8(c.query));
    const auto result =
        GR::labelMatchScore(query, GR::labelContentWords(query), GR::parentheticalText(QString::fromUtf8(c.rawLabel)),
                            QString::fromUtf8(c.role), c.texts, c.preferred, c.web);
    EXPECT_EQ(result.score, c.score) << c.name;
    EXPECT_EQ(result.matchedText, c.matched) << c.name;
}

GR::ElementTexts titled(const char* title)
{
    GR::ElementTexts texts;
    texts.title = QString::fromUtf8(title);
    return texts;
}

GR::ElementTexts valued(const char* value)
{
    GR::ElementTexts texts;
    texts.value = QString::fromUtf8(value);
    return texts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelMatchScore,
    ::testing::Values(
        LabelScoreCase{"exact title", "send", "Send", "AXButton", titled("Send"), {}, false, 110, QString("Send")},
        LabelScoreCase{"different parenthetical",
                       "send",
                       "Send (⌘S)",
                       "AXButton",
                       titled("Send (⌘↩)"),
                       {},
                       false,
                       102,
                       QString("Send (⌘↩)")},
        LabelScoreCase{"same parenthetical",
                       "send",
                       "Send (⌘↩)",
                       "AXButton",
                       titled("Send (⌘↩)"),
                       {},
                       false,
                       110,
                       QString("Send (⌘↩)")},
        LabelScoreCase{
            "prefix", "send", "send", "AXButton", titled("Send Message"), {}, false, 90, QString("Send Message")},
        LabelScoreCase{"suffix", "send", "send", "AXButton", titled("Resend"), {}, false, 90, QString("Resend")},
        LabelScoreCase{"prefix of a word",
                       "send",
                       "send",
                       "AXButton",
                       titled("Sender Name"),
                       {},
                       false,
                       90,
                       QString("Sender Name")},
        LabelScoreCase{"contained",
                       "send",
                       "send",
                       "AXStaticText",
                       titled("Do not send yet"),
                       {},
                       false,
                       70,
                       QString("Do not send yet")},
        LabelScoreCase{"candidate is one query word",
                       "save document button",
                       "",
                       "AXButton",
                       titled("Document"),
                       {},
                       false,
                       78,
                       QString("Document")},
        LabelScoreCase{"word overlap",
                       "export png image",
                       "",
                       "AXMenuItem",
                       titled("PNG export options"),
                       {},
                       false,
                       36,
                       QString("PNG export options")},
        LabelScoreCase{
            "fuzzy similarity", "settngs", "", "AXButton", titled("Settings"), {}, false, 44, QString("Settings")},
        LabelScoreCase{"all bonuses",
                       "send button",
                       "",
                       "AXButton",
                       titled("Send Button"),
                       {"AXButton"},
                       true,
                       138,
                       QString("Send Button")},
        LabelScoreCase{"role word bonus",
                       "search field",
                       "",
                       "AXTextField",
                       titled("Search Field"),
                       {},
                       false,
                       118,
                       QString("Search Field")},
        LabelScoreCase{
            "unlabelled field asked as field", "message field", "", "AXTextField", {}, {}, false, 63, QString("")},
        LabelScoreCase{"unlabelled field asked by name", "subject", "", "AXTextField", {}, {}, false, 0, std::nullopt},
        LabelScoreCase{"value only, field description",
                       "the search field",
                       "",
                       "AXTextField",
                       valued("hello"),
                       {},
                       false,
                       63,
                       QString("")},
        LabelScoreCase{"value only, not a description",
                       "search field for cities",
                       "",
                       "AXTextField",
                       valued("hello"),
                       {},
                       false,
                       0,
                       std::nullopt},
        LabelScoreCase{"later text must be strictly better",
                       "send",
                       "",
                       "AXButton",
                       GR::ElementTexts{"Send it", "Resend", "", "", ""},
                       {},
                       false,
                       90,
                       QString("Send it")},
        LabelScoreCase{"later exact text wins",
                       "send",
                       "",
                       "AXButton",
                       GR::ElementTexts{"Send it", "Send", "", "", ""},
                       {},
                       false,
                       110,
                       QString("Send")},
        LabelScoreCase{"punctuation only text", "send", "", "AXButton", titled("…"), {}, false, 0, std::nullopt}));

struct PairCase {
    const char* a;
    const char* b;
    bool expected;
};

void PrintTo(const PairCase& c, std::ostream* out)
{
    *out << "{\"" << c.a << "\", \"" << c.b << "\"}";
}

class TruncatedLabel : public ::testing::TestWithParam<PairCase> {};
TEST_P(TruncatedLabel, MatchesAStemBeforeTheEllipsis)
{
    EXPECT_EQ(GR::matchesTruncatedLabel(QString::fromUtf8(GetParam().a), QString::fromUtf8(GetParam().b)),
              GetParam().expected)
        << GetParam().a << " / " << GetParam().b;
}
INSTANTIATE_TEST_SUITE_P(Cases, TruncatedLabel,
                         ::testing::Values(PairCase{"Hello world, how are you", "Hello wor…", true},
                                           PairCase{"Hello world", "…", false}, PairCase{"Hello", " … ", false},
                                           PairCase{"Hello", "HELLO", true}, PairCase{"Hello", "Help…", false},
                                           PairCase{"Hello world", "Hello \t…", true}));

class FieldDescription : public ::testing::TestWithParam<PairCase> {};
TEST_P(FieldDescription, OnlyFieldAndFillerWords)
{
    EXPECT_EQ(GR::isFieldDescription(QString::fromUtf8(GetParam().a)), GetParam().expected) << GetParam().a;
}
INSTANTIATE_TEST_SUITE_P(Cases, FieldDescription,
                         ::testing::Values(PairCase{"the search field", "", true}, PairCase{"message", "", true},
                                           PairCase{"the button", "", false},
                                           PairCase{"search field for cities", "", false}, PairCase{"", "", false},
                                           PairCase{"!!", "", false}));

class FitsLabel : public ::testing::TestWithParam<PairCase> {};
TEST_P(FitsLabel, AcceptsMatchedTexts)
{
    EXPECT_EQ(GR::matchedTextFitsLabel(QString::fromUtf8(GetParam().a), QString::fromUtf8(GetParam().b)),
              GetParam().expected)
        << GetParam().a << " / " << GetParam().b;
}
INSTANTIATE_TEST_SUITE_P(Cases, FitsLabel,
                         ::testing::Values(PairCase{"Add to cart", "Add items to cart", true},
                                           PairCase{"Open file", "Open", true}, PairCase{"message field", "", true},
                                           PairCase{"Subject", "", false}, PairCase{"", "Open", false},
                                           PairCase{"Wi-Fi", "WiFi", true}, PairCase{"Save", "Save…", true},
                                           PairCase{"Open recent project files", "Open", false},
                                           PairCase{"blue folder", "red folder", false},
                                           PairCase{"create new blue folder", "create new red folder", true},
                                           PairCase{"Save files", "save file", true},
                                           PairCase{"Save", "Delete", false}));

class WordPrefix : public ::testing::TestWithParam<PairCase> {};
TEST_P(WordPrefix, EndsAtAWordBoundary)
{
    EXPECT_EQ(GR::isLabelOrWordPrefix(QString::fromUtf8(GetParam().a), QString::fromUtf8(GetParam().b)),
              GetParam().expected)
        << GetParam().a << " / " << GetParam().b;
}
INSTANTIATE_TEST_SUITE_P(Cases, WordPrefix,
                         ::testing::Values(PairCase{"Save", "Save as…", true}, PairCase{"Save", "SAVE", true},
                                           PairCase{"Save", "Saved", false}, PairCase{"Save", "Save2", false},
                                           PairCase{"Save", "Save-all", true}, PairCase{"", "Save", false},
                                           PairCase{"Cafe", "Cafe\u0301s", false}, PairCase{"Save as", "Save", false}));

TEST(LabelAgreement, ZeroOneTwo)
{
    const std::tuple<const char*, const char*, int> cases[] = {{"Save", "Save As", 0},
                                                               {"Save As", "Save", 0},
                                                               {"Sent Mail", "Mail settings", 1},
                                                               {"Inbox", "Trash", 2},
                                                               {"the Send button", "Send now", 0},
                                                               {"Go", "Go back", 0},
                                                               {"OK", "Cancel", 2}};
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(GR::labelAgreement(QString::fromUtf8(a), QString::fromUtf8(b)), expected) << a << " / " << b;
    }
}

struct SimilarityCase {
    const char* a;
    const char* b;
    double expected;
};

void PrintTo(const SimilarityCase& c, std::ostream* out)
{
    *out << "{\"" << c.a << "\", \"" << c.b << "\"}";
}

class JaroWinkler : public ::testing::TestWithParam<SimilarityCase> {};
TEST_P(JaroWinkler, ComputesWithPrefixBoost)
{
    EXPECT_NEAR(GR::jaroWinklerSimilarity(QString::fromUtf8(GetParam().a), QString::fromUtf8(GetParam().b)),
                GetParam().expected, 1e-9)
        << GetParam().a << " / " << GetParam().b;
}
INSTANTIATE_TEST_SUITE_P(Cases, JaroWinkler,
                         ::testing::Values(SimilarityCase{"", "", 1.0}, SimilarityCase{"a", "", 0.0},
                                           SimilarityCase{"a", "a", 0.0}, SimilarityCase{"ab", "ab", 1.0},
                                           SimilarityCase{"martha", "marhta", 0.9611111111111111},
                                           SimilarityCase{"dwayne", "duane", 0.84},
                                           SimilarityCase{"dixon", "dicksonx", 0.8133333333333332},
                                           SimilarityCase{"abc", "xyz", 0.0},
                                           // Grapheme clusters, not code units: the accented letters count once.
                                           SimilarityCase{"cafe\u0301s", "cafe\u0301s", 1.0}));

struct OcrCase {
    const char* query;
    const char* text;
    std::optional<double> score;
};

void PrintTo(const OcrCase& c, std::ostream* out)
{
    *out << "{\"" << c.query << "\", \"" << c.text << "\"}";
}

class TextMatchScore : public ::testing::TestWithParam<OcrCase> {};
TEST_P(TextMatchScore, ScoresRecognisedTexts)
{
    EXPECT_EQ(GR::textMatchScore(QString::fromUtf8(GetParam().query), QString::fromUtf8(GetParam().text)),
              GetParam().score)
        << GetParam().query << " / " << GetParam().text;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, TextMatchScore,
    ::testing::Values(OcrCase{"Settings", "settings", 100.0}, OcrCase{" Save ", "SAVE", 100.0},
                      OcrCase{"Sa\u200Bve", "save", 92.0}, OcrCase{"Open (⌘O)", "open (ctrl+o)", 90.0},
                      OcrCase{"Wi-Fi", "Wi-Fi Settings", 72.0}, OcrCase{"Calendar", "Ca1endar", 68.0},
                      OcrCase{"Documents", "Docunemts", 54.0}, OcrCase{"Save", "Sane", std::nullopt},
                      OcrCase{"modern", "modem", 68.0}, OcrCase{"click the Export button", "Export all", 58.0},
                      OcrCase{"export to pdf", "Export as PDF", std::nullopt}, OcrCase{"", "x", std::nullopt},
                      OcrCase{"x", "  ", std::nullopt}, OcrCase{"go", "go back", std::nullopt}));

TEST(OcrFold, SubstitutesCharactersThenPairs)
{
    EXPECT_EQ(u8(GR::foldOCRConfusions("Ca1endar")), "calendar");
    EXPECT_EQ(u8(GR::foldOCRConfusions("CLose")), "dose");
    EXPECT_EQ(u8(GR::foldOCRConfusions("Modern")), "modem");
    EXPECT_EQ(u8(GR::foldOCRConfusions("vvi|d5")), "wllds");
    EXPECT_EQ(GR::ocrWordScore("abc", "abcd"), std::nullopt);
    EXPECT_EQ(GR::ocrWordScore("abcd", "abcdefghijklmnopq"), std::nullopt);
    EXPECT_EQ(GR::ocrWordScore("settings", "setting"), std::nullopt);
}

}  // namespace
