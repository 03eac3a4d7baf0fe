// Opening applications by name and URLs in their handlers.

#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"
#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/ChromiumBundleIdentifierPrefixes.h"
#include "groundingrules/GroundingRules.h"
#include "platform/SettingsStore.h"
#include "RazovaDriverCore/AppLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace diruzu {

namespace {

constexpr auto kWebPageWait = std::chrono::milliseconds(2000);
const QString kFallbackBrowserBundleIdentifier = QStringLiteral("com.apple.Safari");

using text::quoted;

const QSet<QString>& codeRunningURLSchemes()
{
    static const QSet<QString> schemes{"javascript", "data", "vbscript"};
    return schemes;
}

const QSet<QString>& programFileExtensions()
{
    static const QSet<QString> extensions{"app",         "command",  "tool",     "sh",   "zsh",
                                          "bash",        "pkg",      "mpkg",     "scpt", "scptd",
                                          "applescript", "workflow", "terminal", "jar",  "action"};
    return extensions;
}

// "localhost:3000", "example.com:8080/path", "127.0.0.1:5000": a host and a
// port, which a URL parser would otherwise read as the scheme "localhost".
bool looksLikeHostAndPort(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*):(\d{1,5})([/?#].*)?$)"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const QString host = match.captured(1);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host.contains(QLatin1Char('.'));
}

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

// --- shared ------------------------------------------------------------------------

std::int64_t RazovaActionDriver::browserRemoteDebuggingPort() const
{
    const IntegerSetting port = readIntegerSetting(m_environment.settings, kBrowserRemoteDebuggingPortSettingKey);
    if (port.unusableNumber) {
        // Read as the defaults read an integer, the fraction dropped; a
        // number no integer holds is refused as if no port were set.
        console::writeLine(QStringLiteral("[ActionExecutor] ⚠ ignoring \"") + kBrowserRemoteDebuggingPortSettingKey
                           + QStringLiteral("\": ") + text::formatShortest(*port.unusableNumber)
                           + QStringLiteral(" is not a port number"));
    }
    return port.value;
}

std::optional<QString> RazovaActionDriver::installedBundleIdentifier(const QString& nameOrBundleIdentifier)
{
    auto& workspace = m_environment.driver.workspace();
    try {
        const QString path = AppLauncher(m_environment.driver).resolveAppPath(std::nullopt, nameOrBundleIdentifier);
        if (auto bundle = workspace.bundleAtPath(path)) {
            return bundle->bundleIdentifier;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

QStringList RazovaActionDriver::launchArgumentsForBrowser(const QString& nameOrBundleIdentifier)
{
    const std::int64_t port = browserRemoteDebuggingPort();
    if (port < 1) {
        return {};
    }
    // Only a Chromium-family browser gets an open DevTools port: the app's
    // own bundle identifier decides, not a word inside its name.
    bool chromium = hasChromiumBundleIdentifierPrefix(nameOrBundleIdentifier);
    if (!chromium) {
        const auto bundleIdentifier = installedBundleIdentifier(nameOrBundleIdentifier);
        chromium = bundleIdentifier && hasChromiumBundleIdentifierPrefix(*bundleIdentifier);
    }
    if (!chromium) {
        return {};
    }
    return {QStringLiteral("--remote-debugging-port=") + QString::number(port)};
}

// --- opening apps -------------------------------------------------------------------

std::optional<QString> RazovaActionDriver::installedApplicationName(const QString& requestedName)
{
    const QStringList installed = ActionExecutor::installedApplicationNames(m_environment.driver.workspace());
    const QString trimmed = text::trimmingWhitespaceAndNewlines(requestedName);
    for (const QString& name : installed) {
        if (text::lowercased(name) == text::lowercased(trimmed)) {
            return std::nullopt;
        }
    }
    return GroundingRules::matchingApplicationName(trimmed, installed);
}

void RazovaActionDriver::refuseOpeningOwnApplication(const QString& nameOrBundleIdentifier)
{
    const RunningApplication own = m_environment.driver.workspace().currentApplication();
    const QString wanted = text::lowercased(text::trimmingWhitespaceAndNewlines(nameOrBundleIdentifier));
    const auto names = [&wanted](const std::optional<QString>& text) {
        return text && text::lowercased(*text) == wanted;
    };
    bool isOwn = names(own.localizedName) || names(own.bundleIdentifier);
    if (!isOwn && own.bundleIdentifier) {
        const auto installed = installedBundleIdentifier(nameOrBundleIdentifier);
        isOwn = installed && text::lowercased(*installed) == text::lowercased(*own.bundleIdentifier);
    }
    if (isOwn) {
        throw ActionExecutorError::ownApplicationTarget(own.localizedName.value_or(nameOrBundleIdentifier));
    }
}

Task<std::optional<RunningApplication>> RazovaActionDriver::openApplication(QString applicationName)
{
    const QString resolved = installedApplicationName(applicationName).value_or(applicationName);
    if (resolved != applicationName) {
        console::writeLine(QStringLiteral("[ActionExecutor] ") + quoted(applicationName)
                           + QStringLiteral(" is installed as ") + quoted(resolved));
    }
    // Opening Diruzu would only bring it forward, over the app the task is for.
    refuseOpeningOwnApplication(resolved);
    const QStringList arguments = launchArgumentsForBrowser(resolved);
    const AppLauncher launcher(m_environment.driver);
    const AppInfo launched = co_await launcher.launch(std::nullopt, resolved, std::vector<QUrl>(), arguments,
                                                      std::map<QString, QString>(), false);
    auto running = m_environment.driver.workspace().runningApplication(launched.pid);
    if (running) {
        co_await bringOpenedApplicationForward(*running);
    }
    console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA opened app ") + quoted(resolved)
                       + QStringLiteral(" pid=") + QString::number(launched.pid));
    postActionExecuted();
    co_return running;
}

// --- opening URLs -------------------------------------------------------------------

QUrl RazovaActionDriver::urlFromText(const QString& text)
{
    const QString trimmed = text::trimmingWhitespaceAndNewlines(text);
    QUrl direct(trimmed, QUrl::StrictMode);
    if (direct.isValid() && !direct.scheme().isEmpty() && !looksLikeHostAndPort(trimmed)) {
        return direct;
    }
    if (!trimmed.startsWith(QLatin1Char('/')) && !trimmed.startsWith(QLatin1Char('~'))) {
        QUrl web(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
        if (web.isValid()) {
            return web;
        }
        return QUrl::fromLocalFile(trimmed);
    }
    QString path = trimmed;
    if (path.startsWith(QLatin1Char('~'))) {
        // The user's own home folder on this machine, where the files the
        // user means live (the desktop's modelled home holds only its apps).
        path = QDir::homePath() + path.mid(1);
    }
    return QUrl::fromLocalFile(path);
}

void RazovaActionDriver::urlOpenRefusal(const QUrl& url)
{
    const QString scheme = text::lowercased(url.scheme());
    if (codeRunningURLSchemes().contains(scheme)) {
        throw ActionExecutorError::disallowedURL(scheme + QStringLiteral(": URLs run code"));
    }
    if (!url.isLocalFile()) {
        return;
    }
    const QString path = url.toLocalFile();
    const QString component = lastPathComponent(path);
    if (programFileExtensions().contains(text::lowercased(QFileInfo(component).suffix()))) {
        throw ActionExecutorError::disallowedURL(component + QStringLiteral(" is a program, not a document"));
    }
    auto& workspace = m_environment.driver.workspace();
    const QString standardized = QDir::cleanPath(path);
    if (!workspace.fileExists(standardized) || workspace.isDirectory(standardized)) {
        return;
    }
    if (workspace.isExecutableFile(standardized)) {
        throw ActionExecutorError::disallowedURL(component + QStringLiteral(" is an executable file"));
    }
}

bool RazovaActionDriver::applicationMatchesName(const QString& applicationPath, const QString& nameKey)
{
    const QString fileName = lastPathComponent(applicationPath);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString name = text::trimmingWhitespaceAndNewlines(
        text::lowercased(text::removingFormatCharacters(dot > 0 ? fileName.left(dot) : fileName)));
    if (nameKey == name) {
        return true;
    }
    if (auto bundle = m_environment.driver.workspace().bundleAtPath(applicationPath);
        bundle && bundle->bundleIdentifier && nameKey == text::lowercased(*bundle->bundleIdentifier)) {
        return true;
    }
    return name.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(nameKey);
}

std::optional<QString> RazovaActionDriver::preferredApplicationForURL(const QUrl& url,
                                                                      const std::optional<QString>& preferred)
{
    if (!preferred) {
        return std::nullopt;
    }
    const QString trimmed = text::trimmingWhitespaceAndNewlines(*preferred);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QString key = text::trimmingWhitespaceAndNewlines(text::lowercased(text::removingFormatCharacters(trimmed)));
    for (const QString& path : m_environment.driver.workspace().applicationPathsToOpenURL(url)) {
        if (applicationMatchesName(path, key)) {
            return trimmed;
        }
    }
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("this") : url.scheme();
    console::writeLine(QStringLiteral("[ActionExecutor] ") + quoted(trimmed) + QStringLiteral(" cannot open ") + scheme
                       + QStringLiteral(" links — using the default handler"));
    return std::nullopt;
}

Task<AppInfo> RazovaActionDriver::openWithDefaultHandler(QUrl url)
{
    auto& workspace = m_environment.driver.workspace();
    const AppLauncher launcher(m_environment.driver);
    std::optional<QString> bundleIdentifier;
    if (auto handler = workspace.defaultApplicationPathToOpenURL(url)) {
        if (auto bundle = workspace.bundleAtPath(*handler)) {
            bundleIdentifier = bundle->bundleIdentifier;
        }
    }
    QStringList arguments;
    if (bundleIdentifier) {
        arguments = launchArgumentsForBrowser(*bundleIdentifier);
    } else {
        bundleIdentifier = kFallbackBrowserBundleIdentifier;
    }
    std::vector<QUrl> urls{url};
    co_return co_await launcher.launch(bundleIdentifier, std::nullopt, std::move(urls), std::move(arguments),
                                       std::map<QString, QString>(), false);
}

Task<void> RazovaActionDriver::openURL(QString urlText, std::optional<QString> preferredApplicationName)
{
    const QUrl url = urlFromText(urlText);
    urlOpenRefusal(url);
    const auto applicationName = preferredApplicationForURL(url, preferredApplicationName);
    AppInfo launched;
    if (applicationName && !applicationName->isEmpty()) {
        const AppLauncher launcher(m_environment.driver);
        std::vector<QUrl> urls{url};
        QStringList arguments = launchArgumentsForBrowser(*applicationName);
        launched = co_await launcher.launch(std::nullopt, *applicationName, std::move(urls), std::move(arguments),
                                            std::map<QString, QString>(), false);
    } else {
        launched = co_await openWithDefaultHandler(url);
    }
    if (auto running = m_environment.driver.workspace().runningApplication(launched.pid)) {
        co_await bringOpenedApplicationForward(*running);
    }
    const QString scheme = text::lowercased(url.scheme());
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        co_await m_environment.driver.clock->sleepFor(kWebPageWait);
    }
    console::writeLine(QStringLiteral("[ActionExecutor] opened URL ") + url.toString(QUrl::FullyEncoded));
    postActionExecuted();
}

}  // namespace diruzu
