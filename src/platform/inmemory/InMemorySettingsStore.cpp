#include "platform/inmemory/InMemorySettingsStore.h"

#include <QMutexLocker>

#include <set>

namespace diruzu {

InMemorySettingsStore::InMemorySettingsStore(QString domainName) : m_domainName(std::move(domainName))
{
}

void InMemorySettingsStore::setPersistentDomain(const QString& domainName, const PropertyDictionary& values)
{
    if (!isValidSettingsDomainName(domainName))
        return;
    QMutexLocker lock(&mutex());
    if (domainName == m_domainName)
        stored() = values;
    else
        m_otherDomains[domainName] = values;
}

void InMemorySettingsStore::removePersistentDomain(const QString& domainName)
{
    QMutexLocker lock(&mutex());
    if (domainName == m_domainName)
        stored().clear();
    m_otherDomains.erase(domainName);
}

void InMemorySettingsStore::setWritesFail(bool fail)
{
    QMutexLocker lock(&mutex());
    m_writesFail = fail;
}

PropertyDictionary InMemorySettingsStore::registeredDefaults() const
{
    QMutexLocker lock(&mutex());
    return registered();
}

bool InMemorySettingsStore::persistStored(const QString&, bool)
{
    return !m_writesFail;
}

std::optional<PropertyDictionary> InMemorySettingsStore::persistentDomain(const QString& domainName) const
{
    QMutexLocker lock(&mutex());
    if (domainName == m_domainName)
        return stored().empty() ? std::nullopt : std::optional(stored());
    if (const auto domain = m_otherDomains.find(domainName); domain != m_otherDomains.end())
        return domain->second;
    return std::nullopt;
}

QStringList InMemorySettingsStore::persistentDomainNames() const
{
    QMutexLocker lock(&mutex());
    std::set<QString> names;
    for (const auto& [name, values] : m_otherDomains)
        names.insert(name);
    if (!stored().empty())
        names.insert(m_domainName);
    return QStringList(names.begin(), names.end());
}

}  // namespace diruzu
