// Child processes on this machine, with stand-in programs written into a
// temporary folder: both outputs read whole (also past a pipe's buffer) and
// reported as cut past what is kept, the time limit (given or the default)
// on a manual clock ending a child together with what it started, a program
// that cannot start, and signals that reach only the runner's own children.

#include "platform/linux/HostProcessRunner.h"

#include "platform/linux/ChildProcess.h"

#include "FileTestSupport.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/wait.h>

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

// Every run has a limit, also when its caller names none.
TEST_F(HostProcessRunnerTest, aChildGivenNoLimitIsStoppedAtTheDefaultOne)
{
    const QString started = folder.filePath(QStringLiteral("started"));
    const QString program = shellProgram(QStringLiteral("hangs"), "touch '" + started.toUtf8() + "'; exec sleep 600");
    Task<ProcessRunResult> run = runner.run(program, {});
    ASSERT_TRUE(testing::pumpUntil([&] { return QFile::exists(started); }));
    testing::advanceClock(clock, ProcessRunner::defaultTimeLimit - std::chrono::milliseconds(1));
    testing::pumpEvents();
    EXPECT_FALSE(run.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_EQ(testing::runTask(run).outcome, ProcessRunResult::Outcome::timedOut);
}

// With a mebibyte kept rather than the 64 MiB of a real runner, each stream
// is written to just that size, and past it.
TEST_F(HostProcessRunnerTest, outputPastWhatIsKeptIsReportedAsCut)
{
    constexpr qsizetype kept = 1024 * 1024;
    HostProcessRunner keeping(clock, kept);
    const QString program =
        shellProgram(QStringLiteral("flood"), "head -c \"$1\" /dev/zero; head -c \"$2\" /dev/zero >&2");
    const struct {
        qsizetype output;
        qsizetype error;
        bool outputCut;
        bool errorCut;
    } cases[] = {
        {kept, 1, false, false},
        {kept + 1, 0, true, false},
        {0, kept + 1, false, true},
    };
    for (const auto& entry : cases) {
        const QStringList sizes{QString::number(entry.output), QString::number(entry.error)};
        const ProcessRunResult result = testing::runTask(keeping.run(program, sizes));
        EXPECT_EQ(result.outcome, ProcessRunResult::Outcome::exited) << entry.output;
        EXPECT_EQ(result.standardOutputCut, entry.outputCut) << entry.output;
        EXPECT_EQ(result.standardErrorCut, entry.errorCut) << entry.output;
        if (!entry.outputCut) {
            EXPECT_EQ(result.standardOutput.size(), entry.output);
        }
        EXPECT_LE(result.standardOutput.size(), kept);
        EXPECT_LE(result.standardError.size(), kept);
        // Its whole output is not at hand: not a success, whatever its status.
        EXPECT_EQ(result.succeeded(), !entry.outputCut) << entry.output;
    }
}

// A process id the runner did not start (a virtual app's number that a
// host process happens to hold, one that has ended) is never signalled.
TEST_F(HostProcessRunnerTest, signalsOnlyItsOwnChildrenWhileTheyRun)
{
    // A host process this runner did not start.
    QString launchError;
    const auto stranger = childprocess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("600")},
                                              childprocess::SpawnOptions{}, &launchError);
    ASSERT_TRUE(stranger) << launchError.toStdString();
    EXPECT_FALSE(runner.sendSignal(stranger->pid, ProcessSignal::userDefined1));
    // Ended by this test's own signal, so no other had reached it.
    ::kill(stranger->pid, SIGTERM);
    int status = 0;
    while (::waitpid(stranger->pid, &status, 0) < 0 && errno == EINTR) {}
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    // Its own child, while it runs.
    const QString pidFile = folder.filePath(QStringLiteral("child.pid"));
    const QString program = shellProgram(QStringLiteral("own"), "echo $$ > '" + pidFile.toUtf8() + "'; exec sleep 600");
    Task<ProcessRunResult> run = runner.run(program, {});
    ASSERT_TRUE(testing::pumpUntil([&] { return QFile(pidFile).size() > 0; }));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ProcessId child = file.readAll().trimmed().toInt();
    EXPECT_TRUE(runner.sendSignal(child, ProcessSignal::userDefined1));
    const ProcessRunResult result = testing::runTask(run);
    EXPECT_EQ(result.outcome, ProcessRunResult::Outcome::signalled);
    EXPECT_EQ(result.exitStatus, SIGUSR1);
    EXPECT_FALSE(runner.sendSignal(child, ProcessSignal::terminate));
}

}  // namespace
}  // namespace diruzu
