#include "harness/HarnessConnection.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace diruzu {

HarnessConnection::HarnessConnection(int descriptor, QObject* parent) : QObject(parent), m_descriptor(descriptor)
{
    ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &HarnessConnection::readable);
}

HarnessConnection::~HarnessConnection()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

std::optional<HarnessConnection::Read> HarnessConnection::readAppending(QByteArray& into, qsizetype maximum)
{
    if (m_descriptor < 0) {
        return std::nullopt;
    }
    const qsizetype before = into.size();
    into.resize(before + maximum);
    ssize_t count = 0;
    do {
        count = ::recv(m_descriptor, into.data() + before, static_cast<std::size_t>(maximum), 0);
    } while (count < 0 && errno == EINTR);
    into.truncate(before + std::max<qsizetype>(count, 0));
    Read result;
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    result.count = count;
    result.peerFinished = count == 0;
    return result;
}

void HarnessConnection::stopReading()
{
    m_readNotifier.reset();
}

void HarnessConnection::sendFinal(QByteArray data)
{
    if (m_descriptor < 0) {
        return;
    }
    stopReading();
    m_outgoing = std::move(data);
    m_sent = 0;
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &HarnessConnection::writeSome);
    writeSome();
}

void HarnessConnection::writeSome()
{
    while (m_descriptor >= 0 && m_sent < m_outgoing.size()) {
        const ssize_t count = ::send(m_descriptor, m_outgoing.constData() + m_sent,
                                     static_cast<std::size_t>(m_outgoing.size() - m_sent), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the write notifier calls again when there is room
        }
        if (count <= 0) {
            break;  // the send failed: nothing is retried
        }
        m_sent += count;
    }
    if (m_descriptor >= 0) {
        // The reply is the final message: the peer reads it to the end.
        ::shutdown(m_descriptor, SHUT_WR);
    }
    cancel();
}

void HarnessConnection::cancel()
{
    if (m_descriptor < 0) {
        return;
    }
    m_readNotifier.reset();
    m_writeNotifier.reset();
    ::close(m_descriptor);
    m_descriptor = -1;
    emit closed();
}

}  // namespace diruzu
