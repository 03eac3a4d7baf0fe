#pragma once

// The menu-bar status item and its floating panel. The application delegate
// creates it with the companion coordinator at launch and keeps it until the
// process ends.

#include "core/Clock.h"

#include <QObject>

namespace diruzu {

class CompanionManager;
class NotificationCenter;
class SettingsServices;

class MenuBarPanelManager final : public QObject {
    Q_OBJECT

public:
    static constexpr Nanoseconds kShowAfterLaunchDelay = std::chrono::milliseconds(300);

    MenuBarPanelManager(CompanionManager& companionManager, Clock& clock, QObject* parent = nullptr);
    ~MenuBarPanelManager() override;

    // Shows the floating panel 0.3 s from now; returns at once.
    void showPanelAfterLaunch();
    void showPanel();
    bool isPanelVisible() const { return m_isPanelVisible; }
    // For the rest of this object's life, "diruzuOpenSettings" opens the
    // settings window and "diruzuOpenLogs" shows the logs window.
    void observeSettingsRequests(NotificationCenter& notificationCenter, SettingsServices& settingsServices);

signals:
    void panelShown();

private:
    CompanionManager& m_companionManager;
    ClockTimer m_showTimer;
    bool m_isPanelVisible = false;
};

}  // namespace diruzu
