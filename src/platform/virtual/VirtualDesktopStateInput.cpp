// Input on the virtual desktop: what events do once posted (clicks press,
// drags move sliders, selections and windows, keys edit text and run menu
// shortcuts, the wheel scrolls), and what taps and monitors hear of them.

#include "platform/virtual/VirtualDesktopState.h"

#include "platform/MacKeyboard.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualKeyboardLayout.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace diruzu::platform::virtualdesktop {

namespace {

const QString kValue = QStringLiteral("AXValue");

// What a click (down and up on the same element) presses.
bool isClickPressRole(const QString& role)
{
    return role == QLatin1String("AXButton") || role == QLatin1String("AXCheckBox")
        || role == QLatin1String("AXRadioButton") || role == QLatin1String("AXLink")
        || role == QLatin1String("AXMenuItem") || role == QLatin1String("AXMenuBarItem")
        || role == QLatin1String("AXPopUpButton") || role == QLatin1String("AXTab");
}

bool isMouseType(EventType type)
{
    switch (type) {
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDown:
    case EventType::otherMouseUp:
    case EventType::otherMouseDragged: return true;
    default: return false;
    }
}

namespace keycode = mackeyboard::keycode;
using mackeyboard::characterKeyCode;

// An arrow key's step, in points.
constexpr double kArrowStepPoints = 40;

}  // namespace

// ---------------------------------------------------------------- events

SynthesizedEvent VirtualDesktopState::userEvent(EventType type, Point locationTopLeft, EventFlags flags) const
{
    SynthesizedEvent event;
    event.type = type;
    event.origin = EventOrigin::hidSystemState;
    event.locationTopLeft = locationTopLeft;
    event.flags = flags;
    event.timestampNanoseconds = clock.uptimeNanoseconds();
    return event;
}

void VirtualDesktopState::record(EventChannel channel, std::optional<ProcessId> pid, const SynthesizedEvent& event)
{
    if (!keepsActivityRecords)
        return;
    PostedEvent posted;
    posted.channel = channel;
    posted.targetPid = pid;
    posted.hasAuthenticationMessage = event.authenticationMessage.has_value();
    posted.event = event;
    posted.postedAt = clock.now();
    postedEvents.push_back(std::move(posted));
}

void VirtualDesktopState::deliver(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    // Taps at the session see what goes through the HID system, the user's
    // input and the application's HID posts alike.
    if (!targetPid)
        feedTaps(event, goesToOwnApp(event));
    // The same event posted to a process twice in a row (once privately,
    // once publicly, as the driver does for reliability) acts once.
    if (targetPid) {
        const bool repeat = event.serialNumber != 0 && lastProcessPost && lastProcessPost->first == *targetPid
            && lastProcessPost->second == event.serialNumber;
        lastProcessPost = std::make_pair(*targetPid, event.serialNumber);
        if (repeat)
            return;
    } else {
        lastProcessPost.reset();
    }
    if (isMouseType(event.type))
        deliverMouse(event, targetPid);
    else if (event.type == EventType::keyDown || event.type == EventType::keyUp)
        deliverKey(event, targetPid);
    else if (event.type == EventType::flagsChanged) {
        if (!targetPid)
            heldModifiers = event.flags & ~std::uint64_t(0xFFFF);
    } else if (event.type == EventType::scrollWheel)
        deliverScroll(event, targetPid);
    else if (event.type == EventType::systemDefined)
        deliverSystemDefined(event, targetPid);
}

// ---------------------------------------------------------------- the application's own windows

bool VirtualDesktopState::isOwnTitledWindow(const VirtualWindow& window)
{
    return window.ownContent && window.chrome == QLatin1String("titled");
}

WindowId VirtualDesktopState::ownWindowTakingClicksAt(Point locationTopLeft) const
{
    const WindowId id = windowAt(locationTopLeft, std::nullopt);
    if (!id || !ownWindowInput.count(id))
        return 0;
    // A titled window's title bar is the desktop's: it moves and closes the
    // window.
    const VirtualWindow& shown = windows.at(id);
    if (isOwnTitledWindow(shown) && locationTopLeft.y < shown.boundsTopLeft.minY() + kOwnWindowTitleBarHeight)
        return 0;
    return id;
}

WindowId VirtualDesktopState::ownWindowTakingKeys() const
{
    const VirtualWindow* key = window(ownKeyWindow);
    return key && isWindowOnScreen(*key) && ownWindowInput.count(ownKeyWindow) ? ownKeyWindow : 0;
}

std::uint64_t VirtualDesktopState::statusItemAt(Point locationTopLeft) const
{
    for (const auto& [id, item] : statusItems) {
        if (item.frameTopLeft.contains(locationTopLeft))
            return id;
    }
    return 0;
}

bool VirtualDesktopState::goesToOwnApp(const SynthesizedEvent& event)
{
    switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown: {
        if (statusItemAt(event.locationTopLeft) || ownWindowTakingClicksAt(event.locationTopLeft))
            return true;
        // A titled window's title bar is the application's window too.
        const VirtualWindow* under = window(windowAt(event.locationTopLeft, std::nullopt));
        if (under && isOwnTitledWindow(*under))
            return true;
        break;
    }
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        if (ownMouseCapture)
            return true;
        break;
    case EventType::keyDown:
    case EventType::keyUp:
        if (ownWindowTakingKeys())
            return true;
        break;
    default: break;
    }
    const VirtualApp* front = frontApp();
    return front && front->isSelf;
}

void VirtualDesktopState::runOwnHandlerLater(std::function<std::function<void()>(VirtualDesktopState&)> find)
{
    VirtualDesktopModel* model = &m_model;
    m_model.post([model, find = std::move(find)] {
        std::function<void()> handler;
        {
            const VirtualDesktopModel::Locked state = model->lock();
            handler = find(*state);
        }
        if (handler)
            handler();
    });
}

void VirtualDesktopState::handToOwnWindow(WindowId window, const SynthesizedEvent& event)
{
    VirtualDesktopModel* model = &m_model;
    m_model.post([model, window, event] {
        OwnWindows::InputHandler handler;
        {
            const VirtualDesktopModel::Locked state = model->lock();
            // A window that went, or stopped taking input, before its turn
            // hears nothing.
            auto found = state->ownWindowInput.find(window);
            if (found == state->ownWindowInput.end())
                return;
            handler = found->second;
        }
        handler(event);
    });
}

void VirtualDesktopState::bringOwnWindowForward(WindowId id)
{
    const VirtualWindow* shown = window(id);
    if (!shown)
        return;
    const ProcessId pid = shown->pid;
    if (frontmostPid != pid)
        activateApp(pid, false);
    raiseWindow(id);
    focusWindow(pid, id);
    ownKeyWindow = id;
}

bool VirtualDesktopState::deliverMouseToOwnWindows(const SynthesizedEvent& event)
{
    switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
        // A status item's button acts as the button goes down; its owner
        // is not brought forward.
        if (const std::uint64_t item = statusItemAt(event.locationTopLeft)) {
            ownMouseCapture = 0;
            VirtualDesktopModel* model = &m_model;
            m_model.post([model, item] {
                std::function<void()> handler;
                {
                    const VirtualDesktopModel::Locked state = model->lock();
                    auto found = state->statusItemClickHandlers.find(item);
                    if (found == state->statusItemClickHandlers.end())
                        return;
                    handler = found->second;
                }
                handler();
            });
            return true;
        }
        if (const WindowId own = ownWindowTakingClicksAt(event.locationTopLeft)) {
            // A non-activating panel takes the click without bringing the
            // application forward or raising anything; a regular (titled)
            // window comes forward with the application and becomes key.
            if (isOwnTitledWindow(windows.at(own)))
                bringOwnWindowForward(own);
            ownMouseCapture = own;
            handToOwnWindow(own, event);
            return true;
        }
        ownMouseCapture = 0;
        // A titled window's title bar makes that window key (the desktop's
        // own click handling brings it forward); a click anywhere else goes
        // to another app (or the desktop), which takes the keyboard from the
        // application's own windows.
        if (const VirtualWindow* under = window(windowAt(event.locationTopLeft, std::nullopt));
            under && isOwnTitledWindow(*under)) {
            ownKeyWindow = under->id;
        } else {
            ownKeyWindow = 0;
        }
        return false;
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged: {
        const WindowId own = ownMouseCapture;
        if (!own)
            return false;
        if (event.type != EventType::leftMouseDragged && event.type != EventType::rightMouseDragged
            && event.type != EventType::otherMouseDragged)
            ownMouseCapture = 0;
        handToOwnWindow(own, event);
        return true;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- mouse

void VirtualDesktopState::deliverMouse(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    const Point location = event.locationTopLeft;
    // Only input through the HID system moves the pointer.
    if (!targetPid)
        pointerTopLeft = location;
    if (!targetPid && deliverMouseToOwnWindows(event))
        return;
    if (targetPid && !app(*targetPid))
        return;
    // A Control-click is a secondary click, as on a Mac.
    const bool isSecondaryDown = event.type == EventType::rightMouseDown
        || (event.type == EventType::leftMouseDown && (event.flags & eventflags::control));
    const bool isDown = event.type == EventType::leftMouseDown && !isSecondaryDown;
    const bool isUp = event.type == EventType::leftMouseUp;
    if (event.type == EventType::leftMouseDragged) {
        if (auto pressed = mousePresses.find(targetPid); pressed != mousePresses.end())
            continueDrag(pressed->second, location);
        return;
    }
    if (isDown || isSecondaryDown) {
        // While a menu is open, a press outside it only dismisses it.
        if (openMenu && !isInOpenContextMenu(elementAt(location, targetPid))) {
            closeContextMenu();
            return;
        }
        if (isSecondaryDown) {
            const ElementKey under = elementAt(location, targetPid);
            if (const ElementKey owner = isBehindSheet(under) ? 0 : contextMenuOwner(under))
                openContextMenu(owner, location);
            return;
        }
    }
    if (!isDown && !isUp)
        return;
    if (isDown) {
        ElementKey hit = 0;
        if (!targetPid) {
            const WindowId id = windowAt(location, std::nullopt);
            // Clicking another app's window brings that app forward.
            if (id) {
                const VirtualWindow& shown = windows.at(id);
                if (shown.pid != frontmostPid && shown.layer == 0)
                    activateApp(shown.pid, false);
                if (shown.layer == 0) {
                    raiseWindow(id);
                    focusWindow(shown.pid, id);
                }
            }
            hit = elementAt(location, std::nullopt);
        } else {
            hit = elementAt(location, *targetPid);
        }
        // While a sheet is open, the window's content beneath it takes no
        // clicks, as on a Mac.
        if (hit && isBehindSheet(hit))
            hit = 0;
        if (hit) {
            VirtualElement& target = elements.at(hit);
            if (isTextRole(roleOf(target)) && ++target.clicksSeen >= target.clicksToTakeFocus) {
                setFocusedElement(target.pid, hit);
                const QString text = target.attributes[kValue].text().value_or(QString());
                if (event.clickState >= 2)
                    target.selectedRange = {0, text.size()};
            }
        }
        mousePresses[targetPid] = startPress(hit, location, targetPid);
        return;
    }
    auto pressed = mousePresses.find(targetPid);
    if (pressed == mousePresses.end())
        return;
    MousePress released = pressed->second;
    mousePresses.erase(pressed);
    if (released.drag != MousePress::Drag::none) {
        continueDrag(released, location);
        if (released.moved)
            return;
    }
    const ElementKey downElement = released.element;
    if (!downElement || !element(downElement))
        return;
    const ElementKey upElement = targetPid ? elementAt(location, *targetPid) : elementAt(location, std::nullopt);
    if (upElement != downElement)
        return;
    // The pressable element under the pointer, or one of its ancestors.
    ElementKey current = upElement;
    for (int depth = 0; current && depth < 8; ++depth) {
        VirtualElement& candidate = elements.at(current);
        const QString role = roleOf(candidate);
        if (isClickPressRole(role)) {
            // A click on a second click of a double click presses only once.
            if (event.clickState <= 1)
                press(candidate);
            return;
        }
        if (candidate.window || role == QLatin1String("AXApplication"))
            return;
        current = candidate.parent;
    }
}

VirtualDesktopState::MousePress VirtualDesktopState::startPress(ElementKey hit, Point locationTopLeft,
                                                                std::optional<ProcessId> targetPid)
{
    MousePress press;
    press.element = hit;
    press.downLocationTopLeft = locationTopLeft;
    const VirtualElement* target = element(hit);
    if (!target)
        return press;
    // A slider follows its thumb (a value indicator inside it) or its track.
    const VirtualElement* slider =
        roleOf(*target) == QLatin1String("AXValueIndicator") ? element(target->parent) : target;
    if (slider && roleOf(*slider) == QLatin1String("AXSlider")) {
        press.drag = MousePress::Drag::slider;
        press.dragElement = slider->key;
        return press;
    }
    if (isTextRole(roleOf(*target))) {
        press.drag = MousePress::Drag::textSelection;
        press.dragElement = hit;
        press.selectionAnchor = textIndexAt(*target, locationTopLeft, true);
        return press;
    }
    // A titled window's title bar, away from its buttons, moves the window.
    if (isClickPressRole(roleOf(*target)))
        return press;
    const WindowId id = windowAt(locationTopLeft, targetPid);
    if (!id)
        return press;
    const VirtualWindow& shown = windows.at(id);
    if (shown.chrome == QLatin1String("titled") && shown.layer == 0
        && locationTopLeft.y < shown.boundsTopLeft.minY() + DesktopRenderer::kTitleBarHeightInPoints) {
        press.drag = MousePress::Drag::window;
        press.dragWindow = id;
        press.windowBoundsAtDown = shown.boundsTopLeft;
    }
    return press;
}

void VirtualDesktopState::continueDrag(MousePress& press, Point locationTopLeft)
{
    if (!(locationTopLeft == press.downLocationTopLeft))
        press.moved = true;
    if (!press.moved)
        return;
    switch (press.drag) {
    case MousePress::Drag::none: return;
    case MousePress::Drag::slider: {
        VirtualElement* slider = element(press.dragElement);
        if (!slider || slider->attributes[QStringLiteral("AXEnabled")].boolValue() == false)
            return;
        const Rect frame = effectiveFrame(*slider);
        const QLineF track =
            DesktopRenderer::sliderTrackInPoints(QRectF(frame.minX(), frame.minY(), frame.width(), frame.height()));
        const double lengthSquared = track.dx() * track.dx() + track.dy() * track.dy();
        const double along = lengthSquared <= 0
            ? 0
            : ((locationTopLeft.x - track.x1()) * track.dx() + (locationTopLeft.y - track.y1()) * track.dy())
                / lengthSquared;
        const double minimum = slider->attributes[QStringLiteral("AXMinValue")].number().value_or(0);
        const double maximum = slider->attributes[QStringLiteral("AXMaxValue")].number().value_or(1);
        const double value = minimum + std::clamp(along, 0.0, 1.0) * (maximum - minimum);
        if (slider->attributes[kValue].number() != value)
            setElementValue(press.dragElement, value);
        return;
    }
    case MousePress::Drag::textSelection: {
        VirtualElement* field = element(press.dragElement);
        if (!field)
            return;
        const std::int64_t index = textIndexAt(*field, locationTopLeft, true);
        const AXTextRange selection{std::min(index, press.selectionAnchor), std::abs(index - press.selectionAnchor)};
        if (!(field->selectedRange == selection)) {
            field->selectedRange = selection;
            notifyElement(field->key, QStringLiteral("AXSelectedTextChanged"));
        }
        return;
    }
    case MousePress::Drag::window:
        if (window(press.dragWindow)) {
            moveWindow(press.dragWindow,
                       press.windowBoundsAtDown.offsetBy(locationTopLeft.x - press.downLocationTopLeft.x,
                                                         locationTopLeft.y - press.downLocationTopLeft.y));
        }
        return;
    }
}

// ---------------------------------------------------------------- keys

bool VirtualDesktopState::editText(VirtualApp& owner, VirtualElement& field, const SynthesizedEvent& event)
{
    QString value = field.attributes[kValue].text().value_or(QString());
    AXTextRange& selection = field.selectedRange;
    selection.location = std::clamp<std::int64_t>(selection.location, 0, value.size());
    selection.length = std::clamp<std::int64_t>(selection.length, 0, value.size() - selection.location);
    const bool command = event.flags & eventflags::command;
    const bool shift = event.flags & eventflags::shift;
    if (command) {
        switch (event.keyCode) {
        case characterKeyCode('a'):
            selection = {0, value.size()};
            notifyElement(field.key, QStringLiteral("AXSelectedTextChanged"));
            return true;
        case characterKeyCode('c'):
        case characterKeyCode('x'):
            if (selection.length > 0 && roleOf(field) != QLatin1String("AXSecureTextField")) {
                const QString copied = value.mid(selection.location, selection.length);
                copyText(copied);
                if (event.keyCode == characterKeyCode('x'))
                    insertText(field, QString());
            }
            return true;
        case characterKeyCode('v'): {
            QString pasted;
            for (const auto& item : pasteboard) {
                if (auto text = item.string()) {
                    pasted = *text;
                    break;
                }
            }
            insertText(field, pasted);
            return true;
        }
        default: return false;
        }
    }
    if (event.flags & eventflags::control)
        return false;
    switch (event.keyCode) {
    case keycode::deleteKey:
        // Delete removes a whole character (grapheme), not one UTF-16 unit.
        if (selection.length == 0 && selection.location > 0) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
            finder.setPosition(static_cast<int>(selection.location));
            const qsizetype previous = finder.toPreviousBoundary();
            const qsizetype start = previous < 0 ? selection.location - 1 : previous;
            selection = {start, selection.location - start};
        }
        insertText(field, QString());
        return true;
    case keycode::forwardDelete:
        if (selection.length == 0 && selection.location < value.size()) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
            finder.setPosition(static_cast<int>(selection.location));
            const qsizetype next = finder.toNextBoundary();
            selection.length = (next < 0 ? selection.location + 1 : next) - selection.location;
        }
        insertText(field, QString());
        return true;
    case keycode::left:
    case keycode::right: {
        const bool toRight = event.keyCode == keycode::right;
        const std::int64_t caret = toRight ? selection.location + selection.length : selection.location;
        if (shift) {
            if (toRight)
                selection.length = std::min<std::int64_t>(selection.length + 1, value.size() - selection.location);
            else if (selection.location > 0)
                selection = {selection.location - 1, selection.length + 1};
        } else if (selection.length > 0) {
            selection = {caret, 0};
        } else {
            selection = {std::clamp<std::int64_t>(caret + (toRight ? 1 : -1), 0, value.size()), 0};
        }
        notifyElement(field.key, QStringLiteral("AXSelectedTextChanged"));
        return true;
    }
    case keycode::returnKey:
    case keycode::keypadEnter:
        if (roleOf(field) == QLatin1String("AXTextArea")) {
            insertText(field, QStringLiteral("\n"));
            return true;
        }
        if (!field.onReturn.empty()) {
            runReactions(owner.pid, field.onReturn);
            return true;
        }
        return false;
    case keycode::tab:
    case keycode::escape: return false;
    default: break;
    }
    QString typed = event.unicodeString;
    if (typed.isEmpty()) {
        if (auto character = characterForKey(event.keyCode, shift))
            typed = *character;
    }
    if (typed.isEmpty())
        return false;
    insertText(field, typed);
    return true;
}

bool VirtualDesktopState::runMenuShortcut(VirtualApp& owner, const SynthesizedEvent& event)
{
    const EventFlags modifiers = event.flags & eventflags::shortcutMask;
    if (!(modifiers & (eventflags::command | eventflags::control)))
        return false;
    QString key = event.unicodeString.toLower();
    if (key.isEmpty()) {
        if (auto character = characterForKey(event.keyCode, false))
            key = *character;
    }
    if (key.isEmpty())
        return false;
    // The menus answer first; then a visible control of the key window that
    // carries the shortcut, as a button with a key equivalent does.
    const VirtualWindow* keyWindow = window(owner.focusedWindow);
    for (const ElementKey root : {owner.menuBar, keyWindow ? keyWindow->element : ElementKey{}}) {
        std::vector<ElementKey> pending{root};
        while (!pending.empty()) {
            const ElementKey current = pending.back();
            pending.pop_back();
            VirtualElement* item = element(current);
            if (!item || (root != owner.menuBar && item->isHidden))
                continue;
            if (!item->keyEquivalent.isEmpty() && item->keyEquivalent.toLower() == key
                && item->keyEquivalentModifiers == modifiers) {
                press(*item);
                return true;
            }
            pending.insert(pending.end(), item->children.begin(), item->children.end());
        }
    }
    return false;
}

void VirtualDesktopState::moveFocusToNextField(VirtualApp& owner)
{
    const VirtualWindow* shown = window(owner.focusedWindow);
    if (!shown || !shown->element)
        return;
    std::vector<ElementKey> fields;
    std::vector<ElementKey> pending{shown->element};
    while (!pending.empty()) {
        const ElementKey current = pending.back();
        pending.pop_back();
        const VirtualElement& candidate = elements.at(current);
        if (candidate.isHidden)
            continue;
        if (isTextRole(roleOf(candidate)))
            fields.push_back(current);
        for (auto it = candidate.children.rbegin(); it != candidate.children.rend(); ++it)
            pending.push_back(*it);
    }
    if (fields.empty())
        return;
    auto at = std::find(fields.begin(), fields.end(), owner.focusedElement);
    const ElementKey next = (at == fields.end() || at + 1 == fields.end()) ? fields.front() : *(at + 1);
    setFocusedElement(owner.pid, next);
    VirtualElement& field = elements.at(next);
    field.selectedRange = {0, field.attributes[kValue].text().value_or(QString()).size()};
}

void VirtualDesktopState::deliverKey(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    // The user's keys go to the application's own key window, whichever
    // app is active; keys posted to a process go to that process.
    if (!targetPid) {
        if (const WindowId own = ownWindowTakingKeys()) {
            // The application's menus answer their key equivalents before
            // its key window sees the key.
            if (VirtualApp* self = selfApp(); self && event.type == EventType::keyDown && runMenuShortcut(*self, event))
                return;
            handToOwnWindow(own, event);
            return;
        }
    }
    if (event.type != EventType::keyDown)
        return;
    if (openMenu && event.keyCode == keycode::escape) {
        closeContextMenu();
        return;
    }
    VirtualApp* owner = runningApp(targetPid.value_or(frontmostPid));
    if (!owner || owner->dropsTypedKeys)
        return;
    if (runMenuShortcut(*owner, event))
        return;
    VirtualElement* focused = element(owner->focusedElement);
    if (focused && isTextRole(roleOf(*focused)) && editText(*owner, *focused, event))
        return;
    const bool plain = !(event.flags & (eventflags::command | eventflags::control | eventflags::option));
    switch (event.keyCode) {
    case keycode::returnKey:
    case keycode::keypadEnter:
        if (plain)
            pressDefaultButton(*owner, false);
        return;
    case keycode::escape: pressDefaultButton(*owner, true); return;
    case keycode::tab:
        if (plain)
            moveFocusToNextField(*owner);
        return;
    default: break;
    }
    // Page and arrow keys scroll the focused area (or the window's first).
    ElementKey area = focused ? scrollAreaFor(focused->key) : 0;
    if (!area) {
        if (const VirtualWindow* shown = window(owner->focusedWindow); shown && shown->element) {
            std::vector<ElementKey> pending{shown->element};
            while (!pending.empty() && !area) {
                const ElementKey current = pending.front();
                pending.erase(pending.begin());
                area = scrollAreaFor(current) == current ? current : 0;
                const auto& children = elements.at(current).children;
                pending.insert(pending.end(), children.begin(), children.end());
            }
        }
    }
    if (!area)
        return;
    VirtualElement& scrollArea = elements.at(area);
    const double page = std::max(scrollArea.frameTopLeft.height() - kArrowStepPoints, kArrowStepPoints);
    switch (event.keyCode) {
    case keycode::down: scrollBy(scrollArea, 0, kArrowStepPoints); break;
    case keycode::up: scrollBy(scrollArea, 0, -kArrowStepPoints); break;
    case keycode::right: scrollBy(scrollArea, kArrowStepPoints, 0); break;
    case keycode::left: scrollBy(scrollArea, -kArrowStepPoints, 0); break;
    case keycode::pageDown: scrollBy(scrollArea, 0, page); break;
    case keycode::pageUp: scrollBy(scrollArea, 0, -page); break;
    case keycode::home: scrollBy(scrollArea, 0, -scrollArea.contentSize.height); break;
    case keycode::end: scrollBy(scrollArea, 0, scrollArea.contentSize.height); break;
    case keycode::space:  // pages down where nothing takes text
        scrollBy(scrollArea, 0, (event.flags & eventflags::shift) ? -page : page);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- scrolling

ElementKey VirtualDesktopState::scrollAreaFor(ElementKey start) const
{
    ElementKey current = start;
    for (int depth = 0; current && depth < 32; ++depth) {
        auto found = elements.find(current);
        if (found == elements.end())
            return 0;
        const QString role = roleOf(found->second);
        if ((role == QLatin1String("AXScrollArea") || role == QLatin1String("AXWebArea"))
            && (found->second.contentSize.height > found->second.frameTopLeft.height()
                || found->second.contentSize.width > found->second.frameTopLeft.width()))
            return current;
        current = found->second.parent;
    }
    return 0;
}

void VirtualDesktopState::scrollBy(VirtualElement& area, double dxPoints, double dyPoints)
{
    double direction = 1;
    if (area.scrollBehaviour == ScrollBehaviour::stuck)
        return;
    if (area.scrollBehaviour == ScrollBehaviour::reversed)
        direction = -1;
    const double maxX = std::max(0.0, area.contentSize.width - area.frameTopLeft.width());
    const double maxY = std::max(0.0, area.contentSize.height - area.frameTopLeft.height());
    const Point before = area.scrollOffset;
    area.scrollOffset.x = std::clamp(area.scrollOffset.x + direction * dxPoints, 0.0, maxX);
    area.scrollOffset.y = std::clamp(area.scrollOffset.y + direction * dyPoints, 0.0, maxY);
    if (!(before == area.scrollOffset)) {
        for (ElementKey child : area.children) {
            if (roleOf(elements.at(child)) == QLatin1String("AXScrollBar"))
                notifyElement(child, QStringLiteral("AXValueChanged"));
        }
    }
}

void VirtualDesktopState::deliverScroll(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    // The wheel over an own window's content scrolls what the application
    // shows there.
    if (!targetPid) {
        if (const WindowId own = ownWindowTakingClicksAt(event.locationTopLeft)) {
            handToOwnWindow(own, event);
            return;
        }
    }
    const ElementKey hit =
        targetPid ? elementAt(event.locationTopLeft, *targetPid) : elementAt(event.locationTopLeft, std::nullopt);
    const ElementKey area = scrollAreaFor(hit);
    if (!area)
        return;
    const double factor = event.scrollUnit == ScrollUnit::line ? mackeyboard::scrollWheelPointsPerLine : 1.0;
    // A positive wheel value scrolls towards the top (or the left).
    scrollBy(elements.at(area), -event.scrollWheel2 * factor, -event.scrollWheel1 * factor);
}

// ---------------------------------------------------------------- taps and monitors

void VirtualDesktopState::queueTapCallback(const EventTap* tap, EventType type, const SynthesizedEvent& event)
{
    VirtualDesktopModel* model = &m_model;
    m_model.post([model, tap, type, event] {
        EventTaps::TapCallback callback;
        {
            const VirtualDesktopModel::Locked state = model->lock();
            auto found = state->taps.find(tap);
            // A tap that went, or was disabled before its turn, hears nothing
            // more; the disabled notice itself still arrives.
            if (found == state->taps.end() || (!found->second.enabled && type != EventType::tapDisabledByTimeout))
                return;
            callback = found->second.callback;
        }
        callback(type, event);
    });
}

void VirtualDesktopState::feedTaps(const SynthesizedEvent& event, bool toOwnApp)
{
    const std::uint64_t bit = eventMaskBit(event.type);
    for (auto& [tap, entry] : taps) {
        if (entry.enabled && (entry.mask & bit))
            queueTapCallback(tap, event.type, event);
    }
    // Global monitors see only events that go to other applications.
    if (toOwnApp)
        return;
    VirtualDesktopModel* model = &m_model;
    for (auto& [id, entry] : monitors) {
        if (!(entry.mask & bit))
            continue;
        const EventTaps::MonitorId monitor = id;
        m_model.post([model, monitor, event] {
            EventTaps::MonitorCallback callback;
            {
                const VirtualDesktopModel::Locked state = model->lock();
                auto found = state->monitors.find(monitor);
                if (found == state->monitors.end())
                    return;
                callback = found->second.callback;
            }
            callback(event);
        });
    }
}

}  // namespace diruzu::platform::virtualdesktop
