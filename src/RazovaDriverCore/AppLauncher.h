#pragma once

// Starts or reopens an application without bringing it forward: finds the
// bundle from a bundle identifier or a name, opens it (optionally with URLs,
// extra arguments and environment), makes sure Finder and Safari end up with
// a window, and reports the running application.

#include "RazovaDriverCore/AppInfo.h"
#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Error.h"
#include "core/Task.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace diruzu {

class AppLauncher {
public:
    class LaunchError : public Error {
    public:
        enum class Kind { notFound, launchFailed, nothingSpecified, invalidName };

        static LaunchError notFound(QString what) { return {Kind::notFound, std::move(what)}; }
        static LaunchError launchFailed(QString detail) { return {Kind::launchFailed, std::move(detail)}; }
        static LaunchError nothingSpecified() { return {Kind::nothingSpecified, {}}; }
        // A name that is not one path component ("/" or "..").
        static LaunchError invalidName(QString name) { return {Kind::invalidName, std::move(name)}; }

        Kind kind() const { return m_kind; }
        const QString& payload() const { return m_payload; }
        std::optional<QString> errorDescription() const override;
        QString selfDescription() const override;

    private:
        LaunchError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
        Kind m_kind;
        QString m_payload;
    };

    using EnvironmentSource = std::function<std::map<QString, QString>()>;

    // `processEnvironment` gives this process's environment, which extra
    // environment entries are merged into (the real environment by default).
    explicit AppLauncher(const DriverEnvironment& environment, EnvironmentSource processEnvironment = {});

    Task<AppInfo> launch(std::optional<QString> bundleId, std::optional<QString> name, std::vector<QUrl> urls,
                         QStringList additionalArguments, std::map<QString, QString> additionalEnvironment,
                         bool createsNewApplicationInstance) const;

    // The bundle's path; throws `notFound`, `nothingSpecified` or `invalidName`.
    QString resolveAppPath(const std::optional<QString>& bundleId, const std::optional<QString>& name) const;

private:
    std::optional<QString> findByName(const QString& name) const;
    std::optional<QString> bundleIdentifierAt(const QString& path) const;
    Task<void> ensureWindow(QString bundleIdentifier, ProcessId pid, QString appPath) const;

    DriverEnvironment m_environment;
    EnvironmentSource m_processEnvironment;
};

}  // namespace diruzu
