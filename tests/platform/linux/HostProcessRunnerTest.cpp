// Child processes on this machine, with stand-in programs written into a
// temporary folder: both outputs read whole (also past a pipe's buffer), the
// time limit on a manual clock ending a child together with what it started,
// and a program that cannot start.

#include "platform/linux/HostProcessRunner.h"

#include "FileTestSupport.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace diruzu {
namespace {

// Gone, or a zombie nobody has reaped yet: no longer running either way.
bool hostRunnerProcessEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) == "Z";
}

class HostProcessRunnerTest : public ::testing::Test {
protected:
    QString shellProgram(const QString& name, const QByteArray& body)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(testing::writeShellProgram(path, body));
        return path;
    }

    QTemporaryDir folder;
    ManualClock clock;
    HostProcessRunner runner{clock};
};

TEST_F(HostProcessRunnerTest, readsBothOutputsAndTheExitStatus)
{
    const QString program = shellProgram(QStringLiteral("tool"), "echo \"out $1 $2\"; echo 'err' >&2; exit 3");
    const ProcessRunResult result =
        testing::runTask(runner.run(program, {QStringLiteral("a b"), QStringLiteral("\u00e9")}));
    EXPECT_EQ(result.outcome, ProcessRunResult::Outcome::exited);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.standardOutput, QByteArray("out a b \xc3\xa9\n"));
    EXPECT_EQ(result.standardError, QByteArray("err\n"));
    EXPECT_FALSE(result.succeeded());
}

// Guards the deadlock of a child that fills its pipe while nobody reads.
TEST_F(HostProcessRunnerTest, readsAMebibyteOnEachOutputWhileTheChildRuns)
{
    const QString program =
        shellProgram(QStringLiteral("chatty"),
                     "head -c 1048576 /dev/zero | tr '\\0' 'a'; head -c 1048576 /dev/zero | tr '\\0' 'b' >&2");
    const ProcessRunResult result = testing::runTask(runner.run(program, {}, std::chrono::seconds(15)));
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, QByteArray(1048576, 'a'));
    EXPECT_EQ(result.standardError, QByteArray(1048576, 'b'));
}

TEST_F(HostProcessRunnerTest, aChildStillRunningAtItsLimitEndsWithWhatItStarted)
{
    const QString pidFile = folder.filePath(QStringLiteral("sleeper.pid"));
    // The shell waits for a sleeper of its own that holds the pipes open.
    const QString program =
        shellProgram(QStringLiteral("stuck"), "echo started; sleep 600 & echo $! > '" + pidFile.toUtf8() + "'; wait");
    Task<ProcessRunResult> run = runner.run(program, {}, std::chrono::seconds(15));
    ASSERT_TRUE(testing::pumpUntil([&] { return QFile::exists(pidFile) && QFile(pidFile).size() > 0; }));
    testing::advanceClock(clock, std::chrono::milliseconds(14'999));
    testing::pumpEvents();
    EXPECT_FALSE(run.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    const ProcessRunResult result = testing::runTask(run);
    EXPECT_EQ(result.outcome, ProcessRunResult::Outcome::timedOut);
    EXPECT_EQ(result.standardOutput, QByteArray("started\n"));

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t sleeper = file.readAll().trimmed().toInt();
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(testing::pumpUntil([&] { return hostRunnerProcessEnded(sleeper); }));
}

TEST_F(HostProcessRunnerTest, aProgramThatCannotStartIsALaunchFailure)
{
    const ProcessRunResult result = testing::runTask(runner.run(folder.filePath(QStringLiteral("missing")), {}));
    EXPECT_EQ(result.outcome, ProcessRunResult::Outcome::launchFailed);
    EXPECT_EQ(result.launchError, QStringLiteral("No such file or directory"));
    EXPECT_FALSE(runner.sendSignal(0, ProcessSignal::terminate));
}

}  // namespace
}  // namespace diruzu
