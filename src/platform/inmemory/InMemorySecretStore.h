#pragma once

// A secret store held in memory, for unit tests: items in creation order,
// and switches for an unreachable store and for failing writes.

#include "platform/SecretStore.h"

#include <QMutex>

#include <vector>

namespace diruzu {

class InMemorySecretStore final : public SecretStore {
public:
    struct Item {
        QString service;
        QString account;
        QByteArray secret;
    };

    // When unavailable, every operation fails (as with no Secret Service).
    void setUnavailable(bool unavailable);
    // When set, writes and deletes fail while reads still work.
    void setWritesFail(bool fail);
    // Test inspection: every item, in creation order.
    std::vector<Item> items() const;

    SecretResult<QByteArray> readSecret(const QString& service, const QString& account) override;
    SecretResult<SecretNothing> writeSecret(const QString& service, const QString& account,
                                            const QByteArray& secret) override;
    SecretResult<SecretNothing> deleteSecret(const QString& service, const QString& account) override;
    SecretResult<QStringList> servicesWithAccount(const QString& account) override;

private:
    mutable QMutex m_mutex;
    std::vector<Item> m_items;
    bool m_unavailable = false;
    bool m_writesFail = false;
};

}  // namespace diruzu
