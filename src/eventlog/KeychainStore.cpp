#include "eventlog/KeychainStore.h"

#include "eventlog/StrictUtf8.h"
#include "core/Text.h"
#include "platform/BundleInfo.h"
#include "platform/SecretStore.h"


namespace diruzu {

QString KeychainStore::serviceFor(const BundleInfo& bundle)
{
    return bundle.bundleIdentifier().value_or(QString::fromLatin1(kFallbackService));
}

KeychainStore::KeychainStore(SecretStore& secrets, QString service) : m_secrets(secrets), m_service(std::move(service))
{
}

std::optional<QString> KeychainStore::read(const QString& account) const
{
    const auto result = m_secrets.readSecret(m_service, account);
    if (!result.isOk()) {
        return std::nullopt;
    }
    return decodeStrictUtf8(result.value);
}

bool KeychainStore::save(const QString& key, const QString& account)
{
    const QString trimmed = text::trimmingWhitespaceAndNewlines(key);
    if (trimmed.isEmpty()) {
        return deleteItem(account);
    }
    return m_secrets.writeSecret(m_service, account, trimmed.toUtf8()).isOk();
}

bool KeychainStore::deleteItem(const QString& account)
{
    const auto result = m_secrets.deleteSecret(m_service, account);
    return result.isOk() || result.isNotFound();
}

}  // namespace diruzu
