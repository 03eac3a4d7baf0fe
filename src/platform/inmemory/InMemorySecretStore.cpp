#include "platform/inmemory/InMemorySecretStore.h"

#include <QMutexLocker>

#include <algorithm>

namespace diruzu {

namespace {
const QString kUnavailable = QStringLiteral("no secret store is reachable");
const QString kWriteRefused = QStringLiteral("the secret store refused the change");
}  // namespace

void InMemorySecretStore::setUnavailable(bool unavailable)
{
    QMutexLocker lock(&m_mutex);
    m_unavailable = unavailable;
}

void InMemorySecretStore::setWritesFail(bool fail)
{
    QMutexLocker lock(&m_mutex);
    m_writesFail = fail;
}

std::vector<InMemorySecretStore::Item> InMemorySecretStore::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

SecretResult<QByteArray> InMemorySecretStore::readSecret(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_unavailable)
        return SecretResult<QByteArray>::failed(kUnavailable);
    for (const Item& item : m_items) {
        if (item.service == service && item.account == account)
            return SecretResult<QByteArray>::ok(item.secret);
    }
    return SecretResult<QByteArray>::notFound();
}

SecretResult<SecretNothing> InMemorySecretStore::writeSecret(const QString& service, const QString& account,
                                                             const QByteArray& secret)
{
    QMutexLocker lock(&m_mutex);
    if (m_unavailable)
        return SecretResult<SecretNothing>::failed(kUnavailable);
    if (m_writesFail)
        return SecretResult<SecretNothing>::failed(kWriteRefused);
    for (Item& item : m_items) {
        if (item.service == service && item.account == account) {
            item.secret = secret;
            return SecretResult<SecretNothing>::ok();
        }
    }
    m_items.push_back({service, account, secret});
    return SecretResult<SecretNothing>::ok();
}

SecretResult<SecretNothing> InMemorySecretStore::deleteSecret(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_unavailable)
        return SecretResult<SecretNothing>::failed(kUnavailable);
    if (m_writesFail)
        return SecretResult<SecretNothing>::failed(kWriteRefused);
    const auto removed =
        std::erase_if(m_items, [&](const Item& item) { return item.service == service && item.account == account; });
    return removed > 0 ? SecretResult<SecretNothing>::ok() : SecretResult<SecretNothing>::notFound();
}

SecretResult<QStringList> InMemorySecretStore::servicesWithAccount(const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_unavailable)
        return SecretResult<QStringList>::failed(kUnavailable);
    QStringList services;
    for (const Item& item : m_items) {
        if (item.account == account)
            services.append(item.service);
    }
    return SecretResult<QStringList>::ok(services);
}

}  // namespace diruzu
