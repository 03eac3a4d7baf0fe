// The request line, the user's own words, the same-request test and the
// per-application history of seen screen texts.
#include "voice/ObservedScreenTextHistory.h"
#include "voice/VoiceTaskContinuation.h"
#include "voice/VoiceTaskLoop.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

struct RequestCase {
    const char* name;
    std::optional<QString> goal;
    std::optional<QString> words;
    QString expected;
};

void PrintTo(const RequestCase& c, std::ostream* out)
{
    *out << c.name;
}

class RequestLine : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestLine, text)
{
    EXPECT_EQ(VoiceTaskContinuation::requestText(GetParam().goal, GetParam().words), GetParam().expected);
}

const QString k401 = QString(401, QLatin1Char('w'));
const QString kDecomposedE = QString::fromUtf8("e\u0301");

INSTANTIATE_TEST_SUITE_P(
    Table, RequestLine,
    ::testing::Values(
        RequestCase{"goalAlone", QStringLiteral("Open Safari"), std::nullopt, QStringLiteral("\"Open Safari\"")},
        RequestCase{"wordsEqualToGoalButForCaseAndPunctuation", QStringLiteral(" Open Safari "),
                    QStringLiteral("open safari!"), QStringLiteral("\"Open Safari\"")},
        RequestCase{"wordsThatSayMore", QStringLiteral("Send a message"), QStringLiteral("text Anna  hello"),
                    QStringLiteral("\"Send a message\" (the user's own words: \"text Anna hello\")")},
        RequestCase{"whitespaceRunsWithoutGoal", std::nullopt, QStringLiteral("  send \t\n\u00a0 it  "),
                    QStringLiteral("\"send it\"")},
        RequestCase{"blankWords", QStringLiteral("Open Mail"), QStringLiteral(" \n "), QStringLiteral("\"Open Mail\"")},
        RequestCase{"wordsOf401Characters", QStringLiteral("G"), k401,
                    QStringLiteral("\"G\" (the user's own words: \"") + k401.left(400) + QStringLiteral("…\")")},
        RequestCase{"cutCountsClusters", std::nullopt, kDecomposedE.repeated(401),
                    QStringLiteral("\"") + kDecomposedE.repeated(400) + QStringLiteral("…\"")},
        RequestCase{"nothingAtAll", std::nullopt, std::nullopt, QStringLiteral("\"\"")}),
    [](const auto& param) { return std::string(param.param.name); });

struct WordsCase {
    const char* name;
    std::optional<QString> continuedWords;
    std::optional<QString> question;
    std::optional<QString> latest;
    std::optional<QString> expected;
};

void PrintTo(const WordsCase& c, std::ostream* out)
{
    *out << c.name;
}

class UserWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(UserWords, foldTheAnswerIn)
{
    const WordsCase& c = GetParam();
    VoiceTaskContinuation continuation;
    continuation.userRequestText = c.continuedWords;
    continuation.questionAskedOfUser = c.question;
    VoiceTaskLoop::Dependencies dependencies;
    dependencies.userRequestText = [latest = c.latest] { return latest; };
    ManualClock clock;
    const VoiceTaskLoop loop(continuation, dependencies, {&clock, nullptr});
    EXPECT_EQ(loop.userRequestWords(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserWords,
    ::testing::Values(
        WordsCase{"noQuestionTrimmedLatest", std::nullopt, std::nullopt, QStringLiteral("  book a table \n"),
                  QStringLiteral("book a table")},
        WordsCase{"noQuestionNoLatest", QStringLiteral("ignored"), std::nullopt, std::nullopt, std::nullopt},
        WordsCase{"answered", QStringLiteral("book a table"), QStringLiteral("Which one?"),
                  QStringLiteral(" the blue one "),
                  QStringLiteral("book a table. Asked \"Which one?\", the user answered: the blue one")},
        WordsCase{"answerNotYetHeard", QStringLiteral("book a table"), QStringLiteral("Which one?"),
                  QStringLiteral(" "),
                  QStringLiteral("book a table. The user was asked \"Which one?\" and has answered in their latest "
                                 "turn")},
        WordsCase{"noEarlierWords", std::nullopt, QStringLiteral("Which one?"), QStringLiteral("blue"),
                  QStringLiteral("Asked \"Which one?\", the user answered: blue")}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Keywords, wordsOfThreeClustersThatAreNotStopWords)
{
    EXPECT_EQ(VoiceTaskContinuation::keywords(QString::fromUtf8("Open the Safari app, please; book 2 tickets at "
                                                                "caf\u0065\u0301-Bar")),
              (QSet<QString>{QStringLiteral("safari"), QStringLiteral("book"), QStringLiteral("tickets"),
                             QString::fromUtf8("caf\u0065\u0301"), QStringLiteral("bar")}));
    EXPECT_TRUE(VoiceTaskContinuation::keywords(std::nullopt).isEmpty());
    // "ab" + a combining accent is two clusters: too short.
    EXPECT_TRUE(VoiceTaskContinuation::keywords(QString::fromUtf8("ab\u0301 to it")).isEmpty());
}

TEST(SameRequest, sharesAKeywordOrHasNone)
{
    VoiceTaskContinuation paused;
    paused.goal = QStringLiteral("Book a flight to Paris");
    paused.userRequestText = QStringLiteral("I want to fly on Friday");
    EXPECT_TRUE(paused.isSameRequest(QStringLiteral("Search flights for PARIS")));
    EXPECT_TRUE(paused.isSameRequest(QStringLiteral("Pick friday")));
    EXPECT_FALSE(paused.isSameRequest(QStringLiteral("Play some music")));
    EXPECT_TRUE(paused.isSameRequest(QStringLiteral("open the app, then click it")));
    EXPECT_TRUE(VoiceTaskContinuation::empty().isSameRequest(QStringLiteral("Play some music")));
}

TEST(ScreenTextHistory, repeatsNamesAndLimits)
{
    ObservedScreenTextHistory history;
    history.record(QStringLiteral("Safari"), QStringLiteral("1 Back 2 Search"));
    history.record(QStringLiteral(" safari "), QStringLiteral("1 Back 2 Search"));  // repeat of the last entry
    history.record(QString::fromUtf8("SAF\u00ADARI"), QStringLiteral(" 1 Back 2 Search\n"));  // same key and text
    EXPECT_EQ(history.entries().size(), 1u);
    history.record(QStringLiteral("Mail"), QStringLiteral("1 Inbox"));
    history.record(QStringLiteral("Safari"), QStringLiteral("1 Back 2 Search"));  // repeat of an older one
    EXPECT_EQ(history.entries().size(), 3u);
    history.record(QStringLiteral(" \u200B"), QStringLiteral("text"));  // a name of nothing but a format character
    history.record(QStringLiteral("  "), QStringLiteral("text"));
    history.record(QStringLiteral("Mail"), QStringLiteral(" \n"));
    history.record(std::nullopt, QStringLiteral("text"));
    EXPECT_EQ(history.entries().size(), 4u);

    EXPECT_EQ(history.textForApplication(QStringLiteral("SAFARI")), QStringLiteral("1 Back 2 Search\n1 Back 2 Search"));
    EXPECT_EQ(history.textForApplication(QString::fromUtf8("Ma\u00ADil")), QStringLiteral("1 Inbox"));
    EXPECT_EQ(history.textForApplication(QStringLiteral("Notes")), QString());
    EXPECT_EQ(history.textForApplication(QStringLiteral(" ")), QString());
    EXPECT_EQ(history.textForApplication(std::nullopt), QString());
    // The entry whose name is only a format character has the empty key, and
    // an empty key never matches.
    EXPECT_EQ(history.textForApplication(QStringLiteral("\u200B")), QString());
}

TEST(ScreenTextHistory, keepsTwelveEntriesOf6000Characters)
{
    ObservedScreenTextHistory history;
    for (int i = 0; i < 13; ++i) {
        history.record(QStringLiteral("Notes"), QStringLiteral("text ") + QString::number(i));
    }
    ASSERT_EQ(history.entries().size(), 12u);
    EXPECT_EQ(history.entries().front().screenText, QStringLiteral("text 1"));

    const QString e = QString::fromUtf8("e\u0301");
    history.record(QStringLiteral("Notes"), e.repeated(6001));
    EXPECT_EQ(history.entries().back().screenText, e.repeated(6000));
}

}  // namespace
}  // namespace diruzu
