// The relaunch with real processes: a helper program in a folder whose name
// has blanks and a quote stands in for Diruzu; the detached shell starts it
// again only once the old process has ended, from the same path with the
// same arguments.
#include "settings/WindowPositionManager.h"

#include "TaskTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace diruzu {
namespace {

// Each start writes its pid, its path and its arguments, one per line, to a
// file of its own in the records folder (its first argument).
const char* const kRelaunchHelperScript = R"(#!/bin/sh
{ echo "$$"; echo "$0"; for argument in "$@"; do printf '[%s]\n' "$argument"; done; } > "$1/launch-$$.part"
mv "$1/launch-$$.part" "$1/launch-$$"
exec /bin/sleep 60
)";

// Found first on the PATH the relaunch shell inherits: each of its pauses
// between two looks at the old process leaves a line in the file named by
// DIRUZU_TEST_POLLS, so the test can tell how often it found the old copy
// still running.
const char* const kCountingSleepScript = R"(#!/bin/sh
echo poll >> "$DIRUZU_TEST_POLLS"
exec /bin/sleep "$@"
)";

int lineCount(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
}

// Sets an environment variable for the scope, then puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

bool writeExecutable(const QString& path, const char* contents)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write(contents) < 0) {
        return false;
    }
    script.close();
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList relaunchRecords(const QString& folder)
{
    QStringList records;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("launch-*")}, QDir::Files, QDir::Name)) {
        if (name.endsWith(QStringLiteral(".part"))) {
            continue;
        }
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            records.append(QString::fromUtf8(file.readAll()));
        }
    }
    return records;
}

TEST(RelaunchTest, ScriptWaitsForTheProcessThenRunsTheProgramWithItsArguments)
{
    EXPECT_EQ(WindowPositionManager::relaunchScript(4242),
              QStringLiteral("while kill -0 4242 2>/dev/null; do sleep 0.1; done\nexec \"$0\" \"$@\""));
}

TEST(RelaunchTest, TheNewCopyStartsOnlyAfterTheOldOneEndedWithTheSamePathAndArguments)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("Diruzu's build folder"));
    const QString records = root.filePath(QStringLiteral("records"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(records));
    const QString helper = QDir(folder).filePath(QStringLiteral("diruzu helper"));
    ASSERT_TRUE(writeExecutable(helper, kRelaunchHelperScript));
    const QString shims = root.filePath(QStringLiteral("shims"));
    ASSERT_TRUE(QDir().mkpath(shims));
    ASSERT_TRUE(writeExecutable(QDir(shims).filePath(QStringLiteral("sleep")), kCountingSleepScript));
    const QString polls = root.filePath(QStringLiteral("polls"));
    const QStringList arguments = {records, QStringLiteral("--desktop"), QStringLiteral("my desktop's \"file\".json"),
                                   QStringLiteral(" leading and trailing ")};

    QProcess old;
    old.start(helper, arguments);
    ASSERT_TRUE(old.waitForStarted(10'000));
    ASSERT_TRUE(testing::pumpUntil([&] { return relaunchRecords(records).size() == 1; }));
    const std::int64_t oldPid = old.processId();

    {
        const ScopedEnvironment path("PATH", QFile::encodeName(shims) + ':' + qgetenv("PATH"));
        const ScopedEnvironment pollFile("DIRUZU_TEST_POLLS", QFile::encodeName(polls));
        ASSERT_TRUE(WindowPositionManager::scheduleRelaunch(oldPid, helper, arguments));
    }
    // Three looks found the old copy running (or the new copy came anyway):
    // there is still only the old one.
    ASSERT_TRUE(testing::pumpUntil([&] { return lineCount(polls) >= 3 || relaunchRecords(records).size() > 1; }));
    EXPECT_EQ(relaunchRecords(records).size(), 1);

    old.terminate();
    ASSERT_TRUE(old.waitForFinished(10'000));
    ASSERT_TRUE(testing::pumpUntil([&] { return relaunchRecords(records).size() == 2; }));
    QStringList launches = relaunchRecords(records);
    const QString expectedTail =
        helper + QLatin1Char('\n') + QLatin1Char('[') + arguments.join(QStringLiteral("]\n[")) + QStringLiteral("]\n");
    std::int64_t newPid = 0;
    for (const QString& launch : launches) {
        const qsizetype firstBreak = launch.indexOf(QLatin1Char('\n'));
        const std::int64_t pid = launch.left(firstBreak).toLongLong();
        EXPECT_EQ(launch.mid(firstBreak + 1), expectedTail);
        if (pid != oldPid) {
            newPid = pid;
        }
    }
    ASSERT_NE(newPid, 0);
    ::kill(static_cast<pid_t>(newPid), SIGTERM);
}

}  // namespace
}  // namespace diruzu
