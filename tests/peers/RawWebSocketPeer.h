#pragma once

// A WebSocket server on 127.0.0.1 that speaks the protocol byte by byte
// rather than through Qt's WebSocket classes, so that a test controls every
// byte the client is sent and sees every frame the client sends. It answers
// the opening handshake and the first text frame (the setup) with
// "setupComplete"; everything after that is written as the test asks: a
// frame header alone, fragments, whole frames. A close frame counts only
// when its bytes arrived, with the code they carry.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace diruzu::testing {

class RawWebSocketPeer {
public:
    enum class Opcode : unsigned char { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8 };

    struct ReceivedFrame {
        Opcode opcode = Opcode::text;
        bool isFinal = true;
        QByteArray payload;
    };

    struct CloseFrame {
        int code = 0;
        QString reason;
    };

    struct Connection {
        std::vector<ReceivedFrame> frames;
        // Set only when the client's close frame was read off the wire.
        std::optional<CloseFrame> closeFrame;
        bool isOpen = true;
        // The client sent something that is not a WebSocket frame.
        bool sawMalformedFrame = false;
    };

    RawWebSocketPeer();
    ~RawWebSocketPeer();
    RawWebSocketPeer(const RawWebSocketPeer&) = delete;
    RawWebSocketPeer& operator=(const RawWebSocketPeer&) = delete;

    bool isListening() const;
    // "ws://127.0.0.1:<port>".
    QUrl endpoint() const;

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    const Connection& connection(int index) const;
    // Writes bytes as they are onto connection `index` (after its handshake).
    void write(int index, const QByteArray& bytes);

    // A server frame's header (unmasked), announcing `length` payload bytes.
    static QByteArray frameHeader(Opcode opcode, bool isFinal, quint64 length);
    // A whole server frame.
    static QByteArray frame(Opcode opcode, bool isFinal, const QByteArray& payload);

private:
    struct Accepted;
    void accept();
    void read(Accepted& accepted);
    void readFrames(Accepted& accepted);

    std::vector<std::unique_ptr<Accepted>> m_accepted;
    std::vector<Connection> m_connections;
    // Last, so that it (and the sockets it owns) goes first.
    std::unique_ptr<QTcpServer> m_server;
};

}  // namespace diruzu::testing
