#include "JevPeer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace diruzu::testing {

struct JevPeer::Connection {
    int index = -1;
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool isOpen = true;
};

JevPeer::Reply JevPeer::Reply::json(const nlohmann::json& body, int status)
{
    return bytes(status, QByteArray::fromStdString(body.dump()));
}

JevPeer::Reply JevPeer::Reply::bytes(int status, QByteArray body)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

JevPeer::Reply JevPeer::Reply::redirect(int status, const QString& location)
{
    Reply reply = bytes(status, QByteArray());
    reply.headers.append({"Location", location.toUtf8()});
    return reply;
}

JevPeer::Reply JevPeer::Reply::close()
{
    Reply reply;
    reply.closesConnection = true;
    return reply;
}

JevPeer::Reply JevPeer::Reply::held() const
{
    Reply reply = *this;
    reply.isHeld = true;
    return reply;
}

nlohmann::json JevPeer::Request::json() const
{
    return nlohmann::json::parse(body.toStdString(), nullptr, false);
}

JevPeer::JevPeer() : m_defaultReply(Reply::json({{"answers", nlohmann::json::object()}})), m_server(new QTcpServer)
{
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { accept(); });
    m_server->listen(QHostAddress::LocalHost, 0);
}

JevPeer::~JevPeer()
{
    for (auto& connection : m_connections) {
        if (connection->socket) {
            connection->socket->disconnect();
            connection->socket->abort();
            delete connection->socket.data();
        }
    }
}

bool JevPeer::isListening() const
{
    return m_server->isListening();
}

QUrl JevPeer::endpoint() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
}

void JevPeer::addReply(Reply reply)
{
    m_script.push_back(std::move(reply));
}

void JevPeer::setDefaultReply(Reply reply)
{
    m_defaultReply = std::move(reply);
}

bool JevPeer::isConnectionOpen(int index) const
{
    return index >= 0 && index < connectionCount() && m_connections[static_cast<std::size_t>(index)]->isOpen;
}

void JevPeer::release(int requestIndex)
{
    const auto it = m_held.find(requestIndex);
    if (it == m_held.end()) {
        return;
    }
    Reply reply = it.value();
    m_held.erase(it);
    reply.isHeld = false;
    const Request& request = m_requests[static_cast<std::size_t>(requestIndex)];
    answer(*m_connections[static_cast<std::size_t>(request.connection)], request, reply);
}

void JevPeer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->index = connectionCount();
        connection->socket = socket;
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { readFrom(*raw); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [raw] { raw->isOpen = false; });
    }
}

void JevPeer::readFrom(Connection& connection)
{
    if (!connection.socket) {
        return;
    }
    connection.buffer += connection.socket->readAll();
    for (;;) {
        const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
        Request request;
        request.connection = connection.index;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = QString::fromUtf8(requestLine.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (connection.buffer.size() < headerEnd + 4 + length) {
            return;
        }
        request.body = connection.buffer.mid(headerEnd + 4, length);
        connection.buffer.remove(0, headerEnd + 4 + length);

        const Reply reply = m_script.empty() ? m_defaultReply : m_script.front();
        if (!m_script.empty()) {
            m_script.pop_front();
        }
        m_requests.push_back(request);
        if (reply.isHeld) {
            m_held.insert(static_cast<int>(m_requests.size()) - 1, reply);
        } else {
            answer(connection, request, reply);
        }
    }
}

void JevPeer::answer(Connection& connection, const Request& request, const Reply& reply)
{
    QTcpSocket* socket = connection.socket.data();
    if (!socket || !connection.isOpen) {
        return;
    }
    if (reply.closesConnection) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    if (request.method != "HEAD") {
        socket->write(reply.body);
    }
}

}  // namespace diruzu::testing
