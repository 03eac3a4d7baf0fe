// The evidence gate of finish_task, the unsent-text check and the screen
// change verdict.
#include "voice/FinishEvidenceCheck.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

const char* const kEmptyEvidence =
    "Before finishing, quote the text in the current screenshot that shows the request is complete, or continue "
    "with the next step.";
const char* const kLastStepFailed =
    "The last step did not complete. Look at the current screenshot and retry it or take another route before "
    "finishing.";
const char* const kNoQuote =
    "That says what was done, not what the screen shows. Quote the exact text visible in the current screenshot "
    "that shows the request is complete, in double quotes, or continue with the next step.";

QString notOnScreen(const char* quote)
{
    return QStringLiteral("The screen does not show \"") + QString::fromUtf8(quote)
        + QStringLiteral("\". Look at the current screenshot: finish only with text that is visible, or continue "
                         "with the next step.");
}

QString enteredWrong(const QString& quote, const QString& value)
{
    return QStringLiteral("The screen shows \"") + quote + QStringLiteral("\", not \"") + value
        + QStringLiteral("\": the text was entered wrong (the field may already have held text). Fix it before "
                         "finishing.");
}

struct EvidenceCase {
    const char* name;
    std::string evidence;
    QStringList typedValues;
    std::string screen;
    std::optional<bool> lastActionDidComplete;
    std::optional<QString> expected;  // none: accepted
};

void PrintTo(const EvidenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class EvidenceMatrix : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(EvidenceMatrix, feedback)
{
    const EvidenceCase& c = GetParam();
    EXPECT_EQ(finishEvidenceFeedback(QString::fromStdString(c.evidence), c.typedValues,
                                     QString::fromStdString(c.screen), c.lastActionDidComplete),
              c.expected);
}

const QString k80 = QString(80, QLatin1Char('b'));
const QString k81 = QString(81, QLatin1Char('b'));

INSTANTIATE_TEST_SUITE_P(
    Table, EvidenceMatrix,
    ::testing::Values(
        EvidenceCase{"blankEvidenceBeforeFailedStep", " \n\t ", {}, "Inbox", false, QString::fromUtf8(kEmptyEvidence)},
        EvidenceCase{
            "failedStepBeforeScreenCheck", "\"Inbox\"", {}, "Inbox", false, QString::fromUtf8(kLastStepFailed)},
        EvidenceCase{"unknownLastStepPasses", "\"Inbox\"", {}, "Inbox (3)", std::nullopt, std::nullopt},
        EvidenceCase{"properNameOnScreen", "Sent to Anna", {}, "Message to Anna delivered", true, std::nullopt},
        EvidenceCase{"lowercaseWordsNeverCount",
                     "the message was sent",
                     {},
                     "the message was sent",
                     true,
                     QString::fromUtf8(kNoQuote)},
        EvidenceCase{"doneAlone", "Done", {}, "Done", true, QString::fromUtf8(kNoQuote)},
        EvidenceCase{"productNameAlone", "Diruzu", {}, "Diruzu", true, QString::fromUtf8(kNoQuote)},
        EvidenceCase{"taskAlone", "Task", {}, "Task list", true, QString::fromUtf8(kNoQuote)},
        EvidenceCase{"numberCounts", "order 4417 placed", {}, "Order #4417", true, std::nullopt},
        EvidenceCase{
            "curlyQuoteOnScreen", "It shows \u201cInbox\u201d", {}, "Mail \u2014 INBOX (3)", true, std::nullopt},
        EvidenceCase{
            "curlyQuoteNotOnScreen", "It shows \u201cArchive\u201d", {}, "Mail Inbox", true, notOnScreen("Archive")},
        EvidenceCase{
            "apostrophesOfDontAndItsAreNoQuotes", "Don't worry, it's \"Saved\"", {}, "Saved", true, std::nullopt},
        EvidenceCase{"zeroWidthSpaceInsideQuotedWord", "\"In\u200Bbox\"", {}, "Inbox", true, std::nullopt},
        EvidenceCase{"softHyphenInsideScreenWord", "\"Inbox\"", {}, "In\u00ADbox", true, std::nullopt},
        EvidenceCase{
            "quoteWordsInOtherOrderAndCase", "\"Notes \u2014 Anna\u2019s\"", {}, "anna's NOTES", true, std::nullopt},
        EvidenceCase{"shortWordQuoteNotOnScreen", "\"OK\"", {}, "Cancel", true, notOnScreen("OK")},
        EvidenceCase{
            "firstMissingQuoteIsNamed", "\"Inbox\" and \u201cSent\u201d", {}, "Inbox", true, notOnScreen("Sent")},
        EvidenceCase{"emptyScreenAcceptsWithoutQuotes", "the message was sent", {}, "", true, std::nullopt},
        EvidenceCase{"emptyScreenComparesQuotesWithTypedValues",
                     "\"xhello\"",
                     {QStringLiteral("hello")},
                     "",
                     true,
                     enteredWrong(QStringLiteral("xhello"), QStringLiteral("hello"))},
        EvidenceCase{"typedValueInsideLongerWord",
                     "\"xhello\"",
                     {QStringLiteral("Hello")},
                     "xhello world",
                     true,
                     enteredWrong(QStringLiteral("xhello"), QStringLiteral("hello"))},
        EvidenceCase{
            "typedValueNotInQuote", "\"world\"", {QStringLiteral("hello")}, "xhello world", true, std::nullopt},
        EvidenceCase{"typedValueAsWholeWord",
                     "\"hello world\"",
                     {QStringLiteral("hello")},
                     "xhello hello world",
                     true,
                     std::nullopt},
        EvidenceCase{"typedValueOf80IsCompared",
                     "\"a" + std::string(80, 'b') + "\"",
                     {k80},
                     "",
                     true,
                     enteredWrong(QStringLiteral("a") + k80, k80)},
        EvidenceCase{
            "typedValueOf81IsNeverCompared", "\"a" + std::string(81, 'b') + "\"", {k81}, "", true, std::nullopt},
        // Kept as chosen: a value with a line break is compared by its
        // normalised form.
        EvidenceCase{"typedValueWithLineBreakIsCompared",
                     "\"xhello world\"",
                     {QStringLiteral("hello\nworld")},
                     "",
                     true,
                     enteredWrong(QStringLiteral("xhello world"), QStringLiteral("hello world"))}),
    [](const auto& param) { return std::string(param.param.name); });

struct QuoteCase {
    const char* name;
    const char* text;
    QStringList passages;
};

void PrintTo(const QuoteCase& c, std::ostream* out)
{
    *out << c.name;
}

class Quotes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quotes, passages)
{
    EXPECT_EQ(quotedTexts(QString::fromUtf8(GetParam().text)), GetParam().passages);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Quotes,
    ::testing::Values(
        QuoteCase{"apostrophesInsideWords", "Don't open it's menu", {}},
        QuoteCase{"straightSingleQuotes", "open 'Inbox' now", {QStringLiteral("Inbox")}},
        QuoteCase{"curlySingleQuotes", "open \u2018Inbox\u2019 now", {QStringLiteral("Inbox")}},
        QuoteCase{"closingBeforeALetterIsSkipped", "'Anna's Notes' here", {QStringLiteral("Anna's Notes")}},
        QuoteCase{"oneCharacterPassageIgnored", "\"a\" and \" b \"", {}},
        QuoteCase{"trimmedPassage", "\" Inbox \"", {QStringLiteral("Inbox")}},
        QuoteCase{"unclosedQuoteEndsItsKind",
                  "\u201cInbox\u201d \u201cSent and \"Mail\"",
                  {QStringLiteral("Mail"), QStringLiteral("Inbox")}},
        QuoteCase{"kindsInOrderThenPosition",
                  "'Zed' \u201cBeta\u201d \"Alpha\" \"Omega\"",
                  {QStringLiteral("Alpha"), QStringLiteral("Omega"), QStringLiteral("Beta"), QStringLiteral("Zed")}},
        QuoteCase{"decomposedLetterBeforeApostrophe", "caf\u0065\u0301's 'Menu'", {QStringLiteral("Menu")}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(WholeWords, clustersAndNeighbours)
{
    EXPECT_TRUE(containsWholeWord(QStringLiteral("say hello, world"), QStringLiteral("hello")));
    EXPECT_FALSE(containsWholeWord(QStringLiteral("xhello hellox"), QStringLiteral("hello")));
    EXPECT_TRUE(containsWholeWord(QStringLiteral("xhello hello"), QStringLiteral("hello")));
    EXPECT_FALSE(containsWholeWord(QStringLiteral("hello"), QString()));
    // "cafe" is not a whole word of "café" written with a combining accent.
    EXPECT_FALSE(containsWholeWord(QString::fromUtf8("cafe\u0301 au lait"), QStringLiteral("cafe")));
    EXPECT_TRUE(containsWholeWord(QString::fromUtf8("the cafe\u0301"), QString::fromUtf8("cafe\u0301")));
    EXPECT_FALSE(containsWholeWord(QString::fromUtf8("\u00e9t\u00e9 2x"), QStringLiteral("t")));
}

TEST(WordSets, aDecomposedLetterStaysInItsWord)
{
    EXPECT_EQ(wordSet(QString::fromUtf8("caf\u0065\u0301-bar 42")),
              (QSet<QString>{QString::fromUtf8("caf\u0065\u0301"), QStringLiteral("bar"), QStringLiteral("42")}));
    EXPECT_EQ(normalizedEvidenceText(QString::fromUtf8("  It\u2019s \u2018A\u2019\n\u200B \u201cB\u201d  ")),
              QString::fromUtf8("it's 'a' \u201cb\u201d"));
}

struct UnsentCase {
    const char* name;
    QStringList typedValues;
    const char* screen;
    std::optional<QString> expected;
};

void PrintTo(const UnsentCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnsentText : public ::testing::TestWithParam<UnsentCase> {};

TEST_P(UnsentText, value)
{
    EXPECT_EQ(unsentTypedValue(GetParam().typedValues, QString::fromUtf8(GetParam().screen)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, UnsentText,
                         ::testing::Values(UnsentCase{"standsInItsField",
                                                      {QStringLiteral("Pizza near me")},
                                                      "Search field (contains \"pizza near me\") Maps",
                                                      QStringLiteral("Pizza near me")},
                                           UnsentCase{"fieldShownCutShort",
                                                      {QStringLiteral("Pizza near me")},
                                                      "Search (Contains \"pizza ne\u2026\")",
                                                      QStringLiteral("Pizza near me")},
                                           UnsentCase{"headingElsewhere",
                                                      {QStringLiteral("Pizza near me")},
                                                      "Results for pizza near me. Search (contains \"pizza near me\")",
                                                      std::nullopt},
                                           UnsentCase{"valueWithNewlineIsNeverReturned",
                                                      {QStringLiteral("pizza near me\n")},
                                                      "Search (contains \"pizza near me\")",
                                                      std::nullopt},
                                           UnsentCase{"noField", {QStringLiteral("pizza")}, "pizza", std::nullopt},
                                           UnsentCase{"onlyInsideALongerWordOfTheField",
                                                      {QStringLiteral("pizza")},
                                                      "Search (contains \"pizzas\")",
                                                      std::nullopt},
                                           UnsentCase{
                                               "nextValueTriedWhenFirstShowsElsewhere",
                                               {QStringLiteral("pizza"), QStringLiteral("Tacos")},
                                               "Pizza menu. Order (contains \"pizza\") Note (contains \"tacos\")",
                                               QStringLiteral("Tacos")}),
                         [](const auto& param) { return std::string(param.param.name); });

std::vector<bool> cells(std::size_t count, std::size_t changed, std::size_t from = 0)
{
    std::vector<bool> grid(count, false);
    for (std::size_t i = from; i < from + changed && i < count; ++i) {
        grid[i] = true;
    }
    return grid;
}

struct VerdictCase {
    const char* name;
    std::vector<bool> before;
    std::vector<bool> between;
    std::vector<bool> after;
    std::optional<bool> expected;
};

void PrintTo(const VerdictCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChangeVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ChangeVerdict, verdict)
{
    EXPECT_EQ(screenChangeVerdict(GetParam().before, GetParam().between, GetParam().after), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeVerdict,
    ::testing::Values(VerdictCase{"motionInPlaceOn96Of160", cells(160, 96), cells(160, 96), cells(160, 96), false},
                      VerdictCase{"tooMuchMotionOn97", cells(160, 97), cells(160, 97), cells(160, 97), std::nullopt},
                      VerdictCase{"oneChangedCellThatDoesNotMove", cells(160, 5), cells(160, 1, 100), cells(160, 5),
                                  true},
                      VerdictCase{"motionOnlyInSecondSample", cells(160, 0), cells(160, 0), cells(160, 3), true},
                      VerdictCase{"nothingAnywhere", cells(160, 0), cells(160, 0), cells(160, 0), false},
                      VerdictCase{"gridsOfDifferentSizes", cells(160, 0), cells(159, 0), cells(160, 0), std::nullopt},
                      VerdictCase{"emptyGrid", {}, {}, {}, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace diruzu
