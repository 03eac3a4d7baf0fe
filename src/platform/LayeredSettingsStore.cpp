#include "platform/LayeredSettingsStore.h"

#include "core/Console.h"

#include <QMutexLocker>

namespace diruzu {

void LayeredSettingsStore::registerDefaults(const PropertyDictionary& defaults)
{
    QMutexLocker lock(&m_mutex);
    for (const auto& [key, value] : defaults) {
        if (const auto problem = settingValueProblem(value); problem || value.isNull()) {
            console::writeLine(QStringLiteral("[Settings] default for \"%1\" not registered: %2")
                                   .arg(key, problem.value_or(QStringLiteral("a null value"))));
            continue;
        }
        m_registered[key] = value;
    }
}

std::optional<PropertyValue> LayeredSettingsStore::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    if (const auto found = m_stored.find(key); found != m_stored.end())
        return found->second;
    if (const auto found = m_registered.find(key); found != m_registered.end())
        return found->second;
    return std::nullopt;
}

bool LayeredSettingsStore::setValue(const QString& key, const PropertyValue& value)
{
    if (value.isNull())
        return removeValue(key);
    if (const auto problem = settingValueProblem(value)) {
        console::writeLine(QStringLiteral("[Settings] \"%1\" not stored: %2").arg(key, *problem));
        return false;
    }
    QMutexLocker lock(&m_mutex);
    m_stored[key] = value;
    return persistStored(key, true);
}

bool LayeredSettingsStore::removeValue(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    const bool changed = m_stored.erase(key) > 0;
    return persistStored(key, changed);
}

}  // namespace diruzu
