#pragma once

// Before the driver works, a host asks the gate to make sure both grants
// are present. When they are, it answers at once; otherwise it opens the
// permissions window, re-checks both grants every second on the clock, opens
// the next System Settings pane by itself when one grant has just landed,
// and closes as soon as both are green. The caller learns whether the gate
// closed on green (true) or the user closed the window (false).
//
// Main thread only; the status checks run off it. A second caller while the
// window is open shares the first one's result. Every poll carries the
// window's generation and its own number: a result older than the last one
// applied, or one that completes after the window closed, is dropped, so a
// new window's first poll never sees a stale previous status.

#include "RazovaDriverCore/DriverPermissions.h"
#include "RazovaDriverCore/PermissionsWindow.h"

#include "core/TaskScope.h"

#include <QObject>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace diruzu {

class PermissionsGate : public QObject {
    Q_OBJECT

public:
    static inline const QUrl kAccessibilityPane =
        QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    static inline const QUrl kScreenRecordingPane =
        QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));
    static constexpr Nanoseconds kPollInterval = std::chrono::seconds(1);

    explicit PermissionsGate(const DriverEnvironment& environment, QObject* parent = nullptr);
    ~PermissionsGate() override;

    // True once both grants are present; false when the user closed the
    // window. `alwaysPresentWindow` shows the window even when both are
    // already granted (it then stays until the user closes it).
    Task<bool> ensureGranted(bool alwaysPresentWindow);

    PermissionsWindow* window() const { return m_window.get(); }
    const std::optional<PermissionsStatus>& lastPolledStatus() const { return m_lastPolledStatus; }
    bool isPolling() const { return m_pollTimer.isActive(); }

signals:
    // The wait ended: true on green, false when the user closed it.
    void closed(bool granted);

private:
    void presentWindow(PermissionsStatus status);
    void startPolling();
    Task<void> poll();
    void openSystemSettings(PermissionsStatus status);
    void close(bool granted);
    Task<bool> waitForClose();

    const DriverEnvironment& m_environment;
    std::unique_ptr<PermissionsWindow> m_window;
    ClockTimer m_pollTimer;
    TaskScope m_polls;
    bool m_suppressAutoCloseOnGreen = false;
    std::optional<PermissionsStatus> m_lastPolledStatus;
    // Bumped when a window opens or closes: a poll of another window's
    // life is dropped.
    std::uint64_t m_windowGeneration = 0;
    std::uint64_t m_nextPoll = 0;
    std::uint64_t m_lastAppliedPoll = 0;
};

}  // namespace diruzu
