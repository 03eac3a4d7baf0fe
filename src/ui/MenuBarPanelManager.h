#pragma once

// The menu-bar status item and its floating panel. The application delegate
// creates it with the companion coordinator at launch and keeps it until the
// process ends. It owns the status item (a paw print), the floating panel
// (made on first show and reused), and the observers through which any part
// of the application closes the panel or opens the settings or logs window.

#include "core/Clock.h"
#include "platform/DesktopServices.h"
#include "platform/StatusItems.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace diruzu {

class CompanionManager;
class FloatingCompanionPanel;
class NotificationCenter;
class SettingsServices;

class MenuBarPanelManager final : public QObject {
    Q_OBJECT

public:
    static constexpr Nanoseconds kShowAfterLaunchDelay = std::chrono::milliseconds(300);

    struct Environment {
        // Not null.
        Clock* clock = nullptr;
        // Own windows, event taps, displays, status items and the workspace
        // are used; any may be null.
        DesktopServices desktop;
        // Where the panel's notices are observed; null: none are.
        NotificationCenter* notificationCenter = nullptr;
        // Opens the settings and logs windows; null: those notices do nothing.
        SettingsServices* settingsServices = nullptr;
        // The panel's content, made once with the panel; null (or a null
        // result): an empty panel.
        std::function<std::unique_ptr<QWidget>()> makePanelContent;
    };

    MenuBarPanelManager(CompanionManager& companionManager, Environment environment, QObject* parent = nullptr);
    ~MenuBarPanelManager() override;

    // Shows the floating panel 0.3 s from now; returns at once.
    void showPanelAfterLaunch();
    // Creates the panel if need be and shows it (again: re-placed under the
    // icon and brought to the front).
    void showPanel();
    // What a click on the icon does: shows the panel, or hides it if shown.
    void togglePanel();
    bool isPanelVisible() const;
    // The panel, once first shown; null before.
    FloatingCompanionPanel* panel() const { return m_panel.get(); }
    StatusItemId statusItem() const { return m_statusItem; }

signals:
    void panelShown();

private:
    void setUpStatusItem();
    void observeNotifications();
    void createPanel();
    bool shouldDeferOutsideClickDismissal() const;

    CompanionManager& m_companionManager;
    Environment m_environment;
    ClockTimer m_showTimer;
    StatusItemId m_statusItem = 0;
    std::unique_ptr<FloatingCompanionPanel> m_panel;
    std::vector<std::uint64_t> m_observers;
};

}  // namespace diruzu
