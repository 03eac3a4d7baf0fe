// What elements do on the virtual desktop: their frames and text geometry,
// hit testing, presses and the reactions they run, context menus, and text
// entry.

#include "platform/virtual/VirtualDesktopState.h"

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {

const QString kValue = QStringLiteral("AXValue");

DesktopRenderer::FieldText fieldTextOf(const VirtualElement& field, const Rect& frameTopLeft)
{
    DesktopRenderer::FieldText text;
    text.frameInPoints = QRectF(frameTopLeft.minX(), frameTopLeft.minY(), frameTopLeft.width(), frameTopLeft.height());
    text.role = roleOf(field);
    text.subrole = textAttribute(field, QStringLiteral("AXSubrole"));
    const QString value = textAttribute(field, kValue);
    const bool secure =
        text.role == QLatin1String("AXSecureTextField") || text.subrole == QLatin1String("AXSecureTextField");
    // A secure field draws one bullet per unit, so offsets still match.
    text.shownText = secure ? QString(value.size(), QChar(0x2022)) : value;
    text.scrollOffsetYInPoints = field.scrollOffset.y;
    return text;
}

}  // namespace

// ---------------------------------------------------------------- geometry

Rect VirtualDesktopState::effectiveFrame(const VirtualElement& target) const
{
    Rect frame = target.frameTopLeft;
    const bool isScrollBar = roleOf(target) == QLatin1String("AXScrollBar");
    auto parent = elements.find(target.parent);
    bool first = true;
    while (parent != elements.end()) {
        const VirtualElement& ancestor = parent->second;
        if (isScrollContainerRole(roleOf(ancestor)) && !(first && isScrollBar))
            frame = frame.offsetBy(-ancestor.scrollOffset.x, -ancestor.scrollOffset.y);
        first = false;
        parent = elements.find(ancestor.parent);
    }
    return frame;
}

void VirtualDesktopState::fitContentToChildren(ElementKey areaKey)
{
    VirtualElement* area = element(areaKey);
    if (!area)
        return;
    const Rect frame = area->frameTopLeft;
    Size extent = area->contentSize;
    std::vector<ElementKey> pending(area->children.begin(), area->children.end());
    while (!pending.empty()) {
        const VirtualElement& inner = elements.at(pending.back());
        pending.pop_back();
        if (inner.isHidden || roleOf(inner) == QLatin1String("AXScrollBar"))
            continue;
        if (inner.hasFrame) {
            extent.width = std::max(extent.width, inner.frameTopLeft.maxX() - frame.minX());
            extent.height = std::max(extent.height, inner.frameTopLeft.maxY() - frame.minY());
        }
        // What a nested area holds scrolls inside that area.
        if (!isScrollContainerRole(roleOf(inner)))
            pending.insert(pending.end(), inner.children.begin(), inner.children.end());
    }
    area->contentSize = extent;
}

void VirtualDesktopState::addVerticalScrollBar(ElementKey areaKey)
{
    const VirtualElement* area = element(areaKey);
    if (!area)
        return;
    for (ElementKey child : area->children) {
        if (roleOf(elements.at(child)) == QLatin1String("AXScrollBar"))
            return;
    }
    const Rect frame = area->frameTopLeft;
    VirtualElement bar;
    bar.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXScrollBar");
    bar.attributes[QStringLiteral("AXOrientation")] = QStringLiteral("AXVerticalOrientation");
    bar.frameTopLeft = Rect(frame.maxX() - 15, frame.minY(), 15, frame.height());
    addElement(areaKey, std::move(bar));
}

Rect VirtualDesktopState::textBoundsForRange(const VirtualElement& field, AXTextRange range) const
{
    const QRectF bounds = DesktopRenderer::fieldTextBoundsInPoints(
        fieldTextOf(field, effectiveFrame(field)), static_cast<int>(range.location), static_cast<int>(range.length));
    return Rect(bounds.x(), bounds.y(), bounds.width(), bounds.height());
}

std::int64_t VirtualDesktopState::textIndexAt(const VirtualElement& field, Point pointTopLeft, bool caretPosition) const
{
    return DesktopRenderer::fieldTextIndexAtPoint(fieldTextOf(field, effectiveFrame(field)),
                                                  QPointF(pointTopLeft.x, pointTopLeft.y), caretPosition);
}

// ---------------------------------------------------------------- hit testing

WindowId VirtualDesktopState::windowAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const
{
    for (WindowId id : windowOrder()) {
        const VirtualWindow& candidate = windows.at(id);
        if (onlyPid && candidate.pid != *onlyPid)
            continue;
        if (takesPointer(candidate) && candidate.boundsTopLeft.contains(pointTopLeft))
            return id;
    }
    return 0;
}

bool VirtualDesktopState::takesPointer(const VirtualWindow& window) const
{
    return isWindowOnScreen(window) && !window.ignoresMouseEvents && window.alpha > 0 && !window.isDesktopElement;
}

ElementKey VirtualDesktopState::deepestElementAt(ElementKey root, Point pointTopLeft) const
{
    ElementKey current = root;
    for (;;) {
        const VirtualElement& node = elements.at(current);
        ElementKey next = 0;
        for (auto it = node.children.rbegin(); it != node.children.rend() && !next; ++it) {
            const VirtualElement& child = elements.at(*it);
            if (child.isHidden || child.window)
                continue;
            if (child.hasFrame) {
                if (effectiveFrame(child).contains(pointTopLeft))
                    next = *it;
            } else if (ElementKey inner = deepestElementAt(*it, pointTopLeft); inner != *it) {
                return inner;
            }
        }
        if (!next)
            return current;
        current = next;
    }
}

ElementKey VirtualDesktopState::menuBarItemAt(Point pointTopLeft) const
{
    const VirtualDisplay* primary = primaryDisplay();
    if (!primary || pointTopLeft.y < 0 || pointTopLeft.y >= 24 || pointTopLeft.x < 0
        || pointTopLeft.x >= primary->frameBottomLeft.width())
        return 0;
    auto front = apps.find(frontmostPid);
    if (front == apps.end() || !front->second.menuBar)
        return 0;
    return deepestElementAt(front->second.menuBar, pointTopLeft);
}

ElementKey VirtualDesktopState::elementAt(Point pointTopLeft, std::optional<ProcessId> onlyPid) const
{
    // Windows above the menu bar (status items, overlays) come first.
    const WindowId id = windowAt(pointTopLeft, onlyPid);
    if (id && windows.at(id).layer > 24)
        return windows.at(id).element ? deepestElementAt(windows.at(id).element, pointTopLeft) : 0;
    if (!onlyPid || *onlyPid == frontmostPid) {
        if (ElementKey item = menuBarItemAt(pointTopLeft))
            return item;
    }
    if (!id || !windows.at(id).element)
        return 0;
    return deepestElementAt(windows.at(id).element, pointTopLeft);
}

// ---------------------------------------------------------------- pressing and reactions

AXError VirtualDesktopState::press(VirtualElement& target)
{
    const auto enabled = target.attributes.find(QStringLiteral("AXEnabled"));
    if (enabled != target.attributes.end() && enabled->second.boolValue() == false)
        return AXError::cannotComplete;
    const QString role = roleOf(target);
    const ElementKey key = target.key;
    const ProcessId pid = target.pid;
    if (role == QLatin1String("AXCheckBox")) {
        const double current = target.attributes[kValue].number().value_or(0);
        setElementValue(key, static_cast<std::int64_t>(current != 0 ? 0 : 1));
    } else if (role == QLatin1String("AXRadioButton")) {
        if (VirtualElement* parent = element(target.parent)) {
            for (ElementKey sibling : parent->children) {
                VirtualElement& other = elements.at(sibling);
                if (roleOf(other) == QLatin1String("AXRadioButton") && sibling != key)
                    other.attributes[kValue] = std::int64_t(0);
            }
        }
        setElementValue(key, std::int64_t(1));
    }
    // Count presses so tests and reactions can see them.
    VirtualElement& pressed = elements.at(key);
    const auto count = pressed.attributes[QStringLiteral("DZPressCount")].integer().value_or(0);
    pressed.attributes[QStringLiteral("DZPressCount")] = count + 1;
    const json::Json reactions = pressed.onPress;
    notifyElement(key, QStringLiteral("AXPressed"));
    // A chosen menu item closes its menu before its command runs.
    if (isInOpenContextMenu(key))
        closeContextMenu();
    runReactions(pid, reactions);
    // The application's own menu items run its actions.
    if (ownMenuActions.count(key)) {
        runOwnHandlerLater([key](VirtualDesktopState& state) {
            const auto found = state.ownMenuActions.find(key);
            return found == state.ownMenuActions.end() ? std::function<void()>() : found->second;
        });
    }
    // A window's own buttons close and minimise it.
    if (const VirtualElement* button = element(key); button && role == QLatin1String("AXButton")) {
        const QString subrole = textAttribute(*button, QStringLiteral("AXSubrole"));
        if (VirtualWindow* holder = windowOfElement(key)) {
            if (subrole == QLatin1String("AXCloseButton") && isOwnTitledWindow(*holder)) {
                // The application decides what closing its window does.
                const WindowId id = holder->id;
                runOwnHandlerLater([id](VirtualDesktopState& state) {
                    const auto found = state.ownWindowCloseHandlers.find(id);
                    return found == state.ownWindowCloseHandlers.end() ? std::function<void()>() : found->second;
                });
            } else if (subrole == QLatin1String("AXCloseButton")) {
                closeWindow(holder->id);
            } else if (subrole == QLatin1String("AXMinimizeButton") && !holder->isMinimized) {
                holder->isMinimized = true;
                notifyElement(holder->element, QStringLiteral("AXWindowMiniaturized"));
            }
        }
    }
    return AXError::success;
}

void VirtualDesktopState::pressDefaultButton(VirtualApp& owner, bool cancel)
{
    const VirtualWindow* shown = window(owner.focusedWindow);
    if (!shown || !shown->element)
        return;
    // Sheets and dialogs inside the window come first: search front to back.
    std::vector<ElementKey> pending{shown->element};
    ElementKey found = 0;
    while (!pending.empty()) {
        const ElementKey current = pending.back();
        pending.pop_back();
        const VirtualElement& candidate = elements.at(current);
        if (candidate.isHidden)
            continue;
        if ((!cancel && candidate.isDefaultButton) || (cancel && candidate.isCancelButton))
            found = current;  // the last one found is the innermost, front-most
        pending.insert(pending.end(), candidate.children.begin(), candidate.children.end());
    }
    if (found)
        press(elements.at(found));
}

void VirtualDesktopState::runReactions(ProcessId pid, const json::Json& reactions)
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
            for (auto& [id, candidate] : windows) {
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
            openSheet(argument);
        } else if (kind == "play") {
            // The element moves for that long from now, then stands still.
            if (VirtualElement* target = elementById(json::toQString(argument.value("element", std::string()))))
                target->playsUntil = saturatingAdd(clock.now(), secondsToNanoseconds(argument.value("seconds", 0.0)));
        } else if (kind == "closeWindow") {
            const QString windowId = json::toQString(argument.get<std::string>());
            for (auto& [id, candidate] : windows) {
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
                    if (VirtualElement* address =
                            elementById(json::toQString(browser->browser.value("addressField", std::string())))) {
                        url = address->attributes[kValue].text().value_or(QString()).trimmed();
                        if (!url.contains(QLatin1String("://")))
                            url = QStringLiteral("https://") + url;
                    }
                }
            }
            navigate(pid, url);
        } else if (kind == "send") {
            // A message field sends what it holds: the text shows in the
            // conversation and the field empties; an empty field sends nothing.
            VirtualElement* field = elementById(json::toQString(argument.value("field", std::string())));
            VirtualElement* shown = elementById(json::toQString(argument.value("into", std::string())));
            if (!field || !shown)
                continue;
            const QString text = field->attributes[kValue].text().value_or(QString());
            if (text.isEmpty())
                continue;
            setElementValue(shown->key, text);
            setElementValue(field->key, QString());
        }
    }
}

// ---------------------------------------------------------------- sheets

namespace {

// How far a sheet's elements reach from its top-left corner (their frames
// are given relative to it), nested ones included.
Size sheetContentExtent(const json::Json& definitions)
{
    Size extent;
    std::vector<const json::Json*> pending{&definitions};
    while (!pending.empty()) {
        const json::Json* list = pending.back();
        pending.pop_back();
        if (!list->is_array())
            continue;
        for (const json::Json& item : *list) {
            const auto frame = item.find("frame");
            if (frame != item.end() && frame->is_array() && frame->size() == 4
                && std::all_of(frame->begin(), frame->end(), [](const json::Json& n) { return n.is_number(); })) {
                extent.width = std::max(extent.width, (*frame)[0].get<double>() + (*frame)[2].get<double>());
                extent.height = std::max(extent.height, (*frame)[1].get<double>() + (*frame)[3].get<double>());
            }
            if (const auto children = item.find("children"); children != item.end())
                pending.push_back(&*children);
        }
    }
    return extent;
}

}  // namespace

void VirtualDesktopState::openSheet(const json::Json& definition)
{
    // The margin a sheet keeps around its elements, and its usual size.
    constexpr double kSheetMargin = 20;
    constexpr double kSheetWidth = 420;
    constexpr double kSheetHeight = 160;
    const QString windowId = json::toQString(definition.value("window", std::string()));
    for (auto& [id, candidate] : windows) {
        if (candidate.scenarioId != windowId || !candidate.element)
            continue;
        // A sheet hangs from the bottom of the title bar, centred, over the
        // content; it is made large enough to hold what it shows, so that
        // everything drawn on it is on its surface (and hit there).
        const Rect bounds = candidate.boundsTopLeft;
        const json::Json items = definition.value("elements", json::Json::array());
        const Size extent = sheetContentExtent(items);
        const double titleBar = std::min(DesktopRenderer::kTitleBarHeightInPoints, bounds.height());
        const double width =
            std::min(std::max(std::min(bounds.width() - 40, kSheetWidth), extent.width + kSheetMargin), bounds.width());
        const double height = std::min(std::max(definition.value("height", kSheetHeight), extent.height + kSheetMargin),
                                       bounds.height() - titleBar);
        VirtualElement sheet;
        sheet.scenarioId = json::toQString(definition.value("id", std::string()));
        sheet.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXSheet");
        sheet.frameTopLeft = Rect(bounds.midX() - width / 2, bounds.minY() + titleBar, width, height);
        const ProcessId pid = candidate.pid;
        const VirtualApp* owner = app(pid);
        sheet.focusBeforeSheet = owner ? owner->focusedElement : 0;
        const Point origin = sheet.frameTopLeft.origin;
        const ElementKey sheetKey = addElement(candidate.element, std::move(sheet));
        try {
            scenario::buildElements(*this, sheetKey, items, origin, "sheet");
        } catch (const json::JsonDecodeError&) {
            // The scenario's check reads only the keys of a reaction's
            // elements; a sheet that cannot be built stays closed.
            removeElement(sheetKey);
            return;
        }
        // The sheet takes the keyboard: its first text field, all selected.
        std::vector<ElementKey> pending{sheetKey};
        while (!pending.empty()) {
            const ElementKey current = pending.front();
            pending.erase(pending.begin());
            const VirtualElement& candidateField = elements.at(current);
            if (current != sheetKey && isTextRole(roleOf(candidateField)) && !candidateField.isHidden) {
                setFocusedElement(pid, current);
                VirtualElement& field = elements.at(current);
                field.selectedRange = {0, field.attributes[kValue].text().value_or(QString()).size()};
                break;
            }
            pending.insert(pending.end(), candidateField.children.begin(), candidateField.children.end());
        }
        notifyElement(sheetKey, QStringLiteral("AXSheetCreated"));
        return;
    }
}

ElementKey VirtualDesktopState::openSheetOver(ElementKey key) const
{
    const ElementKey windowKey = windowElementOf(key);
    const VirtualElement* holder = element(windowKey);
    if (!holder)
        return 0;
    for (auto it = holder->children.rbegin(); it != holder->children.rend(); ++it) {
        const VirtualElement& child = elements.at(*it);
        if (!child.isHidden && roleOf(child) == QLatin1String("AXSheet"))
            return *it;
    }
    return 0;
}

bool VirtualDesktopState::isBehindSheet(ElementKey key) const
{
    const ElementKey sheet = openSheetOver(key);
    // The window itself (its title bar) still takes the pointer.
    if (!sheet || key == windowElementOf(key))
        return false;
    for (ElementKey current = key; current;) {
        if (current == sheet)
            return false;
        const auto found = elements.find(current);
        if (found == elements.end() || found->second.window)
            break;
        current = found->second.parent;
    }
    return true;
}

// ---------------------------------------------------------------- context menus

ElementKey VirtualDesktopState::contextMenuOwner(ElementKey start) const
{
    ElementKey current = start;
    for (int depth = 0; current && depth < 64; ++depth) {
        auto found = elements.find(current);
        if (found == elements.end() || roleOf(found->second) == QLatin1String("AXApplication"))
            return 0;
        if (found->second.contextMenu.is_array() && !found->second.contextMenu.empty())
            return current;
        current = found->second.parent;
    }
    return 0;
}

bool VirtualDesktopState::isInOpenContextMenu(ElementKey key) const
{
    if (!openMenu)
        return false;
    for (int depth = 0; key && depth < 64; ++depth) {
        if (key == openMenu->menu)
            return true;
        auto found = elements.find(key);
        if (found == elements.end())
            return false;
        key = found->second.parent;
    }
    return false;
}

void VirtualDesktopState::openContextMenu(ElementKey ownerKey, Point locationTopLeft)
{
    closeContextMenu();
    const VirtualElement* owner = element(ownerKey);
    if (!owner)
        return;
    constexpr double kItemHeight = 22;
    constexpr double kMenuWidth = 200;
    constexpr double kMenuPadding = 5;
    const json::Json definitions = owner->contextMenu;
    const ProcessId pid = owner->pid;
    const Rect bounds(locationTopLeft.x, locationTopLeft.y, kMenuWidth,
                      2 * kMenuPadding + kItemHeight * static_cast<double>(definitions.size()));
    VirtualElement menu;
    menu.pid = pid;
    menu.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenu");
    menu.frameTopLeft = bounds;
    const ElementKey menuKey = addElement(0, std::move(menu));
    if (!menuKey)
        return;
    // A menu is a window of its own above the others, as on a Mac.
    VirtualWindow shown;
    shown.pid = pid;
    shown.layer = 101;
    shown.chrome = QStringLiteral("plain");
    shown.boundsTopLeft = bounds;
    shown.element = menuKey;
    shown.spaces = {activeSpace};
    const WindowId id = addWindow(std::move(shown));
    openMenu = OpenContextMenu{id, menuKey};
    json::Json items = json::Json::array();
    for (std::size_t index = 0; index < definitions.size(); ++index) {
        json::Json item = definitions[index];
        if (!item.contains("role"))
            item["role"] = "AXMenuItem";
        item["frame"] = {0, kMenuPadding + kItemHeight * static_cast<double>(index), kMenuWidth, kItemHeight};
        items.push_back(std::move(item));
    }
    try {
        scenario::buildElements(*this, menuKey, items, bounds.origin, "contextMenu");
    } catch (const json::JsonDecodeError&) {
        // Checked when the scenario was read; a menu that cannot be built stays closed.
        closeContextMenu();
        return;
    }
    notifyElement(menuKey, QStringLiteral("AXMenuOpened"));
}

void VirtualDesktopState::closeContextMenu()
{
    if (!openMenu)
        return;
    const OpenContextMenu open = *openMenu;
    openMenu.reset();
    notifyElement(open.menu, QStringLiteral("AXMenuClosed"));
    closeWindow(open.window);
}

// ---------------------------------------------------------------- text entry

void VirtualDesktopState::insertText(VirtualElement& field, const QString& text)
{
    QString value = field.attributes[kValue].text().value_or(QString());
    AXTextRange range = field.selectedRange;
    range.location = std::clamp<std::int64_t>(range.location, 0, value.size());
    range.length = std::clamp<std::int64_t>(range.length, 0, value.size() - range.location);
    value.replace(range.location, range.length, text);
    field.attributes[kValue] = value;
    field.selectedRange = {range.location + text.size(), 0};
    notifyElement(field.key, QStringLiteral("AXValueChanged"));
    notifyElement(field.key, QStringLiteral("AXSelectedTextChanged"));
}

}  // namespace diruzu::platform::virtualdesktop
