#pragma once

// The one WebSocket to the Gemini Live service. `connect` opens it, sends the
// setup message and returns once the server acknowledged it; later messages
// leave through one ordered send chain; every frame the server sends is
// turned into a `GeminiLiveEvent` for the one listener, the voice session.
// The client knows the wire format of both directions and nothing of what
// the tools mean.
//
// Threads: the socket, `connect`, `disconnect`, `sendJSON` and the frame
// handling belong to the main thread. The send operations may be called from
// any thread (the microphone's audio comes from the audio thread): they take
// `stateLock()`, which guards the socket, the connection and setup flags, the
// close description, the resumption handle and the send chain, and is never
// held across a suspension. Callers that hold the lock themselves (the
// session checks `isSetupComplete` and enqueues under one lock) pass their
// lock to the operations below that need it.
//
// Secrets: the API key travels only in the URL's query. Every description
// the client builds or passes on has the key (raw and percent-encoded)
// replaced and then goes through the event log's redaction; the URL itself is
// never printed.

#include "core/Clock.h"
#include "core/Json.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "voice/GeminiLiveEvent.h"
#include "voice/GeminiLiveSetupProfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

class QWebSocket;

namespace diruzu {

class BundleInfo;

class GeminiLiveClient : public QObject {
    Q_OBJECT

public:
    using StateLock = std::unique_lock<std::mutex>;

    // The client's errors: a `GenericError` with this domain and one of the
    // codes below.
    static constexpr const char* kErrorDomain = "GeminiLive";
    enum ErrorCode {
        invalidUrlCode = -1,  // "Invalid WebSocket URL"
        setupTimeoutCode = -2,  // no acknowledgement within 10 s
        jsonNotUtf8Code = -3,  // "Failed to encode JSON as UTF-8"
        setupRefusedCode = -4,  // the server closed the socket during setup
        setupConnectionLostCode = -5,  // the connection was lost during setup without a close
        // The server closed the socket during setup for a passing reason (it
        // went away, failed inside, found no such model, or does not serve the
        // user's location): the attempt failed, the setup itself was not refused.
        setupClosedCode = -6,
    };

    // The largest server message the client reads; the socket refuses a
    // larger one unread and closes the connection (code 1009). Real messages
    // stay far below.
    static constexpr qsizetype maxServerMessageBytes = 16 * 1024 * 1024;
    // The most speech one audio chunk may carry once decoded (10 s of
    // 16-bit, 24000 Hz, one channel); the service sends a fraction of a
    // second at a time.
    static constexpr qsizetype maxAudioChunkBytes = 10 * 24000 * 2;

    // Whether a close frame refuses the request itself: 1007 (invalid
    // argument), except the refusal of the user's location, which says
    // nothing about the request. Goings away (1001), internal errors (1011),
    // policy closes such as a model not found (1008) and drops are passing
    // failures; storing them as refusals would lower quality for good.
    static bool closeRefusesRequest(int closeCode, const QString& closeReason);

    enum class ToolResponseScheduling { interrupt, whenIdle, silent };

    static constexpr const char* kEndpointPath =
        "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
    // The bundle entry that names the service's scheme, host and port.
    static constexpr const char* kEndpointInfoKey = "GeminiLiveEndpoint";
    static constexpr const char* kDefaultEndpoint = "wss://generativelanguage.googleapis.com";
    static constexpr Nanoseconds setupTimeout = std::chrono::seconds(10);
    static constexpr std::chrono::seconds resumptionHandleLifetime{1800};

    // `endpoint` holds only a scheme, a host and optionally a port. The TLS
    // configuration is used as given (tests add trust in their own
    // certificate); certificate errors are never ignored.
    GeminiLiveClient(Clock& clock, QUrl endpoint,
                     QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration(),
                     QObject* parent = nullptr);
    ~GeminiLiveClient() override;

    // The service endpoint from the bundle's "GeminiLiveEndpoint" entry, or
    // the public service when the bundle names none.
    static QUrl endpointFromBundle(const BundleInfo& bundle);

    // The endpoint's scheme, host and port, the service path and "?key=" with
    // the key appended as it is. Nothing unless the endpoint is wss, or ws to
    // a loopback host, with nothing but a scheme, a host and a port, and the
    // result is a valid URL.
    static std::optional<QUrl> webSocketUrl(const QUrl& endpoint, const QString& apiKey);

    // The listener; called on the main thread for every event.
    void setOnEvent(std::function<void(const GeminiLiveEvent&)> onEvent);

    // Opens the socket, sends the setup and returns once the server
    // acknowledged it (main thread). Throws the client's errors, or
    // `CancelledError` when the wait is ended by `disconnect`, another
    // `connect` or the task's cancellation. On a set-up connection it prints
    // the "Already connected" line and returns.
    Task<void> connect(QString apiKey, QString systemInstruction, QString voiceName, GeminiLiveSetupProfile profile,
                       QString model);

    // Closes the socket on purpose (main thread); never raises
    // `unexpectedDisconnect`. Harmless with nothing open.
    void disconnect();

    // What became of a queued message, on the main thread: nothing when it
    // was handed to the socket of the connection it was queued for, else
    // why it was dropped.
    using SendOutcome = std::function<void(const std::optional<QString>& dropReason)>;

    // Queue a message on the send chain; nothing before the setup completed.
    void sendRealtimeText(const QString& text);
    void sendClientContent(const QString& text, const std::optional<QByteArray>& jpegData);
    // `onOutcome`, when given, learns whether the response left.
    void sendToolResponse(const QString& callId, const QString& name, const json::OrderedJson& response,
                          std::optional<ToolResponseScheduling> scheduling, SendOutcome onOutcome = {});

    std::mutex& stateLock() const { return m_stateLock; }
    // The operations below take the caller's lock on `stateLock()`.
    bool isSetupComplete(const StateLock& lock) const;
    // Appends to the ordered send chain. The message leaves on the main
    // thread, after every message queued before it, and only on the socket
    // that was current when it was queued; `onOutcome` learns which.
    void enqueueOutboundMessage(const StateLock& lock, json::OrderedJson message, SendOutcome onOutcome = {});
    // The stored handle while it is younger than 1800 s, else nothing.
    std::optional<QString> currentResumptionHandle(const StateLock& lock) const;
    std::optional<QString> sessionResumptionHandle(const StateLock& lock) const;
    std::optional<QDateTime> sessionResumptionHandleUpdatedAt(const StateLock& lock) const;
    void setSessionResumptionHandle(const StateLock& lock, std::optional<QString> handle,
                                    std::optional<QDateTime> updatedAt);

    bool hasFreshResumptionHandle() const;
    bool isConnected() const;
    bool wasIntentionallyDisconnected() const;
    // "close <code>[: <reason>]" of the last unexpected close that came with a
    // close frame; nothing after a bare drop.
    std::optional<QString> lastCloseDescription() const;

    // One send on the current socket (main thread); true once the frame was
    // handed to it. Nothing without a socket; a message that is not valid
    // JSON (not an object, or a non-finite number) is refused with a console
    // line; invalid UTF-8 throws -3 and a write the socket refuses throws.
    Task<bool> sendJSON(json::OrderedJson message);

    // A value safe to serialise: non-finite numbers become null.
    static json::OrderedJson jsonSafeValue(const json::OrderedJson& value);
    // Seconds from a number, or from a text of a finite decimal with one
    // trailing "s"; nothing otherwise.
    static std::optional<double> parseGoAwayTimeLeft(const json::Json* value);
    // An object as it is; a text holding a JSON object, parsed; else {}.
    static json::Json toolCallArguments(const json::Json* value);
    // The arguments for a console line: text under "value", "body", "title",
    // "text" and "content" masked at any depth, also inside JSON texts.
    static QString maskedArgumentsDescription(const json::Json& arguments);

signals:
    // Something the setup wait looks at changed (queued, never emitted from
    // inside a socket's own signal).
    void setupStateChanged();

private:
    enum class SetupStage { open, acknowledged };
    enum class SocketEnd { closedByServer, lost, disconnected };

    // What happened to the socket of the latest `connect`.
    struct SocketRecord {
        quint64 serial = 0;
        bool isOpen = false;
        bool didAcknowledgeSetup = false;
        bool didReceiveCloseFrame = false;
        bool didCloseRefuseRequest = false;
        std::optional<SocketEnd> end;
        QString lossDescription;
    };

    struct OutboundMessage {
        quint64 socketSerial = 0;
        json::OrderedJson message;
        SendOutcome onOutcome;
    };

    static Task<void> waitForSetup(QPointer<GeminiLiveClient> self, Clock* clock, quint64 serial,
                                   MonotonicTime deadline, SetupStage stage);
    static Task<void> runSendChain(QPointer<GeminiLiveClient> self);

    void startReceiveLoop(QWebSocket* socket, quint64 serial);
    void receiveLoopEnded(quint64 serial);
    void markCloseFrameReceived(quint64 serial);
    // One console line for a server message over `maxServerMessageBytes`.
    void dropOversizedMessage(qsizetype size);
    // One base64 audio chunk of the model's speech, refused unread when it
    // would decode to more than `maxAudioChunkBytes`.
    void handleAudioChunk(const std::string& encoded);
    void markOpen(quint64 serial);
    void handleMessage(const QByteArray& bytes);
    void handleServerContent(const json::Json& content);
    void handleSendFailure(quint64 capturedSerial, const json::OrderedJson& message, std::exception_ptr error);
    void postEvent(GeminiLiveEvent event);
    void wakeSetupWaiters();
    void disconnectWith(SocketEnd reason);
    void retire(QWebSocket* socket);
    QString redacted(const QString& text) const;

    Clock& m_clock;
    QUrl m_endpoint;
    QSslConfiguration m_sslConfiguration;

    mutable std::mutex m_stateLock;
    // Guarded by m_stateLock.
    QPointer<QWebSocket> m_webSocket;
    quint64 m_webSocketSerial = 0;
    bool m_isConnected = false;
    bool m_isSetupComplete = false;
    bool m_wasIntentionallyDisconnected = false;
    std::optional<QString> m_lastCloseDescription;
    std::optional<QString> m_sessionResumptionHandle;
    std::optional<QDateTime> m_sessionResumptionHandleUpdatedAt;
    std::deque<OutboundMessage> m_outboundSendChain;
    bool m_isSendChainScheduled = false;
    SocketRecord m_socketRecord;

    // Main thread only.
    std::function<void(const GeminiLiveEvent&)> m_onEvent;
    bool m_hasLoggedAudioForCurrentModelTurn = false;
    quint64 m_lastSocketSerial = 0;
    QStringList m_keyForms;
    TaskScope m_tasks;
};

}  // namespace diruzu
