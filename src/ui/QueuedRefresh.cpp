#include "ui/QueuedRefresh.h"

#include "companion/CompanionManager.h"

#include <QTimer>

namespace diruzu {

QueuedRefresh::QueuedRefresh(QObject* context, std::function<void()> refresh)
    : m_context(context), m_refresh(std::move(refresh))
{
}

void QueuedRefresh::request()
{
    if (m_queued) {
        return;
    }
    m_queued = true;
    QTimer::singleShot(0, m_context, [this] { runNow(); });
}

void QueuedRefresh::runNow()
{
    m_queued = false;
    m_refresh();
}

void QueuedRefresh::followCompanion(CompanionManager& companionManager)
{
    QObject::connect(&companionManager, &CompanionManager::objectWillChange, m_context,
                     [this](CompanionManager::Published) { request(); });
}

}  // namespace diruzu
