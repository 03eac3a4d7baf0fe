#include "core/NotificationCenter.h"

#include <vector>

namespace diruzu {

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler)
{
    const ObserverId id = m_nextId++;
    m_observers.emplace(id, Observer{name, context, context != nullptr, std::move(handler)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    m_observers.erase(id);
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    std::vector<ObserverId> ids;
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        if (it->second.hasContext && !it->second.context) {
            it = m_observers.erase(it);
            continue;
        }
        if (it->second.name == name) {
            ids.push_back(it->first);
        }
        ++it;
    }
    for (ObserverId id : ids) {
        auto it = m_observers.find(id);  // an observer may remove another
        if (it == m_observers.end() || (it->second.hasContext && !it->second.context)) {
            continue;
        }
        auto handler = it->second.handler;
        handler(name, userInfo);
    }
}

}  // namespace diruzu
