#pragma once

// One accepted loopback connection, on its own descriptor so that a peer that
// shuts down its sending side can still read the reply (Qt's sockets close
// both directions once the peer has finished sending). Reads are single,
// non-blocking and bounded; the reply is sent as the final message, after
// which the connection closes itself.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace diruzu {

class HarnessConnection final : public QObject {
    Q_OBJECT

public:
    // Takes ownership of the connected descriptor `descriptor`.
    HarnessConnection(int descriptor, QObject* parent);
    ~HarnessConnection() override;

    struct Read {
        qsizetype count = 0;
        bool peerFinished = false;
        std::optional<QString> error;
    };
    // One read of at most `maximum` bytes, appended to `into` (nothing else
    // is allocated or copied: a flood of large reads must not cost a page
    // mapping and a copy each); nullopt when nothing is waiting.
    std::optional<Read> readAppending(QByteArray& into, qsizetype maximum);

    // Stops announcing `readable` (the request is complete).
    void stopReading();
    // Sends `data` as the final message; once it is sent or the send failed,
    // the connection closes and `closed` follows.
    void sendFinal(QByteArray data);
    // Closes at once, sending nothing.
    void cancel();
    bool isClosed() const { return m_descriptor < 0; }

signals:
    void readable();
    void closed();

private:
    void writeSome();

    int m_descriptor;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_outgoing;
    qsizetype m_sent = 0;
};

}  // namespace diruzu
