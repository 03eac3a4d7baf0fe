// Starts the real executable from a temporary bundle with its own bundle
// identifier and its own XDG folders, so it never meets a running ./run or
// another test's instance.

#include "FileTestSupport.h"
#include "eventlog/PipelineLogEvent.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace diruzu {
namespace {

using testing::readFileBytes;
using testing::writeFileBytes;

class RunningApp {
public:
    RunningApp(const QString& executable, const QProcessEnvironment& environment, const QStringList& arguments = {})
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(executable);
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~RunningApp()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    // Reads standard output until a line contains `text` or 20 s pass.
    bool waitForLine(const QString& text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains(text)) {
            if (timer.elapsed() > 20000 || m_process.state() == QProcess::NotRunning) {
                m_output += QString::fromUtf8(m_process.readAllStandardOutput());
                return m_output.contains(text);
            }
            m_process.waitForReadyRead(200);
            m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        }
        return true;
    }
    bool waitForExit() { return m_process.waitForFinished(20000); }
    QProcess& process() { return m_process; }
    const QString& output() const { return m_output; }
    QString errorOutput() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_output;
};

class ApplicationProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString builtExecutable = QCoreApplication::applicationDirPath() + "/diruzu";
        if (!QFile::exists(builtExecutable)) {
            GTEST_SKIP() << "build the diruzu executable first";
        }
        // The bundle: the executable with a copy of the built resources and
        // an Info.json of its own.
        const QString bundle = root.filePath("bundle");
        QDir().mkpath(bundle);
        executable = bundle + "/diruzu";
        ASSERT_TRUE(QFile::copy(builtExecutable, executable));
        QFile(executable).setPermissions(QFile::permissions(builtExecutable));
        const QString builtResources = QCoreApplication::applicationDirPath() + "/resources";
        QDirIterator it(builtResources, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = bundle + "/resources/" + QDir(builtResources).relativeFilePath(file);
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::copy(file, target);
        }
        bundleIdentifier = "ai.test.diruzu." + QUuid::createUuid().toString(QUuid::Id128);
        QFile::remove(bundle + "/resources/Info.json");
        ASSERT_TRUE(writeFileBytes(bundle + "/resources/Info.json",
                                   QStringLiteral(R"({"CFBundleIdentifier": "%1", "CFBundleShortVersionString": "9.9.9",
                                                     "CFBundleVersion": "99", "SUFeedURL": "", "SUPublicEDKey": "",
                                                     "CFBundleExecutable": "diruzu"})")
                                       .arg(bundleIdentifier)
                                       .toUtf8()));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", root.filePath("home"));
        environment.insert("XDG_DATA_HOME", root.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // An empty desktop of its own, so these tests do not depend on the
        // default scenario's contents.
        ASSERT_TRUE(writeFileBytes(root.filePath("empty-desktop.json"), "{}"));
        desktopArguments = {"--desktop", root.filePath("empty-desktop.json")};
        // A free harness port, so that a running ./run or another test keeps 19474.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        desktopArguments += {"--harness-port", QString::number(probe.serverPort())};
    }

    QString logFolder() const { return root.filePath("data/Diruzu/logs"); }
    QList<PipelineLogEvent> loggedEvents() const
    {
        QList<PipelineLogEvent> events;
        for (const QString& name : QDir(logFolder()).entryList({"*.jsonl"}, QDir::Files, QDir::Name)) {
            for (const QByteArray& line : readFileBytes(QDir(logFolder()).filePath(name)).split('\n')) {
                if (auto event = PipelineLogEvent::decodeLine(line.toStdString())) {
                    events.append(*event);
                }
            }
        }
        return events;
    }
    static bool endedThroughShutdown(RunningApp& app)
    {
        return app.waitForExit() && app.process().exitStatus() == QProcess::NormalExit && app.process().exitCode() == 0;
    }

    QTemporaryDir root;
    QString executable;
    QString bundleIdentifier;
    QProcessEnvironment environment;
    QStringList desktopArguments;
};

TEST_F(ApplicationProcessTest, StartsWithTheBannerAndTheLaunchEventAndEndsOnSigterm)
{
    RunningApp app(executable, environment, desktopArguments);
    ASSERT_TRUE(app.waitForLine("🎯 Diruzu: Starting...\n🎯 Diruzu: Version 9.9.9")) << app.output().toStdString();
    ASSERT_TRUE(app.waitForLine("🔑 Diruzu start")) << app.output().toStdString();

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    ASSERT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();

    const QList<PipelineLogEvent> events = loggedEvents();
    ASSERT_FALSE(events.isEmpty());
    const PipelineLogEvent& launch = events.first();
    EXPECT_EQ(launch.category + "/" + launch.name + "/" + launch.status, "app/launch/ok");
    for (const char* key : {"behavior_revision", "app_version", "app_build", "os_version"}) {
        EXPECT_TRUE(launch.metadata.contains(key)) << key;
    }
    EXPECT_EQ(launch.metadata.value("app_version"), "9.9.9");
    // The shutdown sequence ran: the harness recorded its stop.
    EXPECT_EQ(events.last().category + "/" + events.last().name, "harness/listener_stop");
}

TEST_F(ApplicationProcessTest, ASecondInstanceEndsTheFirstThroughItsShutdown)
{
    RunningApp first(executable, environment, desktopArguments);
    ASSERT_TRUE(first.waitForLine("🔑 Diruzu start")) << first.output().toStdString();
    RunningApp second(executable, environment, desktopArguments);
    const QString line =
        QStringLiteral("⚠️ Diruzu: another instance is running (pid %1) — terminating it").arg(first.pid());
    ASSERT_TRUE(second.waitForLine(line)) << second.output().toStdString();
    EXPECT_TRUE(endedThroughShutdown(first)) << first.output().toStdString();
    ASSERT_TRUE(second.waitForLine("🔑 Diruzu start")) << second.output().toStdString();

    ::kill(static_cast<pid_t>(second.pid()), SIGINT);
    EXPECT_TRUE(endedThroughShutdown(second)) << second.output().toStdString();
    int launches = 0;
    int stops = 0;
    for (const auto& event : loggedEvents()) {
        launches += event.name == "launch";
        stops += event.name == "listener_stop";
    }
    EXPECT_EQ(launches, 2);
    EXPECT_EQ(stops, 2);
}

TEST_F(ApplicationProcessTest, AMalformedDesktopFileIsRefusedBeforeAnythingStarts)
{
    const QString scenario = root.filePath("broken.json");
    ASSERT_TRUE(writeFileBytes(scenario, R"({"apps": [{"name": 3}]})"));
    RunningApp app(executable, environment, {"--desktop", scenario});
    ASSERT_TRUE(app.waitForExit());
    EXPECT_NE(app.process().exitCode(), 0);
    const QString errors = app.errorOutput();
    EXPECT_TRUE(errors.contains(scenario)) << errors.toStdString();
    EXPECT_TRUE(errors.contains("apps[0].name")) << errors.toStdString();
    app.waitForLine("never");
    EXPECT_FALSE(app.output().contains("Diruzu: Starting")) << app.output().toStdString();
    EXPECT_FALSE(QDir(logFolder()).exists());
}

TEST_F(ApplicationProcessTest, AHarnessPortOutsideTheRangeIsRefusedBeforeAnythingStarts)
{
    for (const char* port : {"0", "65536", "-1", "19474x", ""}) {
        RunningApp app(executable, environment, desktopArguments + QStringList{"--harness-port", port});
        ASSERT_TRUE(app.waitForExit()) << port;
        EXPECT_EQ(app.process().exitCode(), 1) << port;
        const QString errors = app.errorOutput();
        EXPECT_TRUE(
            errors.contains(QStringLiteral("--harness-port takes a port from 1 to 65535, not \"%1\"").arg(port)))
            << errors.toStdString();
        app.waitForLine("never");
        EXPECT_FALSE(app.output().contains("Diruzu: Starting")) << port;
    }
    EXPECT_FALSE(QDir(logFolder()).exists());
}

}  // namespace
}  // namespace diruzu
