#pragma once

// A PulseAudio server of the test's own, so that the Qt audio devices meet a
// real sound server without touching the machine's: `pulseaudio -n` loads
// no modules, so it is told to load the native protocol on a socket in a
// private runtime folder, a null sink at a fixed rate (the output), and a
// source remapped over that sink's monitor (the input: Qt lists no monitor
// as an input device). Whatever plays into the sink comes back from the
// source. The test process and the pulse tools it runs reach the server
// through PULSE_SERVER; nothing autospawns another.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <optional>

#include <sys/prctl.h>

namespace diruzu::testing {

class PrivatePulseAudio {
public:
    static constexpr const char* kSink = "diruzu_test_out";
    static constexpr const char* kMonitor = "diruzu_test_out.monitor";
    static constexpr const char* kSource = "diruzu_test_mic";
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    PrivatePulseAudio() = default;
    ~PrivatePulseAudio() { stop(); }
    PrivatePulseAudio(const PrivatePulseAudio&) = delete;
    PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

    // Starts the server and points this process at it. The error when it
    // would not start.
    std::optional<QString> start()
    {
        if (!m_folder.isValid()) {
            return QStringLiteral("no temporary folder");
        }
        const QString runtime = m_folder.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_socket = runtime + QStringLiteral("/native");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("HOME"), m_folder.path());
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // Off the session bus: servers of tests running side by side would
        // each claim the same bus name, and all but one would give up.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("DISPLAY"));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.setStandardOutputFile(m_folder.filePath(QStringLiteral("pulseaudio.log")));
        // The server ends with the test program, even one that crashed.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=false"), QStringLiteral("--log-level=error"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(m_socket),
                        QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=%3")
                            .arg(QLatin1String(kSink))
                            .arg(kRate)
                            .arg(kChannels),
                        QStringLiteral("-L"),
                        QStringLiteral("module-remap-source master=%1 source_name=%2")
                            .arg(QLatin1String(kMonitor), QLatin1String(kSource))});
        if (!m_daemon.waitForStarted(5000)) {
            return QStringLiteral("pulseaudio did not start: ") + m_daemon.errorString();
        }
        qputenv("PULSE_SERVER", serverAddress().toUtf8());
        // Ready once a client gets an answer.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (m_daemon.state() != QProcess::Running) {
                return QStringLiteral("pulseaudio ended: ") + log();
            }
            if (runTool(QStringLiteral("pactl"), {QStringLiteral("info")}).has_value()) {
                return std::nullopt;
            }
            QThread::msleep(50);
        }
        return QStringLiteral("pulseaudio did not answer: ") + log();
    }

    void stop()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(5000);
            }
        }
    }

    QString serverAddress() const { return QStringLiteral("unix:") + m_socket; }
    QString folder() const { return m_folder.path(); }

    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
        return environment;
    }

    // Runs a pulse tool to its end; its output, or nothing when it failed.
    std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments,
                                      int timeoutMilliseconds = 10000) const
    {
        QProcess tool;
        tool.setProcessEnvironment(clientEnvironment());
        tool.start(program, arguments);
        if (!tool.waitForFinished(timeoutMilliseconds) || tool.exitStatus() != QProcess::NormalExit
            || tool.exitCode() != 0) {
            tool.kill();
            tool.waitForFinished(1000);
            return std::nullopt;
        }
        return tool.readAllStandardOutput();
    }

    // Starts a pulse tool and leaves it running (the caller ends it).
    void startTool(QProcess& tool, const QString& program, const QStringList& arguments) const
    {
        tool.setProcessEnvironment(clientEnvironment());
        tool.start(program, arguments);
    }

    QString log() const
    {
        QFile file(m_folder.filePath(QStringLiteral("pulseaudio.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir m_folder;
    QString m_socket;
    QProcess m_daemon;
};

}  // namespace diruzu::testing
