#pragma once

// A headless Chromium started for one test: its own profile folder, a
// DevTools port chosen by the browser (read back from DevToolsActivePort, so
// tests running in parallel never clash) and a start page so that a "page"
// target exists. The whole process group is killed when it goes.

#include "TaskTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

namespace diruzu::testing {

class HeadlessChromium {
public:
    static constexpr const char* executable = "/usr/bin/chromium";

    static bool isInstalled() { return QFileInfo(QString::fromLatin1(executable)).isExecutable(); }

    // Starts the browser on `startUrl` with `extraArguments` (such as
    // "--window-position=40,60"); false (with `failure()` set) when it does
    // not publish its port within the time limit.
    bool start(const QString& startUrl, std::chrono::milliseconds limit = std::chrono::seconds(30),
               const QStringList& extraArguments = {})
    {
        if (!m_profile.isValid()) {
            m_failure = QStringLiteral("no temporary profile folder");
            return false;
        }
        m_process.setProgram(QString::fromLatin1(executable));
        QStringList arguments{
            QStringLiteral("--no-sandbox"),
            QStringLiteral("--user-data-dir=") + m_profile.path(),
            QStringLiteral("--remote-debugging-port=0"),
            QStringLiteral("--headless"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-quic"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            // --no-sandbox makes Chromium add an "unsupported command-line
            // flag" bar above the page some time after the first tab has
            // started, and no page event marks its coming: the page moved
            // down under a test that had already read where it stands. A
            // browser started for tests shows no such bar.
            QStringLiteral("--test-type"),
        };
        arguments << extraArguments << startUrl;
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Its own process group, so teardown reaches the renderer and helper
        // processes too.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        if (!m_process.waitForStarted(10'000)) {
            m_failure = QStringLiteral("chromium did not start: ") + m_process.errorString();
            return false;
        }
        const QString portFile = m_profile.filePath(QStringLiteral("DevToolsActivePort"));
        const bool published = pumpUntil(
            [&] {
                QFile file(portFile);
                if (!file.open(QIODevice::ReadOnly)) {
                    return m_process.state() == QProcess::NotRunning;
                }
                bool ok = false;
                const int port = QString::fromLatin1(file.readLine()).trimmed().toInt(&ok);
                if (ok && port > 0) {
                    m_port = port;
                }
                return m_port.has_value() || m_process.state() == QProcess::NotRunning;
            },
            limit);
        if (!published || !m_port) {
            m_failure = QStringLiteral("chromium published no DevTools port; output: ")
                + QString::fromLocal8Bit(m_process.readAll().right(2000));
            return false;
        }
        return true;
    }

    int port() const { return m_port.value_or(0); }
    qint64 pid() const { return m_process.processId(); }
    const QString& failure() const { return m_failure; }

    ~HeadlessChromium()
    {
        const qint64 pid = m_process.processId();
        if (pid > 0) {
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }

private:
    QTemporaryDir m_profile;
    QProcess m_process;
    std::optional<int> m_port;
    QString m_failure;
};

}  // namespace diruzu::testing
