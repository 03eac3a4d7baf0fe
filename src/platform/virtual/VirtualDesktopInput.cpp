// Input on the virtual desktop: making and posting events, what they do to
// apps, listen-only taps and global monitors, and the user's own input.

#include "platform/virtual/VirtualDesktop.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace diruzu::platform::virtualdesktop {

namespace {

const QString kValue = QStringLiteral("AXValue");

bool isEditableRole(const QString& role)
{
    return role == QLatin1String("AXTextField") || role == QLatin1String("AXTextArea")
        || role == QLatin1String("AXSearchField") || role == QLatin1String("AXSecureTextField")
        || role == QLatin1String("AXComboBox");
}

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

// The US ANSI layout: virtual key code → (unshifted, shifted) character.
struct KeyCharacter {
    std::uint16_t code;
    char plain;
    char shifted;
};
constexpr KeyCharacter kUsLayout[] = {
    {0, 'a', 'A'},  {1, 's', 'S'},  {2, 'd', 'D'},   {3, 'f', 'F'},  {4, 'h', 'H'},  {5, 'g', 'G'},   {6, 'z', 'Z'},
    {7, 'x', 'X'},  {8, 'c', 'C'},  {9, 'v', 'V'},   {11, 'b', 'B'}, {12, 'q', 'Q'}, {13, 'w', 'W'},  {14, 'e', 'E'},
    {15, 'r', 'R'}, {16, 'y', 'Y'}, {17, 't', 'T'},  {18, '1', '!'}, {19, '2', '@'}, {20, '3', '#'},  {21, '4', '$'},
    {22, '6', '^'}, {23, '5', '%'}, {24, '=', '+'},  {25, '9', '('}, {26, '7', '&'}, {27, '-', '_'},  {28, '8', '*'},
    {29, '0', ')'}, {30, ']', '}'}, {31, 'o', 'O'},  {32, 'u', 'U'}, {33, '[', '{'}, {34, 'i', 'I'},  {35, 'p', 'P'},
    {37, 'l', 'L'}, {38, 'j', 'J'}, {39, '\'', '"'}, {40, 'k', 'K'}, {41, ';', ':'}, {42, '\\', '|'}, {43, ',', '<'},
    {44, '/', '?'}, {45, 'n', 'N'}, {46, 'm', 'M'},  {47, '.', '>'}, {49, ' ', ' '}, {50, '`', '~'},
};

std::optional<QChar> characterForKey(std::uint16_t code, bool shift)
{
    for (const auto& entry : kUsLayout) {
        if (entry.code == code)
            return QChar::fromLatin1(shift ? entry.shifted : entry.plain);
    }
    return std::nullopt;
}

// The key code that types a character (for the user's typing).
std::optional<std::pair<std::uint16_t, bool>> keyForCharacter(QChar character)
{
    for (const auto& entry : kUsLayout) {
        if (QChar::fromLatin1(entry.plain) == character)
            return std::make_pair(entry.code, false);
        if (QChar::fromLatin1(entry.shifted) == character)
            return std::make_pair(entry.code, true);
    }
    return std::nullopt;
}

namespace keycode {
constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t tab = 48;
constexpr std::uint16_t deleteKey = 51;
constexpr std::uint16_t escape = 53;
constexpr std::uint16_t keypadEnter = 76;
constexpr std::uint16_t home = 115;
constexpr std::uint16_t pageUp = 116;
constexpr std::uint16_t forwardDelete = 117;
constexpr std::uint16_t end = 119;
constexpr std::uint16_t pageDown = 121;
constexpr std::uint16_t left = 123;
constexpr std::uint16_t right = 124;
constexpr std::uint16_t down = 125;
constexpr std::uint16_t up = 126;
}  // namespace keycode

// A line of a scroll-wheel event in points, and an arrow key's step.
constexpr double kPointsPerLine = 10;
constexpr double kArrowStepPoints = 40;

}  // namespace

// ---------------------------------------------------------------- making events

std::optional<SynthesizedEvent> VirtualDesktop::makeEvent(EventCreationKind kind)
{
    if (auto failing = m_creationFailures.find(kind); failing != m_creationFailures.end()) {
        if (failing->second > 0 && --failing->second == 0)
            m_creationFailures.erase(failing);
        return std::nullopt;
    }
    SynthesizedEvent event;
    event.serialNumber = m_nextEventSerial++;
    event.hasEventRecord = m_eventsHaveRecord;
    event.timestampNanoseconds = m_clock.uptimeNanoseconds();
    event.locationTopLeft = m_pointerTopLeft;
    return event;
}

std::optional<SynthesizedEvent> VirtualDesktop::createKeyboardEvent(EventOrigin origin, std::uint16_t keyCode,
                                                                    bool keyDown)
{
    std::lock_guard lock(m_mutex);
    auto event = makeEvent(EventCreationKind::keyboard);
    if (event) {
        event->origin = origin;
        event->type = keyDown ? EventType::keyDown : EventType::keyUp;
        event->keyCode = keyCode;
        // A new keyboard event carries the modifiers the user holds.
        event->flags = m_heldModifiers;
    }
    return event;
}

std::optional<SynthesizedEvent> VirtualDesktop::createMouseEvent(EventOrigin origin, EventType type,
                                                                 Point locationTopLeft, MouseButton button)
{
    std::lock_guard lock(m_mutex);
    auto event = makeEvent(EventCreationKind::mouse);
    if (event) {
        event->origin = origin;
        event->type = type;
        event->locationTopLeft = locationTopLeft;
        event->buttonNumber = static_cast<std::int64_t>(button);
        event->flags = m_heldModifiers;
    }
    return event;
}

std::optional<SynthesizedEvent> VirtualDesktop::createScrollWheelEvent(EventOrigin origin, ScrollUnit unit,
                                                                       std::int32_t wheel1, std::int32_t wheel2)
{
    std::lock_guard lock(m_mutex);
    auto event = makeEvent(EventCreationKind::scrollWheel);
    if (event) {
        event->origin = origin;
        event->type = EventType::scrollWheel;
        event->scrollUnit = unit;
        event->scrollWheel1 = wheel1;
        event->scrollWheel2 = wheel2;
        event->flags = m_heldModifiers;
    }
    return event;
}

EventPoster::AppKitMouseEventResult VirtualDesktop::createAppKitMouseEvent(EventType type, Point appKitLocation,
                                                                           EventFlags modifierFlags,
                                                                           double timestampSeconds,
                                                                           std::int64_t windowNumber,
                                                                           std::int64_t clickCount, double)
{
    std::lock_guard lock(m_mutex);
    AppKitMouseEventResult result;
    if (!makeEvent(EventCreationKind::appKitMouse))
        return result;
    result.appKitEventMade = true;
    auto event = makeEvent(EventCreationKind::appKitConversion);
    if (!event)
        return result;
    event->origin = EventOrigin::appKit;
    event->type = type;
    event->locationTopLeft = topLeftFromBottomLeft(appKitLocation, primaryDisplayHeight());
    event->flags = modifierFlags;
    event->timestampNanoseconds = static_cast<std::uint64_t>(std::max(timestampSeconds, 0.0) * 1e9);
    event->appKitWindowNumber = windowNumber;
    event->clickState = clickCount;
    switch (type) {
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
    case EventType::rightMouseDragged: event->buttonNumber = 1; break;
    case EventType::otherMouseDown:
    case EventType::otherMouseUp:
    case EventType::otherMouseDragged: event->buttonNumber = 2; break;
    default: break;
    }
    result.event = event;
    return result;
}

std::optional<SynthesizedEvent> VirtualDesktop::createSystemDefinedEvent(Point appKitLocation, EventFlags modifierFlags,
                                                                         double timestampSeconds,
                                                                         std::int64_t windowNumber,
                                                                         std::int16_t subtype, std::int64_t data1,
                                                                         std::int64_t data2)
{
    std::lock_guard lock(m_mutex);
    auto event = makeEvent(EventCreationKind::systemDefined);
    if (event) {
        event->origin = EventOrigin::appKit;
        event->type = EventType::systemDefined;
        event->locationTopLeft = topLeftFromBottomLeft(appKitLocation, primaryDisplayHeight());
        event->flags = modifierFlags;
        event->timestampNanoseconds = static_cast<std::uint64_t>(std::max(timestampSeconds, 0.0) * 1e9);
        event->appKitWindowNumber = windowNumber;
        event->subtype = subtype;
        event->data1 = data1;
        event->data2 = data2;
    }
    return event;
}

std::optional<Point> VirtualDesktop::currentEventLocationTopLeft()
{
    std::lock_guard lock(m_mutex);
    if (!makeEvent(EventCreationKind::current))
        return std::nullopt;
    return m_pointerTopLeft;
}

// ---------------------------------------------------------------- posting

void VirtualDesktop::record(EventChannel channel, std::optional<ProcessId> pid, const SynthesizedEvent& event)
{
    PostedEvent posted;
    posted.channel = channel;
    posted.targetPid = pid;
    posted.hasAuthenticationMessage = event.authenticationMessage.has_value();
    posted.event = event;
    posted.postedAt = m_clock.now();
    m_postedEvents.push_back(std::move(posted));
}

void VirtualDesktop::postToHIDEventTap(const SynthesizedEvent& event)
{
    std::lock_guard lock(m_mutex);
    record(EventChannel::hidEventTap, std::nullopt, event);
    deliver(event, std::nullopt, false);
}

void VirtualDesktop::postToPid(ProcessId pid, const SynthesizedEvent& event)
{
    std::lock_guard lock(m_mutex);
    record(EventChannel::publicProcessPost, pid, event);
    deliver(event, pid, false);
}

void VirtualDesktop::deliver(const SynthesizedEvent& event, std::optional<ProcessId> targetPid, bool fromUser)
{
    // Taps at the session see what goes through the HID system, the user's
    // input and the application's HID posts alike.
    if (!targetPid) {
        bool toOwnApp = false;
        if (const VirtualApp* front = frontApp())
            toOwnApp = front->isSelf;
        feedTaps(event, toOwnApp);
    }
    (void)fromUser;
    // The same event posted to a process twice in a row (once privately,
    // once publicly, as the driver does for reliability) acts once.
    if (targetPid) {
        const bool repeat = event.serialNumber != 0 && m_lastProcessPost && m_lastProcessPost->first == *targetPid
            && m_lastProcessPost->second == event.serialNumber;
        m_lastProcessPost = std::make_pair(*targetPid, event.serialNumber);
        if (repeat)
            return;
    } else {
        m_lastProcessPost.reset();
    }
    if (isMouseType(event.type))
        deliverMouse(event, targetPid);
    else if (event.type == EventType::keyDown || event.type == EventType::keyUp)
        deliverKey(event, targetPid);
    else if (event.type == EventType::flagsChanged) {
        if (!targetPid)
            m_heldModifiers = event.flags & ~std::uint64_t(0xFFFF);
    } else if (event.type == EventType::scrollWheel)
        deliverScroll(event, targetPid);
}

void VirtualDesktop::deliverMouse(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    const Point location = event.locationTopLeft;
    // Only input through the HID system moves the pointer.
    if (!targetPid)
        m_pointerTopLeft = location;
    if (targetPid && !app(*targetPid))
        return;
    // A Control-click is a secondary click, as on a Mac.
    const bool isSecondaryDown = event.type == EventType::rightMouseDown
        || (event.type == EventType::leftMouseDown && (event.flags & eventflags::control));
    const bool isDown = event.type == EventType::leftMouseDown && !isSecondaryDown;
    const bool isUp = event.type == EventType::leftMouseUp;
    if (event.type == EventType::leftMouseDragged) {
        if (auto pressed = m_mousePresses.find(targetPid); pressed != m_mousePresses.end())
            continueDrag(pressed->second, location);
        return;
    }
    if (isDown || isSecondaryDown) {
        // While a menu is open, a press outside it only dismisses it.
        if (m_contextMenu && !isInOpenContextMenu(elementAt(location, targetPid))) {
            closeContextMenu();
            return;
        }
        if (isSecondaryDown) {
            if (const ElementKey owner = contextMenuOwner(elementAt(location, targetPid)))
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
                const VirtualWindow& shown = m_windows.at(id);
                if (shown.pid != m_frontmostPid && shown.layer == 0)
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
        if (hit) {
            VirtualElement& target = m_elements.at(hit);
            if (isEditableRole(roleOf(target))) {
                setFocusedElement(target.pid, hit);
                const QString text = target.attributes[kValue].text().value_or(QString());
                if (event.clickState >= 2)
                    target.selectedRange = {0, text.size()};
            }
        }
        m_mousePresses[targetPid] = startPress(hit, location, targetPid);
        return;
    }
    auto pressed = m_mousePresses.find(targetPid);
    if (pressed == m_mousePresses.end())
        return;
    MousePress released = pressed->second;
    m_mousePresses.erase(pressed);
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
        VirtualElement& candidate = m_elements.at(current);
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

VirtualDesktop::MousePress VirtualDesktop::startPress(ElementKey hit, Point locationTopLeft,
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
    if (isEditableRole(roleOf(*target))) {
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
    const VirtualWindow& shown = m_windows.at(id);
    if (shown.chrome == QLatin1String("titled") && shown.layer == 0
        && locationTopLeft.y < shown.boundsTopLeft.minY() + DesktopRenderer::kTitleBarHeightInPoints) {
        press.drag = MousePress::Drag::window;
        press.dragWindow = id;
        press.windowBoundsAtDown = shown.boundsTopLeft;
    }
    return press;
}

void VirtualDesktop::continueDrag(MousePress& press, Point locationTopLeft)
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

// ---------------------------------------------------------------- context menus

ElementKey VirtualDesktop::contextMenuOwner(ElementKey start) const
{
    ElementKey current = start;
    for (int depth = 0; current && depth < 64; ++depth) {
        auto found = m_elements.find(current);
        if (found == m_elements.end() || roleOf(found->second) == QLatin1String("AXApplication"))
            return 0;
        if (found->second.contextMenu.is_array() && !found->second.contextMenu.empty())
            return current;
        current = found->second.parent;
    }
    return 0;
}

bool VirtualDesktop::isInOpenContextMenu(ElementKey key) const
{
    if (!m_contextMenu)
        return false;
    for (int depth = 0; key && depth < 64; ++depth) {
        if (key == m_contextMenu->menu)
            return true;
        auto found = m_elements.find(key);
        if (found == m_elements.end())
            return false;
        key = found->second.parent;
    }
    return false;
}

void VirtualDesktop::openContextMenu(ElementKey ownerKey, Point locationTopLeft)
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
    shown.spaces = {m_activeSpace};
    const WindowId id = addWindow(std::move(shown));
    m_contextMenu = OpenContextMenu{id, menuKey};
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

void VirtualDesktop::closeContextMenu()
{
    if (!m_contextMenu)
        return;
    const OpenContextMenu open = *m_contextMenu;
    m_contextMenu.reset();
    notifyElement(open.menu, QStringLiteral("AXMenuClosed"));
    closeWindow(open.window);
}

void VirtualDesktop::insertText(VirtualElement& field, const QString& text)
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

bool VirtualDesktop::editText(VirtualApp& owner, VirtualElement& field, const SynthesizedEvent& event)
{
    QString value = field.attributes[kValue].text().value_or(QString());
    AXTextRange& selection = field.selectedRange;
    selection.location = std::clamp<std::int64_t>(selection.location, 0, value.size());
    selection.length = std::clamp<std::int64_t>(selection.length, 0, value.size() - selection.location);
    const bool command = event.flags & eventflags::command;
    const bool shift = event.flags & eventflags::shift;
    if (command) {
        switch (event.keyCode) {
        case 0:  // a
            selection = {0, value.size()};
            notifyElement(field.key, QStringLiteral("AXSelectedTextChanged"));
            return true;
        case 8:  // c
        case 7:  // x
            if (selection.length > 0 && roleOf(field) != QLatin1String("AXSecureTextField")) {
                const QString copied = value.mid(selection.location, selection.length);
                m_pasteboard.clear();
                PasteboardItem item;
                item.dataByType[pasteboardtype::string] = copied.toUtf8();
                m_pasteboard.push_back(std::move(item));
                m_changeCount += 2;
                if (event.keyCode == 7)
                    insertText(field, QString());
            }
            return true;
        case 9: {  // v
            QString pasted;
            for (const auto& item : m_pasteboard) {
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

bool VirtualDesktop::runMenuShortcut(VirtualApp& owner, const SynthesizedEvent& event)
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
    std::vector<ElementKey> pending{owner.menuBar};
    while (!pending.empty()) {
        const ElementKey current = pending.back();
        pending.pop_back();
        VirtualElement* item = element(current);
        if (!item)
            continue;
        if (!item->keyEquivalent.isEmpty() && item->keyEquivalent.toLower() == key
            && item->keyEquivalentModifiers == modifiers) {
            press(*item);
            return true;
        }
        pending.insert(pending.end(), item->children.begin(), item->children.end());
    }
    return false;
}

void VirtualDesktop::pressDefaultButton(VirtualApp& owner, bool cancel)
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
        const VirtualElement& candidate = m_elements.at(current);
        if (candidate.isHidden)
            continue;
        if ((!cancel && candidate.isDefaultButton) || (cancel && candidate.isCancelButton))
            found = current;  // the last one found is the innermost, front-most
        pending.insert(pending.end(), candidate.children.begin(), candidate.children.end());
    }
    if (found)
        press(m_elements.at(found));
}

ElementKey VirtualDesktop::scrollAreaFor(ElementKey start) const
{
    ElementKey current = start;
    for (int depth = 0; current && depth < 32; ++depth) {
        auto found = m_elements.find(current);
        if (found == m_elements.end())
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

void VirtualDesktop::scrollBy(VirtualElement& area, double dxPoints, double dyPoints)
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
            if (roleOf(m_elements.at(child)) == QLatin1String("AXScrollBar"))
                notifyElement(child, QStringLiteral("AXValueChanged"));
        }
    }
}

void VirtualDesktop::moveFocusToNextField(VirtualApp& owner)
{
    const VirtualWindow* shown = window(owner.focusedWindow);
    if (!shown || !shown->element)
        return;
    std::vector<ElementKey> fields;
    std::vector<ElementKey> pending{shown->element};
    while (!pending.empty()) {
        const ElementKey current = pending.back();
        pending.pop_back();
        const VirtualElement& candidate = m_elements.at(current);
        if (candidate.isHidden)
            continue;
        if (isEditableRole(roleOf(candidate)))
            fields.push_back(current);
        for (auto it = candidate.children.rbegin(); it != candidate.children.rend(); ++it)
            pending.push_back(*it);
    }
    if (fields.empty())
        return;
    auto at = std::find(fields.begin(), fields.end(), owner.focusedElement);
    const ElementKey next = (at == fields.end() || at + 1 == fields.end()) ? fields.front() : *(at + 1);
    setFocusedElement(owner.pid, next);
    VirtualElement& field = m_elements.at(next);
    field.selectedRange = {0, field.attributes[kValue].text().value_or(QString()).size()};
}

void VirtualDesktop::deliverKey(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    if (event.type != EventType::keyDown)
        return;
    if (m_contextMenu && event.keyCode == keycode::escape) {
        closeContextMenu();
        return;
    }
    VirtualApp* owner = runningApp(targetPid.value_or(m_frontmostPid));
    if (!owner)
        return;
    if (runMenuShortcut(*owner, event))
        return;
    VirtualElement* focused = element(owner->focusedElement);
    if (focused && isEditableRole(roleOf(*focused)) && editText(*owner, *focused, event))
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
                const auto& children = m_elements.at(current).children;
                pending.insert(pending.end(), children.begin(), children.end());
            }
        }
    }
    if (!area)
        return;
    VirtualElement& scrollArea = m_elements.at(area);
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
    case 49:  // space pages down where nothing takes text
        scrollBy(scrollArea, 0, (event.flags & eventflags::shift) ? -page : page);
        break;
    default: break;
    }
}

void VirtualDesktop::deliverScroll(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    const ElementKey hit =
        targetPid ? elementAt(event.locationTopLeft, *targetPid) : elementAt(event.locationTopLeft, std::nullopt);
    const ElementKey area = scrollAreaFor(hit);
    if (!area)
        return;
    const double factor = event.scrollUnit == ScrollUnit::line ? kPointsPerLine : 1.0;
    // A positive wheel value scrolls towards the top (or the left).
    scrollBy(m_elements.at(area), -event.scrollWheel2 * factor, -event.scrollWheel1 * factor);
}

// ---------------------------------------------------------------- taps and monitors

class VirtualDesktop::Tap final : public EventTap {
public:
    explicit Tap(VirtualDesktop& desktop) : m_desktop(&desktop) {}
    ~Tap() override { invalidate(); }

    void setEnabled(bool enabled) override
    {
        if (!m_desktop)
            return;
        std::lock_guard lock(m_desktop->m_mutex);
        if (auto found = m_desktop->m_taps.find(this); found != m_desktop->m_taps.end())
            found->second.enabled = enabled;
    }
    bool isEnabled() const override
    {
        if (!m_desktop)
            return false;
        std::lock_guard lock(m_desktop->m_mutex);
        auto found = m_desktop->m_taps.find(const_cast<Tap*>(this));
        return found != m_desktop->m_taps.end() && found->second.enabled;
    }
    void invalidate() override
    {
        if (!m_desktop)
            return;
        std::lock_guard lock(m_desktop->m_mutex);
        m_desktop->m_taps.erase(this);
        m_desktop = nullptr;
    }
    // The desktop is going: the tap stays as an invalidated one.
    void detach() { m_desktop = nullptr; }

private:
    VirtualDesktop* m_desktop;
};

std::unique_ptr<EventTap> VirtualDesktop::createListenOnlyTap(EventTapLocation, std::uint64_t eventMask,
                                                              TapCallback callback)
{
    std::lock_guard lock(m_mutex);
    // Without accessibility trust the system makes no tap.
    if (!m_trusted || !callback)
        return nullptr;
    auto tap = std::make_unique<Tap>(*this);
    m_taps[tap.get()] = TapEntry{tap.get(), eventMask, std::move(callback), true};
    return tap;
}

void VirtualDesktop::detachTaps()
{
    for (auto& [tap, entry] : m_taps)
        tap->detach();
    m_taps.clear();
}

EventTaps::MonitorId VirtualDesktop::addGlobalMonitor(std::uint64_t eventMask, MonitorCallback callback)
{
    std::lock_guard lock(m_mutex);
    if (!callback)
        return 0;
    const MonitorId id = m_nextMonitorId++;
    m_monitors[id] = MonitorEntry{eventMask, std::move(callback)};
    return id;
}

void VirtualDesktop::removeMonitor(MonitorId id)
{
    std::lock_guard lock(m_mutex);
    m_monitors.erase(id);
}

void VirtualDesktop::queueTapCallback(Tap* tap, EventType type, const SynthesizedEvent& event)
{
    QPointer<QObject> context = m_callbackContext.get();
    QTimer::singleShot(0, m_callbackContext.get(), [this, context, tap, type, event] {
        if (!context)
            return;
        TapCallback callback;
        {
            std::lock_guard guard(m_mutex);
            auto found = m_taps.find(tap);
            // A tap that went, or was disabled before its turn, hears nothing
            // more; the disabled notice itself still arrives.
            if (found == m_taps.end() || (!found->second.enabled && type != EventType::tapDisabledByTimeout))
                return;
            callback = found->second.callback;
        }
        callback(type, event);
    });
}

void VirtualDesktop::feedTaps(const SynthesizedEvent& event, bool toOwnApp)
{
    const std::uint64_t bit = eventMaskBit(event.type);
    for (auto& [tap, entry] : m_taps) {
        if (entry.enabled && (entry.mask & bit))
            queueTapCallback(tap, event.type, event);
    }
    // Global monitors see only events that go to other applications.
    if (toOwnApp)
        return;
    QPointer<QObject> context = m_callbackContext.get();
    for (auto& [id, entry] : m_monitors) {
        if (!(entry.mask & bit))
            continue;
        const MonitorId monitor = id;
        QTimer::singleShot(0, m_callbackContext.get(), [this, context, monitor, event] {
            if (!context)
                return;
            MonitorCallback callback;
            {
                std::lock_guard guard(m_mutex);
                auto found = m_monitors.find(monitor);
                if (found == m_monitors.end())
                    return;
                callback = found->second.callback;
            }
            callback(event);
        });
    }
}

void VirtualDesktop::disableTapsByTimeout()
{
    std::lock_guard lock(m_mutex);
    for (auto& [tap, entry] : m_taps) {
        if (!entry.enabled)
            continue;
        entry.enabled = false;
        SynthesizedEvent notice;
        notice.type = EventType::tapDisabledByTimeout;
        queueTapCallback(tap, notice.type, notice);
    }
}

// ---------------------------------------------------------------- the user

SynthesizedEvent VirtualDesktop::userEvent(EventType type, Point locationTopLeft, EventFlags flags) const
{
    SynthesizedEvent event;
    event.type = type;
    event.origin = EventOrigin::hidSystemState;
    event.locationTopLeft = locationTopLeft;
    event.flags = flags;
    event.timestampNanoseconds = m_clock.uptimeNanoseconds();
    return event;
}

void VirtualDesktop::userMovesPointer(Point locationTopLeft)
{
    std::lock_guard lock(m_mutex);
    deliver(userEvent(EventType::mouseMoved, locationTopLeft, m_heldModifiers), std::nullopt, true);
}

void VirtualDesktop::userClicks(Point locationTopLeft, MouseButton button, int clickCount)
{
    std::lock_guard lock(m_mutex);
    userMovesPointer(locationTopLeft);
    const EventType down = button == MouseButton::left ? EventType::leftMouseDown
        : button == MouseButton::right                 ? EventType::rightMouseDown
                                                       : EventType::otherMouseDown;
    const EventType up = button == MouseButton::left ? EventType::leftMouseUp
        : button == MouseButton::right               ? EventType::rightMouseUp
                                                     : EventType::otherMouseUp;
    for (int click = 1; click <= std::max(clickCount, 1); ++click) {
        for (EventType type : {down, up}) {
            SynthesizedEvent event = userEvent(type, locationTopLeft, m_heldModifiers);
            event.buttonNumber = static_cast<std::int64_t>(button);
            event.clickState = click;
            deliver(event, std::nullopt, true);
        }
    }
}

void VirtualDesktop::userPressesModifiers(EventFlags flags)
{
    std::lock_guard lock(m_mutex);
    // 0x100: the device-independent "non-coalesced" bit a Mac sets.
    deliver(userEvent(EventType::flagsChanged, m_pointerTopLeft, flags | 0x100), std::nullopt, true);
}

void VirtualDesktop::userPressesKey(std::uint16_t keyCode, EventFlags flags, const QString& text)
{
    std::lock_guard lock(m_mutex);
    for (EventType type : {EventType::keyDown, EventType::keyUp}) {
        SynthesizedEvent event = userEvent(type, m_pointerTopLeft, flags);
        event.keyCode = keyCode;
        event.unicodeString = text;
        deliver(event, std::nullopt, true);
    }
}

void VirtualDesktop::userTypes(const QString& text)
{
    std::lock_guard lock(m_mutex);
    for (QChar character : text) {
        const auto key = keyForCharacter(character);
        userPressesKey(key ? key->first : 0, key && key->second ? eventflags::shift : 0, QString(character));
    }
}

void VirtualDesktop::userScrolls(Point locationTopLeft, std::int32_t verticalPixels, std::int32_t horizontalPixels)
{
    std::lock_guard lock(m_mutex);
    userMovesPointer(locationTopLeft);
    SynthesizedEvent event = userEvent(EventType::scrollWheel, locationTopLeft, 0);
    event.scrollUnit = ScrollUnit::pixel;
    event.scrollWheel1 = verticalPixels;
    event.scrollWheel2 = horizontalPixels;
    deliver(event, std::nullopt, true);
}

}  // namespace diruzu::platform::virtualdesktop
