#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace diruzu {

// Base of the application's typed errors. An error can carry up to three
// texts, read in this order by `describeError`: its own user-readable
// description, its self-description (the case name and values a developer
// would print), and a generic platform description.
class Error : public std::exception {
public:
    Error() = default;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override = default;

    // The error's own user-readable description, when it has one.
    virtual std::optional<QString> errorDescription() const { return std::nullopt; }
    // What printing the error value shows (for example "connectionFailed(\"x\")").
    virtual QString selfDescription() const { return {}; }
    // The platform's generic description of an error of this domain.
    virtual QString platformDescription() const;

    const char* what() const noexcept override;

private:
    mutable std::string m_whatCache;
};

// An error with a domain named after the type that threw it and a description,
// for places that have no error enumeration of their own.
class GenericError : public Error {
public:
    GenericError(QString domain, QString description, int code = 0);
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override;
    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }

private:
    QString m_domain;
    QString m_description;
    int m_code;
};

// Thrown by every wait of a task that has been cancelled. Catching it is
// allowed: code that records a "failed" event or carries on without waiting
// still runs.
class CancelledError : public Error {
public:
    static constexpr const char* kDescription = "CancellationError()";
    QString selfDescription() const override { return QString::fromLatin1(kDescription); }
    QString platformDescription() const override;
};

// The text of an error for events and console lines: the error's own
// description, else its self-description, else the platform's description.
QString describeError(const std::exception& error);
QString describeError(const std::exception_ptr& error);

// The platform's localized description of an error: its own description,
// else the generic text of its domain (never the self-description).
QString localizedDescription(const std::exception& error);
QString localizedDescription(const std::exception_ptr& error);

}  // namespace diruzu
