#include "platform/virtual/VirtualWorkspace.h"

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopState.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {

// What the application sees of an app.
RunningApplication snapshot(const VirtualDesktopState& state, const VirtualApp& source)
{
    RunningApplication result;
    result.pid = source.pid;
    result.localizedName = source.name;
    result.bundleIdentifier = source.bundleIdentifier;
    result.bundlePath = source.bundlePath;
    result.executablePath = source.executablePath;
    result.activationPolicy = source.activationPolicy;
    result.launchDate = source.launchDate;
    result.isActive = source.pid == state.frontmostPid && !source.isTerminated;
    result.isHidden = source.isHidden;
    result.isTerminated = source.isTerminated;
    result.isFinishedLaunching = source.isFinishedLaunching;
    return result;
}

// The snapshot of a running (not quit) app.
std::optional<RunningApplication> runningApplicationSnapshot(VirtualDesktopState& state, ProcessId pid)
{
    const VirtualApp* found = state.runningApp(pid);
    if (!found)
        return std::nullopt;
    return snapshot(state, *found);
}

const InstalledApp* installedAppAt(const VirtualDesktopState& state, const QString& path)
{
    QString normalised = path;
    while (normalised.size() > 1 && normalised.endsWith(QLatin1Char('/')))
        normalised.chop(1);
    for (const auto& installed : state.installedApps) {
        if (installed.path == normalised)
            return &installed;
    }
    return nullptr;
}

// An activation request: recorded, and refused silently by an app that
// ignores activation.
bool activateByRequest(VirtualDesktopState& state, ProcessId pid, std::uint32_t activationOptions)
{
    VirtualApp* target = state.runningApp(pid);
    if (!target)
        return false;
    state.keepRecord(state.windowServerCalls,
                     QStringLiteral("activate pid=%1 options=%2").arg(pid).arg(activationOptions));
    if (target->ignoresActivation)
        return true;
    state.activateApp(pid, true);
    return true;
}

bool terminateApp(VirtualDesktopState& state, ProcessId pid)
{
    VirtualApp* target = state.runningApp(pid);
    if (!target)
        return false;
    target->isTerminated = true;
    std::vector<WindowId> owned;
    for (const auto& [id, candidate] : state.windows) {
        if (candidate.pid == pid)
            owned.push_back(id);
    }
    for (WindowId id : owned)
        state.closeWindow(id);
    if (state.frontmostPid == pid) {
        state.frontmostPid = 0;
        state.activateNextApp(pid);
    }
    state.postWorkspaceNotification(workspacenotification::didTerminateApplication, pid);
    return true;
}

std::optional<QString> defaultHandlerPath(const VirtualDesktopState& state, const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (auto handler = state.defaultSchemeHandlers.find(scheme); handler != state.defaultSchemeHandlers.end()) {
        for (const auto& installed : state.installedApps) {
            if (installed.bundleIdentifier == handler->second)
                return installed.path;
        }
    }
    for (const auto& installed : state.installedApps) {
        if (installed.urlSchemes.contains(scheme))
            return installed.path;
    }
    return std::nullopt;
}

// A new running app from an installed app's template.
ProcessId launchFromTemplate(VirtualDesktopState& state, const InstalledApp& installed,
                             const OpenConfiguration& configuration)
{
    json::Json definition =
        installed.launch.runningTemplate.is_object() ? installed.launch.runningTemplate : json::Json::object();
    const QString name = installed.infoDictionary.count(QStringLiteral("CFBundleName"))
        ? installed.infoDictionary.at(QStringLiteral("CFBundleName")).toString().value_or(QString())
        : installed.path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    if (!definition.contains("name"))
        definition["name"] = json::toStd(name);
    if (installed.bundleIdentifier && !definition.contains("bundleId"))
        definition["bundleId"] = json::toStd(*installed.bundleIdentifier);
    definition["path"] = json::toStd(installed.path);
    definition.erase("frontmost");
    definition.erase("pid");
    // The template was checked when the scenario was loaded.
    const ProcessId pid = scenario::buildRunningApp(state, definition, "launch");
    if (VirtualApp* launched = state.app(pid)) {
        launched->launchDate = state.clock.wallNow();
        if (configuration.hides)
            launched->isHidden = true;
    }
    state.postWorkspaceNotification(workspacenotification::didLaunchApplication, pid);
    return pid;
}

// As a Mac app answers being opened again while it shows no window: it opens
// its first window anew (the launch template's), else an empty one.
void reopenWindow(VirtualDesktopState& state, const InstalledApp& installed, ProcessId pid)
{
    const json::Json& running = installed.launch.runningTemplate;
    const auto windows = running.is_object() ? running.find("windows") : running.end();
    if (running.is_object() && windows != running.end() && windows->is_array() && !windows->empty()) {
        scenario::buildWindow(state, pid, windows->front(), "reopen");
        return;
    }
    const VirtualApp* owner = state.app(pid);
    json::Json definition = {{"title", json::toStd(owner ? owner->name : QString())}, {"frame", {120, 120, 800, 560}}};
    scenario::buildWindow(state, pid, definition, "reopen");
}

// A browser shows a web URL.
void openDocumentIn(VirtualDesktopState& state, ProcessId pid, const QUrl& url)
{
    VirtualApp* target = state.app(pid);
    if (!target)
        return;
    if (target->browser.is_object() && !url.isLocalFile()) {
        state.navigate(pid, url.toString());
        return;
    }
    // Other apps show the document in a new window named after it.
    const QString title = url.isLocalFile() ? url.fileName() : url.toString();
    json::Json definition = {{"title", json::toStd(title.isEmpty() ? url.toString() : title)},
                             {"frame", {120, 120, 800, 560}}};
    scenario::buildWindow(state, pid, definition, "open");
}

// The file system on this machine is real: a path that exists on disk is
// answered from disk. Paths that only exist on the desktop being modelled
// (application bundles under the application folders, a Mac home folder)
// are answered from the files the model declares.
std::optional<QFileInfo> fileOnDisk(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return info;
}

}  // namespace

// ---------------------------------------------------------------- running apps

std::vector<RunningApplication> VirtualWorkspace::runningApplications()
{
    const auto state = m_model.lock();
    std::vector<RunningApplication> result;
    for (ProcessId pid : state->appOrder) {
        const VirtualApp& candidate = state->apps.at(pid);
        if (!candidate.isTerminated)
            result.push_back(snapshot(*state, candidate));
    }
    return result;
}

std::optional<RunningApplication> VirtualWorkspace::runningApplication(ProcessId pid)
{
    const auto state = m_model.lock();
    return runningApplicationSnapshot(*state, pid);
}

std::optional<RunningApplication> VirtualWorkspace::frontmostApplication()
{
    const auto state = m_model.lock();
    return runningApplicationSnapshot(*state, state->frontmostPid);
}

std::optional<RunningApplication> VirtualWorkspace::menuBarOwningApplication()
{
    return frontmostApplication();
}

RunningApplication VirtualWorkspace::currentApplication()
{
    const auto state = m_model.lock();
    if (const VirtualApp* own = state->selfApp())
        return snapshot(*state, *own);
    RunningApplication nobody;
    nobody.localizedName = QStringLiteral("Diruzu");
    return nobody;
}

bool VirtualWorkspace::activate(ProcessId pid, std::uint32_t activationOptions)
{
    return activateByRequest(*m_model.lock(), pid, activationOptions);
}

bool VirtualWorkspace::hide(ProcessId pid)
{
    const auto state = m_model.lock();
    VirtualApp* target = state->runningApp(pid);
    if (!target)
        return false;
    state->setHidden(*target, true);
    if (state->frontmostPid == pid)
        state->activateNextApp(pid);
    return true;
}

bool VirtualWorkspace::unhide(ProcessId pid)
{
    const auto state = m_model.lock();
    VirtualApp* target = state->runningApp(pid);
    if (!target)
        return false;
    state->setHidden(*target, false);
    return true;
}

bool VirtualWorkspace::terminate(ProcessId pid)
{
    const auto state = m_model.lock();
    VirtualApp* target = state->app(pid);
    if (!target || target->isTerminated || target->refusesTermination)
        return false;
    return terminateApp(*state, pid);
}

bool VirtualWorkspace::forceTerminate(ProcessId pid)
{
    return terminateApp(*m_model.lock(), pid);
}

// ---------------------------------------------------------------- bundles and files

QString VirtualWorkspace::homeDirectoryPath()
{
    const auto state = m_model.lock();
    return state->homeDirectory;
}

QStringList VirtualWorkspace::applicationFolderPaths()
{
    const auto state = m_model.lock();
    return {QStringLiteral("/Applications"),
            QStringLiteral("/System/Applications"),
            QStringLiteral("/System/Applications/Utilities"),
            QStringLiteral("/Applications/Utilities"),
            state->homeDirectory + QStringLiteral("/Applications"),
            state->homeDirectory + QStringLiteral("/Applications/Chrome Apps.localized")};
}

bool VirtualWorkspace::fileExists(const QString& path)
{
    if (fileOnDisk(path))
        return true;
    const auto state = m_model.lock();
    return state->files.contains(path) || state->directories.contains(path);
}

bool VirtualWorkspace::isDirectory(const QString& path)
{
    if (const auto onDisk = fileOnDisk(path))
        return onDisk->isDir();
    const auto state = m_model.lock();
    return state->directories.contains(path);
}

bool VirtualWorkspace::isExecutableFile(const QString& path)
{
    // Folders are never executable files, even with their search bit set.
    if (const auto onDisk = fileOnDisk(path))
        return onDisk->isFile() && onDisk->isExecutable();
    const auto state = m_model.lock();
    auto found = state->files.find(path);
    return found != state->files.end() && found->second;
}

std::optional<QStringList> VirtualWorkspace::contentsOfDirectory(const QString& path)
{
    const auto state = m_model.lock();
    if (!state->directories.contains(path))
        return std::nullopt;
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QStringList names;
    const auto collect = [&](const QString& candidate) {
        if (!candidate.startsWith(prefix) || candidate.size() == prefix.size())
            return;
        const QString rest = candidate.mid(prefix.size());
        if (!rest.contains(QLatin1Char('/')) && !names.contains(rest))
            names << rest;
    };
    for (const QString& directory : state->directories)
        collect(directory);
    for (const auto& [file, executable] : state->files)
        collect(file);
    names.sort();
    return names;
}

std::optional<ApplicationBundle> VirtualWorkspace::bundleAtPath(const QString& path)
{
    const auto state = m_model.lock();
    const InstalledApp* installed = installedAppAt(*state, path);
    if (!installed)
        return std::nullopt;
    return ApplicationBundle{installed->path, installed->bundleIdentifier, installed->infoDictionary};
}

std::optional<QString> VirtualWorkspace::applicationPathForBundleIdentifier(const QString& bundleIdentifier)
{
    const auto state = m_model.lock();
    // Launch Services matches bundle identifiers without regard to case.
    for (const auto& installed : state->installedApps) {
        if (installed.bundleIdentifier
            && installed.bundleIdentifier->compare(bundleIdentifier, Qt::CaseInsensitive) == 0)
            return installed.path;
    }
    return std::nullopt;
}

QStringList VirtualWorkspace::applicationPathsToOpenURL(const QUrl& url)
{
    const auto state = m_model.lock();
    QStringList paths;
    const QString scheme = url.scheme().toLower();
    if (const auto preferred = defaultHandlerPath(*state, url))
        paths << *preferred;
    for (const auto& installed : state->installedApps) {
        if (installed.urlSchemes.contains(scheme) && !paths.contains(installed.path))
            paths << installed.path;
    }
    return paths;
}

std::optional<QString> VirtualWorkspace::defaultApplicationPathToOpenURL(const QUrl& url)
{
    return defaultHandlerPath(*m_model.lock(), url);
}

// ---------------------------------------------------------------- opening

Task<WorkspaceOpenResult> VirtualWorkspace::openApplication(QString applicationPath, OpenConfiguration configuration)
{
    return openURLs({}, std::move(applicationPath), std::move(configuration));
}

Task<WorkspaceOpenResult> VirtualWorkspace::openURLs(std::vector<QUrl> urls, QString applicationPath,
                                                     OpenConfiguration configuration)
{
    double launchSeconds = 0;
    {
        const auto state = m_model.lock();
        state->keepRecord(state->openRecords, OpenRecord{applicationPath, urls, configuration, state->clock.now()});
        if (const InstalledApp* installed = installedAppAt(*state, applicationPath))
            launchSeconds = installed->launch.launchSeconds;
    }
    if (launchSeconds > 0)
        co_await m_model.clock().sleepFor(secondsToNanoseconds(launchSeconds));

    // The app opens at the end of its launch time.
    const auto state = m_model.lock();
    WorkspaceOpenResult result;
    const InstalledApp* installed = installedAppAt(*state, applicationPath);
    if (!installed) {
        result.error = WorkspaceError{QStringLiteral("NSCocoaErrorDomain"), 260,
                                      QStringLiteral("The application can’t be opened because it can’t be found.")};
        co_return result;
    }
    if (installed->launch.completion == LaunchBehaviour::Completion::error) {
        result.error =
            WorkspaceError{QStringLiteral("NSOSStatusErrorDomain"), -10810, installed->launch.errorDescription};
        co_return result;
    }
    ProcessId pid = 0;
    if (!configuration.createsNewApplicationInstance && installed->bundleIdentifier) {
        if (VirtualApp* running = state->appByBundleIdentifier(*installed->bundleIdentifier))
            pid = running->pid;
    }
    if (!pid)
        pid = launchFromTemplate(*state, *installed, configuration);
    else if (urls.empty() && state->windowsOfApp(pid).empty())
        reopenWindow(*state, *installed, pid);
    for (const QUrl& url : urls)
        openDocumentIn(*state, pid, url);
    if (configuration.activates)
        activateByRequest(*state, pid, activation::activateIgnoringOtherApps);
    if (installed->launch.completion == LaunchBehaviour::Completion::neither)
        co_return result;
    if (const VirtualApp* opened = state->app(pid))
        result.application = snapshot(*state, *opened);
    co_return result;
}

void VirtualWorkspace::activateFileViewerSelecting(const QStringList& paths)
{
    if (!m_model.lock()->keepsActivityRecords)
        return;
    const QMutexLocker locker(&m_fileViewerMutex);
    m_fileViewerReveals.push_back(paths);
}

std::vector<QStringList> VirtualWorkspace::fileViewerReveals() const
{
    const QMutexLocker locker(&m_fileViewerMutex);
    return m_fileViewerReveals;
}

bool VirtualWorkspace::openURL(const QUrl& url)
{
    const auto state = m_model.lock();
    state->keepRecord(state->openURLCalls, url);
    const auto handler = defaultHandlerPath(*state, url);
    if (!handler)
        return false;
    const InstalledApp* installed = installedAppAt(*state, *handler);
    if (!installed || installed->launch.completion == LaunchBehaviour::Completion::error)
        return false;
    ProcessId pid = 0;
    if (installed->bundleIdentifier) {
        if (VirtualApp* running = state->appByBundleIdentifier(*installed->bundleIdentifier))
            pid = running->pid;
    }
    OpenConfiguration configuration;
    state->keepRecord(state->openRecords, OpenRecord{*handler, {url}, configuration, state->clock.now()});
    if (!pid)
        pid = launchFromTemplate(*state, *installed, configuration);
    openDocumentIn(*state, pid, url);
    state->activateApp(pid, true);
    return true;
}

NotificationCenter& VirtualWorkspace::notificationCenter()
{
    return m_model.notificationCenter();
}

}  // namespace diruzu::platform::virtualdesktop
