#include "platform/BundleInfo.h"
#include "platform/linux/ProcRunningProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace diruzu {
namespace {

constexpr int kWatchdogMilliseconds = 10'000;

// Programs started from temporary bundles with an identifier of their own,
// so the tests never signal each other or a running Diruzu.
class ProcRunningProcessesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto& child : children) {
            child->kill();
            child->waitForFinished(kWatchdogMilliseconds);
        }
    }

    // A bundle folder (its name has spaces) with the stand-in program and
    // its Info.json; returns the program's path.
    QString makeBundle(const QString& bundleIdentifier, const QString& executableName = {})
    {
        const QString folder = QDir(root.path()).filePath(QStringLiteral("Test Bundle %1").arg(++bundles));
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/resources")));
        QFile info(folder + QStringLiteral("/resources/Info.json"));
        EXPECT_TRUE(info.open(QIODevice::WriteOnly));
        const QString executableEntry = executableName.isEmpty()
            ? QString()
            : QStringLiteral(", \"CFBundleExecutable\": \"%1\"").arg(executableName);
        info.write(
            QStringLiteral("{\"CFBundleIdentifier\": \"%1\"%2}").arg(bundleIdentifier, executableEntry).toUtf8());
        const QString program = folder + QStringLiteral("/sleeper");
        const QString sleeper = QCoreApplication::applicationDirPath() + QStringLiteral("/diruzu_test_sleeper");
        EXPECT_TRUE(QFile::copy(sleeper, program));
        return program;
    }

    QProcess& start(const QString& program, const QStringList& arguments = {})
    {
        children.push_back(std::make_unique<QProcess>());
        QProcess& child = *children.back();
        child.start(program, arguments);
        EXPECT_TRUE(child.waitForStarted(kWatchdogMilliseconds));
        // Its signal handling is in place once it says so.
        EXPECT_TRUE(child.waitForReadyRead(kWatchdogMilliseconds));
        return child;
    }

    std::vector<std::int64_t> listedPids(const QString& bundleIdentifier) const
    {
        std::vector<std::int64_t> pids;
        for (const RunningProcess& process : processes.runningProcesses(bundleIdentifier))
            pids.push_back(process.processIdentifier);
        return pids;
    }

    const QString identifier = QStringLiteral("test.diruzu.") + QUuid::createUuid().toString(QUuid::Id128);
    QTemporaryDir root;
    int bundles = 0;
    std::vector<std::unique_ptr<QProcess>> children;
    ProcRunningProcesses processes;
};

TEST_F(ProcRunningProcessesTest, ListsTheProcessesOfABundleIdentifier)
{
    const QString program = makeBundle(identifier);
    const QString otherProgram = makeBundle(identifier + QStringLiteral(".other"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    QProcess& first = start(program);
    QProcess& second = start(program);
    start(otherProgram);

    std::vector<std::int64_t> expected{first.processId(), second.processId()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listedPids(identifier), expected);

    const auto listed = processes.runningProcesses(identifier);
    ASSERT_EQ(listed.size(), 2u);
    for (const RunningProcess& process : listed) {
        EXPECT_EQ(process.bundleIdentifier, identifier);
        EXPECT_EQ(process.executablePath, program);
        ASSERT_TRUE(process.launchDate.has_value());
        EXPECT_GT(*process.launchDate, before);
        EXPECT_LT(*process.launchDate, QDateTime::currentDateTime().addSecs(60));
    }
}

// A rebuild replaces the executable under a running program; the old
// program still belongs to its bundle.
TEST_F(ProcRunningProcessesTest, ProgramWhoseExecutableWasDeletedStillCounts)
{
    const QString program = makeBundle(identifier);
    QProcess& child = start(program);
    ASSERT_TRUE(QFile::remove(program));
    EXPECT_THAT(listedPids(identifier), ::testing::ElementsAre(child.processId()));
}

// Tools and test programs are built beside the application and share its
// resources folder; the single-instance rule must never treat them (or be
// treated by them) as the application.
TEST_F(ProcRunningProcessesTest, OnlyTheBundlesNamedExecutableIsTheApplication)
{
    const QString program = makeBundle(identifier, QStringLiteral("sleeper"));
    const QString tool = QFileInfo(program).absolutePath() + QStringLiteral("/tool");
    ASSERT_TRUE(QFile::copy(program, tool));
    QProcess& application = start(program);
    start(tool);
    EXPECT_THAT(listedPids(identifier), ::testing::ElementsAre(application.processId()));

    // This test program sits beside the build's resources, which name the
    // application's own executable: it is not listed as the application.
    EXPECT_EQ(processes.ownProcessIdentifier(), ::getpid());
    EXPECT_FALSE(processes.process(::getpid()).has_value());
}

TEST_F(ProcRunningProcessesTest, PoliteTerminateEndsACooperativeProgram)
{
    QProcess& child = start(makeBundle(identifier));
    const auto listed = processes.runningProcesses(identifier);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(processes.terminate(listed[0]));
    ASSERT_TRUE(child.waitForFinished(kWatchdogMilliseconds));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // Gone now: a further request is not delivered.
    EXPECT_FALSE(processes.terminate(listed[0]));
    EXPECT_FALSE(processes.forceTerminate(listed[0]));
}

// A program that ignores the polite request is still "delivered" to; only
// the forced request ends it.
TEST_F(ProcRunningProcessesTest, ForcedTerminateEndsAProgramThatIgnoresThePoliteOne)
{
    QProcess& child = start(makeBundle(identifier), {QStringLiteral("--ignore-term")});
    const auto listed = processes.runningProcesses(identifier);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(processes.terminate(listed[0]));
    EXPECT_FALSE(child.waitForFinished(100));
    EXPECT_EQ(listedPids(identifier).size(), 1u);
    EXPECT_TRUE(processes.forceTerminate(listed[0]));
    ASSERT_TRUE(child.waitForFinished(kWatchdogMilliseconds));
}

// A listed process whose identifier now names another process (here: the
// same identifier with a different start) is never signalled.
TEST_F(ProcRunningProcessesTest, ReusedProcessIdentifierIsNotSignalled)
{
    QProcess& child = start(makeBundle(identifier));
    const auto listed = processes.runningProcesses(identifier);
    ASSERT_EQ(listed.size(), 1u);
    RunningProcess stale = listed[0];
    stale.startToken += 1;
    EXPECT_FALSE(processes.terminate(stale));
    EXPECT_FALSE(processes.forceTerminate(stale));
    EXPECT_FALSE(child.waitForFinished(100));
    EXPECT_EQ(child.state(), QProcess::Running);

    RunningProcess nobody;
    EXPECT_FALSE(processes.terminate(nobody));
}

}  // namespace
}  // namespace diruzu
