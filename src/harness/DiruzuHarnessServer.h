#pragma once

// The loopback listener through which other agents on this machine reach the
// engine (127.0.0.1 only). It records its life as "harness" pipeline events
// through the recorder it is given, and restarts a listener that fails, up to
// five times since the last time one was ready.

#include "core/Clock.h"
#include "core/EventRecorder.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;

namespace diruzu {

class DiruzuEngine;

class DiruzuHarnessServer final : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint16_t kDefaultPort = 19474;
    static constexpr int kMaximumRestartAttempts = 5;
    using ActivityReporter = std::function<void(const QString&)>;

    // A port outside 1...65535 falls back to 19474. Starts nothing. The
    // clock and the recorder must outlive the server.
    DiruzuHarnessServer(DiruzuEngine& engine, int port, ActivityReporter activityReporter, Clock& clock,
                        EventRecorder& recorder, QObject* parent = nullptr);
    ~DiruzuHarnessServer() override;

    void start();
    void stop();

    std::uint16_t port() const { return m_port; }
    bool isListening() const;
    bool isListenerReady() const { return m_listenerReady; }
    int restartAttempts() const { return m_restartAttempts; }
    DiruzuEngine& engine() const { return m_engine; }
    const ActivityReporter& activityReporter() const { return m_activityReporter; }

private:
    void handleReady(QTcpServer* listener);
    void scheduleRestart();
    void retryStart(int attempt);
    void acceptConnections();
    void record(const QString& name, const QString& status, const std::optional<QString>& message = std::nullopt,
                EventMetadata extra = {});

    DiruzuEngine& m_engine;
    std::uint16_t m_port;
    ActivityReporter m_activityReporter;
    Clock& m_clock;
    EventRecorder& m_recorder;
    std::unique_ptr<QTcpServer> m_listener;
    int m_restartAttempts = 0;
    bool m_intentionallyStopped = false;
    bool m_listenerReady = false;
    std::vector<Clock::TimerId> m_timers;
};

}  // namespace diruzu
