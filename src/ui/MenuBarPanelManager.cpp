#include "ui/MenuBarPanelManager.h"

#include "companion/CompanionManager.h"
#include "companion/CompanionValues.h"
#include "core/NotificationCenter.h"
#include "ui/SettingsServices.h"

#include <QPointer>

namespace diruzu {

MenuBarPanelManager::MenuBarPanelManager(CompanionManager& companionManager, Clock& clock, QObject* parent)
    : QObject(parent), m_companionManager(companionManager), m_showTimer(clock)
{
}

MenuBarPanelManager::~MenuBarPanelManager() = default;

void MenuBarPanelManager::showPanelAfterLaunch()
{
    m_showTimer.start(kShowAfterLaunchDelay, false, [this] { showPanel(); });
}

void MenuBarPanelManager::observeSettingsRequests(NotificationCenter& notificationCenter,
                                                  SettingsServices& settingsServices)
{
    QPointer<SettingsServices> services(&settingsServices);
    notificationCenter.addObserver(companionnotification::diruzuOpenSettings, this,
                                   [services](const QString&, const QVariantMap&) {
                                       if (services) {
                                           services->openSettingsWindow();
                                       }
                                   });
    notificationCenter.addObserver(companionnotification::diruzuOpenLogs, this,
                                   [services](const QString&, const QVariantMap&) {
                                       if (services) {
                                           services->showLogsWindow();
                                       }
                                   });
}

void MenuBarPanelManager::showPanel()
{
    m_isPanelVisible = true;
    emit panelShown();
}

}  // namespace diruzu
