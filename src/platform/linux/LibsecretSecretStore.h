#pragma once

// The secret store on the Secret Service (gnome-keyring, KWallet...) through
// libsecret. Items live in the default collection with the attributes
// "service" and "account" under their own schema. Every call is bounded by
// `timeout`, so a missing or stuck Secret Service fails instead of hanging;
// nothing is ever kept anywhere else.

#include "platform/SecretStore.h"

#include <chrono>

namespace diruzu {

class LibsecretSecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    explicit LibsecretSecretStore(std::chrono::milliseconds timeout = kDefaultTimeout);

    // The schema name the items carry.
    static const char* schemaName();

    SecretResult<QByteArray> readSecret(const QString& service, const QString& account) override;
    SecretResult<SecretNothing> writeSecret(const QString& service, const QString& account,
                                            const QByteArray& secret) override;
    SecretResult<SecretNothing> deleteSecret(const QString& service, const QString& account) override;
    SecretResult<QStringList> servicesWithAccount(const QString& account) override;

private:
    std::chrono::milliseconds m_timeout;
};

}  // namespace diruzu
