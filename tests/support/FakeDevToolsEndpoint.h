#pragma once

// A DevTools endpoint on the loopback interface written for the tests: an
// HTTP listener that serves a target list (or never answers), and a WebSocket
// listener that replies with scripted messages (or stays silent).

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace diruzu::testing {

class FakeHttpServer {
public:
    enum class Mode { answer, silent };

    // On a port of the system's choosing, or on `port` (check `isListening`).
    explicit FakeHttpServer(quint16 port = 0)
    {
        m_server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    int port() const { return m_server.serverPort(); }
    bool isListening() const { return m_server.isListening(); }
    void setBody(QByteArray body) { m_body = std::move(body); }
    // The status line's code and reason ("200 OK" unless told).
    void setStatus(QByteArray status) { m_status = std::move(status); }
    void setMode(Mode mode) { m_mode = mode; }
    int requestCount() const { return m_requests; }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_pending[socket] += socket->readAll();
                if (!m_pending[socket].contains("\r\n\r\n")) {
                    return;
                }
                ++m_requests;
                if (m_mode == Mode::silent) {
                    return;
                }
                QByteArray response = "HTTP/1.1 " + m_status + "\r\nContent-Type: application/json\r\nContent-Length: "
                    + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
                socket->write(response);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                m_pending.erase(socket);
                socket->deleteLater();
            });
        }
    }

    Mode m_mode = Mode::answer;
    QByteArray m_body = "[]";
    QByteArray m_status = "200 OK";
    int m_requests = 0;
    std::map<QTcpSocket*, QByteArray> m_pending;
    // Last, so that it (and its connections) goes first.
    QTcpServer m_server;
};

class FakeWebSocketServer {
public:
    // Called with each text message the client sends; returns the messages
    // to send back (text), in order. Empty: stay silent.
    using Responder = std::function<QStringList(const QString&)>;

    FakeWebSocketServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] { accept(); });
    }

    int port() const { return m_server.serverPort(); }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/devtools/page/A1").arg(port()); }
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Binary frames instead of text frames for the replies.
    void setRepliesAsBinary(bool binary) { m_binary = binary; }

    const QStringList& received() const { return m_received; }
    // Closes every open client connection from the server side.
    void closeClients()
    {
        for (const QPointer<QWebSocket>& client : m_clients) {
            if (client) {
                client->close();
            }
        }
    }

    // The path of every WebSocket the client opened, in order.
    const QStringList& paths() const { return m_paths; }
    int connectionCount() const { return m_connections; }
    int disconnectionCount() const { return m_disconnections; }

private:
    void accept()
    {
        while (QWebSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            m_paths.append(socket->requestUrl().path());
            m_clients.append(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket](const QString& text) {
                m_received.append(text);
                if (!m_responder) {
                    return;
                }
                for (const QString& reply : m_responder(text)) {
                    if (m_binary) {
                        socket->sendBinaryMessage(reply.toUtf8());
                    } else {
                        socket->sendTextMessage(reply);
                    }
                }
            });
            QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
                ++m_disconnections;
                socket->deleteLater();
            });
        }
    }

    Responder m_responder;
    bool m_binary = false;
    QStringList m_received;
    QStringList m_paths;
    QList<QPointer<QWebSocket>> m_clients;
    int m_connections = 0;
    int m_disconnections = 0;
    // Last, so that it (and its connections) goes first.
    QWebSocketServer m_server{QStringLiteral("fake-devtools"), QWebSocketServer::NonSecureMode};
};

}  // namespace diruzu::testing
