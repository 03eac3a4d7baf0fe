#include "RawWebSocketPeer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace diruzu::testing {

struct RawWebSocketPeer::Accepted {
    int index = 0;
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool didHandshake = false;
    bool hasSetup = false;
};

namespace {

// The Sec-WebSocket-Accept value for a client's key.
QByteArray acceptKey(const QByteArray& key)
{
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

// The value of header `name` in an HTTP request head, or nothing.
QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

}  // namespace

RawWebSocketPeer::RawWebSocketPeer() : m_server(std::make_unique<QTcpServer>())
{
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { accept(); });
    m_server->listen(QHostAddress::LocalHost, 0);
}

RawWebSocketPeer::~RawWebSocketPeer()
{
    // The server deletes the sockets it still owns, and a socket being
    // deleted announces its end: by then it is no longer a whole socket to
    // read from, so nothing of the peer hears it.
    for (const auto& accepted : m_accepted) {
        if (accepted->socket) {
            QObject::disconnect(accepted->socket, nullptr, nullptr, nullptr);
        }
    }
    m_server.reset();
}

bool RawWebSocketPeer::isListening() const
{
    return m_server->isListening();
}

QUrl RawWebSocketPeer::endpoint() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server->serverPort()));
}

const RawWebSocketPeer::Connection& RawWebSocketPeer::connection(int index) const
{
    return m_connections.at(static_cast<size_t>(index));
}

void RawWebSocketPeer::write(int index, const QByteArray& bytes)
{
    const Accepted& accepted = *m_accepted.at(static_cast<size_t>(index));
    if (accepted.socket) {
        accepted.socket->write(bytes);
    }
}

QByteArray RawWebSocketPeer::frameHeader(Opcode opcode, bool isFinal, quint64 length)
{
    QByteArray header;
    header.append(static_cast<char>((isFinal ? 0x80 : 0x00) | static_cast<unsigned char>(opcode)));
    if (length < 126) {
        header.append(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        header.append(static_cast<char>(126));
        const quint16 size = qToBigEndian(static_cast<quint16>(length));
        header.append(reinterpret_cast<const char*>(&size), sizeof size);
    } else {
        header.append(static_cast<char>(127));
        const quint64 size = qToBigEndian(length);
        header.append(reinterpret_cast<const char*>(&size), sizeof size);
    }
    return header;
}

QByteArray RawWebSocketPeer::frame(Opcode opcode, bool isFinal, const QByteArray& payload)
{
    return frameHeader(opcode, isFinal, static_cast<quint64>(payload.size())) + payload;
}

void RawWebSocketPeer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto accepted = std::make_unique<Accepted>();
        accepted->index = static_cast<int>(m_connections.size());
        accepted->socket = socket;
        m_connections.emplace_back();
        Accepted* state = accepted.get();
        m_accepted.push_back(std::move(accepted));
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, state] { read(*state); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, state] {
            // What arrived just before the end is read first: a close frame
            // and the end of the connection often come together.
            read(*state);
            m_connections.at(static_cast<size_t>(state->index)).isOpen = false;
            if (state->socket) {
                state->socket->deleteLater();
            }
        });
    }
}

void RawWebSocketPeer::read(Accepted& accepted)
{
    if (!accepted.socket) {
        return;
    }
    accepted.buffer += accepted.socket->readAll();
    if (!accepted.didHandshake) {
        const qsizetype end = accepted.buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QByteArray head = accepted.buffer.left(end);
        accepted.buffer.remove(0, end + 4);
        accepted.didHandshake = true;
        accepted.socket->write("HTTP/1.1 101 Switching Protocols\r\n"
                               "Upgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: "
                               + acceptKey(headerValue(head, "Sec-WebSocket-Key")) + "\r\n\r\n");
    }
    readFrames(accepted);
}

void RawWebSocketPeer::readFrames(Accepted& accepted)
{
    Connection& connection = m_connections.at(static_cast<size_t>(accepted.index));
    QByteArray& buffer = accepted.buffer;
    while (buffer.size() >= 2) {
        const auto first = static_cast<unsigned char>(buffer[0]);
        const auto second = static_cast<unsigned char>(buffer[1]);
        qsizetype at = 2;
        quint64 length = second & 0x7F;
        if (length == 126) {
            if (buffer.size() < at + 2) {
                return;
            }
            length = qFromBigEndian<quint16>(buffer.constData() + at);
            at += 2;
        } else if (length == 127) {
            if (buffer.size() < at + 8) {
                return;
            }
            length = qFromBigEndian<quint64>(buffer.constData() + at);
            at += 8;
        }
        // Every client frame is masked; anything else is not a frame.
        if ((second & 0x80) == 0 || length > quint64(64 * 1024 * 1024)) {
            connection.sawMalformedFrame = true;
            buffer.clear();
            return;
        }
        if (quint64(buffer.size() - at) < 4 + length) {
            return;
        }
        const QByteArray mask = buffer.mid(at, 4);
        QByteArray payload = buffer.mid(at + 4, static_cast<qsizetype>(length));
        for (qsizetype i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        }
        buffer.remove(0, at + 4 + static_cast<qsizetype>(length));

        ReceivedFrame frame{static_cast<Opcode>(first & 0x0F), (first & 0x80) != 0, payload};
        if (frame.opcode == Opcode::close && !connection.closeFrame) {
            CloseFrame close;
            if (payload.size() >= 2) {
                close.code = qFromBigEndian<quint16>(payload.constData());
                close.reason = QString::fromUtf8(payload.mid(2));
            }
            connection.closeFrame = close;
        }
        const bool isSetup = !accepted.hasSetup && frame.opcode == Opcode::text;
        connection.frames.push_back(std::move(frame));
        if (isSetup && accepted.socket) {
            accepted.hasSetup = true;
            accepted.socket->write(RawWebSocketPeer::frame(Opcode::text, true, R"({"setupComplete":{}})"));
        }
    }
}

}  // namespace diruzu::testing
