#pragma once

// The secret store (the Keychain's place): generic-password items, each
// identified by a service and an account, holding bytes. Every operation
// reports one of three outcomes, so that "there is no such item" is never
// confused with "the store could not be asked". Results never carry a secret
// into a description, and implementations never log one.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

namespace diruzu {

enum class SecretOutcome {
    ok,  // the item was found / stored / deleted / the search ran
    notFound,  // no item matched (read, delete)
    failed,  // the store could not do it (unreachable, locked, refused, timed out)
};

// The result of one secret-store operation. `value` is meaningful only when
// the outcome is `ok`; `failureDescription` only when it is `failed` (and it
// never contains secret bytes).
template <typename T>
struct SecretResult {
    SecretOutcome outcome = SecretOutcome::failed;
    T value{};
    QString failureDescription;

    static SecretResult ok(T v = T{}) { return {SecretOutcome::ok, std::move(v), {}}; }
    static SecretResult notFound() { return {SecretOutcome::notFound, T{}, {}}; }
    static SecretResult failed(QString description) { return {SecretOutcome::failed, T{}, std::move(description)}; }

    bool isOk() const { return outcome == SecretOutcome::ok; }
    bool isNotFound() const { return outcome == SecretOutcome::notFound; }
    bool isFailed() const { return outcome == SecretOutcome::failed; }
};

struct SecretNothing {};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret bytes of the item (service, account): ok with the bytes,
    // notFound, or failed. Bytes are returned exactly as stored, so text that
    // is not UTF-8 can be told apart by the caller.
    virtual SecretResult<QByteArray> readSecret(const QString& service, const QString& account) = 0;

    // Creates the item or replaces its secret: there is never more than one
    // item per (service, account). ok or failed.
    virtual SecretResult<SecretNothing> writeSecret(const QString& service, const QString& account,
                                                    const QByteArray& secret) = 0;

    // Deletes the item: ok when it was deleted, notFound when there was none,
    // failed when the store could not be asked.
    virtual SecretResult<SecretNothing> deleteSecret(const QString& service, const QString& account) = 0;

    // The services of every item with this account, in the store's order
    // (ok with an empty list when there is none), or failed.
    virtual SecretResult<QStringList> servicesWithAccount(const QString& account) = 0;
};

}  // namespace diruzu
