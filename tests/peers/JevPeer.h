#pragma once

// A scriptable stand-in for the JEV service on the loopback interface: an
// HTTP/1.1 server on 127.0.0.1 that keeps connections alive. It records each
// request (method, path, headers, body, and which connection carried it)
// and answers with the scripted replies in order: a status with any body
// bytes, a redirect, a reply held until the test releases it, or a close of
// the connection instead of an answer. Once the script runs out the default
// reply applies.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace diruzu::testing {

class JevPeer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Sent only when the test calls `release`.
        bool isHeld = false;
        // Closes the connection instead of answering.
        bool closesConnection = false;

        static Reply json(const nlohmann::json& body, int status = 200);
        static Reply bytes(int status, QByteArray body);
        static Reply redirect(int status, const QString& location);
        static Reply close();
        Reply held() const;
    };

    struct Request {
        QByteArray method;
        QString path;
        // Names lower-cased.
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
        int connection = -1;
        // The body as JSON (null when it is not JSON).
        nlohmann::json json() const;
    };

    JevPeer();
    ~JevPeer();
    JevPeer(const JevPeer&) = delete;
    JevPeer& operator=(const JevPeer&) = delete;

    bool isListening() const;
    // "http://127.0.0.1:<port>".
    QUrl endpoint() const;

    void addReply(Reply reply);
    void setDefaultReply(Reply reply);

    const std::vector<Request>& requests() const { return m_requests; }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Whether the client still holds connection `index` open.
    bool isConnectionOpen(int index) const;
    // Sends the held reply of request `index` (if its connection still exists).
    void release(int requestIndex);

private:
    struct Connection;
    void accept();
    void readFrom(Connection& connection);
    void answer(Connection& connection, const Request& request, const Reply& reply);

    std::deque<Reply> m_script;
    Reply m_defaultReply;
    std::vector<Request> m_requests;
    std::vector<std::unique_ptr<Connection>> m_connections;
    // Held replies by request index.
    QMap<int, Reply> m_held;
    std::unique_ptr<QTcpServer> m_server;
};

}  // namespace diruzu::testing
