#include "harness/DiruzuHarnessServer.h"

#include "core/Console.h"
#include "engine/DiruzuEngine.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace diruzu {

DiruzuHarnessServer::DiruzuHarnessServer(DiruzuEngine& engine, int port, ActivityReporter activityReporter,
                                         Clock& clock, EventRecorder& recorder, QObject* parent)
    : QObject(parent), m_engine(engine),
      m_port(port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : kDefaultPort),
      m_activityReporter(std::move(activityReporter)), m_clock(clock), m_recorder(recorder)
{
}

DiruzuHarnessServer::~DiruzuHarnessServer()
{
    for (Clock::TimerId timer : m_timers) {
        m_clock.cancelTimer(timer);
    }
}

bool DiruzuHarnessServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

void DiruzuHarnessServer::record(const QString& name, const QString& status, const std::optional<QString>& message,
                                 EventMetadata extra)
{
    extra.insert(QStringLiteral("port"), QString::number(m_port));
    m_recorder.record(QStringLiteral("harness"), name, status, message, extra);
}

void DiruzuHarnessServer::start()
{
    if (m_listener) {
        return;
    }
    record(QStringLiteral("listener_start"), QStringLiteral("started"));
    auto listener = std::make_unique<QTcpServer>();
    // Only IPv4 loopback is bound: other addresses of the machine are not served.
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        const QString description = listener->errorString();
        console::writeLine(QStringLiteral("[Harness] failed to start local harness: ") + description);
        record(QStringLiteral("listener_start"), QStringLiteral("failed"), description);
        scheduleRestart();
        return;
    }
    m_intentionallyStopped = false;
    m_listenerReady = false;
    m_listener = std::move(listener);
    connect(m_listener.get(), &QTcpServer::newConnection, this, &DiruzuHarnessServer::acceptConnections);
    // The listener reports ready from the event loop, as a listener's state
    // changes arrive.
    QPointer<QTcpServer> reported(m_listener.get());
    QMetaObject::invokeMethod(
        this,
        [this, reported] {
            if (reported) {
                handleReady(reported.data());
            }
        },
        Qt::QueuedConnection);
}

void DiruzuHarnessServer::handleReady(QTcpServer* listener)
{
    Q_UNUSED(listener);
    m_listenerReady = true;
    m_restartAttempts = 0;
    console::writeLine(QStringLiteral("[Harness] Diruzu local harness listening on http://127.0.0.1:%1").arg(m_port));
    record(QStringLiteral("listener_ready"), QStringLiteral("ok"));
}

void DiruzuHarnessServer::scheduleRestart()
{
    if (m_restartAttempts >= kMaximumRestartAttempts) {
        console::writeLine(QStringLiteral("[Harness] local harness restart limit reached"));
        record(QStringLiteral("listener_restart"), QStringLiteral("failed"), QStringLiteral("Restart limit reached."),
               {{QStringLiteral("attempts"), QString::number(m_restartAttempts)}});
        return;
    }
    const int attempt = ++m_restartAttempts;
    QPointer<DiruzuHarnessServer> self(this);
    m_timers.push_back(m_clock.scheduleAt(m_clock.now() + std::chrono::seconds(1), [self, attempt] {
        if (self) {
            self->retryStart(attempt);
        }
    }));
}

void DiruzuHarnessServer::retryStart(int attempt)
{
    if (m_listener) {
        return;
    }
    console::writeLine(QStringLiteral("[Harness] retrying local harness start (attempt %1)").arg(attempt));
    record(QStringLiteral("listener_restart"), QStringLiteral("started"), std::nullopt,
           {{QStringLiteral("attempt"), QString::number(attempt)}});
    start();
}

void DiruzuHarnessServer::stop()
{
    m_intentionallyStopped = true;
    m_listenerReady = false;
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    record(QStringLiteral("listener_stop"), QStringLiteral("ok"));
}

void DiruzuHarnessServer::acceptConnections()
{
    if (!m_listener) {
        return;
    }
    // The request routes are not served yet: each connection is closed.
    while (QTcpSocket* connection = m_listener->nextPendingConnection()) {
        connection->close();
        connection->deleteLater();
    }
}

}  // namespace diruzu
