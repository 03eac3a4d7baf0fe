#pragma once

// The loopback listener through which other agents on this machine reach the
// engine (127.0.0.1 only). Each connection carries one request: it is read
// until complete, routed to one engine operation, answered with one JSON body
// and closed. Life events and requests are recorded as "harness" pipeline
// events; a listener that fails or never becomes ready is restarted, up to
// five times since the last time one was ready.
//
// Connections are bounded: one that has not sent a complete request 30 s
// after it was accepted is closed without a reply, at most 256 may wait
// with an incomplete request (a newcomer closes the oldest), a header block
// beyond 64 KiB is answered 431, and all requests still being read share
// 32 MiB (past it the oldest is closed), so idle or flooding clients can
// neither exhaust descriptors or memory nor keep real requests from being
// served.

#include "core/Clock.h"
#include "core/EventRecorder.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "harness/HarnessHttp.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace diruzu {

class HarnessConnection;
class HarnessBackend;
class HarnessListener;

class DiruzuHarnessServer final : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint16_t kDefaultPort = 19474;
    static constexpr int kMaximumRestartAttempts = 5;
    static constexpr qsizetype kMaximumReadBytes = 131072;
    static constexpr qsizetype kMaximumRequestBytes = 4194304;
    static constexpr Nanoseconds kStartupWindow = std::chrono::seconds(2);
    static constexpr Nanoseconds kRestartDelay = std::chrono::seconds(1);
    static constexpr Nanoseconds kIncompleteRequestTimeout = std::chrono::seconds(30);
    static constexpr std::size_t kMaximumWaitingConnections = 256;
    static constexpr qsizetype kMaximumHeaderBytes = 65536;
    static constexpr qsizetype kMaximumWaitingBytes = 33554432;
    static constexpr int kListenBacklog = 1024;
    using ActivityReporter = std::function<void(const QString&)>;

    // A port outside 0...65535 falls back to 19474; 0 takes any free port.
    // Starts nothing. The engine, the clock and the recorder must outlive the
    // server.
    DiruzuHarnessServer(HarnessBackend& engine, int port, ActivityReporter activityReporter, Clock& clock,
                        EventRecorder& recorder, QObject* parent = nullptr);
    ~DiruzuHarnessServer() override;

    void start();
    // Stops listening until the next `start`; a pending restart or start-up
    // check is cancelled with it. Connections already accepted are served.
    void stop();

    std::uint16_t port() const { return m_port; }
    // The port actually bound (differs from `port()` when it was 0); 0
    // without a listener.
    std::uint16_t listeningPort() const;
    bool isListening() const;
    bool isListenerReady() const { return m_listenerReady; }
    int restartAttempts() const { return m_restartAttempts; }
    // Connections accepted whose request is not complete yet.
    std::size_t waitingConnectionCount() const { return m_waiting.size(); }
    // The bytes those connections hold.
    qsizetype waitingByteCount() const { return m_waitingBytes; }
    HarnessBackend& engine() const { return m_engine; }
    const ActivityReporter& activityReporter() const { return m_activityReporter; }

private:
    struct WaitingConnection {
        QPointer<HarnessConnection> connection;
        QByteArray buffer;
        HarnessRequestScan scan{kMaximumHeaderBytes};
        Clock::TimerId deadline = 0;
    };
    enum class ReadOutcome { waiting, routed, dropped };

    void handleReady(HarnessListener* listener);
    void scheduleStartupCheck(HarnessListener* listener);
    void checkListenerStartup(HarnessListener* listener);
    void scheduleRestart();
    void retryStart(int attempt);
    void cancelListenerTimers();
    void acceptConnection(int descriptor);
    // Reads what the connection has: one read, or with `everythingWaiting`
    // until nothing more waits.
    ReadOutcome receive(std::uint64_t id, bool everythingWaiting);
    void closeIncomplete(std::uint64_t id, const QString& consoleLine);
    void dropWaiting(std::uint64_t id);
    // Removes a connection from those waiting; it stays open.
    WaitingConnection takeWaiting(std::map<std::uint64_t, WaitingConnection>::iterator found);
    void refuseLargeHeader(std::uint64_t id);
    void closeOldestBeyondBudget();
    void startRoute(std::uint64_t id);

    Task<void> route(QByteArray bytes, QPointer<HarnessConnection> connection);
    Task<HarnessHTTPResponse> answer(HarnessHTTPRequest request);
    std::optional<Task<HarnessHTTPResponse>> routeTaskRequest(const HarnessHTTPRequest& request);
    Task<HarnessHTTPResponse> handleVisualContextRequest(QByteArray body);
    Task<HarnessHTTPResponse> handleGroundTargetRequest(QByteArray body);
    Task<HarnessHTTPResponse> handlePlanNextActionRequest(QByteArray body);
    Task<HarnessHTTPResponse> handleWorkflowPlanRequest(QByteArray body);
    HarnessHTTPResponse handleResolveHighlightSourceRequest(const QByteArray& body);
    HarnessHTTPResponse handleTaskStartRequest(const QByteArray& body);
    HarnessHTTPResponse decodeFailure(const QString& decodeName, const QString& description, qsizetype bodyBytes);
    void sendResponse(const HarnessHTTPRequest& request, const HarnessHTTPResponse& response,
                      HarnessConnection* connection, bool recordResponse);
    void report(const QString& caption);

    void record(const QString& name, const QString& status, const std::optional<QString>& message = std::nullopt,
                EventMetadata extra = {});
    void recordRequestEvent(const QString& name, const QString& status, const std::optional<QString>& message,
                            const EventMetadata& metadata);

    HarnessBackend& m_engine;
    std::uint16_t m_port;
    ActivityReporter m_activityReporter;
    Clock& m_clock;
    EventRecorder& m_recorder;
    std::unique_ptr<HarnessListener> m_listener;
    int m_restartAttempts = 0;
    bool m_intentionallyStopped = false;
    bool m_listenerReady = false;
    std::optional<Clock::TimerId> m_startupTimer;
    std::map<Clock::TimerId, bool> m_restartTimers;
    // Accepted connections still reading their request, oldest first.
    QByteArray m_discarded;
    std::map<std::uint64_t, WaitingConnection> m_waiting;
    qsizetype m_waitingBytes = 0;
    // The port of the last listener: a page of the harness's own origin names it.
    std::uint16_t m_servedPort = 0;
    std::uint64_t m_nextConnectionID = 1;
    TaskScope m_routes;
};

}  // namespace diruzu
