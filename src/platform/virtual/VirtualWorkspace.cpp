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

QString withoutTrailingSlashes(const QString& path)
{
    QString normalised = path;
    while (normalised.size() > 1 && normalised.endsWith(QLatin1Char('/')))
        normalised.chop(1);
    return normalised;
}

const InstalledApp* installedAppAt(const VirtualDesktopState& state, const QString& path)
{
    const QString normalised = withoutTrailingSlashes(path);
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

// The names in a folder that the desktop's own files give (its declared
// files and the folders above them).
QStringList modelEntriesOf(const VirtualDesktopState& state, const QString& path)
{
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QStringList names;
    const auto collect = [&](const QString& candidate) {
        if (!candidate.startsWith(prefix) || candidate.size() == prefix.size())
            return;
        const QString rest = candidate.mid(prefix.size());
        if (!rest.contains(QLatin1Char('/')) && !names.contains(rest))
            names << rest;
    };
    for (const QString& directory : state.directories)
        collect(directory);
    for (const auto& [file, executable] : state.files)
        collect(file);
    return names;
}

// ---------------------------------------------------------------- Finder

const QString kFinderBundleIdentifier = QStringLiteral("com.apple.finder");
// A folder window as Finder opens one, each new one a step down and right of
// the last; its list starts below the toolbar, a row per item.
constexpr double kFolderWindowWidth = 760;
constexpr double kFolderWindowHeight = 440;
constexpr double kFolderWindowCascade = 22;
constexpr double kFolderListTop = 52;
constexpr double kFolderRowHeight = 24;
// A folder with more items lists this many, the revealed ones among them.
constexpr qsizetype kFolderItemsListed = 200;

// One folder a reveal shows: what it holds, in Finder's order (by name, case
// aside), which of those the reveal selects, and their paths as Finder's
// selection gives them (a folder's with a slash at the end).
struct FolderReveal {
    QString folder;
    QStringList names;
    QStringList selected;
    QStringList selectedPaths;
};

QString folderTitle(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

// The folders of the revealed paths, in the order first named, with the
// items each holds on this machine's disk (hidden ones left out, as Finder
// does) and, for the rest, among the desktop's declared files.
std::vector<FolderReveal> foldersToReveal(const QStringList& paths)
{
    std::vector<FolderReveal> folders;
    for (const QString& path : paths) {
        const QString item = withoutTrailingSlashes(path);
        if (!QDir::isAbsolutePath(item) || item == QLatin1String("/"))
            continue;
        const QFileInfo info(item);
        const QString folder = info.path();
        auto found = std::find_if(folders.begin(), folders.end(),
                                  [&folder](const FolderReveal& candidate) { return candidate.folder == folder; });
        if (found == folders.end()) {
            FolderReveal reveal;
            reveal.folder = folder;
            reveal.names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            folders.push_back(std::move(reveal));
            found = std::prev(folders.end());
        }
        if (!found->selected.contains(info.fileName())) {
            found->selected << info.fileName();
            found->selectedPaths << (info.isDir() ? item + QLatin1Char('/') : item);
        }
    }
    return folders;
}

// Completes a folder's list with the desktop's own files and the revealed
// items, sorted, at most `kFolderItemsListed` long.
void completeFolderList(const VirtualDesktopState& state, FolderReveal& reveal)
{
    QStringList names = reveal.selected;
    for (const QString& name : reveal.names + modelEntriesOf(state, reveal.folder)) {
        if (names.size() >= kFolderItemsListed)
            break;
        if (!names.contains(name))
            names << name;
    }
    std::sort(names.begin(), names.end(),
              [](const QString& left, const QString& right) { return left.compare(right, Qt::CaseInsensitive) < 0; });
    reveal.names = names;
}

// The folder's list: a scroll area holding an outline, a row per item, the
// selected ones selected; frames from the window's top-left corner.
json::Json folderList(const FolderReveal& reveal, Size windowSize)
{
    json::Json rows = json::Json::array();
    double top = kFolderListTop;
    for (const QString& name : reveal.names) {
        rows.push_back({{"role", "AXRow"},
                        {"title", json::toStd(name)},
                        {"frame", {8, top, windowSize.width - 16, kFolderRowHeight}},
                        {"selected", reveal.selected.contains(name)}});
        top += kFolderRowHeight;
    }
    // The list is white down to the window's bottom however few its rows.
    const double listHeight = std::max(top, windowSize.height) - kFolderListTop;
    const json::Json outline = {{"role", "AXOutline"},
                                {"description", "list view"},
                                {"frame", {0, kFolderListTop, windowSize.width, listHeight}},
                                {"children", rows}};
    return {{"role", "AXScrollArea"},
            {"frame", {0, kFolderListTop, windowSize.width, windowSize.height - kFolderListTop}},
            {"children", json::Json::array({outline})}};
}

// The folder's window in Finder: the one that shows it already (its list
// made anew), else a new one; scrolled so that the first selected item
// shows.
WindowId showFolder(VirtualDesktopState& state, VirtualApp& finder, const FolderReveal& reveal)
{
    WindowId id = 0;
    if (const auto known = finder.folderWindows.find(reveal.folder); known != finder.folderWindows.end()) {
        if (const VirtualWindow* shown = state.window(known->second); shown && shown->pid == finder.pid)
            id = shown->id;
    }
    if (id) {
        VirtualWindow& shown = *state.window(id);
        shown.isMinimized = false;
        shown.isVisible = true;
        for (const ElementKey child : std::vector<ElementKey>(state.elements.at(shown.element).children)) {
            if (roleOf(state.elements.at(child)) == QLatin1String("AXScrollArea"))
                state.removeElement(child);
        }
    } else {
        const double offset = kFolderWindowCascade * static_cast<double>(finder.folderWindows.size() % 8);
        const json::Json definition = {
            {"title", json::toStd(folderTitle(reveal.folder))},
            {"frame", {120 + offset, 100 + offset, kFolderWindowWidth, kFolderWindowHeight}},
            {"elements",
             {{{"role", "AXButton"}, {"subrole", "AXCloseButton"}, {"frame", {14, 8, 12, 12}}},
              {{"role", "AXButton"}, {"subrole", "AXMinimizeButton"}, {"frame", {34, 8, 12, 12}}},
              {{"role", "AXButton"}, {"subrole", "AXFullScreenButton"}, {"frame", {54, 8, 12, 12}}}}}};
        id = scenario::buildWindow(state, finder.pid, definition, "reveal");
        finder.folderWindows[reveal.folder] = id;
    }
    const VirtualWindow& shown = *state.window(id);
    scenario::buildElements(state, shown.element, json::Json::array({folderList(reveal, shown.boundsTopLeft.size)}),
                            shown.boundsTopLeft.origin, "reveal");
    VirtualElement& area = state.elements.at(state.elements.at(shown.element).children.back());
    const auto first = std::find_if(reveal.names.begin(), reveal.names.end(),
                                    [&reveal](const QString& name) { return reveal.selected.contains(name); });
    const double firstTop = kFolderRowHeight * static_cast<double>(first - reveal.names.begin());
    const double visibleHeight = area.frameTopLeft.height();
    if (firstTop + kFolderRowHeight > visibleHeight)
        area.scrollOffset.y = std::min(firstTop, area.contentSize.height - visibleHeight);
    return id;
}

// The running Finder, started from its bundle when the desktop has it
// installed but not running; null when the desktop has no Finder.
VirtualApp* fileViewerApp(VirtualDesktopState& state)
{
    if (VirtualApp* running = state.appByBundleIdentifier(kFinderBundleIdentifier))
        return running;
    for (const auto& installed : state.installedApps) {
        if (installed.bundleIdentifier == kFinderBundleIdentifier
            && installed.launch.completion != LaunchBehaviour::Completion::error)
            return state.app(launchFromTemplate(state, installed, OpenConfiguration{}));
    }
    return nullptr;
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
    QStringList names = modelEntriesOf(*state, path);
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
    // The disk is read before the desktop is locked.
    std::vector<FolderReveal> folders = foldersToReveal(paths);
    const auto state = m_model.lock();
    if (state->keepsActivityRecords) {
        const QMutexLocker locker(&m_fileViewerMutex);
        m_fileViewerReveals.push_back(paths);
    }
    if (folders.empty())
        return;
    VirtualApp* finder = fileViewerApp(*state);
    if (!finder)
        return;
    const ProcessId pid = finder->pid;
    // The first folder's window ends in front, and its items are Finder's
    // selection.
    WindowId front = 0;
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        completeFolderList(*state, *folder);
        front = showFolder(*state, *finder, *folder);
        state->raiseWindow(front);
    }
    // A folder's POSIX path ends with a slash, as the script gives it (the
    // desktop's own folders too).
    finder->scriptSelection.clear();
    for (const QString& path : folders.front().selectedPaths) {
        const bool isModelFolder = !path.endsWith(QLatin1Char('/')) && state->directories.contains(path);
        finder->scriptSelection << (isModelFolder ? path + QLatin1Char('/') : path);
    }
    state->focusWindow(pid, front);
    state->activateApp(pid, true);
    state->raiseWindow(front);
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
