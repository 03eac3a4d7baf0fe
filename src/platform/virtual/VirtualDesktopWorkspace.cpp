// The workspace and capture sides of the virtual desktop: running apps,
// bundles, launching and URLs, reactions, and screenshots drawn by the
// renderer.

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktop.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {

const QString kValue = QStringLiteral("AXValue");

}  // namespace

// ---------------------------------------------------------------- running apps

std::vector<RunningApplication> VirtualDesktop::runningApplications()
{
    std::lock_guard lock(m_mutex);
    std::vector<RunningApplication> result;
    for (ProcessId pid : m_appOrder) {
        const VirtualApp& candidate = m_apps.at(pid);
        if (!candidate.isTerminated)
            result.push_back(snapshot(candidate));
    }
    return result;
}

std::optional<RunningApplication> VirtualDesktop::runningApplicationSnapshot(ProcessId pid)
{
    const VirtualApp* found = runningApp(pid);
    if (!found)
        return std::nullopt;
    return snapshot(*found);
}

std::optional<RunningApplication> VirtualDesktop::runningApplication(ProcessId pid)
{
    std::lock_guard lock(m_mutex);
    return runningApplicationSnapshot(pid);
}

std::optional<RunningApplication> VirtualDesktop::frontmostApplication()
{
    std::lock_guard lock(m_mutex);
    return runningApplicationSnapshot(m_frontmostPid);
}

std::optional<RunningApplication> VirtualDesktop::menuBarOwningApplication()
{
    return frontmostApplication();
}

RunningApplication VirtualDesktop::currentApplication()
{
    std::lock_guard lock(m_mutex);
    if (const VirtualApp* own = selfApp())
        return snapshot(*own);
    RunningApplication nobody;
    nobody.localizedName = QStringLiteral("Diruzu");
    return nobody;
}

bool VirtualDesktop::activate(ProcessId pid, std::uint32_t activationOptions)
{
    std::lock_guard lock(m_mutex);
    VirtualApp* target = runningApp(pid);
    if (!target)
        return false;
    m_windowServerCalls.push_back(
        QStringLiteral("activate pid=%1 options=%2").arg(pid).arg(activationOptions));
    if (target->ignoresActivation)
        return true;
    activateApp(pid, true);
    return true;
}

void VirtualDesktop::setHidden(VirtualApp& target, bool hidden)
{
    if (target.isHidden == hidden)
        return;
    target.isHidden = hidden;
    postWorkspaceNotification(
        hidden ? workspacenotification::didHideApplication : workspacenotification::didUnhideApplication, target.pid);
}

bool VirtualDesktop::hide(ProcessId pid)
{
    std::lock_guard lock(m_mutex);
    VirtualApp* target = runningApp(pid);
    if (!target)
        return false;
    setHidden(*target, true);
    if (m_frontmostPid == pid)
        activateNextApp(pid);
    return true;
}

bool VirtualDesktop::unhide(ProcessId pid)
{
    std::lock_guard lock(m_mutex);
    VirtualApp* target = runningApp(pid);
    if (!target)
        return false;
    setHidden(*target, false);
    return true;
}

bool VirtualDesktop::terminate(ProcessId pid)
{
    std::lock_guard lock(m_mutex);
    VirtualApp* target = app(pid);
    if (!target || target->isTerminated || target->refusesTermination)
        return false;
    return forceTerminate(pid);
}

bool VirtualDesktop::forceTerminate(ProcessId pid)
{
    std::lock_guard lock(m_mutex);
    VirtualApp* target = runningApp(pid);
    if (!target)
        return false;
    target->isTerminated = true;
    std::vector<WindowId> owned;
    for (const auto& [id, candidate] : m_windows) {
        if (candidate.pid == pid)
            owned.push_back(id);
    }
    for (WindowId id : owned)
        closeWindow(id);
    if (m_frontmostPid == pid) {
        m_frontmostPid = 0;
        activateNextApp(pid);
    }
    postWorkspaceNotification(workspacenotification::didTerminateApplication, pid);
    return true;
}

// ---------------------------------------------------------------- bundles and files

QString VirtualDesktop::homeDirectoryPath()
{
    std::lock_guard lock(m_mutex);
    return m_homeDirectory;
}

QStringList VirtualDesktop::applicationFolderPaths()
{
    std::lock_guard lock(m_mutex);
    return {QStringLiteral("/Applications"), QStringLiteral("/System/Applications"),
            QStringLiteral("/System/Applications/Utilities"), QStringLiteral("/Applications/Utilities"),
            m_homeDirectory + QStringLiteral("/Applications"),
            m_homeDirectory + QStringLiteral("/Applications/Chrome Apps.localized")};
}

// The file system on this machine is real: a path that exists on disk is
// answered from disk. Paths that only exist on the desktop being modelled
// (application bundles under the application folders, a Mac home folder)
// are answered from the files the model declares.
namespace {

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

bool VirtualDesktop::fileExists(const QString& path)
{
    if (fileOnDisk(path))
        return true;
    std::lock_guard lock(m_mutex);
    return m_files.contains(path) || m_directories.contains(path);
}

bool VirtualDesktop::isDirectory(const QString& path)
{
    if (const auto onDisk = fileOnDisk(path))
        return onDisk->isDir();
    std::lock_guard lock(m_mutex);
    return m_directories.contains(path);
}

bool VirtualDesktop::isExecutableFile(const QString& path)
{
    // Folders are never executable files, even with their search bit set.
    if (const auto onDisk = fileOnDisk(path))
        return onDisk->isFile() && onDisk->isExecutable();
    std::lock_guard lock(m_mutex);
    auto found = m_files.find(path);
    return found != m_files.end() && found->second;
}

std::optional<QStringList> VirtualDesktop::contentsOfDirectory(const QString& path)
{
    std::lock_guard lock(m_mutex);
    if (!m_directories.contains(path))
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
    for (const QString& directory : m_directories)
        collect(directory);
    for (const auto& [file, executable] : m_files)
        collect(file);
    names.sort();
    return names;
}

const InstalledApp* VirtualDesktop::installedAppAt(const QString& path) const
{
    QString normalised = path;
    while (normalised.size() > 1 && normalised.endsWith(QLatin1Char('/')))
        normalised.chop(1);
    for (const auto& installed : m_installedApps) {
        if (installed.path == normalised)
            return &installed;
    }
    return nullptr;
}

std::optional<ApplicationBundle> VirtualDesktop::bundleAtPath(const QString& path)
{
    std::lock_guard lock(m_mutex);
    const InstalledApp* installed = installedAppAt(path);
    if (!installed)
        return std::nullopt;
    return ApplicationBundle{installed->path, installed->bundleIdentifier, installed->infoDictionary};
}

std::optional<QString> VirtualDesktop::applicationPathForBundleIdentifier(const QString& bundleIdentifier)
{
    std::lock_guard lock(m_mutex);
    // Launch Services matches bundle identifiers without regard to case.
    for (const auto& installed : m_installedApps) {
        if (installed.bundleIdentifier
            && installed.bundleIdentifier->compare(bundleIdentifier, Qt::CaseInsensitive) == 0)
            return installed.path;
    }
    return std::nullopt;
}

QStringList VirtualDesktop::applicationPathsToOpenURL(const QUrl& url)
{
    std::lock_guard lock(m_mutex);
    QStringList paths;
    const QString scheme = url.scheme().toLower();
    if (const auto preferred = defaultApplicationPathToOpenURL(url))
        paths << *preferred;
    for (const auto& installed : m_installedApps) {
        if (installed.urlSchemes.contains(scheme) && !paths.contains(installed.path))
            paths << installed.path;
    }
    return paths;
}

std::optional<QString> VirtualDesktop::defaultApplicationPathToOpenURL(const QUrl& url)
{
    std::lock_guard lock(m_mutex);
    const QString scheme = url.scheme().toLower();
    if (auto handler = m_defaultSchemeHandlers.find(scheme); handler != m_defaultSchemeHandlers.end()) {
        for (const auto& installed : m_installedApps) {
            if (installed.bundleIdentifier == handler->second)
                return installed.path;
        }
    }
    for (const auto& installed : m_installedApps) {
        if (installed.urlSchemes.contains(scheme))
            return installed.path;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- launching

ProcessId VirtualDesktop::launchFromTemplate(const InstalledApp& installed,
                                             const OpenConfiguration& configuration)
{
    json::Json definition = installed.launch.runningTemplate.is_object() ? installed.launch.runningTemplate
                                                                   : json::Json::object();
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
    const ProcessId pid = scenario::buildRunningApp(*this, definition, "launch");
    if (VirtualApp* launched = app(pid)) {
        launched->launchDate = m_clock.wallNow();
        if (configuration.hides)
            launched->isHidden = true;
    }
    postWorkspaceNotification(workspacenotification::didLaunchApplication, pid);
    return pid;
}

void VirtualDesktop::openDocumentIn(ProcessId pid, const QUrl& url)
{
    VirtualApp* target = app(pid);
    if (!target)
        return;
    if (target->browser.is_object() && !url.isLocalFile()) {
        navigate(pid, url.toString());
        return;
    }
    // Other apps show the document in a new window named after it.
    const QString title = url.isLocalFile() ? url.fileName() : url.toString();
    json::Json definition = {{"title", json::toStd(title.isEmpty() ? url.toString() : title)},
                       {"frame", {120, 120, 800, 560}}};
    scenario::buildWindow(*this, pid, definition, "open");
}

Task<WorkspaceOpenResult> VirtualDesktop::openApplication(QString applicationPath,
                                                          OpenConfiguration configuration)
{
    return openURLs({}, std::move(applicationPath), std::move(configuration));
}

Task<WorkspaceOpenResult> VirtualDesktop::openURLs(std::vector<QUrl> urls, QString applicationPath,
                                                   OpenConfiguration configuration)
{
    double launchSeconds = 0;
    {
        std::lock_guard lock(m_mutex);
        m_openRecords.push_back({applicationPath, urls, configuration, m_clock.now()});
        if (const InstalledApp* installed = installedAppAt(applicationPath))
            launchSeconds = installed->launch.launchSeconds;
    }
    if (launchSeconds > 0)
        co_await m_clock.sleepFor(secondsToNanoseconds(launchSeconds));

    std::lock_guard lock(m_mutex);
    WorkspaceOpenResult result;
    const InstalledApp* installed = installedAppAt(applicationPath);
    if (!installed) {
        result.error = WorkspaceError{QStringLiteral("NSCocoaErrorDomain"), 260,
                                      QStringLiteral("The application can’t be opened because it can’t be found.")};
        co_return result;
    }
    if (installed->launch.completion == LaunchBehaviour::Completion::error) {
        result.error = WorkspaceError{QStringLiteral("NSOSStatusErrorDomain"), -10810,
                                      installed->launch.errorDescription};
        co_return result;
    }
    ProcessId pid = 0;
    if (!configuration.createsNewApplicationInstance && installed->bundleIdentifier) {
        if (VirtualApp* running = appByBundleIdentifier(*installed->bundleIdentifier))
            pid = running->pid;
    }
    if (!pid)
        pid = launchFromTemplate(*installed, configuration);
    for (const QUrl& url : urls)
        openDocumentIn(pid, url);
    if (configuration.activates)
        activate(pid, activation::activateIgnoringOtherApps);
    if (installed->launch.completion == LaunchBehaviour::Completion::neither)
        co_return result;
    if (const VirtualApp* opened = app(pid))
        result.application = snapshot(*opened);
    co_return result;
}

bool VirtualDesktop::openURL(const QUrl& url)
{
    std::lock_guard lock(m_mutex);
    const auto handler = defaultApplicationPathToOpenURL(url);
    if (!handler)
        return false;
    const InstalledApp* installed = installedAppAt(*handler);
    if (!installed || installed->launch.completion == LaunchBehaviour::Completion::error)
        return false;
    ProcessId pid = 0;
    if (installed->bundleIdentifier) {
        if (VirtualApp* running = appByBundleIdentifier(*installed->bundleIdentifier))
            pid = running->pid;
    }
    OpenConfiguration configuration;
    m_openRecords.push_back({*handler, {url}, configuration, m_clock.now()});
    if (!pid)
        pid = launchFromTemplate(*installed, configuration);
    openDocumentIn(pid, url);
    activateApp(pid, true);
    return true;
}

NotificationCenter& VirtualDesktop::notificationCenter() { return m_notificationCenter; }

// ---------------------------------------------------------------- reactions and browsers

void VirtualDesktop::navigate(ProcessId browserPid, const QString& url)
{
    std::lock_guard lock(m_mutex);
    VirtualApp* browser = app(browserPid);
    if (!browser || !browser->browser.is_object())
        return;
    const json::Json& definition = browser->browser;
    const auto normalise = [](QString text) {
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    };
    const json::Json* page = nullptr;
    if (auto pages = definition.find("pages"); pages != definition.end() && pages->is_array()) {
        for (const auto& candidate : *pages) {
            if (normalise(json::toQString(candidate.value("url", std::string()))) == normalise(url))
                page = &candidate;
        }
    }
    browser->currentUrl = url;
    const QString title = page ? json::toQString(page->value("title", std::string()))
                               : QUrl(url).host();
    VirtualElement* webArea = elementById(json::toQString(definition.value("webArea", std::string())));
    if (webArea && webArea->pid == browserPid) {
        const ElementKey webKey = webArea->key;
        const Rect frame = webArea->frameTopLeft;
        for (ElementKey child : std::vector<ElementKey>(webArea->children))
            removeElement(child);
        webArea = element(webKey);
        webArea->scrollOffset = {};
        webArea->attributes[QStringLiteral("AXTitle")] = title;
        webArea->contentSize = frame.size;
        if (page) {
            if (page->contains("contentHeight"))
                webArea->contentSize.height = page->at("contentHeight").get<double>();
            scenario::buildElements(*this, webKey, page->value("elements", json::Json::array()),
                                    frame.origin, "page");
        } else {
            VirtualElement notFound;
            notFound.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXStaticText");
            notFound.attributes[kValue] = url;
            notFound.frameTopLeft = Rect(frame.minX() + 20, frame.minY() + 20, frame.width() - 40, 20);
            addElement(webKey, std::move(notFound));
        }
        notifyElement(webKey, QStringLiteral("AXLoadComplete"));
    }
    if (VirtualElement* address = elementById(json::toQString(definition.value("addressField", std::string())));
        address && address->pid == browserPid) {
        address->attributes[kValue] = url;
        address->selectedRange = {url.size(), 0};
    }
    if (VirtualWindow* shown = webArea ? windowOfElement(webArea->key) : window(browser->focusedWindow))
        setWindowTitle(shown->id, title);
}

void VirtualDesktop::runReactions(ProcessId pid, const json::Json& reactions)
{
    if (!reactions.is_array())
        return;
    for (const auto& reaction : reactions) {
        if (!reaction.is_object() || reaction.size() != 1)
            continue;
        const std::string kind = reaction.begin().key();
        const json::Json& argument = reaction.begin().value();
        if (kind == "setValue") {
            VirtualElement* target = elementById(json::toQString(argument.value("element", std::string())));
            if (!target)
                continue;
            const json::Json& value = argument.at("value");
            if (value.is_string())
                setElementValue(target->key, json::toQString(value.get<std::string>()));
            else if (value.is_boolean())
                setElementValue(target->key, value.get<bool>());
            else if (value.is_number_integer())
                setElementValue(target->key, value.get<std::int64_t>());
            else if (value.is_number())
                setElementValue(target->key, value.get<double>());
        } else if (kind == "setTitle") {
            const QString windowId = json::toQString(argument.value("window", std::string()));
            for (auto& [id, candidate] : m_windows) {
                if (candidate.scenarioId == windowId) {
                    setWindowTitle(id, json::toQString(argument.value("title", std::string())));
                    break;
                }
            }
        } else if (kind == "openWindow") {
            const WindowId id = scenario::buildWindow(*this, pid, argument, "reaction");
            raiseWindow(id);
            focusWindow(pid, id);
        } else if (kind == "openSheet") {
            const QString windowId = json::toQString(argument.value("window", std::string()));
            for (auto& [id, candidate] : m_windows) {
                if (candidate.scenarioId != windowId || !candidate.element)
                    continue;
                VirtualElement sheet;
                sheet.scenarioId = json::toQString(argument.value("id", std::string()));
                sheet.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXSheet");
                const Rect bounds = candidate.boundsTopLeft;
                const double width = std::min(bounds.width() - 40, 420.0);
                sheet.frameTopLeft = Rect(bounds.midX() - width / 2, bounds.minY() + 28, width,
                                          argument.value("height", 160.0));
                const Point origin = sheet.frameTopLeft.origin;
                const ElementKey sheetKey = addElement(candidate.element, std::move(sheet));
                scenario::buildElements(*this, sheetKey, argument.value("elements", json::Json::array()),
                                        origin, "sheet");
                notifyElement(sheetKey, QStringLiteral("AXSheetCreated"));
                break;
            }
        } else if (kind == "closeWindow") {
            const QString windowId = json::toQString(argument.get<std::string>());
            for (auto& [id, candidate] : m_windows) {
                if (candidate.scenarioId == windowId) {
                    closeWindow(id);
                    break;
                }
            }
        } else if (kind == "remove") {
            if (VirtualElement* target = elementById(json::toQString(argument.get<std::string>())))
                removeElement(target->key);
        } else if (kind == "focus") {
            if (VirtualElement* target = elementById(json::toQString(argument.get<std::string>())))
                setFocusedElement(target->pid, target->key);
        } else if (kind == "navigate") {
            QString url = json::toQString(argument.get<std::string>());
            // "$address" stands for what the address field holds now.
            if (url == QLatin1String("$address")) {
                if (const VirtualApp* browser = app(pid); browser && browser->browser.is_object()) {
                    if (VirtualElement* address = elementById(
                            json::toQString(browser->browser.value("addressField", std::string())))) {
                        url = address->attributes[kValue].text().value_or(QString()).trimmed();
                        if (!url.contains(QLatin1String("://")))
                            url = QStringLiteral("https://") + url;
                    }
                }
            }
            navigate(pid, url);
        }
    }
}

// ---------------------------------------------------------------- capture

Task<ShareableContent> VirtualDesktop::shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly)
{
    std::lock_guard lock(m_mutex);
    if (!m_screenRecordingGranted)
        throw ScreenCaptureError(ScreenCaptureError::userDeclined,
                                 QStringLiteral("The user declined TCCs for application, window, display capture"));
    if (m_captureFailure)
        throw ScreenCaptureError(*m_captureFailure, QStringLiteral("The capture service failed."));
    ShareableContent content;
    const double primaryHeight = primaryDisplayHeight();
    for (const auto& display : m_displays) {
        ShareableDisplay shared;
        shared.displayId = display.id;
        shared.width = numeric::clampedInteger<int>(display.frameBottomLeft.width());
        shared.height = numeric::clampedInteger<int>(display.frameBottomLeft.height());
        shared.frameTopLeft = topLeftFromBottomLeft(display.frameBottomLeft, primaryHeight);
        content.displays.push_back(shared);
    }
    std::set<ProcessId> seen;
    for (ProcessId pid : m_appOrder) {
        const VirtualApp& candidate = m_apps.at(pid);
        if (candidate.isTerminated)
            continue;
        content.applications.push_back(
            {pid, candidate.bundleIdentifier.value_or(QString()), candidate.name});
    }
    for (WindowId id : windowOrder()) {
        const VirtualWindow& candidate = m_windows.at(id);
        const bool onScreen = isWindowOnScreen(candidate);
        if (onScreenWindowsOnly && !onScreen)
            continue;
        if (excludingDesktopWindows && candidate.isDesktopElement)
            continue;
        ShareableWindow shared;
        shared.windowId = id;
        shared.frameTopLeft = candidate.boundsTopLeft;
        if (!candidate.title.isEmpty())
            shared.title = candidate.title;
        shared.windowLayer = candidate.layer;
        shared.isOnScreen = onScreen;
        if (const VirtualApp* owner = app(candidate.pid))
            shared.owningApplication = ShareableApplication{owner->pid, owner->bundleIdentifier.value_or(QString()),
                                                            owner->name};
        content.windows.push_back(std::move(shared));
    }
    co_return content;
}

Task<QImage> VirtualDesktop::captureDisplay(DisplayId displayId, QSize pixelSize,
                                            std::vector<WindowId> excludedWindows)
{
    std::optional<DesktopRenderInput> input;
    {
        std::lock_guard lock(m_mutex);
        if (!m_screenRecordingGranted)
            throw ScreenCaptureError(ScreenCaptureError::userDeclined,
                                     QStringLiteral("The user declined TCCs for application, window, display capture"));
        if (m_captureFailure)
            throw ScreenCaptureError(*m_captureFailure, QStringLiteral("The capture service failed."));
        input = RenderInputBuilder(*this).buildHoldingLock(displayId);
    }
    if (!input)
        throw ScreenCaptureError(ScreenCaptureError::noDisplayOrWindow,
                                 QStringLiteral("The display is not available."));
    const std::set<RenderWindowNumber> excluded(excludedWindows.begin(), excludedWindows.end());
    DesktopRenderer renderer;
    QImage image = renderer.renderDisplay(*input, pixelSize, excluded);
    if (image.isNull())
        throw ScreenCaptureError(ScreenCaptureError::failedToStart,
                                 QStringLiteral("The screenshot could not be made at that size."));
    co_return image;
}

}  // namespace diruzu::platform::virtualdesktop
