#pragma once

// Turns SIGINT and SIGTERM into a Qt signal on the main thread. The handler
// only writes one byte to a pipe; the shutdown itself runs on the event loop.

#include <QObject>

#include <initializer_list>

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

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace diruzu
