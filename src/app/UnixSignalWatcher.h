#pragma once

// Turns SIGINT and SIGTERM into a Qt signal on the main thread. The handler
// only writes one byte to a pipe; the shutdown itself runs on the event loop.
// Destroying the watcher gives the signals back their earlier handlers before
// it closes the pipe, so no handler can write to a closed descriptor.

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace diruzu {

class UnixSignalWatcher final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers for `signalNumbers`; one watcher per process.
    UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

signals:
    void signalReceived(int signalNumber);

private:
    void readPending();

    struct InstalledHandler {
        int signalNumber;
        struct sigaction previous;
    };

    QSocketNotifier* m_notifier = nullptr;
    std::vector<InstalledHandler> m_installed;
};

}  // namespace diruzu
