#pragma once

// The real executable started as a process from a temporary bundle with its
// own bundle identifier and its own HOME and XDG folders, so it never meets a
// running ./run or another test's instance.

#include "FileTestSupport.h"
#include "TaskTestSupport.h"
#include "eventlog/PipelineLogEvent.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace diruzu::testing {

class RunningApp {
public:
    RunningApp(const QString& executable, const QProcessEnvironment& environment, const QStringList& arguments = {})
    {
        // Output is gathered whenever it arrives: in the blocking waits below
        // and while a test runs its own event loop (a peer in this process).
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_output += QString::fromUtf8(m_process.readAllStandardOutput()); });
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
    // The same while this process's event loop runs.
    // A minute: under the sanitizers on a loaded machine a step of the app can
    // take tens of seconds.
    bool pumpUntilLine(const QString& text, std::chrono::milliseconds watchdog = std::chrono::seconds(60))
    {
        pumpUntil([&] { return m_output.contains(text) || m_process.state() == QProcess::NotRunning; }, watchdog);
        return m_output.contains(text);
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
        ASSERT_TRUE(writeBundleInfo());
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

    // The bundle's Info.json, with `extraEntries` (JSON members, each
    // followed by a comma) before the fixed ones.
    bool writeBundleInfo(const QString& extraEntries = {})
    {
        const QString path = QFileInfo(executable).absolutePath() + "/resources/Info.json";
        QFile::remove(path);
        return writeFileBytes(path,
                              QStringLiteral(R"({%1"CFBundleIdentifier": "%2", "CFBundleShortVersionString": "9.9.9",
                                                     "CFBundleVersion": "99", "SUFeedURL": "", "SUPublicEDKey": "",
                                                     "CFBundleExecutable": "diruzu"})")
                                  .arg(extraEntries, bundleIdentifier)
                                  .toUtf8());
    }

    // Writes a copy of a desktop scenario into the test's folder, its
    // path returned. The desktop's own Diruzu entries (the running app marked
    // "self" and the installed app of the same identifier) carry the
    // bundle's identifier, as a Mac reports the running bundle's own: under
    // the scenario's identifier Diruzu would take its own windows for another
    // app's and show them to the model.
    QString writeDesktop(nlohmann::json desktop, const QString& fileName)
    {
        std::set<std::string> ownIdentifiers;
        for (const nlohmann::json& app : desktop.value("apps", nlohmann::json::array())) {
            if (app.value("self", false) && app.contains("bundleId")) {
                ownIdentifiers.insert(app["bundleId"].get<std::string>());
            }
        }
        for (const char* list : {"apps", "installedApps"}) {
            if (!desktop.contains(list)) {
                continue;
            }
            for (nlohmann::json& app : desktop[list]) {
                if (app.contains("bundleId") && ownIdentifiers.contains(app["bundleId"].get<std::string>())) {
                    app["bundleId"] = bundleIdentifier.toStdString();
                }
            }
        }
        const QString path = root.filePath(fileName);
        EXPECT_TRUE(writeFileBytes(path, QByteArray::fromStdString(desktop.dump(2))));
        return path;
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

}  // namespace diruzu::testing
