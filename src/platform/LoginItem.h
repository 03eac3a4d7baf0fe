#pragma once

// Starting the application when the user logs in (the service-management
// framework's main-app login item).

#include "core/Error.h"

#include <QString>

namespace diruzu {

enum class LoginItemStatus {
    notRegistered,
    enabled,
    // Registered, but the user turned it off; only the user can turn it on.
    requiresApproval,
    notFound,
};

QString loginItemStatusName(LoginItemStatus status);

class LoginItemError : public Error {
public:
    explicit LoginItemError(QString description) : m_description(std::move(description)) {}
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override;

private:
    QString m_description;
};

class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual LoginItemStatus status() const = 0;

    // Makes the application start at login. Throws `LoginItemError` when it
    // cannot, including when the user has turned the item off.
    virtual void registerItem() = 0;

    // Stops the application from starting at login; nothing to do when it
    // is not registered. Throws `LoginItemError` when it cannot.
    virtual void unregisterItem() = 0;
};

}  // namespace diruzu
