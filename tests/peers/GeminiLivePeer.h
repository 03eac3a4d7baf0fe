#pragma once

// A scriptable stand-in for the Gemini Live service on the loopback
// interface: a WebSocket server on 127.0.0.1 (ws, or wss with the loopback
// certificate). Each connection follows a script: refuse the opening
// handshake, or answer the first frame (the setup) with "setupComplete" at
// once, later (held) or never, then run actions: text or binary frames, a
// close with a code and a reason, a TCP drop, or (over ws) bytes written as
// they are, such as a frame header alone. Replies can also wait for a
// client message: the first (or every) text frame after the setup whose JSON
// holds a value at a key path runs its actions (audioStreamEnd, a tool
// response with a given call id, ...). The peer records the request's path
// and query and every frame each connection sends.

#include "LoopbackCertificate.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <deque>
#include <ostream>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace diruzu::testing {

class GeminiLivePeer {
public:
    enum class Transport { ws, wss };
    enum class SetupReply { atOnce, held, never };

    struct Action {
        enum class Kind { text, binary, close, drop, raw };
        Kind kind = Kind::text;
        QByteArray payload;
        int closeCode = 1000;
        QString closeReason;

        static Action text(QByteArray payload);
        static Action binary(QByteArray payload);
        static Action close(int code, QString reason);
        // The TCP connection ends without a close frame.
        static Action drop();
        // Bytes written onto the connection as they are, after the frames
        // before them: a frame's header alone leaves the client refusing a
        // frame while nothing more is on its way (over ws only).
        static Action raw(QByteArray bytes);
        static Action setupComplete();
    };

    // Actions run when a client text frame after the setup matches: its
    // JSON holds `equals` at `keyPath` (dot-separated object keys; a list on
    // the way matches when any of its items does). Without `equals` any value
    // there matches. Each frame runs the replies it matches in their order;
    // a reply runs once unless it `repeats`.
    struct Reply {
        QString keyPath;
        std::optional<nlohmann::json> equals;
        std::vector<Action> actions;
        bool repeats = false;

        // {"realtimeInput": {"audioStreamEnd": true}}
        static Reply onAudioStreamEnd(std::vector<Action> actions);
        // A tool response that answers the call `callId`.
        static Reply onToolResponse(const QString& callId, std::vector<Action> actions);
    };

    struct Script {
        bool refusesHandshake = false;
        SetupReply setupReply = SetupReply::atOnce;
        // Run when the setup frame arrives, after the acknowledgement when it
        // goes at once.
        std::vector<Action> afterSetup;
        std::vector<Reply> replies = {};
        // Replies to the setup frame itself: the first that matches runs its
        // actions instead of the acknowledgement and `afterSetup` (as the
        // service closes a setup that resumes a session it no longer knows).
        std::vector<Reply> setupReplies = {};
    };

    // Server messages, for scripts.
    // {"toolCall": {"functionCalls": [{"id", "name", "args"}]}}
    static Action toolCall(const QString& callId, const QString& name, const nlohmann::json& arguments);
    // {"serverContent": {"inputTranscription": {"text"}}}
    static Action inputTranscription(const QString& text);
    // {"serverContent": {"modelTurn": {"parts": [{"inlineData": {"mimeType":
    // "audio/pcm;rate=24000", "data"}}]}}}: the model's speech.
    static Action modelAudio(const QByteArray& pcm);
    // {"serverContent": {"turnComplete": true}}
    static Action turnComplete();
    // {"goAway": {"timeLeft": "<seconds>s"}}
    static Action goAway(int seconds);
    // {"sessionResumptionUpdate": {"newHandle", "resumable": true}}
    static Action resumptionUpdate(const QString& handle);

    struct Frame {
        bool isBinary = false;
        QByteArray data;
    };

    struct Connection {
        QString path;
        QString query;
        std::vector<Frame> frames;
        bool isOpen = true;
        // The client's close frame, when it sent one.
        bool didReceiveCloseFrame = false;
        int closeCode = 0;
        QString closeReason;
    };

    static const char* transportName(Transport transport) { return transport == Transport::wss ? "wss" : "ws"; }

    explicit GeminiLivePeer(Transport transport = Transport::ws);
    ~GeminiLivePeer();
    GeminiLivePeer(const GeminiLivePeer&) = delete;
    GeminiLivePeer& operator=(const GeminiLivePeer&) = delete;

    // False when the server could not listen (or, for wss, no certificate
    // could be made); `problem` says why.
    bool isListening() const;
    QString problem() const { return m_problem; }

    // "ws://127.0.0.1:<port>" or "wss://127.0.0.1:<port>".
    QUrl endpoint() const;
    // A client configuration that trusts the peer's certificate.
    static QSslConfiguration trustingClientConfiguration();

    // Scripts are used one per connection attempt, in order; once they run
    // out, the default script (acknowledge at once) applies.
    void addScript(Script script);
    void setDefaultScript(Script script);

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    int refusedHandshakeCount() const { return m_refusedHandshakes; }
    const Connection& connection(int index) const;
    // The messages connection `index` carried after its setup, parsed (the
    // frames that are not JSON left out); none for a connection not made.
    std::vector<nlohmann::json> messagesAfterSetup(int index) const;
    // Runs actions on an accepted connection now (a held acknowledgement,
    // late frames, a close or a drop).
    void perform(int index, const std::vector<Action>& actions);
    // Whether a frame's JSON holds `equals` (or anything) at `keyPath`, as a
    // reply matches it.
    static bool matches(const QByteArray& frame, const QString& keyPath, const std::optional<nlohmann::json>& equals);

private:
    struct Accepted;
    void accept();
    void received(Accepted& accepted, bool isBinary, QByteArray data);
    void run(Accepted& accepted, const Action& action);
    Script nextScript();

    Transport m_transport;
    QString m_problem;
    std::deque<Script> m_scripts;
    Script m_defaultScript;
    // The scripts of handshakes that were let through, for the connections
    // they become.
    std::deque<Script> m_admitted;
    std::vector<std::unique_ptr<Accepted>> m_accepted;
    std::vector<Connection> m_connections;
    int m_refusedHandshakes = 0;
    // Over ws the peer accepts the TCP connections itself and hands them to
    // the WebSocket server, keeping them for the bytes it writes as they
    // are; over wss the WebSocket server listens.
    std::unique_ptr<QTcpServer> m_tcpServer;
    std::vector<QPointer<QTcpSocket>> m_tcpSockets;
    // Last, so that it (and the sockets it owns) goes first.
    std::unique_ptr<QWebSocketServer> m_server;
};

// Test output names the transport.
inline void PrintTo(GeminiLivePeer::Transport transport, std::ostream* out)
{
    *out << GeminiLivePeer::transportName(transport);
}

}  // namespace diruzu::testing
