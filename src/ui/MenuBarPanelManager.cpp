#include "ui/MenuBarPanelManager.h"

#include "companion/CompanionManager.h"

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

void MenuBarPanelManager::showPanel()
{
    m_isPanelVisible = true;
    emit panelShown();
}

}  // namespace diruzu
