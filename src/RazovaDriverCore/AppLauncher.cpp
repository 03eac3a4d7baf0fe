#include "RazovaDriverCore/AppLauncher.h"

#include "RazovaDriverCore/WindowEnumerator.h"

#include "core/Text.h"

#include <QProcessEnvironment>

#include <algorithm>

namespace diruzu {

namespace {

const QString appSuffix = QStringLiteral(".app");
const QString finderBundleIdentifier = QStringLiteral("com.apple.finder");
const QString safariBundleIdentifier = QStringLiteral("com.apple.Safari");

std::map<QString, QString> systemEnvironment()
{
    std::map<QString, QString> values;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        values[key] = environment.value(key);
    }
    return values;
}

QString withoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// The launcher joins the name into folder paths: it must stay one component.
bool isPlainName(const QString& name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QStringLiteral(".."));
}

}  // namespace

// MARK: - Errors

std::optional<QString> AppLauncher::LaunchError::errorDescription() const
{
    switch (m_kind) {
    case Kind::notFound: return QStringLiteral("Could not locate app (") + m_payload + QStringLiteral(").");
    case Kind::launchFailed: return QStringLiteral("Launch failed: ") + m_payload;
    case Kind::nothingSpecified: return QStringLiteral("Provide either bundle_id or name.");
    case Kind::invalidName:
        return QStringLiteral("App name '%1' is not a plain app name: it must not contain \"/\" or \"..\". "
                              "Pass the app's name as shown in Finder (for example \"Safari\") or its bundle_id.")
            .arg(m_payload);
    }
    return m_payload;
}

QString AppLauncher::LaunchError::selfDescription() const
{
    switch (m_kind) {
    case Kind::notFound: return QStringLiteral("notFound(\"%1\")").arg(m_payload);
    case Kind::launchFailed: return QStringLiteral("launchFailed(\"%1\")").arg(m_payload);
    case Kind::nothingSpecified: return QStringLiteral("nothingSpecified");
    case Kind::invalidName: return QStringLiteral("invalidName(\"%1\")").arg(m_payload);
    }
    return {};
}

// MARK: - Finding the bundle

AppLauncher::AppLauncher(const DriverEnvironment& environment, EnvironmentSource processEnvironment)
    : m_environment(environment),
      m_processEnvironment(processEnvironment ? std::move(processEnvironment) : EnvironmentSource(systemEnvironment))
{
}

std::optional<QString> AppLauncher::bundleIdentifierAt(const QString& path) const
{
    const auto bundle = m_environment.workspace().bundleAtPath(path);
    if (!bundle || !bundle->bundleIdentifier || bundle->bundleIdentifier->isEmpty()) {
        return std::nullopt;
    }
    return bundle->bundleIdentifier;
}

QString AppLauncher::resolveAppPath(const std::optional<QString>& bundleId, const std::optional<QString>& name) const
{
    Workspace& workspace = m_environment.workspace();
    if (bundleId && !bundleId->isEmpty()) {
        // An unknown identifier never falls back to the name: the caller
        // asked for that exact app.
        if (auto path = workspace.applicationPathForBundleIdentifier(*bundleId)) {
            return *path;
        }
        throw LaunchError::notFound(QStringLiteral("bundle_id '%1'").arg(*bundleId));
    }
    if (!name || name->isEmpty()) {
        throw LaunchError::nothingSpecified();
    }
    if (!isPlainName(*name)) {
        throw LaunchError::invalidName(*name);
    }
    if (auto path = findByName(*name)) {
        return *path;
    }
    throw LaunchError::notFound(QStringLiteral("name '%1'").arg(*name));
}

std::optional<QString> AppLauncher::findByName(const QString& name) const
{
    Workspace& workspace = m_environment.workspace();
    const QStringList folders = workspace.applicationFolderPaths();
    const QString fileName = name.endsWith(appSuffix) ? name : name + appSuffix;

    for (const QString& folder : folders) {
        const QString path = folder + QLatin1Char('/') + fileName;
        if (workspace.fileExists(path)) {
            return path;
        }
    }
    if (auto path = workspace.applicationPathForBundleIdentifier(name)) {
        return path;
    }
    const QString lowerName = text::lowercased(name);
    for (const RunningApplication& application : workspace.runningApplications()) {
        if (application.bundlePath && application.localizedName
            && text::lowercased(*application.localizedName) == lowerName) {
            return application.bundlePath;
        }
    }
    for (const QString& folder : folders) {
        const auto entries = workspace.contentsOfDirectory(folder);
        if (!entries) {
            continue;
        }
        for (const QString& entry : *entries) {
            if (!entry.endsWith(appSuffix)) {
                continue;
            }
            const QString path = folder + QLatin1Char('/') + entry;
            const auto bundle = workspace.bundleAtPath(path);
            if (!bundle) {
                continue;
            }
            const QString baseName = withoutExtension(entry);
            QString candidate = baseName;
            const auto textEntry = [&](const char* key) -> std::optional<QString> {
                const auto found = bundle->infoDictionary.find(QString::fromLatin1(key));
                return found == bundle->infoDictionary.end() ? std::nullopt : found->second.toString();
            };
            if (const auto displayName = textEntry("CFBundleDisplayName")) {
                candidate = *displayName;
            } else if (const auto bundleName = textEntry("CFBundleName")) {
                candidate = *bundleName;
            }
            if (text::lowercased(candidate) == lowerName || text::lowercased(baseName) == lowerName) {
                return path;
            }
        }
    }
    return std::nullopt;
}

// MARK: - Launching

Task<AppInfo> AppLauncher::launch(std::optional<QString> bundleId, std::optional<QString> name, std::vector<QUrl> urls,
                                  QStringList additionalArguments, std::map<QString, QString> additionalEnvironment,
                                  bool createsNewApplicationInstance) const
{
    const QString appPath = resolveAppPath(bundleId, name);
    const std::optional<QString> resolvedIdentifier = bundleIdentifierAt(appPath);
    const std::optional<QString> givenIdentifier =
        bundleId && !bundleId->isEmpty() ? bundleId : std::optional<QString>();

    OpenConfiguration configuration;
    if (!additionalArguments.isEmpty()) {
        configuration.arguments = additionalArguments;
    }
    if (!additionalEnvironment.empty()) {
        std::map<QString, QString> merged = m_processEnvironment();
        for (const auto& [key, value] : additionalEnvironment) {
            merged[key] = value;
        }
        configuration.environment = std::move(merged);
    }
    configuration.createsNewApplicationInstance = createsNewApplicationInstance;
    configuration.activates = false;
    configuration.addsToRecentItems = false;
    configuration.appleEventTargetBundleIdentifier = resolvedIdentifier ? resolvedIdentifier : givenIdentifier;

    Workspace& workspace = m_environment.workspace();
    WorkspaceOpenResult opened;
    if (urls.empty()) {
        opened = co_await workspace.openApplication(appPath, configuration);
    } else {
        opened = co_await workspace.openURLs(urls, appPath, configuration);
    }
    if (opened.error) {
        throw LaunchError::launchFailed(opened.error->localizedDescription);
    }
    if (!opened.application) {
        throw LaunchError::launchFailed(QStringLiteral("no app returned by LaunchServices"));
    }
    const AppInfo info = AppInfo::fromRunningApplication(*opened.application);
    (void)workspace.unhide(info.pid);
    if (!urls.empty()) {
        co_return info;
    }
    const QString identifier = resolvedIdentifier.value_or(givenIdentifier.value_or(QString()));
    co_await ensureWindow(identifier, info.pid, appPath);
    co_return info;
}

Task<void> AppLauncher::ensureWindow(QString bundleIdentifier, ProcessId pid, QString appPath) const
{
    if (bundleIdentifier != finderBundleIdentifier && bundleIdentifier != safariBundleIdentifier) {
        co_return;
    }
    const auto windows = WindowEnumerator(m_environment).onScreenWindows();
    const bool hasWindow =
        std::any_of(windows.begin(), windows.end(), [pid](const WindowInfo& window) { return window.pid == pid; });
    if (hasWindow) {
        co_return;
    }
    Workspace& workspace = m_environment.workspace();
    const QUrl url = bundleIdentifier == safariBundleIdentifier ? QUrl(QStringLiteral("about:blank"))
                                                                : QUrl::fromLocalFile(workspace.homeDirectoryPath());
    OpenConfiguration configuration;
    configuration.activates = false;
    configuration.addsToRecentItems = false;
    // Its outcome does not decide the launch: the app itself is open.
    std::vector<QUrl> urls;
    urls.push_back(url);
    (void)co_await workspace.openURLs(std::move(urls), appPath, configuration);
}

}  // namespace diruzu
