#include "app/UnixSignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace diruzu {

namespace {

int g_pipe[2] = {-1, -1};

void handleSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        qWarning("UnixSignalWatcher: no socket pair; signals keep their default action");
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readPending);
    for (int signalNumber : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = handleSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        InstalledHandler installed{signalNumber, {}};
        if (::sigaction(signalNumber, &action, &installed.previous) == 0) {
            m_installed.push_back(installed);
        }
    }
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    // The handlers first: once they are gone nothing writes to the pipe, and
    // its descriptors can be closed (and their numbers reused) safely.
    for (const InstalledHandler& installed : m_installed) {
        ::sigaction(installed.signalNumber, &installed.previous, nullptr);
    }
    m_installed.clear();
    if (g_pipe[0] >= 0) {
        delete m_notifier;
        m_notifier = nullptr;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void UnixSignalWatcher::readPending()
{
    char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        emit signalReceived(static_cast<unsigned char>(byte));
    }
}

}  // namespace diruzu
