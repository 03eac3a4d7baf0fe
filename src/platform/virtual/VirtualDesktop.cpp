#include "platform/virtual/VirtualDesktop.h"

#include <QTimer>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {
constexpr std::int32_t kMainConnection = 0x5A5A;
// Connections of apps are derived from their pids.
std::int32_t connectionOf(ProcessId pid) { return 0x10000 + pid; }

// A test's injected fault: set, or cleared when absent.
void setOrClearFault(std::map<QString, AXError>& faults, const QString& name, std::optional<AXError> error)
{
    if (error)
        faults[name] = *error;
    else
        faults.erase(name);
}
}  // namespace

VirtualDesktop::VirtualDesktop(Clock& clock)
    : m_clock(clock), m_callbackContext(std::make_unique<QObject>())
{
    VirtualElement systemWide;
    systemWide.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXSystemWide");
    systemWide.hasFrame = false;
    m_systemWideKey = newElement(std::move(systemWide));
}

VirtualDesktop::~VirtualDesktop()
{
    m_callbackContext.reset();
    std::lock_guard lock(m_mutex);
    detachObservers();
    detachTaps();
}

DesktopServices VirtualDesktop::services()
{
    DesktopServices services;
    services.accessibility = this;
    services.eventPoster = this;
    services.eventTaps = this;
    services.windowServer = this;
    services.workspace = this;
    services.displays = this;
    services.screenCapturer = this;
    services.pasteboard = this;
    services.permissions = this;
    return services;
}

// ---------------------------------------------------------------- the world

ElementKey VirtualDesktop::newElement(VirtualElement element)
{
    element.key = m_nextElementKey++;
    const ElementKey key = element.key;
    m_elements.emplace(key, std::move(element));
    return key;
}

void VirtualDesktop::addDisplay(const VirtualDisplay& display)
{
    std::lock_guard lock(m_mutex);
    m_displays.push_back(display);
}

void VirtualDesktop::setScreenOrder(const std::vector<DisplayId>& order)
{
    std::lock_guard lock(m_mutex);
    std::vector<VirtualDisplay> ordered;
    for (DisplayId id : order) {
        for (const auto& display : m_displays) {
            if (display.id == id)
                ordered.push_back(display);
        }
    }
    for (const auto& display : m_displays) {
        if (std::find(order.begin(), order.end(), display.id) == order.end())
            ordered.push_back(display);
    }
    m_displays = std::move(ordered);
}

void VirtualDesktop::setMainScreen(std::optional<DisplayId> display)
{
    std::lock_guard lock(m_mutex);
    m_mainScreen = display;
}

void VirtualDesktop::removeAllDisplays()
{
    std::lock_guard lock(m_mutex);
    m_displays.clear();
    m_mainScreen.reset();
}

ProcessId VirtualDesktop::addApp(VirtualApp app)
{
    std::lock_guard lock(m_mutex);
    if (app.pid <= 0)
        app.pid = m_nextPid++;
    else
        m_nextPid = std::max(m_nextPid, app.pid + 1);
    if (!app.launchDate)
        app.launchDate = m_clock.wallNow();
    VirtualElement appElement;
    appElement.pid = app.pid;
    appElement.hasFrame = false;
    appElement.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXApplication");
    appElement.attributes[QStringLiteral("AXTitle")] = app.name;
    app.element = newElement(std::move(appElement));
    VirtualElement menuBar;
    menuBar.pid = app.pid;
    menuBar.parent = app.element;
    menuBar.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenuBar");
    const double width = primaryDisplay() ? primaryDisplay()->frameBottomLeft.width() : 0;
    menuBar.frameTopLeft = Rect(0, 0, width, 24);
    app.menuBar = newElement(std::move(menuBar));
    m_elements[app.element].children.push_back(app.menuBar);
    const ProcessId pid = app.pid;
    m_apps[pid] = std::move(app);
    m_appOrder.push_back(pid);
    return pid;
}

WindowId VirtualDesktop::addWindow(VirtualWindow window)
{
    std::lock_guard lock(m_mutex);
    if (window.id == 0)
        window.id = m_nextWindowId++;
    else
        m_nextWindowId = std::max<WindowId>(m_nextWindowId, window.id + 1);
    window.zStamp = m_nextZStamp++;
    VirtualApp* owner = app(window.pid);
    if (owner && window.element == 0 && !window.isDesktopElement) {
        VirtualElement element;
        element.pid = window.pid;
        element.parent = owner->element;
        element.window = window.id;
        element.frameTopLeft = window.boundsTopLeft;
        element.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXWindow");
        element.attributes[QStringLiteral("AXSubrole")] = window.chrome == QStringLiteral("titled")
            ? QStringLiteral("AXStandardWindow")
            : QStringLiteral("AXFloatingWindow");
        window.element = newElement(std::move(element));
        // Windows come before the menu bar among the app's children, front first.
        auto& children = m_elements[owner->element].children;
        children.insert(children.begin(), window.element);
    }
    const WindowId id = window.id;
    m_windows[id] = std::move(window);
    if (owner && owner->focusedWindow == 0 && m_windows[id].layer == 0)
        owner->focusedWindow = id;
    return id;
}

ElementKey VirtualDesktop::addElement(ElementKey parent, VirtualElement element)
{
    std::lock_guard lock(m_mutex);
    if (parent == 0) {
        VirtualApp* owner = app(element.pid);
        if (!owner)
            return 0;
        parent = owner->element;
    }
    VirtualElement* parentElement = this->element(parent);
    if (!parentElement)
        return 0;
    element.parent = parent;
    element.pid = parentElement->pid;
    const ElementKey key = newElement(std::move(element));
    m_elements[parent].children.push_back(key);
    return key;
}

void VirtualDesktop::forgetElementTree(ElementKey key)
{
    auto found = m_elements.find(key);
    if (found == m_elements.end())
        return;
    const auto children = found->second.children;
    for (ElementKey child : children)
        forgetElementTree(child);
    if (VirtualApp* owner = app(found->second.pid); owner && owner->focusedElement == key)
        owner->focusedElement = 0;
    m_elements.erase(key);
}

void VirtualDesktop::removeElement(ElementKey key)
{
    std::lock_guard lock(m_mutex);
    VirtualElement* target = element(key);
    if (!target)
        return;
    if (VirtualElement* parent = element(target->parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), key), siblings.end());
    }
    notifyElement(key, QStringLiteral("AXUIElementDestroyed"));
    forgetElementTree(key);
}

void VirtualDesktop::closeWindow(WindowId id)
{
    std::lock_guard lock(m_mutex);
    VirtualWindow* target = window(id);
    if (!target)
        return;
    const ProcessId pid = target->pid;
    if (target->element)
        removeElement(target->element);
    m_windows.erase(id);
    if (VirtualApp* owner = app(pid); owner && owner->focusedWindow == id) {
        owner->focusedWindow = 0;
        for (WindowId candidate : windowOrder()) {
            const VirtualWindow& other = m_windows.at(candidate);
            if (other.pid == pid && other.layer == 0 && isWindowOnScreen(other)) {
                owner->focusedWindow = candidate;
                break;
            }
        }
    }
}

void VirtualDesktop::addInstalledApp(InstalledApp installed)
{
    std::lock_guard lock(m_mutex);
    addFile(installed.path);
    m_directories.insert(installed.path);
    m_files.erase(installed.path);
    for (const QString& inner : installed.contents) {
        const QString full = installed.path + QLatin1Char('/') + inner;
        // Every entry of a bundle's contents is a folder (frameworks,
        // resources), apart from files with an extension-less executable.
        m_directories.insert(full);
        QString parentPath = full.section(QLatin1Char('/'), 0, -2);
        while (!parentPath.isEmpty() && !m_directories.contains(parentPath)) {
            m_directories.insert(parentPath);
            parentPath = parentPath.section(QLatin1Char('/'), 0, -2);
        }
    }
    m_installedApps.push_back(std::move(installed));
}

void VirtualDesktop::addFile(const QString& path, bool isExecutable)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = isExecutable;
    QString parentPath = path.section(QLatin1Char('/'), 0, -2);
    while (!parentPath.isEmpty()) {
        m_directories.insert(parentPath);
        parentPath = parentPath.section(QLatin1Char('/'), 0, -2);
    }
    m_directories.insert(QStringLiteral("/"));
}

void VirtualDesktop::setHomeDirectory(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_homeDirectory = path;
    m_directories.insert(path);
}

void VirtualDesktop::setDefaultApplicationForScheme(const QString& scheme,
                                                    const QString& bundleIdentifier)
{
    std::lock_guard lock(m_mutex);
    m_defaultSchemeHandlers[scheme.toLower()] = bundleIdentifier;
}

VirtualApp* VirtualDesktop::app(ProcessId pid)
{
    auto found = m_apps.find(pid);
    return found == m_apps.end() ? nullptr : &found->second;
}

VirtualApp* VirtualDesktop::appByBundleIdentifier(const QString& bundleIdentifier)
{
    for (ProcessId pid : m_appOrder) {
        VirtualApp& candidate = m_apps.at(pid);
        if (!candidate.isTerminated && candidate.bundleIdentifier == bundleIdentifier)
            return &candidate;
    }
    return nullptr;
}

VirtualApp* VirtualDesktop::selfApp()
{
    for (auto& [pid, candidate] : m_apps) {
        if (candidate.isSelf)
            return &candidate;
    }
    return nullptr;
}

VirtualWindow* VirtualDesktop::window(WindowId id)
{
    auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : &found->second;
}

VirtualElement* VirtualDesktop::element(ElementKey key)
{
    auto found = m_elements.find(key);
    return found == m_elements.end() ? nullptr : &found->second;
}

VirtualElement* VirtualDesktop::elementById(const QString& scenarioId)
{
    for (auto& [key, candidate] : m_elements) {
        if (candidate.scenarioId == scenarioId)
            return &candidate;
    }
    return nullptr;
}

VirtualElement* VirtualDesktop::element(const AXElement& reference)
{
    return reference.isNull() ? nullptr : element(reference.elementKey());
}

AXElement VirtualDesktop::reference(ElementKey key)
{
    auto reference = std::make_shared<AXElement::Reference>();
    reference->identity.elementKey = key;
    if (const VirtualElement* target = element(key))
        reference->identity.pid = target->pid;
    return AXElement(std::move(reference));
}

std::vector<WindowId> VirtualDesktop::windowOrder() const
{
    std::vector<WindowId> order;
    order.reserve(m_windows.size());
    for (const auto& [id, candidate] : m_windows)
        order.push_back(id);
    std::sort(order.begin(), order.end(), [this](WindowId a, WindowId b) {
        const VirtualWindow& first = m_windows.at(a);
        const VirtualWindow& second = m_windows.at(b);
        if (first.layer != second.layer)
            return first.layer > second.layer;
        return first.zStamp > second.zStamp;
    });
    return order;
}

std::vector<const VirtualDisplay*> VirtualDesktop::displaysInOrder() const
{
    std::vector<const VirtualDisplay*> result;
    for (const auto& display : m_displays)
        result.push_back(&display);
    return result;
}

const VirtualDisplay* VirtualDesktop::primaryDisplay() const
{
    for (const auto& display : m_displays) {
        if (display.frameBottomLeft.origin == Point{0, 0})
            return &display;
    }
    if (m_mainScreen) {
        for (const auto& display : m_displays) {
            if (display.id == *m_mainScreen)
                return &display;
        }
    }
    return m_displays.empty() ? nullptr : &m_displays.front();
}

double VirtualDesktop::primaryDisplayHeight() const
{
    const VirtualDisplay* primary = primaryDisplay();
    return primary ? primary->frameBottomLeft.height() : 0;
}

bool VirtualDesktop::isWindowOnScreen(const VirtualWindow& candidate) const
{
    if (!candidate.isVisible || candidate.isMinimized)
        return false;
    if (auto found = m_apps.find(candidate.pid); found != m_apps.end()) {
        if (found->second.isHidden || found->second.isTerminated)
            return false;
    }
    if (candidate.isDesktopElement || candidate.layer != 0)
        return true;
    return std::find(candidate.spaces.begin(), candidate.spaces.end(), m_activeSpace)
        != candidate.spaces.end();
}

std::vector<ElementKey> VirtualDesktop::windowsOfApp(ProcessId pid) const
{
    std::vector<ElementKey> result;
    for (WindowId id : windowOrder()) {
        const VirtualWindow& candidate = m_windows.at(id);
        // Menus are windows too, but not among the app's windows.
        if (candidate.pid == pid && candidate.element != 0 && candidate.isVisible
            && m_elements.at(candidate.element).window == id)
            result.push_back(candidate.element);
    }
    return result;
}

VirtualApp* VirtualDesktop::frontApp() { return app(m_frontmostPid); }

VirtualApp* VirtualDesktop::runningApp(ProcessId pid)
{
    VirtualApp* found = app(pid);
    return found && !found->isTerminated ? found : nullptr;
}

void VirtualDesktop::activateNextApp(ProcessId leaving)
{
    for (WindowId id : windowOrder()) {
        const VirtualWindow& candidate = m_windows.at(id);
        if (candidate.pid != leaving && candidate.layer == 0 && isWindowOnScreen(candidate)) {
            activateApp(candidate.pid, false);
            return;
        }
    }
}

void VirtualDesktop::postWorkspaceNotification(const QString& name, ProcessId pid)
{
    QPointer<QObject> context = m_callbackContext.get();
    QTimer::singleShot(0, m_callbackContext.get(), [this, context, name, pid] {
        if (context)
            m_notificationCenter.post(name, {{workspacenotification::pidKey, pid}});
    });
}

void VirtualDesktop::activateApp(ProcessId pid, bool raiseWindows)
{
    VirtualApp* target = runningApp(pid);
    if (!target)
        return;
    // A hidden app that comes forward is shown again, and says so.
    setHidden(*target, false);
    if (m_frontmostPid == pid)
        return;
    const ProcessId previous = m_frontmostPid;
    m_frontmostPid = pid;
    if (raiseWindows) {
        // Bring the app's windows forward, keeping their relative order.
        std::vector<WindowId> own;
        for (WindowId id : windowOrder()) {
            if (m_windows.at(id).pid == pid)
                own.push_back(id);
        }
        for (auto it = own.rbegin(); it != own.rend(); ++it)
            m_windows.at(*it).zStamp = m_nextZStamp++;
    }
    if (previous)
        postWorkspaceNotification(workspacenotification::didDeactivateApplication, previous);
    postWorkspaceNotification(workspacenotification::didActivateApplication, pid);
    if (target->element)
        notifyElement(target->element, QStringLiteral("AXApplicationActivated"));
}

void VirtualDesktop::setFrontmostApp(ProcessId pid)
{
    std::lock_guard lock(m_mutex);
    activateApp(pid, true);
}

void VirtualDesktop::raiseWindow(WindowId id)
{
    std::lock_guard lock(m_mutex);
    if (VirtualWindow* target = window(id)) {
        target->zStamp = m_nextZStamp++;
        if (target->element) {
            // The app's window list is front first.
            if (VirtualApp* owner = app(target->pid)) {
                auto& children = m_elements[owner->element].children;
                children.erase(std::remove(children.begin(), children.end(), target->element),
                               children.end());
                children.insert(children.begin(), target->element);
            }
        }
    }
}

void VirtualDesktop::focusWindow(ProcessId pid, WindowId id)
{
    VirtualApp* owner = app(pid);
    if (!owner || owner->focusedWindow == id)
        return;
    owner->focusedWindow = id;
    if (const VirtualWindow* target = window(id); target && target->element)
        notifyElement(target->element, QStringLiteral("AXFocusedWindowChanged"));
}

void VirtualDesktop::moveWindow(WindowId id, Rect boundsTopLeft)
{
    std::lock_guard lock(m_mutex);
    VirtualWindow* target = window(id);
    if (!target)
        return;
    const double dx = boundsTopLeft.origin.x - target->boundsTopLeft.origin.x;
    const double dy = boundsTopLeft.origin.y - target->boundsTopLeft.origin.y;
    target->boundsTopLeft = boundsTopLeft;
    if (!target->element)
        return;
    // Children move with their window; the window element takes the new size.
    std::vector<ElementKey> pending{target->element};
    while (!pending.empty()) {
        const ElementKey key = pending.back();
        pending.pop_back();
        VirtualElement& current = m_elements.at(key);
        current.frameTopLeft = current.frameTopLeft.offsetBy(dx, dy);
        pending.insert(pending.end(), current.children.begin(), current.children.end());
    }
    m_elements.at(target->element).frameTopLeft = boundsTopLeft;
    notifyElement(target->element, QStringLiteral("AXMoved"));
}

void VirtualDesktop::setWindowTitle(WindowId id, const QString& title)
{
    std::lock_guard lock(m_mutex);
    if (VirtualWindow* target = window(id)) {
        target->title = title;
        if (target->element)
            notifyElement(target->element, QStringLiteral("AXTitleChanged"));
    }
}

void VirtualDesktop::setFocusedElement(ProcessId pid, ElementKey key)
{
    std::lock_guard lock(m_mutex);
    VirtualApp* owner = app(pid);
    if (!owner)
        return;
    if (VirtualElement* previous = element(owner->focusedElement))
        previous->isFocused = false;
    owner->focusedElement = key;
    if (VirtualElement* next = element(key)) {
        next->isFocused = true;
        if (auto text = next->attributes[QStringLiteral("AXValue")].text())
            next->selectedRange = {text->size(), 0};
        if (VirtualWindow* holder = windowOfElement(key))
            focusWindow(pid, holder->id);
        notifyElement(owner->element, QStringLiteral("AXFocusedUIElementChanged"));
    }
}

void VirtualDesktop::setElementValue(ElementKey key, const AXValue& value)
{
    std::lock_guard lock(m_mutex);
    if (VirtualElement* target = element(key)) {
        target->attributes[QStringLiteral("AXValue")] = value;
        if (auto text = value.text())
            target->selectedRange = {text->size(), 0};
        notifyElement(key, QStringLiteral("AXValueChanged"));
    }
}

void VirtualDesktop::setActiveSpace(SpaceId space)
{
    std::lock_guard lock(m_mutex);
    m_activeSpace = space;
}

ElementKey VirtualDesktop::windowElementOf(ElementKey key) const
{
    auto found = m_elements.find(key);
    while (found != m_elements.end()) {
        if (found->second.window != 0)
            return found->first;
        found = m_elements.find(found->second.parent);
    }
    return 0;
}

VirtualWindow* VirtualDesktop::windowOfElement(ElementKey key)
{
    const ElementKey windowKey = windowElementOf(key);
    if (!windowKey)
        return nullptr;
    return window(m_elements.at(windowKey).window);
}

RunningApplication VirtualDesktop::snapshot(const VirtualApp& source) const
{
    RunningApplication result;
    result.pid = source.pid;
    result.localizedName = source.name;
    result.bundleIdentifier = source.bundleIdentifier;
    result.bundlePath = source.bundlePath;
    result.executablePath = source.executablePath;
    result.activationPolicy = source.activationPolicy;
    result.launchDate = source.launchDate;
    result.isActive = source.pid == m_frontmostPid && !source.isTerminated;
    result.isHidden = source.isHidden;
    result.isTerminated = source.isTerminated;
    result.isFinishedLaunching = source.isFinishedLaunching;
    return result;
}

// ---------------------------------------------------------------- faults and grants

void VirtualDesktop::setAccessibilityTrusted(bool trusted)
{
    std::lock_guard lock(m_mutex);
    m_trusted = trusted;
}

void VirtualDesktop::setScreenRecordingGranted(bool granted)
{
    std::lock_guard lock(m_mutex);
    m_screenRecordingGranted = granted;
}

void VirtualDesktop::setScreenRecordingRequestAnswer(bool grants)
{
    std::lock_guard lock(m_mutex);
    m_screenRecordingRequestGrants = grants;
}

void VirtualDesktop::setMicrophoneAuthorization(MicrophoneAuthorization status)
{
    std::lock_guard lock(m_mutex);
    m_microphone = status;
}

void VirtualDesktop::setMicrophoneRequestAnswer(bool grants)
{
    std::lock_guard lock(m_mutex);
    m_microphoneRequestGrants = grants;
}

void VirtualDesktop::setSystemWideMessagingTimeout(double seconds)
{
    std::lock_guard lock(m_mutex);
    m_systemWideTimeoutSeconds = seconds;
}

void VirtualDesktop::setWindowServerFunctionAvailable(WindowServerFunction function, bool available)
{
    std::lock_guard lock(m_mutex);
    if (available)
        m_missingFunctions.erase(function);
    else
        m_missingFunctions.insert(function);
}

void VirtualDesktop::setWindowListUnavailable(bool unavailable)
{
    std::lock_guard lock(m_mutex);
    m_windowListUnavailable = unavailable;
}

void VirtualDesktop::failEventCreation(EventCreationKind kind, int count)
{
    std::lock_guard lock(m_mutex);
    if (count == 0)
        m_creationFailures.erase(kind);
    else
        m_creationFailures[kind] = count;
}

void VirtualDesktop::setEventsHaveRecord(bool hasRecord)
{
    std::lock_guard lock(m_mutex);
    m_eventsHaveRecord = hasRecord;
}

void VirtualDesktop::setAttributeError(ElementKey key, const QString& attribute,
                                       std::optional<AXError> error)
{
    std::lock_guard lock(m_mutex);
    if (VirtualElement* target = element(key))
        setOrClearFault(target->attributeErrors, attribute, error);
}

void VirtualDesktop::setActionError(ElementKey key, const QString& action,
                                    std::optional<AXError> error)
{
    std::lock_guard lock(m_mutex);
    if (VirtualElement* target = element(key))
        setOrClearFault(target->actionErrors, action, error);
}

void VirtualDesktop::setWriteBehaviour(ElementKey key, WriteBehaviour behaviour, AXError refusal)
{
    std::lock_guard lock(m_mutex);
    if (VirtualElement* target = element(key)) {
        target->writeBehaviour = behaviour;
        target->refusedWriteError = refusal;
    }
}

void VirtualDesktop::setResponseDelay(ProcessId pid, double seconds)
{
    std::lock_guard lock(m_mutex);
    if (VirtualApp* target = app(pid))
        target->responseDelaySeconds = seconds;
}

void VirtualDesktop::setScrollBehaviour(ElementKey key, ScrollBehaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    if (VirtualElement* target = element(key))
        target->scrollBehaviour = behaviour;
}

void VirtualDesktop::setCaptureFailure(std::optional<int> screenCaptureErrorCode)
{
    std::lock_guard lock(m_mutex);
    m_captureFailure = screenCaptureErrorCode;
}

// ---------------------------------------------------------------- window server

std::optional<std::vector<WindowListEntry>> VirtualDesktop::copyWindowListInfo(
    std::uint32_t options, WindowId relativeToWindow)
{
    std::lock_guard lock(m_mutex);
    if (m_windowListUnavailable)
        return std::nullopt;
    const bool onScreenOnly = options & windowlist::optionOnScreenOnly;
    const bool excludeDesktop = options & windowlist::excludeDesktopElements;
    const bool above = options & windowlist::optionOnScreenAboveWindow;
    const bool below = options & windowlist::optionOnScreenBelowWindow;
    const bool including = options & windowlist::optionIncludingWindow;
    const auto order = windowOrder();
    const auto relativeAt = std::find(order.begin(), order.end(), relativeToWindow);
    std::vector<WindowListEntry> entries;
    for (auto it = order.begin(); it != order.end(); ++it) {
        const VirtualWindow& candidate = m_windows.at(*it);
        const bool isRelative = candidate.id == relativeToWindow;
        if (including && !above && !below && !isRelative)
            continue;
        if ((above || below) && relativeAt != order.end()) {
            const bool isAbove = it < relativeAt;
            const bool isBelow = it > relativeAt;
            if (!(isRelative && including) && !((above && isAbove) || (below && isBelow)))
                continue;
        }
        const bool onScreen = isWindowOnScreen(candidate);
        if ((onScreenOnly || above || below) && !onScreen)
            continue;
        if (excludeDesktop && candidate.isDesktopElement)
            continue;
        const VirtualApp* owner = nullptr;
        if (auto found = m_apps.find(candidate.pid); found != m_apps.end())
            owner = &found->second;
        if (owner && owner->isTerminated)
            continue;
        WindowListEntry entry;
        entry[windowlist::kNumber] = static_cast<std::int64_t>(candidate.id);
        entry[windowlist::kOwnerPID] = static_cast<std::int64_t>(candidate.pid);
        entry[windowlist::kOwnerName] = owner ? owner->name : QStringLiteral("Window Server");
        if (!candidate.title.isEmpty())
            entry[windowlist::kName] = candidate.title;
        entry[windowlist::kLayer] = candidate.layer;
        entry[windowlist::kAlpha] = candidate.alpha;
        entry[windowlist::kSharingState] = std::int64_t(1);
        entry[windowlist::kStoreType] = std::int64_t(1);
        entry[windowlist::kMemoryUsage] = std::int64_t(1024);
        if (onScreen)
            entry[windowlist::kIsOnscreen] = true;
        PropertyDictionary bounds;
        bounds[windowlist::kBoundsX] = candidate.boundsTopLeft.origin.x;
        bounds[windowlist::kBoundsY] = candidate.boundsTopLeft.origin.y;
        bounds[windowlist::kBoundsWidth] = candidate.boundsTopLeft.size.width;
        bounds[windowlist::kBoundsHeight] = candidate.boundsTopLeft.size.height;
        entry[windowlist::kBounds] = std::move(bounds);
        for (const QString& key : candidate.removedEntryKeys)
            entry.erase(key);
        for (const auto& [key, value] : candidate.entryOverrides)
            entry[key] = value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool VirtualDesktop::isAvailable(WindowServerFunction function) const
{
    std::lock_guard lock(m_mutex);
    return !m_missingFunctions.contains(function);
}

std::optional<EventAuthenticationMessage> VirtualDesktop::makeAuthenticationMessage(
    const SynthesizedEvent& event, ProcessId pid, std::int64_t version)
{
    if (!isAvailable(WindowServerFunction::eventPostGroup) || !event.hasEventRecord)
        return std::nullopt;
    return EventAuthenticationMessage{pid, version};
}

void VirtualDesktop::eventSetAuthenticationMessage(SynthesizedEvent& event,
                                                   const EventAuthenticationMessage& message)
{
    if (isAvailable(WindowServerFunction::eventPostGroup))
        event.authenticationMessage = message;
}

void VirtualDesktop::eventPostToPid(ProcessId pid, const SynthesizedEvent& event)
{
    std::lock_guard lock(m_mutex);
    if (!isAvailable(WindowServerFunction::eventPostGroup))
        return;
    record(EventChannel::privateProcessPost, pid, event);
    deliver(event, pid, false);
}

std::int32_t VirtualDesktop::mainConnectionID()
{
    return isAvailable(WindowServerFunction::mainConnectionID) ? kMainConnection : 0;
}

std::int32_t VirtualDesktop::getWindowOwner(std::int32_t connection, WindowId id,
                                            std::int32_t& ownerConnection)
{
    std::lock_guard lock(m_mutex);
    ownerConnection = 0;
    if (!isAvailable(WindowServerFunction::getWindowOwner) || connection != kMainConnection)
        return -1;
    const VirtualWindow* target = window(id);
    if (!target)
        return 1000;  // kCGErrorFailure
    ownerConnection = connectionOf(target->pid);
    return 0;
}

std::int32_t VirtualDesktop::serialNumberOf(WindowServerFunction function, ProcessId pid,
                                            ProcessSerialNumber& psn)
{
    std::lock_guard lock(m_mutex);
    psn = {};
    if (!isAvailable(function))
        return -1;
    if (!runningApp(pid))
        return -600;  // procNotFound
    // The serial number of a process is its pid in the low word.
    psn = {0, static_cast<std::uint32_t>(pid)};
    return 0;
}

std::int32_t VirtualDesktop::getConnectionPSN(std::int32_t connection, ProcessSerialNumber& psn)
{
    return serialNumberOf(WindowServerFunction::getConnectionPSN, connection - 0x10000, psn);
}

std::int32_t VirtualDesktop::getProcessForPID(ProcessId pid, ProcessSerialNumber& psn)
{
    return serialNumberOf(WindowServerFunction::getProcessForPID, pid, psn);
}

std::int32_t VirtualDesktop::getFrontProcess(ProcessSerialNumber& psn)
{
    std::lock_guard lock(m_mutex);
    psn = {};
    if (!isAvailable(WindowServerFunction::getFrontProcess) || !frontApp())
        return -1;
    psn = {0, static_cast<std::uint32_t>(m_frontmostPid)};
    return 0;
}

std::int32_t VirtualDesktop::postEventRecordTo(const ProcessSerialNumber& psn,
                                               const FocusEventRecord& record)
{
    std::lock_guard lock(m_mutex);
    if (!isAvailable(WindowServerFunction::postEventRecordTo))
        return -1;
    const auto pid = static_cast<ProcessId>(psn.low);
    VirtualApp* target = runningApp(pid);
    if (!target)
        return -600;
    const WindowId id = static_cast<WindowId>(record[0x3C]) | (static_cast<WindowId>(record[0x3D]) << 8)
        | (static_cast<WindowId>(record[0x3E]) << 16) | (static_cast<WindowId>(record[0x3F]) << 24);
    m_windowServerCalls.push_back(QStringLiteral("focus-record pid=%1 window=%2 kind=%3")
                                      .arg(pid)
                                      .arg(id)
                                      .arg(record[0x8A]));
    // The record to the window's owner makes that window key inside its app
    // without raising it or activating the app.
    if (record[0x8A] == 0x01) {
        if (const VirtualWindow* shown = window(id); shown && shown->pid == pid)
            focusWindow(pid, id);
    }
    return 0;
}

std::int32_t VirtualDesktop::setFrontProcessWithOptions(const ProcessSerialNumber& psn,
                                                        WindowId id, std::uint32_t options)
{
    std::lock_guard lock(m_mutex);
    if (!isAvailable(WindowServerFunction::setFrontProcessWithOptions))
        return -1;
    const auto pid = static_cast<ProcessId>(psn.low);
    VirtualApp* target = runningApp(pid);
    if (!target)
        return -600;
    m_windowServerCalls.push_back(
        QStringLiteral("set-front pid=%1 window=%2 options=%3").arg(pid).arg(id).arg(options));
    // The process becomes frontmost without its windows being raised.
    activateApp(pid, false);
    if (id != 0) {
        if (const VirtualWindow* shown = window(id); shown && shown->pid == pid)
            focusWindow(pid, id);
    }
    return 0;
}

void VirtualDesktop::eventSetWindowLocation(SynthesizedEvent& event, Point windowLocation)
{
    if (isAvailable(WindowServerFunction::eventSetWindowLocation))
        event.windowLocation = windowLocation;
}

void VirtualDesktop::eventSetIntegerValueField(SynthesizedEvent& event, int field, std::int64_t value)
{
    if (isAvailable(WindowServerFunction::eventSetIntegerValueField))
        event.setIntegerField(field, value);
}

std::int32_t VirtualDesktop::setWindowAlpha(std::int32_t connection, WindowId id, double alpha)
{
    std::lock_guard lock(m_mutex);
    if (!isAvailable(WindowServerFunction::setWindowAlpha) || connection != kMainConnection)
        return -1;
    VirtualWindow* target = window(id);
    if (!target)
        return 1000;
    target->alpha = std::clamp(alpha, 0.0, 1.0);
    return 0;
}

std::int32_t VirtualDesktop::spacesMainConnectionID()
{
    return isAvailable(WindowServerFunction::spacesGroup) ? kMainConnection : 0;
}

SpaceId VirtualDesktop::getActiveSpace(std::int32_t)
{
    std::lock_guard lock(m_mutex);
    return isAvailable(WindowServerFunction::spacesGroup) ? m_activeSpace : 0;
}

std::optional<PropertyList> VirtualDesktop::copySpacesForWindows(std::int32_t, std::uint32_t,
                                                                 const PropertyList& windowNumbers)
{
    std::lock_guard lock(m_mutex);
    if (!isAvailable(WindowServerFunction::spacesGroup))
        return std::nullopt;
    std::set<SpaceId> spaces;
    for (const PropertyValue& number : windowNumbers) {
        const auto id = number.toInteger();
        if (!id)
            return std::nullopt;
        if (const VirtualWindow* target = window(static_cast<WindowId>(*id)))
            spaces.insert(target->spaces.begin(), target->spaces.end());
    }
    PropertyList result;
    for (SpaceId space : spaces)
        result.emplace_back(static_cast<std::int64_t>(space));
    return result;
}

// ---------------------------------------------------------------- displays

ScreenInfo VirtualDesktop::screenInfo(const VirtualDisplay& display) const
{
    ScreenInfo info;
    if (!display.screenNumberMissing)
        info.screenNumber = display.id;
    info.frameBottomLeft = display.frameBottomLeft;
    info.visibleFrameBottomLeft = display.frameBottomLeft;
    // The menu bar takes the top 24 points; the Dock is hidden.
    info.visibleFrameBottomLeft.size.height -= 24;
    info.backingScaleFactor = display.scaleFactor;
    info.localizedName = display.name;
    return info;
}

const VirtualDisplay* VirtualDesktop::mainScreenDisplay() const
{
    if (m_mainScreen) {
        for (const auto& display : m_displays) {
            if (display.id == *m_mainScreen)
                return &display;
        }
    }
    return m_displays.empty() ? nullptr : &m_displays.front();
}

std::vector<ScreenInfo> VirtualDesktop::screens()
{
    std::lock_guard lock(m_mutex);
    std::vector<ScreenInfo> result;
    for (const auto& display : m_displays)
        result.push_back(screenInfo(display));
    return result;
}

std::optional<ScreenInfo> VirtualDesktop::mainScreen()
{
    std::lock_guard lock(m_mutex);
    const VirtualDisplay* display = mainScreenDisplay();
    if (!display)
        return std::nullopt;
    return screenInfo(*display);
}

DisplayId VirtualDesktop::mainDisplayId()
{
    std::lock_guard lock(m_mutex);
    for (const auto& display : m_displays) {
        if (display.frameBottomLeft.origin == Point{0, 0})
            return display.id;
    }
    return 0;
}

std::vector<DisplayId> VirtualDesktop::activeDisplayIds()
{
    std::lock_guard lock(m_mutex);
    std::vector<DisplayId> ids;
    for (const auto& display : m_displays)
        ids.push_back(display.id);
    return ids;
}

std::optional<Rect> VirtualDesktop::displayBoundsTopLeft(DisplayId id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& display : m_displays) {
        if (display.id == id)
            return topLeftFromBottomLeft(display.frameBottomLeft, primaryDisplayHeight());
    }
    return std::nullopt;
}

std::optional<double> VirtualDesktop::displayScaleFactor(DisplayId id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& display : m_displays) {
        if (display.id == id)
            return display.scaleFactor;
    }
    return std::nullopt;
}

Point VirtualDesktop::pointerLocationBottomLeft()
{
    std::lock_guard lock(m_mutex);
    return bottomLeftFromTopLeft(m_pointerTopLeft, primaryDisplayHeight());
}

Point VirtualDesktop::pointerLocationTopLeft()
{
    std::lock_guard lock(m_mutex);
    return m_pointerTopLeft;
}

bool VirtualDesktop::warpPointer(Point locationTopLeft)
{
    std::lock_guard lock(m_mutex);
    m_pointerTopLeft = locationTopLeft;
    m_windowServerCalls.push_back(
        QStringLiteral("warp %1").arg(describePoint(locationTopLeft)));
    return true;
}

bool VirtualDesktop::associateMouseAndCursorPosition(bool)
{
    return true;
}

// ---------------------------------------------------------------- pasteboard

std::int64_t VirtualDesktop::changeCount()
{
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

std::vector<PasteboardItem> VirtualDesktop::items()
{
    std::lock_guard lock(m_mutex);
    return m_pasteboard;
}

std::optional<QString> VirtualDesktop::string(const QString& type)
{
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_pasteboard) {
        if (auto text = item.string(type))
            return text;
    }
    return std::nullopt;
}

std::optional<QByteArray> VirtualDesktop::data(const QString& type)
{
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_pasteboard) {
        if (auto found = item.dataByType.find(type); found != item.dataByType.end())
            return found->second;
    }
    return std::nullopt;
}

std::int64_t VirtualDesktop::clearContents()
{
    std::lock_guard lock(m_mutex);
    m_pasteboard.clear();
    return ++m_changeCount;
}

bool VirtualDesktop::setString(const QString& text, const QString& type)
{
    return setData(text.toUtf8(), type);
}

bool VirtualDesktop::setData(const QByteArray& bytes, const QString& type)
{
    std::lock_guard lock(m_mutex);
    // Writing to a cleared pasteboard adds an item; otherwise the first
    // item gains the type.
    if (m_pasteboard.empty())
        m_pasteboard.emplace_back();
    m_pasteboard.front().dataByType[type] = bytes;
    ++m_changeCount;
    return true;
}

bool VirtualDesktop::writeItems(const std::vector<PasteboardItem>& newItems)
{
    std::lock_guard lock(m_mutex);
    m_pasteboard.insert(m_pasteboard.end(), newItems.begin(), newItems.end());
    ++m_changeCount;
    return true;
}

void VirtualDesktop::userCopies(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_pasteboard.clear();
    PasteboardItem item;
    item.dataByType[pasteboardtype::string] = text.toUtf8();
    m_pasteboard.push_back(std::move(item));
    m_changeCount += 2;  // clear + write, as an app's copy does
}

// ---------------------------------------------------------------- permissions

bool VirtualDesktop::preflightScreenCaptureAccess()
{
    std::lock_guard lock(m_mutex);
    return m_screenRecordingGranted;
}

bool VirtualDesktop::requestScreenCaptureAccess()
{
    std::lock_guard lock(m_mutex);
    if (!m_screenRecordingGranted && m_screenRecordingRequestGrants)
        m_screenRecordingGranted = true;
    return m_screenRecordingGranted;
}

MicrophoneAuthorization VirtualDesktop::microphoneAuthorizationStatus()
{
    std::lock_guard lock(m_mutex);
    return m_microphone;
}

Task<bool> VirtualDesktop::requestMicrophoneAccess()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_microphone == MicrophoneAuthorization::notDetermined) {
            m_microphone = m_microphoneRequestGrants ? MicrophoneAuthorization::authorized
                                                     : MicrophoneAuthorization::denied;
        }
    }
    co_return microphoneAuthorizationStatus() == MicrophoneAuthorization::authorized;
}

}  // namespace diruzu::platform::virtualdesktop
