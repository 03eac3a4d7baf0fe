#include "GeminiLivePeer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace diruzu::testing {

struct GeminiLivePeer::Accepted {
    int index = 0;
    QPointer<QWebSocket> socket;
    // The TCP connection under it (over ws), for bytes written as they are.
    QPointer<QTcpSocket> tcp;
    Script script;
    bool hasSetup = false;
    // Which of the script's replies have run (a reply that repeats never counts).
    std::vector<bool> hasReplied;
    // Set before the peer closes on its own, so the client's answer to that
    // close is not taken for a close the client started.
    bool didPeerClose = false;
};

GeminiLivePeer::Action GeminiLivePeer::Action::text(QByteArray payload)
{
    Action action;
    action.kind = Kind::text;
    action.payload = std::move(payload);
    return action;
}

GeminiLivePeer::Action GeminiLivePeer::Action::binary(QByteArray payload)
{
    Action action;
    action.kind = Kind::binary;
    action.payload = std::move(payload);
    return action;
}

GeminiLivePeer::Action GeminiLivePeer::Action::close(int code, QString reason)
{
    Action action;
    action.kind = Kind::close;
    action.closeCode = code;
    action.closeReason = std::move(reason);
    return action;
}

GeminiLivePeer::Action GeminiLivePeer::Action::drop()
{
    Action action;
    action.kind = Kind::drop;
    return action;
}

GeminiLivePeer::Action GeminiLivePeer::Action::raw(QByteArray bytes)
{
    Action action;
    action.kind = Kind::raw;
    action.payload = std::move(bytes);
    return action;
}

GeminiLivePeer::Action GeminiLivePeer::Action::setupComplete()
{
    return text(R"({"setupComplete":{}})");
}

GeminiLivePeer::Reply GeminiLivePeer::Reply::onAudioStreamEnd(std::vector<Action> actions)
{
    return Reply{QStringLiteral("realtimeInput.audioStreamEnd"), nlohmann::json(true), std::move(actions), false};
}

GeminiLivePeer::Reply GeminiLivePeer::Reply::onToolResponse(const QString& callId, std::vector<Action> actions)
{
    return Reply{QStringLiteral("toolResponse.functionResponses.id"), nlohmann::json(callId.toStdString()),
                 std::move(actions), false};
}

GeminiLivePeer::Action GeminiLivePeer::toolCall(const QString& callId, const QString& name,
                                                const nlohmann::json& arguments)
{
    const nlohmann::json call = {{"id", callId.toStdString()}, {"name", name.toStdString()}, {"args", arguments}};
    const nlohmann::json message = {{"toolCall", {{"functionCalls", nlohmann::json::array({call})}}}};
    return Action::text(QByteArray::fromStdString(message.dump()));
}

GeminiLivePeer::Action GeminiLivePeer::inputTranscription(const QString& text)
{
    const nlohmann::json message = {{"serverContent", {{"inputTranscription", {{"text", text.toStdString()}}}}}};
    return Action::text(QByteArray::fromStdString(message.dump()));
}

GeminiLivePeer::Action GeminiLivePeer::modelAudio(const QByteArray& pcm)
{
    const nlohmann::json part = {
        {"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", pcm.toBase64().toStdString()}}}};
    const nlohmann::json message = {{"serverContent", {{"modelTurn", {{"parts", nlohmann::json::array({part})}}}}}};
    return Action::text(QByteArray::fromStdString(message.dump()));
}

GeminiLivePeer::Action GeminiLivePeer::turnComplete()
{
    return Action::text(R"({"serverContent":{"turnComplete":true}})");
}

GeminiLivePeer::Action GeminiLivePeer::goAway(int seconds)
{
    return Action::text(QStringLiteral(R"({"goAway":{"timeLeft":"%1s"}})").arg(seconds).toUtf8());
}

GeminiLivePeer::Action GeminiLivePeer::resumptionUpdate(const QString& handle)
{
    const nlohmann::json message = {
        {"sessionResumptionUpdate", {{"newHandle", handle.toStdString()}, {"resumable", true}}}};
    return Action::text(QByteArray::fromStdString(message.dump()));
}

namespace {

bool holds(const nlohmann::json& node, const QStringList& keys, qsizetype at,
           const std::optional<nlohmann::json>& equals)
{
    if (node.is_array()) {
        for (const nlohmann::json& item : node) {
            if (holds(item, keys, at, equals)) {
                return true;
            }
        }
        return false;
    }
    if (at == keys.size()) {
        return !equals || node == *equals;
    }
    if (!node.is_object()) {
        return false;
    }
    const auto found = node.find(keys[at].toStdString());
    return found != node.end() && holds(*found, keys, at + 1, equals);
}

}  // namespace

bool GeminiLivePeer::matches(const QByteArray& frame, const QString& keyPath,
                             const std::optional<nlohmann::json>& equals)
{
    const nlohmann::json message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
    if (message.is_discarded()) {
        return false;
    }
    return holds(message, keyPath.split(QLatin1Char('.')), 0, equals);
}

GeminiLivePeer::GeminiLivePeer(Transport transport) : m_transport(transport)
{
    const bool isSecure = transport == Transport::wss;
    m_server = std::make_unique<QWebSocketServer>(
        QStringLiteral("gemini-live-peer"), isSecure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
    if (isSecure) {
        const LoopbackCertificate& certificate = LoopbackCertificate::shared();
        if (!certificate.isValid()) {
            m_problem = certificate.problem;
            return;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate.certificate);
        configuration.setPrivateKey(certificate.privateKey);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server->setSslConfiguration(configuration);
    }
    QObject::connect(m_server.get(), &QWebSocketServer::originAuthenticationRequired, m_server.get(),
                     [this](QWebSocketCorsAuthenticator* authenticator) {
                         Script script = nextScript();
                         if (script.refusesHandshake) {
                             ++m_refusedHandshakes;
                             authenticator->setAllowed(false);
                             return;
                         }
                         m_admitted.push_back(std::move(script));
                     });
    QObject::connect(m_server.get(), &QWebSocketServer::newConnection, m_server.get(), [this] { accept(); });
    if (isSecure) {
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            m_problem = m_server->errorString();
        }
        return;
    }
    m_tcpServer = std::make_unique<QTcpServer>();
    QObject::connect(m_tcpServer.get(), &QTcpServer::newConnection, m_tcpServer.get(), [this] {
        while (QTcpSocket* tcp = m_tcpServer->nextPendingConnection()) {
            m_tcpSockets.emplace_back(tcp);
            m_server->handleConnection(tcp);
        }
    });
    if (!m_tcpServer->listen(QHostAddress::LocalHost, 0)) {
        m_problem = m_tcpServer->errorString();
    }
}

GeminiLivePeer::~GeminiLivePeer()
{
    m_server.reset();
    m_tcpServer.reset();
}

bool GeminiLivePeer::isListening() const
{
    return m_problem.isEmpty() && (m_tcpServer ? m_tcpServer->isListening() : m_server->isListening());
}

QUrl GeminiLivePeer::endpoint() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(m_transport == Transport::wss ? QStringLiteral("wss") : QStringLiteral("ws"))
                    .arg(m_tcpServer ? m_tcpServer->serverPort() : m_server->serverPort()));
}

QSslConfiguration GeminiLivePeer::trustingClientConfiguration()
{
    return LoopbackCertificate::shared().trustingClientConfiguration();
}

void GeminiLivePeer::addScript(Script script)
{
    m_scripts.push_back(std::move(script));
}

void GeminiLivePeer::setDefaultScript(Script script)
{
    m_defaultScript = std::move(script);
}

GeminiLivePeer::Script GeminiLivePeer::nextScript()
{
    if (m_scripts.empty()) {
        return m_defaultScript;
    }
    Script script = std::move(m_scripts.front());
    m_scripts.pop_front();
    return script;
}

const GeminiLivePeer::Connection& GeminiLivePeer::connection(int index) const
{
    return m_connections.at(static_cast<size_t>(index));
}

std::vector<nlohmann::json> GeminiLivePeer::messagesAfterSetup(int index) const
{
    std::vector<nlohmann::json> messages;
    if (index < 0 || index >= connectionCount()) {
        return messages;
    }
    const auto& frames = m_connections[static_cast<std::size_t>(index)].frames;
    for (std::size_t position = 1; position < frames.size(); ++position) {
        auto parsed = nlohmann::json::parse(frames[position].data.toStdString(), nullptr, false);
        if (!parsed.is_discarded()) {
            messages.push_back(std::move(parsed));
        }
    }
    return messages;
}

void GeminiLivePeer::accept()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        auto accepted = std::make_unique<Accepted>();
        accepted->index = static_cast<int>(m_connections.size());
        accepted->socket = socket;
        // The TCP connection it came over: the one from the same port.
        for (const QPointer<QTcpSocket>& tcp : m_tcpSockets) {
            if (tcp && tcp->peerPort() == socket->peerPort()) {
                accepted->tcp = tcp;
            }
        }
        if (!m_admitted.empty()) {
            accepted->script = std::move(m_admitted.front());
            m_admitted.pop_front();
        } else {
            accepted->script = nextScript();
        }
        accepted->hasReplied.assign(accepted->script.replies.size(), false);
        Connection record;
        record.path = socket->requestUrl().path();
        record.query = socket->requestUrl().query(QUrl::FullyEncoded);
        m_connections.push_back(std::move(record));
        Accepted* state = accepted.get();
        m_accepted.push_back(std::move(accepted));

        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [this, state](const QString& message) { received(*state, false, message.toUtf8()); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this, state](const QByteArray& message) { received(*state, true, message); });
        // A close frame from the client makes Qt answer it, which it
        // announces as aboutToClose, with the client's code and reason.
        QObject::connect(socket, &QWebSocket::aboutToClose, socket, [this, state] {
            if (state->didPeerClose || !state->socket) {
                return;
            }
            Connection& connection = m_connections.at(static_cast<size_t>(state->index));
            connection.didReceiveCloseFrame = true;
            connection.closeCode = static_cast<int>(state->socket->closeCode());
            connection.closeReason = state->socket->closeReason();
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this, state] {
            m_connections.at(static_cast<size_t>(state->index)).isOpen = false;
            if (state->socket) {
                state->socket->deleteLater();
            }
        });
    }
}

void GeminiLivePeer::received(Accepted& accepted, bool isBinary, QByteArray data)
{
    m_connections.at(static_cast<size_t>(accepted.index)).frames.push_back({isBinary, data});
    if (accepted.hasSetup) {
        if (isBinary) {
            return;
        }
        // The replies this frame triggers are chosen before any of them runs.
        std::vector<const Reply*> triggered;
        for (size_t i = 0; i < accepted.script.replies.size(); ++i) {
            const Reply& reply = accepted.script.replies[i];
            if (accepted.hasReplied[i] || !matches(data, reply.keyPath, reply.equals)) {
                continue;
            }
            accepted.hasReplied[i] = !reply.repeats;
            triggered.push_back(&reply);
        }
        for (const Reply* reply : triggered) {
            for (const Action& action : reply->actions) {
                run(accepted, action);
            }
        }
        return;
    }
    accepted.hasSetup = true;
    for (const Reply& reply : accepted.script.setupReplies) {
        if (matches(data, reply.keyPath, reply.equals)) {
            for (const Action& action : reply.actions) {
                run(accepted, action);
            }
            return;
        }
    }
    if (accepted.script.setupReply == SetupReply::atOnce) {
        run(accepted, Action::setupComplete());
    }
    for (const Action& action : accepted.script.afterSetup) {
        run(accepted, action);
    }
}

void GeminiLivePeer::perform(int index, const std::vector<Action>& actions)
{
    Accepted& accepted = *m_accepted.at(static_cast<size_t>(index));
    for (const Action& action : actions) {
        run(accepted, action);
    }
}

void GeminiLivePeer::run(Accepted& accepted, const Action& action)
{
    QWebSocket* socket = accepted.socket;
    if (!socket) {
        return;
    }
    switch (action.kind) {
    case Action::Kind::text: socket->sendTextMessage(QString::fromUtf8(action.payload)); break;
    case Action::Kind::binary: socket->sendBinaryMessage(action.payload); break;
    case Action::Kind::close:
        accepted.didPeerClose = true;
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(action.closeCode), action.closeReason);
        break;
    case Action::Kind::drop:
        // Frames queued before the drop still go out; nothing closes the
        // WebSocket properly.
        accepted.didPeerClose = true;
        socket->flush();
        socket->abort();
        break;
    case Action::Kind::raw:
        if (accepted.tcp) {
            accepted.tcp->write(action.payload);
        } else {
            m_problem = QStringLiteral("bytes written as they are need the ws transport");
        }
        break;
    }
}

}  // namespace diruzu::testing
