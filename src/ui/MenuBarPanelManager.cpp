#include "ui/MenuBarPanelManager.h"

#include "companion/CompanionManager.h"
#include "companion/CompanionValues.h"
#include "core/NotificationCenter.h"
#include "ui/FloatingCompanionPanel.h"
#include "ui/PawIcon.h"
#include "ui/SettingsServices.h"

#include <QPointer>
#include <QTimer>

namespace diruzu {

MenuBarPanelManager::MenuBarPanelManager(CompanionManager& companionManager, Environment environment, QObject* parent)
    : QObject(parent), m_companionManager(companionManager), m_environment(std::move(environment)),
      m_showTimer(*m_environment.clock)
{
    setUpStatusItem();
    observeNotifications();
}

MenuBarPanelManager::~MenuBarPanelManager()
{
    if (m_environment.notificationCenter) {
        for (const auto observer : m_observers) {
            m_environment.notificationCenter->removeObserver(observer);
        }
    }
    // The panel (and its window) goes before the item it hangs from.
    m_panel.reset();
    if (m_environment.desktop.statusItems && m_statusItem) {
        m_environment.desktop.statusItems->removeStatusItem(m_statusItem);
    }
}

void MenuBarPanelManager::setUpStatusItem()
{
    StatusItems* statusItems = m_environment.desktop.statusItems;
    if (!statusItems) {
        return;
    }
    m_statusItem = statusItems->addStatusItem();
    if (!m_statusItem) {
        return;
    }
    statusItems->setImage(m_statusItem, pawIconImage(), true);
    QPointer<MenuBarPanelManager> manager(this);
    statusItems->setClickHandler(m_statusItem, [manager] {
        if (manager) {
            manager->togglePanel();
        }
    });
}

void MenuBarPanelManager::observeNotifications()
{
    NotificationCenter* center = m_environment.notificationCenter;
    if (!center) {
        return;
    }
    // Each action runs a turn after the post, once the posting code returned.
    QPointer<MenuBarPanelManager> manager(this);
    m_observers.push_back(center->addObserver(companionnotification::diruzuDismissPanel, this,
                                              [manager](const QString&, const QVariantMap&) {
                                                  QTimer::singleShot(0, manager, [manager] {
                                                      // Never creates a panel.
                                                      if (manager && manager->m_panel) {
                                                          manager->m_panel->hide();
                                                      }
                                                  });
                                              }));
    QPointer<SettingsServices> services(m_environment.settingsServices);
    if (!services) {
        return;
    }
    m_observers.push_back(center->addObserver(companionnotification::diruzuOpenSettings, this,
                                              [services](const QString&, const QVariantMap&) {
                                                  QTimer::singleShot(0, services, [services] {
                                                      if (services) {
                                                          services->openSettingsWindow();
                                                      }
                                                  });
                                              }));
    m_observers.push_back(center->addObserver(companionnotification::diruzuOpenLogs, this,
                                              [services](const QString&, const QVariantMap&) {
                                                  QTimer::singleShot(0, services, [services] {
                                                      if (services) {
                                                          services->showLogsWindow();
                                                      }
                                                  });
                                              }));
}

void MenuBarPanelManager::showPanelAfterLaunch()
{
    m_showTimer.start(kShowAfterLaunchDelay, false, [this] { showPanel(); });
}

void MenuBarPanelManager::createPanel()
{
    if (m_panel) {
        return;
    }
    std::unique_ptr<QWidget> content = m_environment.makePanelContent ? m_environment.makePanelContent() : nullptr;
    const DesktopServices& desktop = m_environment.desktop;
    QPointer<MenuBarPanelManager> manager(this);
    m_panel = std::make_unique<FloatingCompanionPanel>(
        FloatingCompanionPanel::Environment{m_environment.clock, desktop.ownWindows, desktop.eventTaps,
                                            desktop.displays, desktop.statusItems},
        m_statusItem, std::move(content), [manager] { return manager && manager->shouldDeferOutsideClickDismissal(); });
}

bool MenuBarPanelManager::shouldDeferOutsideClickDismissal() const
{
    if (m_companionManager.hasAllPermissions()) {
        return false;
    }
    // While a permission is missing, a click in another application leaves
    // the panel open (the user is off granting it).
    Workspace* workspace = m_environment.desktop.workspace;
    if (!workspace) {
        return false;
    }
    const auto front = workspace->frontmostApplication();
    const bool isActive = front && front->pid == workspace->currentApplication().pid;
    return !isActive;
}

void MenuBarPanelManager::showPanel()
{
    createPanel();
    m_panel->show();
    emit panelShown();
}

void MenuBarPanelManager::togglePanel()
{
    if (m_panel && m_panel->isPresented()) {
        m_panel->hide();
        return;
    }
    showPanel();
}

bool MenuBarPanelManager::isPanelVisible() const
{
    return m_panel && m_panel->isPresented();
}

}  // namespace diruzu
