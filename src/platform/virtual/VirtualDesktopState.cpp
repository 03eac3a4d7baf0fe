// The world of the virtual desktop: building it, looking things up in it,
// apps coming forward and windows moving, and telling observers.

#include "platform/virtual/VirtualDesktopState.h"

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopModel.h"

#include <QUrl>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {
const QString kValue = QStringLiteral("AXValue");
}  // namespace

VirtualDesktopState::VirtualDesktopState(VirtualDesktopModel& model, Clock& desktopClock)
    : clock(desktopClock), m_model(model)
{
    VirtualElement systemWide;
    systemWide.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXSystemWide");
    systemWide.hasFrame = false;
    systemWideKey = newElement(std::move(systemWide));
}

// ---------------------------------------------------------------- building

ElementKey VirtualDesktopState::newElement(VirtualElement element)
{
    element.key = nextElementKey++;
    const ElementKey key = element.key;
    elements.emplace(key, std::move(element));
    return key;
}

void VirtualDesktopState::setScreenOrder(const std::vector<DisplayId>& order)
{
    std::vector<VirtualDisplay> ordered;
    for (DisplayId id : order) {
        for (const auto& display : displays) {
            if (display.id == id)
                ordered.push_back(display);
        }
    }
    for (const auto& display : displays) {
        if (std::find(order.begin(), order.end(), display.id) == order.end())
            ordered.push_back(display);
    }
    displays = std::move(ordered);
}

ProcessId VirtualDesktopState::addApp(VirtualApp app)
{
    if (app.pid <= 0)
        app.pid = nextPid++;
    else
        nextPid = std::max(nextPid, app.pid + 1);
    if (!app.launchDate)
        app.launchDate = clock.wallNow();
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
    elements[app.element].children.push_back(app.menuBar);
    const ProcessId pid = app.pid;
    apps[pid] = std::move(app);
    appOrder.push_back(pid);
    return pid;
}

WindowId VirtualDesktopState::addWindow(VirtualWindow window)
{
    if (window.id == 0)
        window.id = nextWindowId++;
    else
        nextWindowId = std::max<WindowId>(nextWindowId, window.id + 1);
    window.zStamp = nextZStamp++;
    VirtualApp* owner = app(window.pid);
    if (owner && window.element == 0 && !window.isDesktopElement) {
        VirtualElement element;
        element.pid = window.pid;
        element.parent = owner->element;
        element.window = window.id;
        element.frameTopLeft = window.boundsTopLeft;
        element.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXWindow");
        element.attributes[QStringLiteral("AXSubrole")] =
            window.subrole.value_or(window.chrome == QStringLiteral("titled") ? QStringLiteral("AXStandardWindow")
                                                                              : QStringLiteral("AXFloatingWindow"));
        window.element = newElement(std::move(element));
        // Windows come before the menu bar among the app's children, front first.
        auto& children = elements[owner->element].children;
        children.insert(children.begin(), window.element);
    }
    const WindowId id = window.id;
    windows[id] = std::move(window);
    if (owner && owner->focusedWindow == 0 && windows[id].layer == 0)
        owner->focusedWindow = id;
    return id;
}

ElementKey VirtualDesktopState::addElement(ElementKey parent, VirtualElement element)
{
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
    elements[parent].children.push_back(key);
    return key;
}

void VirtualDesktopState::forgetElementTree(ElementKey key)
{
    auto found = elements.find(key);
    if (found == elements.end())
        return;
    const auto children = found->second.children;
    for (ElementKey child : children)
        forgetElementTree(child);
    if (VirtualApp* owner = app(found->second.pid); owner && owner->focusedElement == key)
        owner->focusedElement = 0;
    elements.erase(key);
}

void VirtualDesktopState::removeElement(ElementKey key)
{
    VirtualElement* target = element(key);
    if (!target)
        return;
    if (VirtualElement* parent = element(target->parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), key), siblings.end());
    }
    notifyElement(key, QStringLiteral("AXUIElementDestroyed"));
    const ProcessId pid = target->pid;
    const ElementKey focusBack = target->focusBeforeSheet;
    forgetElementTree(key);
    // A sheet that goes with the keyboard gives it back to where it was.
    if (const VirtualApp* owner = app(pid); owner && focusBack && !owner->focusedElement && element(focusBack))
        setFocusedElement(pid, focusBack);
}

void VirtualDesktopState::closeWindow(WindowId id)
{
    VirtualWindow* target = window(id);
    if (!target)
        return;
    const ProcessId pid = target->pid;
    if (target->element)
        removeElement(target->element);
    windows.erase(id);
    if (VirtualApp* owner = app(pid); owner && owner->focusedWindow == id) {
        owner->focusedWindow = 0;
        for (WindowId candidate : windowOrder()) {
            const VirtualWindow& other = windows.at(candidate);
            if (other.pid == pid && other.layer == 0 && isWindowOnScreen(other)) {
                owner->focusedWindow = candidate;
                break;
            }
        }
    }
}

void VirtualDesktopState::addInstalledApp(InstalledApp installed)
{
    addFile(installed.path);
    directories.insert(installed.path);
    files.erase(installed.path);
    for (const QString& inner : installed.contents) {
        const QString full = installed.path + QLatin1Char('/') + inner;
        // Every entry of a bundle's contents is a folder (frameworks,
        // resources), apart from files with an extension-less executable.
        directories.insert(full);
        QString parentPath = full.section(QLatin1Char('/'), 0, -2);
        while (!parentPath.isEmpty() && !directories.contains(parentPath)) {
            directories.insert(parentPath);
            parentPath = parentPath.section(QLatin1Char('/'), 0, -2);
        }
    }
    installedApps.push_back(std::move(installed));
}

void VirtualDesktopState::addFile(const QString& path, bool isExecutable)
{
    files[path] = isExecutable;
    QString parentPath = path.section(QLatin1Char('/'), 0, -2);
    while (!parentPath.isEmpty()) {
        directories.insert(parentPath);
        parentPath = parentPath.section(QLatin1Char('/'), 0, -2);
    }
    directories.insert(QStringLiteral("/"));
}

void VirtualDesktopState::setHomeDirectory(const QString& path)
{
    homeDirectory = path;
    directories.insert(path);
}

void VirtualDesktopState::setDefaultApplicationForScheme(const QString& scheme, const QString& bundleIdentifier)
{
    defaultSchemeHandlers[scheme.toLower()] = bundleIdentifier;
}

// ---------------------------------------------------------------- lookups

VirtualApp* VirtualDesktopState::app(ProcessId pid)
{
    auto found = apps.find(pid);
    return found == apps.end() ? nullptr : &found->second;
}

const VirtualApp* VirtualDesktopState::app(ProcessId pid) const
{
    auto found = apps.find(pid);
    return found == apps.end() ? nullptr : &found->second;
}

VirtualApp* VirtualDesktopState::appByBundleIdentifier(const QString& bundleIdentifier)
{
    for (ProcessId pid : appOrder) {
        VirtualApp& candidate = apps.at(pid);
        if (!candidate.isTerminated && candidate.bundleIdentifier == bundleIdentifier)
            return &candidate;
    }
    return nullptr;
}

VirtualApp* VirtualDesktopState::selfApp()
{
    for (auto& [pid, candidate] : apps) {
        if (candidate.isSelf)
            return &candidate;
    }
    return nullptr;
}

VirtualWindow* VirtualDesktopState::window(WindowId id)
{
    auto found = windows.find(id);
    return found == windows.end() ? nullptr : &found->second;
}

const VirtualWindow* VirtualDesktopState::window(WindowId id) const
{
    auto found = windows.find(id);
    return found == windows.end() ? nullptr : &found->second;
}

VirtualElement* VirtualDesktopState::element(ElementKey key)
{
    auto found = elements.find(key);
    return found == elements.end() ? nullptr : &found->second;
}

const VirtualElement* VirtualDesktopState::element(ElementKey key) const
{
    auto found = elements.find(key);
    return found == elements.end() ? nullptr : &found->second;
}

VirtualElement* VirtualDesktopState::element(const AXElement& reference)
{
    return reference.isNull() ? nullptr : element(reference.elementKey());
}

VirtualElement* VirtualDesktopState::elementById(const QString& scenarioId)
{
    for (auto& [key, candidate] : elements) {
        if (candidate.scenarioId == scenarioId)
            return &candidate;
    }
    return nullptr;
}

AXElement VirtualDesktopState::reference(ElementKey key) const
{
    auto reference = std::make_shared<AXElement::Reference>();
    reference->identity.elementKey = key;
    if (const VirtualElement* target = element(key))
        reference->identity.pid = target->pid;
    return AXElement(std::move(reference));
}

std::vector<WindowId> VirtualDesktopState::windowOrder() const
{
    std::vector<WindowId> order;
    order.reserve(windows.size());
    for (const auto& [id, candidate] : windows)
        order.push_back(id);
    std::sort(order.begin(), order.end(), [this](WindowId a, WindowId b) {
        const VirtualWindow& first = windows.at(a);
        const VirtualWindow& second = windows.at(b);
        if (first.layer != second.layer)
            return first.layer > second.layer;
        return first.zStamp > second.zStamp;
    });
    return order;
}

const VirtualDisplay* VirtualDesktopState::primaryDisplay() const
{
    for (const auto& display : displays) {
        if (display.frameBottomLeft.origin == Point{0, 0})
            return &display;
    }
    if (mainScreen) {
        for (const auto& display : displays) {
            if (display.id == *mainScreen)
                return &display;
        }
    }
    return displays.empty() ? nullptr : &displays.front();
}

double VirtualDesktopState::primaryDisplayHeight() const
{
    const VirtualDisplay* primary = primaryDisplay();
    return primary ? primary->frameBottomLeft.height() : 0;
}

const VirtualDisplay* VirtualDesktopState::mainScreenDisplay() const
{
    if (mainScreen) {
        for (const auto& display : displays) {
            if (display.id == *mainScreen)
                return &display;
        }
    }
    return displays.empty() ? nullptr : &displays.front();
}

double VirtualDesktopState::scaleFactorForRect(const Rect& rectTopLeft) const
{
    const double primaryHeight = primaryDisplayHeight();
    const VirtualDisplay* best = nullptr;
    double bestArea = 0;
    for (const VirtualDisplay& display : displays) {
        const Rect overlap = topLeftFromBottomLeft(display.frameBottomLeft, primaryHeight).intersection(rectTopLeft);
        const double area = overlap.isNull() ? 0 : overlap.width() * overlap.height();
        if (area > bestArea) {
            best = &display;
            bestArea = area;
        }
    }
    if (!best)
        best = mainScreenDisplay();
    return best ? best->scaleFactor : 1.0;
}

bool VirtualDesktopState::isWindowOnScreen(const VirtualWindow& candidate) const
{
    if (!candidate.isVisible || candidate.isMinimized)
        return false;
    if (auto found = apps.find(candidate.pid); found != apps.end()) {
        if (found->second.isHidden || found->second.isTerminated)
            return false;
    }
    if (candidate.isDesktopElement || candidate.layer != 0)
        return true;
    return std::find(candidate.spaces.begin(), candidate.spaces.end(), activeSpace) != candidate.spaces.end();
}

std::vector<ElementKey> VirtualDesktopState::windowsOfApp(ProcessId pid) const
{
    std::vector<ElementKey> result;
    for (WindowId id : windowOrder()) {
        const VirtualWindow& candidate = windows.at(id);
        // Menus are windows too, but not among the app's windows.
        if (candidate.pid == pid && candidate.element != 0 && candidate.isVisible
            && elements.at(candidate.element).window == id)
            result.push_back(candidate.element);
    }
    return result;
}

VirtualApp* VirtualDesktopState::frontApp()
{
    return app(frontmostPid);
}

VirtualApp* VirtualDesktopState::runningApp(ProcessId pid)
{
    VirtualApp* found = app(pid);
    return found && !found->isTerminated ? found : nullptr;
}

ElementKey VirtualDesktopState::windowElementOf(ElementKey key) const
{
    auto found = elements.find(key);
    while (found != elements.end()) {
        if (found->second.window != 0)
            return found->first;
        found = elements.find(found->second.parent);
    }
    return 0;
}

VirtualWindow* VirtualDesktopState::windowOfElement(ElementKey key)
{
    const ElementKey windowKey = windowElementOf(key);
    if (!windowKey)
        return nullptr;
    return window(elements.at(windowKey).window);
}

// ---------------------------------------------------------------- apps and windows

void VirtualDesktopState::activateNextApp(ProcessId leaving)
{
    for (WindowId id : windowOrder()) {
        const VirtualWindow& candidate = windows.at(id);
        if (candidate.pid != leaving && candidate.layer == 0 && isWindowOnScreen(candidate)) {
            activateApp(candidate.pid, false);
            return;
        }
    }
}

void VirtualDesktopState::activateApp(ProcessId pid, bool raiseWindows)
{
    VirtualApp* target = runningApp(pid);
    if (!target)
        return;
    // A hidden app that comes forward is shown again, and says so.
    setHidden(*target, false);
    if (frontmostPid == pid)
        return;
    // Another app coming forward makes its own window key: the
    // application's own key panel (key without being active) resigns.
    if (!target->isSelf)
        ownKeyWindow = 0;
    const ProcessId previous = frontmostPid;
    frontmostPid = pid;
    keepRecord(activations, ActivationRecord{pid, clock.now()});
    if (raiseWindows) {
        // Bring the app's windows forward, keeping their relative order.
        std::vector<WindowId> own;
        for (WindowId id : windowOrder()) {
            if (windows.at(id).pid == pid)
                own.push_back(id);
        }
        for (auto it = own.rbegin(); it != own.rend(); ++it)
            windows.at(*it).zStamp = nextZStamp++;
    }
    if (previous)
        postWorkspaceNotification(workspacenotification::didDeactivateApplication, previous);
    postWorkspaceNotification(workspacenotification::didActivateApplication, pid);
    if (target->element)
        notifyElement(target->element, QStringLiteral("AXApplicationActivated"));
}

WindowId VirtualDesktopState::mainWindowOf(const VirtualApp& owner) const
{
    return owner.mainWindow ? *owner.mainWindow : owner.focusedWindow;
}

void VirtualDesktopState::setHidden(VirtualApp& target, bool hidden)
{
    if (target.isHidden == hidden)
        return;
    target.isHidden = hidden;
    postWorkspaceNotification(
        hidden ? workspacenotification::didHideApplication : workspacenotification::didUnhideApplication, target.pid);
}

void VirtualDesktopState::raiseWindow(WindowId id)
{
    if (VirtualWindow* target = window(id)) {
        target->zStamp = nextZStamp++;
        if (target->element) {
            // The app's window list is front first.
            if (VirtualApp* owner = app(target->pid)) {
                auto& children = elements[owner->element].children;
                children.erase(std::remove(children.begin(), children.end(), target->element), children.end());
                children.insert(children.begin(), target->element);
            }
        }
    }
}

void VirtualDesktopState::orderWindowAbove(WindowId id, WindowId relativeTo)
{
    VirtualWindow* target = window(id);
    if (!target) {
        return;
    }
    target->isVisible = true;
    keepRecord(windowServerCalls, QStringLiteral("orderWindow(%1, above: %2)").arg(id).arg(relativeTo));
    const VirtualWindow* below = window(relativeTo);
    if (!below || relativeTo == id) {
        raiseWindow(id);
        return;
    }
    // Make room directly above `below`: every window stacked over it moves
    // up one stamp.
    const std::uint64_t belowStamp = below->zStamp;
    target->layer = below->layer;
    for (auto& [windowId, candidate] : windows) {
        if (windowId != id && candidate.zStamp > belowStamp) {
            ++candidate.zStamp;
        }
    }
    target->zStamp = belowStamp + 1;
    ++nextZStamp;
}

void VirtualDesktopState::focusWindow(ProcessId pid, WindowId id)
{
    VirtualApp* owner = app(pid);
    if (!owner || owner->focusedWindow == id)
        return;
    owner->focusedWindow = id;
    // The window that becomes key is also the main one.
    owner->mainWindow.reset();
    if (const VirtualWindow* target = window(id); target && target->element)
        notifyElement(target->element, QStringLiteral("AXFocusedWindowChanged"));
}

void VirtualDesktopState::moveWindow(WindowId id, Rect boundsTopLeft)
{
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
        VirtualElement& current = elements.at(key);
        current.frameTopLeft = current.frameTopLeft.offsetBy(dx, dy);
        pending.insert(pending.end(), current.children.begin(), current.children.end());
    }
    elements.at(target->element).frameTopLeft = boundsTopLeft;
    notifyElement(target->element, QStringLiteral("AXMoved"));
}

void VirtualDesktopState::setWindowTitle(WindowId id, const QString& title)
{
    if (VirtualWindow* target = window(id)) {
        target->title = title;
        if (target->element)
            notifyElement(target->element, QStringLiteral("AXTitleChanged"));
    }
}

void VirtualDesktopState::setFocusedElement(ProcessId pid, ElementKey key)
{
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

void VirtualDesktopState::setElementValue(ElementKey key, const AXValue& value)
{
    if (VirtualElement* target = element(key)) {
        target->attributes[QStringLiteral("AXValue")] = value;
        if (auto text = value.text())
            target->selectedRange = {text->size(), 0};
        notifyElement(key, QStringLiteral("AXValueChanged"));
    }
}

void VirtualDesktopState::warpPointer(Point locationTopLeft)
{
    pointerTopLeft = locationTopLeft;
    keepRecord(windowServerCalls, QStringLiteral("warp %1").arg(describePoint(locationTopLeft)));
}

void VirtualDesktopState::copyText(const QString& text)
{
    pasteboard.clear();
    PasteboardItem item;
    item.dataByType[pasteboardtype::string] = text.toUtf8();
    pasteboard.push_back(std::move(item));
    changeCount += 2;  // clear + write, as an app's copy does
}

void VirtualDesktopState::navigate(ProcessId browserPid, const QString& url)
{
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
    browser->pageLoadStartedAt = clock.now();
    browser->pageLoadSeconds = page ? std::max(page->value("loadSeconds", 0.0), 0.0) : 0.0;
    browser->pageReportsURL = page ? page->value("reportsURL", true) : true;
    const QString title = page ? json::toQString(page->value("title", std::string())) : QUrl(url).host();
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
            const bool givesHeight = page->contains("contentHeight");
            if (givesHeight)
                webArea->contentSize.height = page->at("contentHeight").get<double>();
            scenario::buildElements(*this, webKey, page->value("elements", json::Json::array()), frame.origin, "page");
            // A page without a height given is as long as what it shows.
            if (!givesHeight)
                fitContentToChildren(webKey);
            if (element(webKey)->contentSize.height > frame.height())
                addVerticalScrollBar(webKey);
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

// ---------------------------------------------------------------- telling listeners

void VirtualDesktopState::postWorkspaceNotification(const QString& name, ProcessId pid)
{
    VirtualDesktopModel* model = &m_model;
    m_model.post([model, name, pid] {
        model->notificationCenter().post(name, {{workspacenotification::pidKey, pid}});
    });
}

void VirtualDesktopState::notifyElement(ElementKey key, const QString& notification)
{
    const VirtualElement* source = element(key);
    if (!source)
        return;
    const VirtualApp* owner = app(source->pid);
    for (const auto& registration : observerRegistrations) {
        if (registration.notification != notification || registration.pid != source->pid)
            continue;
        // Registered on the app element, an observer hears every element of the app.
        const bool matches = registration.element == key || (owner && registration.element == owner->element);
        if (!matches)
            continue;
        const AXObserver* observer = registration.observer;
        const AXElement subject = reference(key);
        VirtualDesktopModel* model = &m_model;
        m_model.post([model, observer, subject, notification] {
            // The observer may have gone, or stopped listening, since the change.
            AXObserver::Callback callback;
            {
                const VirtualDesktopModel::Locked state = model->lock();
                const auto& registrations = state->observerRegistrations;
                const bool listening =
                    std::any_of(registrations.begin(), registrations.end(),
                                [observer](const ObserverRegistration& r) { return r.observer == observer; });
                const auto found = state->observers.find(observer);
                if (!listening || found == state->observers.end())
                    return;
                callback = found->second;
            }
            callback(subject, notification);
        });
    }
}

}  // namespace diruzu::platform::virtualdesktop
