#pragma once

// A settings store held in memory, for unit tests: same value rules as the
// file store (values are normalised the same way), several domains, and a
// switch that makes writes fail.

#include "platform/LayeredSettingsStore.h"

#include <map>

namespace diruzu {

class InMemorySettingsStore final : public LayeredSettingsStore {
public:
    explicit InMemorySettingsStore(QString domainName = QStringLiteral("ai.corvane.diruzu"));

    // Test set-up: stores a whole domain, this store's own included (an
    // invalid domain name is ignored).
    void setPersistentDomain(const QString& domainName, const PropertyDictionary& values);
    void removePersistentDomain(const QString& domainName);
    // When set, setValue and removeValue change the values for this run but
    // report that nothing was stored durably.
    void setWritesFail(bool fail);
    // The registration domain as registered so far.
    PropertyDictionary registeredDefaults() const;

    QString domainName() const override { return m_domainName; }
    std::optional<PropertyDictionary> persistentDomain(const QString& domainName) const override;
    QStringList persistentDomainNames() const override;

protected:
    bool persistStored(const QString& key, bool changed) override;

private:
    const QString m_domainName;
    // Other programs' domains.
    std::map<QString, PropertyDictionary> m_otherDomains;
    bool m_writesFail = false;
};

}  // namespace diruzu
