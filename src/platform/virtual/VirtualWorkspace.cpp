#include "platform/virtual/VirtualWorkspace.h"

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopState.h"

#include "core/Await.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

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
// A folder with more entries than this is read on a worker: this many take
// the main thread about a millisecond, a folder of hundreds of thousands
// takes it a second.
constexpr qsizetype kFolderEntriesReadAtOnce = 1000;

// Finder's order of names: by name, case aside (names that differ only in
// case by case, so that the order is always the same).
bool inFinderOrder(const QString& left, const QString& right)
{
    const int caseAside = left.compare(right, Qt::CaseInsensitive);
    return caseAside != 0 ? caseAside < 0 : left.compare(right) < 0;
}

// The first names of a folder on this machine's disk.
struct FolderNames {
    QStringList names;
    // False when the read stopped at its limit (or was stopped).
    bool whole = true;
};

// The first `count` names of a folder in Finder's order, hidden ones left
// out as Finder leaves them, reading at most `readLimit` entries (hidden
// ones count). Only those names are kept however large the folder, and
// nothing is shared, so it runs on any thread; it gives up once `stop` is
// set.
FolderNames firstNamesInFolder(const QString& folder, qsizetype count, qsizetype readLimit,
                               const std::atomic_bool* stop = nullptr)
{
    FolderNames result;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (qsizetype read = 0; entries.hasNext(); ++read) {
        if (read == readLimit || (stop && stop->load(std::memory_order_relaxed))) {
            result.whole = false;
            return result;
        }
        QString name = entries.nextFileInfo().fileName();
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const auto at = std::upper_bound(result.names.begin(), result.names.end(), name, inFinderOrder);
        if (at - result.names.begin() >= count)
            continue;
        result.names.insert(at, std::move(name));
        if (result.names.size() > count)
            result.names.removeLast();
    }
    return result;
}

// An item a reveal names: its name in its folder, its path (no slash at the
// end) and what the disk said of it.
struct RevealedItem {
    QString name;
    QString path;
    bool onDisk = false;
    bool isFolderOnDisk = false;
};

// One folder a reveal shows: its first names on disk in Finder's order (none
// yet while a folder too large to read at once is read on a worker), the
// items the reveal names in it, and, once checked against the desktop, which
// of them it selects with their paths as Finder's selection gives them (a
// folder's with a slash at the end).
struct FolderReveal {
    QString folder;
    bool folderOnDisk = false;
    QStringList names;
    bool readWhole = true;
    std::vector<RevealedItem> items;
    QStringList selected;
    QStringList selectedPaths;
};

QString folderTitle(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

// The folders of the revealed paths, in the order first named, with the
// first items each holds on this machine's disk (only as far as the main
// thread may read) and what the disk says of the revealed items.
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
            reveal.folderOnDisk = QFileInfo(folder).isDir();
            FolderNames read = firstNamesInFolder(folder, kFolderItemsListed, kFolderEntriesReadAtOnce);
            reveal.readWhole = read.whole;
            if (read.whole)
                reveal.names = std::move(read.names);
            folders.push_back(std::move(reveal));
            found = std::prev(folders.end());
        }
        const QString name = info.fileName();
        if (std::none_of(found->items.begin(), found->items.end(),
                         [&name](const RevealedItem& named) { return named.name == name; }))
            found->items.push_back({name, item, info.exists(), info.isDir()});
    }
    return folders;
}

// Selects the revealed items that exist, on disk or among the desktop's own
// files: one that has gone gets no row (Finder cannot show it). False when
// the folder has nothing to show: no item left and no such folder.
bool selectExistingItems(const VirtualDesktopState& state, FolderReveal& reveal)
{
    reveal.selected.clear();
    reveal.selectedPaths.clear();
    for (const RevealedItem& item : reveal.items) {
        if (!item.onDisk && !state.files.contains(item.path) && !state.directories.contains(item.path))
            continue;
        reveal.selected << item.name;
        reveal.selectedPaths << (item.isFolderOnDisk ? item.path + QLatin1Char('/') : item.path);
    }
    return !reveal.selected.isEmpty() || reveal.folderOnDisk || state.directories.contains(reveal.folder);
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
    std::sort(names.begin(), names.end(), inFinderOrder);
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

// The window of Finder's that shows the folder, or 0.
WindowId folderWindowOf(const VirtualDesktopState& state, const VirtualApp& finder, const QString& folder)
{
    const auto known = finder.folderWindows.find(folder);
    if (known == finder.folderWindows.end())
        return 0;
    const VirtualWindow* shown = state.window(known->second);
    return shown && shown->pid == finder.pid ? shown->id : 0;
}

// Lays out the folder's list in its window anew, in place of the one it
// showed, scrolled so that the first selected item shows; with nothing
// selected (the revealed item has gone) the list shows its top.
void fillFolderWindow(VirtualDesktopState& state, WindowId id, const FolderReveal& reveal)
{
    const ElementKey root = state.window(id)->element;
    for (const ElementKey child : std::vector<ElementKey>(state.elements.at(root).children)) {
        if (roleOf(state.elements.at(child)) == QLatin1String("AXScrollArea"))
            state.removeElement(child);
    }
    const VirtualWindow& shown = *state.window(id);
    scenario::buildElements(state, shown.element, json::Json::array({folderList(reveal, shown.boundsTopLeft.size)}),
                            shown.boundsTopLeft.origin, "reveal");
    VirtualElement& area = state.elements.at(state.elements.at(shown.element).children.back());
    const auto first = std::find_if(reveal.names.begin(), reveal.names.end(),
                                    [&reveal](const QString& name) { return reveal.selected.contains(name); });
    if (first == reveal.names.end())
        return;
    const double firstTop = kFolderRowHeight * static_cast<double>(first - reveal.names.begin());
    const double visibleHeight = area.frameTopLeft.height();
    if (firstTop + kFolderRowHeight > visibleHeight)
        area.scrollOffset.y = std::min(firstTop, area.contentSize.height - visibleHeight);
}

// The folder's window in Finder: the one that shows it already (its list
// made anew), else a new one.
WindowId showFolder(VirtualDesktopState& state, VirtualApp& finder, const FolderReveal& reveal)
{
    WindowId id = folderWindowOf(state, finder, reveal.folder);
    if (id) {
        VirtualWindow& shown = *state.window(id);
        shown.isMinimized = false;
        shown.isVisible = true;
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
    fillFolderWindow(state, id, reveal);
    return id;
}

// What a worker's read of a large folder gives: the folder's first names,
// and whether each revealed item is still on disk.
struct FolderRead {
    QStringList names;
    std::vector<bool> onDisk;
};

// Sets the flag when the task that holds it ends, however it ends: the
// worker then stops reading a folder that nobody waits for.
struct StopWhenDone {
    std::shared_ptr<std::atomic_bool> stop;
    ~StopWhenDone() { stop->store(true); }
};

// Lists a folder too large to read at once: a worker reads it, keeping only
// the names the window lists; then the folder's window, if Finder still
// shows the folder in it, lists them with the revealed items that are still
// there selected. The window is left where it is, as the user may have moved
// on meanwhile.
Task<void> listFolderOnWorker(VirtualDesktopModel* model, FolderReveal reveal)
{
    const auto stop = std::make_shared<std::atomic_bool>(false);
    const StopWhenDone stopWhenDone{stop};
    auto readFolder = [folder = reveal.folder, items = reveal.items, stop] {
        FolderRead read;
        read.names =
            firstNamesInFolder(folder, kFolderItemsListed, std::numeric_limits<qsizetype>::max(), stop.get()).names;
        for (const RevealedItem& item : items)
            read.onDisk.push_back(QFileInfo::exists(item.path));
        return read;
    };
    auto reading = runOnWorker(std::move(readFolder));
    auto read = co_await reading;
    if (!read.value)
        co_return;
    const auto state = model->lock();
    VirtualApp* finder = state->appByBundleIdentifier(kFinderBundleIdentifier);
    const WindowId id = finder ? folderWindowOf(*state, *finder, reveal.folder) : 0;
    if (!id)
        co_return;
    reveal.names = std::move(read.value->names);
    for (std::size_t index = 0; index < reveal.items.size(); ++index) {
        RevealedItem& item = reveal.items[index];
        item.onDisk = read.value->onDisk[index];
        // An item that went meanwhile leaves Finder's selection too.
        if (!item.onDisk) {
            finder->scriptSelection.removeAll(item.path);
            finder->scriptSelection.removeAll(item.path + QLatin1Char('/'));
        }
    }
    selectExistingItems(*state, reveal);
    completeFolderList(*state, reveal);
    fillFolderWindow(*state, id, reveal);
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
    // The disk is read before the desktop is locked, and only as far as the
    // main thread may: a larger folder is read on a worker.
    std::vector<FolderReveal> folders = foldersToReveal(paths);
    std::vector<FolderReveal> readLater;
    {
        const auto state = m_model.lock();
        if (state->keepsActivityRecords) {
            const QMutexLocker locker(&m_fileViewerMutex);
            m_fileViewerReveals.push_back(paths);
        }
        std::erase_if(folders, [&state](FolderReveal& folder) { return !selectExistingItems(*state, folder); });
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
            if (!folder->readWhole)
                readLater.push_back(*folder);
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
    // What this reveal shows replaces what an earlier read would fill in.
    for (const FolderReveal& folder : folders) {
        if (const auto earlier = m_folderReadOf.find(folder.folder); earlier != m_folderReadOf.end()) {
            earlier->second.cancel();
            m_folderReadOf.erase(earlier);
        }
    }
    std::erase_if(m_folderReadOf, [](const auto& read) { return !read.second.isRunning(); });
    for (FolderReveal& folder : readLater) {
        const QString path = folder.folder;
        m_folderReadOf[path] = m_folderReads.spawn(listFolderOnWorker, &m_model, std::move(folder));
    }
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
