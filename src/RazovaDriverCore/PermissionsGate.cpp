#include "RazovaDriverCore/PermissionsGate.h"

#include "core/Await.h"

#include <QPointer>

namespace diruzu {

PermissionsGate::PermissionsGate(const DriverEnvironment& environment, QObject* parent)
    : QObject(parent), m_environment(environment), m_pollTimer(*environment.clock)
{
}

PermissionsGate::~PermissionsGate()
{
    m_pollTimer.stop();
    m_polls.clear();
    if (m_window) {
        m_window->disconnect(this);
    }
}

Task<bool> PermissionsGate::waitForClose()
{
    const auto result = co_await waitForSignal(this, &PermissionsGate::closed);
    if (!result.isDone() || !result.values) {
        co_return false;
    }
    co_return std::get<0>(*result.values);
}

Task<bool> PermissionsGate::ensureGranted(bool alwaysPresentWindow)
{
    const QPointer<PermissionsGate> self(this);
    if (m_window) {
        // One window at a time: a second caller waits for the first one's end.
        co_return co_await waitForClose();
    }
    const PermissionsStatus status = co_await RazovaDriverCore::Permissions::currentStatus(m_environment);
    if (!self) {
        co_return false;
    }
    if (status.allGranted() && !alwaysPresentWindow) {
        co_return true;
    }
    if (m_window) {
        // Another caller opened the window while this one read the status.
        co_return co_await waitForClose();
    }
    m_suppressAutoCloseOnGreen = alwaysPresentWindow && status.allGranted();
    Task<bool> closing = waitForClose();
    presentWindow(status);
    startPolling();
    co_return co_await closing;
}

void PermissionsGate::presentWindow(PermissionsStatus status)
{
    ++m_windowGeneration;
    Workspace* workspace = m_environment.desktop.workspace;
    m_window = std::make_unique<PermissionsWindow>([workspace] { workspace->openURL(kAccessibilityPane); },
                                                   [workspace] { workspace->openURL(kScreenRecordingPane); });
    m_window->setStatus(status);
    connect(m_window.get(), &PermissionsWindow::userClosed, this, [this] { close(false); });
    m_window->show();
    m_window->requestActivate();
    workspace->activate(workspace->currentApplication().pid, activation::activateIgnoringOtherApps);
}

void PermissionsGate::startPolling()
{
    m_pollTimer.start(kPollInterval, true, [this] { m_polls.spawn(&PermissionsGate::poll, this); });
}

Task<void> PermissionsGate::poll()
{
    const QPointer<PermissionsGate> self(this);
    const std::uint64_t generation = m_windowGeneration;
    const std::uint64_t number = ++m_nextPoll;
    const PermissionsStatus status = co_await RazovaDriverCore::Permissions::currentStatus(m_environment);
    if (!self || generation != m_windowGeneration || !m_window || number < m_lastAppliedPoll) {
        co_return;
    }
    m_lastAppliedPoll = number;
    m_window->setStatus(status);
    openSystemSettings(status);
    m_lastPolledStatus = status;
    if (status.allGranted() && !m_suppressAutoCloseOnGreen) {
        close(true);
    }
}

void PermissionsGate::openSystemSettings(PermissionsStatus status)
{
    if (!m_lastPolledStatus) {
        return;
    }
    const PermissionsStatus previous = *m_lastPolledStatus;
    if (!previous.accessibility && status.accessibility && !status.screenRecording) {
        m_environment.workspace().openURL(kScreenRecordingPane);
    } else if (!previous.screenRecording && !status.accessibility && status.screenRecording) {
        m_environment.workspace().openURL(kAccessibilityPane);
    }
}

void PermissionsGate::close(bool granted)
{
    m_pollTimer.stop();
    if (m_window) {
        std::unique_ptr<PermissionsWindow> window = std::move(m_window);
        window->disconnect(this);
        window->hide();
        // The window may be closing from its own close event.
        window.release()->deleteLater();
    }
    ++m_windowGeneration;
    m_suppressAutoCloseOnGreen = false;
    m_lastPolledStatus.reset();
    emit closed(granted);
}

}  // namespace diruzu
