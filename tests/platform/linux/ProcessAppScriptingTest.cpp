// The script runner as a child process, with stand-in programs written into
// a temporary folder: what counts as an answer, a long answer read whole, and
// a runner that will not stop.

#include "core/Console.h"
#include "platform/linux/ProcessAppScripting.h"

#include "FileTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace diruzu {
namespace {

class ProcessAppScriptingTest : public ::testing::Test {
protected:
    // A shell program named `name` with `body` after its first line.
    QString program(const QString& name, const QByteArray& body)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(testing::writeShellProgram(path, body));
        return path;
    }

    QTemporaryDir folder;
};

struct AnswerCase {
    const char* label;
    QByteArray body;
    std::optional<QString> answer;
};

void PrintTo(const AnswerCase& testCase, std::ostream* out)
{
    *out << testCase.label;
}


class ProcessAppScriptingAnswers : public ProcessAppScriptingTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ProcessAppScriptingAnswers, AnswersOnlyCleanOutputOfASuccessfulRun)
{
    SystemClock clock;
    ProcessAppScripting scripting(clock, program(QStringLiteral("runner"), GetParam().body));
    EXPECT_EQ(scripting.runScript(QStringLiteral("tell application \"Finder\"\n  get name\nend tell")),
              GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ProcessAppScriptingAnswers,
    ::testing::Values(AnswerCase{"pathPrintedAndTrimmed", "printf '  /Users/alex/Documents/Plan.md\\n\\n'",
                                 QStringLiteral("/Users/alex/Documents/Plan.md")},
                      // The script reaches the runner whole, after "-e".
                      AnswerCase{"scriptPassedAfterOption", "[ \"$1\" = -e ] && printf '%s' \"$2\"",
                                 QStringLiteral("tell application \"Finder\"\n  get name\nend tell")},
                      AnswerCase{"failedExit", "echo /Users/alex/Documents/Plan.md; exit 1", std::nullopt},
                      AnswerCase{"invalidUtf8", "printf '/Users/\\377\\376'", std::nullopt},
                      AnswerCase{"onlyWhiteSpace", "printf ' \\n\\t'", std::nullopt},
                      // What goes to standard error is not the answer.
                      AnswerCase{"errorOutputIgnored", "echo denied >&2; echo /tmp/a", QStringLiteral("/tmp/a")}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(ProcessAppScriptingTest, AMissingProgramAnswersNothing)
{
    SystemClock clock;
    ProcessAppScripting scripting(clock, folder.filePath(QStringLiteral("absent")));
    EXPECT_EQ(scripting.runScript(QStringLiteral("get name")), std::nullopt);
}

TEST_F(ProcessAppScriptingTest, ReadsAnAnswerLongerThanThePipeWhole)
{
    // 200 KB, more than a pipe holds: a runner that waited for the exit first
    // would leave this child blocked until its time ran out.
    SystemClock clock;
    ProcessAppScripting scripting(clock, program(QStringLiteral("long"), "head -c 204800 /dev/zero | tr '\\0' x"));
    const auto answer = scripting.runScript(QStringLiteral("get name"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 204800);
    EXPECT_EQ(answer->count(QLatin1Char('x')), 204800);
}

TEST_F(ProcessAppScriptingTest, AnswersAreCappedAtOneMebibyte)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<qsizetype> answerSize;
        QStringList console;
    };
    const QString stopped = QStringLiteral("[HighlightSource] osascript answered more than 1048576 bytes — stopped it");
    const Case cases[] = {
        {"exactly the cap", "head -c 1048576 /dev/zero | tr '\\0' x", 1048576, {}},
        {"one byte more", "head -c 1048577 /dev/zero | tr '\\0' x", std::nullopt, {stopped}},
        // Stopped for its length (the line says so), not when its time runs out.
        {"never ending", "exec yes", std::nullopt, {stopped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Real time: the children must be given the time to write.
        SystemClock clock;
        ProcessAppScripting scripting(clock, program(QStringLiteral("big"), c.body));
        console::Capture console;
        const auto answer = scripting.runScript(QStringLiteral("get name"));
        EXPECT_EQ(answer ? std::optional<qsizetype>(answer->size()) : std::nullopt, c.answerSize);
        EXPECT_EQ(console.lines(), c.console);
    }
}

// Ignoring SIGTERM here makes the child inherit it from the start, so the
// kill is not racing the child's own set-up.
struct IgnoredTermination {
    IgnoredTermination() { previous = std::signal(SIGTERM, SIG_IGN); }
    ~IgnoredTermination() { std::signal(SIGTERM, previous); }
    void (*previous)(int) = nullptr;
};

TEST_F(ProcessAppScriptingTest, ARunnerThatIgnoresTerminationIsKilledAfterItsGrace)
{
    ManualClock clock;
    ProcessAppScripting scripting(clock, program(QStringLiteral("stuck"), "exec sleep 600"));
    console::Capture console;
    const MonotonicTime start = clock.now();
    std::optional<QString> answer;
    {
        IgnoredTermination ignored;
        answer = scripting.runScript(QStringLiteral("get name"));
    }
    EXPECT_EQ(answer, std::nullopt);
    const auto waited = clock.now() - start;
    EXPECT_GE(waited, std::chrono::seconds(16));
    EXPECT_LT(waited, std::chrono::milliseconds(16'100));
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[HighlightSource] osascript gave no answer within 15s — stopped it")});
}

}  // namespace
}  // namespace diruzu
