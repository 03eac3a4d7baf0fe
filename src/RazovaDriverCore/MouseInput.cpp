#include "RazovaDriverCore/MouseInput.h"

#include "RazovaDriverCore/FocusWithoutRaise.h"
#include "RazovaDriverCore/InputTarget.h"
#include "RazovaDriverCore/KeyboardInput.h"
#include "RazovaDriverCore/SkyLightEventPost.h"
#include "RazovaDriverCore/WindowEnumerator.h"

#include "core/Text.h"

#include <algorithm>

namespace diruzu {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The subtype the window server gives events that come through the bridge.
constexpr std::int64_t bridgeEventSubtype = 3;

QString typeNumber(EventType type)
{
    return QString::number(static_cast<std::uint32_t>(type));
}

// Multiplies before dividing, so a step that lands on a whole point (400 × 7
// / 200 = 14) is exactly that point rather than 14.000000000000002.
Point interpolate(Point start, Point end, int step, int steps)
{
    return {start.x + (end.x - start.x) * step / steps, start.y + (end.y - start.y) * step / steps};
}

}  // namespace

// MARK: - Errors

std::optional<QString> MouseInputError::errorDescription() const
{
    switch (m_kind) {
    case Kind::eventCreationFailed:
        return QStringLiteral("Failed to create CGEvent for ") + m_payload + QStringLiteral(".");
    case Kind::notDelivered: return QStringLiteral("Mouse input was not delivered: ") + m_payload;
    }
    return m_payload;
}

QString MouseInputError::selfDescription() const
{
    const QString name =
        m_kind == Kind::eventCreationFailed ? QStringLiteral("eventCreationFailed") : QStringLiteral("notDelivered");
    return QStringLiteral("%1(\"%2\")").arg(name, m_payload);
}

// MARK: - Tables

QString MouseInput::rawValue(Button button)
{
    switch (button) {
    case Button::left: return QStringLiteral("left");
    case Button::right: return QStringLiteral("right");
    case Button::middle: return QStringLiteral("middle");
    }
    return {};
}

std::optional<MouseInput::Button> MouseInput::buttonFromRawValue(const QString& raw)
{
    for (const Button button : {Button::left, Button::right, Button::middle}) {
        if (raw == rawValue(button)) {
            return button;
        }
    }
    return std::nullopt;
}

MouseInput::ButtonEvents MouseInput::eventsFor(Button button)
{
    switch (button) {
    case Button::left:
        return {EventType::leftMouseDown, EventType::leftMouseUp, EventType::leftMouseDragged, MouseButton::left};
    case Button::right:
        return {EventType::rightMouseDown, EventType::rightMouseUp, EventType::rightMouseDragged, MouseButton::right};
    case Button::middle: break;
    }
    return {EventType::otherMouseDown, EventType::otherMouseUp, EventType::otherMouseDragged, MouseButton::center};
}

EventFlags MouseInput::flags(const QStringList& modifiers)
{
    EventFlags result = KeyboardInput::flags(modifiers);
    for (const QString& word : modifiers) {
        const QString lower = text::lowercased(word);
        if (lower == u"opt") {
            result |= eventflags::option;
        } else if (lower == u"function") {
            result |= eventflags::secondaryFn;
        }
    }
    return result;
}

Point MouseInput::appKitPoint(Point pointTopLeft) const
{
    Displays& displays = m_environment.displays();
    std::optional<ScreenInfo> screen = displays.mainScreen();
    if (!screen) {
        const auto screens = displays.screens();
        if (!screens.empty()) {
            screen = screens.front();
        }
    }
    const double height = screen ? screen->frameBottomLeft.height() : 0;
    return {pointTopLeft.x, height - pointTopLeft.y};
}

void MouseInput::requireProcessRunning(ProcessId pid, const QString& what) const
{
    if (!isProcessRunning(m_environment.workspace(), pid)) {
        throw MouseInputError::notDelivered(processNotRunningReason(pid, what));
    }
}

// MARK: - Clicks

void MouseInput::click(ProcessId pid, Button button, int clickCount, const QStringList& modifiers,
                       bool allowHidRouteWhenActive, Point pointTopLeft) const
{
    const auto application = m_environment.workspace().runningApplication(pid);
    if (application && allowHidRouteWhenActive && application->isActive) {
        clickFrontmost(button, clickCount, modifiers, pointTopLeft);
        return;
    }
    if (button == Button::left && (clickCount == 1 || clickCount == 2) && modifiers.isEmpty()) {
        clickThroughEventBridge(pid, clickCount, pointTopLeft);
        return;
    }
    clickThroughProcess(pid, button, clickCount, modifiers, pointTopLeft);
}

void MouseInput::rightClick(ProcessId pid, const QStringList& modifiers, Point pointTopLeft) const
{
    click(pid, Button::right, 1, modifiers, true, pointTopLeft);
}

void MouseInput::clickFrontmost(Button button, int clickCount, const QStringList& modifiers, Point pointTopLeft) const
{
    const ButtonEvents types = eventsFor(button);
    const EventFlags eventFlags = flags(modifiers);
    EventPoster& poster = m_environment.eventPoster();
    const auto make = [&](EventType type, std::int64_t clickState) {
        auto event = poster.createMouseEvent(EventOrigin::hidSystemState, type, pointTopLeft, types.number);
        if (!event) {
            throw MouseInputError::eventCreationFailed(QStringLiteral("frontmost hid-tap"));
        }
        event->flags = eventFlags;
        if (clickState > 0) {
            event->clickState = clickState;
        }
        return *event;
    };

    poster.postToHIDEventTap(make(EventType::mouseMoved, 0));
    m_environment.sleep(milliseconds(30));
    const int clicks = std::clamp(clickCount, 1, 3);
    for (int index = 1; index <= clicks; ++index) {
        if (index > 1) {
            m_environment.sleep(milliseconds(80));
        }
        const SynthesizedEvent down = make(types.down, index);
        const SynthesizedEvent up = make(types.up, index);
        poster.postToHIDEventTap(down);
        m_environment.sleep(milliseconds(20));
        poster.postToHIDEventTap(up);
    }
}

void MouseInput::clickThroughEventBridge(ProcessId pid, int clickCount, Point pointTopLeft) const
{
    const SkyLightEventPost skyLight(m_environment);
    // Without the private post this route has no way to reach the app; a
    // click that silently went nowhere must not read as done.
    if (!skyLight.isAvailable()) {
        throw MouseInputError::notDelivered(
            QStringLiteral("a background click needs the window server's private per-process post, which is not "
                           "available, so nothing was clicked. Bring the app to the front and click again, or "
                           "press the element through accessibility instead."));
    }
    requireProcessRunning(pid, QStringLiteral("the click"));

    const int clicks = clickCount >= 2 ? 2 : 1;
    WindowId window = 0;
    Point local = pointTopLeft;
    bool writeWindowFields = false;
    if (const auto target = WindowEnumerator(m_environment).frontmostWindow(pid)) {
        window = static_cast<WindowId>(target->id);
        local = {pointTopLeft.x - target->bounds.x, pointTopLeft.y - target->bounds.y};
        if (window != 0) {
            (void)FocusWithoutRaise(m_environment).activate(pid, window);
            m_environment.sleep(milliseconds(50));
            writeWindowFields = true;
        }
    }

    EventPoster& poster = m_environment.eventPoster();
    const auto make = [&](EventType type, std::int64_t constructorClicks, Point location, std::int64_t clickState,
                          Point windowLocation) {
        auto made = poster.createAppKitMouseEvent(type, Point{0, 0}, 0, 0, window, constructorClicks, 1.0);
        if (!made.appKitEventMade) {
            throw MouseInputError::eventCreationFailed(typeNumber(type));
        }
        if (!made.event) {
            throw MouseInputError::eventCreationFailed(typeNumber(type) + QStringLiteral(" cgEvent bridge"));
        }
        SynthesizedEvent event = *made.event;
        event.locationTopLeft = location;
        event.setIntegerField(eventfield::mouseEventClickState, clickState);
        event.setIntegerField(eventfield::mouseEventButtonNumber, 0);
        event.setIntegerField(eventfield::mouseEventSubtype, bridgeEventSubtype);
        if (writeWindowFields) {
            event.setIntegerField(eventfield::mouseEventWindowUnderMousePointer, window);
            event.setIntegerField(eventfield::mouseEventWindowUnderMousePointerThatCanHandleThisEvent, window);
        }
        (void)skyLight.setWindowLocation(event, windowLocation);
        (void)skyLight.setIntegerField(event, eventfield::eventTargetUnixProcessID, pid);
        return event;
    };

    // Every event is made before any is posted.
    const Point offScreen{-1, -1};
    SynthesizedEvent move = make(EventType::mouseMoved, 0, pointTopLeft, 1, local);
    SynthesizedEvent preliminaryDown = make(EventType::leftMouseDown, 1, offScreen, 1, offScreen);
    SynthesizedEvent preliminaryUp = make(EventType::leftMouseUp, 1, offScreen, 1, offScreen);
    std::vector<std::pair<SynthesizedEvent, SynthesizedEvent>> clickEvents;
    for (int index = 1; index <= clicks; ++index) {
        clickEvents.emplace_back(make(EventType::leftMouseDown, index, pointTopLeft, index, local),
                                 make(EventType::leftMouseUp, index, pointTopLeft, index, local));
    }

    const auto send = [&](SynthesizedEvent& event) {
        event.timestampNanoseconds = m_environment.clock->uptimeNanoseconds();
        (void)skyLight.post(pid, event, false);
    };
    send(move);
    m_environment.sleep(milliseconds(15));
    send(preliminaryDown);
    m_environment.sleep(milliseconds(1));
    send(preliminaryUp);
    m_environment.sleep(milliseconds(100));
    for (std::size_t index = 0; index < clickEvents.size(); ++index) {
        send(clickEvents[index].first);
        m_environment.sleep(milliseconds(1));
        send(clickEvents[index].second);
        if (index + 1 < clickEvents.size()) {
            m_environment.sleep(milliseconds(80));
        }
    }
}

SynthesizedEvent MouseInput::makeProcessEvent(Button button, EventType type, Point pointTopLeft, EventFlags eventFlags,
                                              std::int64_t windowNumber, std::int64_t clickCount) const
{
    const double uptimeSeconds = static_cast<double>(m_environment.clock->uptimeNanoseconds()) / 1e9;
    auto made = m_environment.eventPoster().createAppKitMouseEvent(type, appKitPoint(pointTopLeft), eventFlags,
                                                                   uptimeSeconds, windowNumber, clickCount, 1.0);
    const QString payload = rawValue(button) + QLatin1Char(' ') + typeNumber(type);
    if (!made.appKitEventMade) {
        throw MouseInputError::eventCreationFailed(payload);
    }
    if (!made.event) {
        throw MouseInputError::eventCreationFailed(payload + QStringLiteral(" cgEvent bridge"));
    }
    SynthesizedEvent event = *made.event;
    event.setIntegerField(eventfield::mouseEventClickState, clickCount);
    return event;
}

void MouseInput::postToProcess(ProcessId pid, SynthesizedEvent& event) const
{
    // Both posts when the private one exists: some apps only take one of them.
    (void)SkyLightEventPost(m_environment).post(pid, event, true);
    m_environment.eventPoster().postToPid(pid, event);
}

void MouseInput::clickThroughProcess(ProcessId pid, Button button, int clickCount, const QStringList& modifiers,
                                     Point pointTopLeft) const
{
    requireProcessRunning(pid, QStringLiteral("the click"));
    const int clicks = std::clamp(clickCount, 1, 3);
    const ButtonEvents types = eventsFor(button);
    const EventFlags eventFlags = KeyboardInput::flags(modifiers);
    const std::int64_t windowNumber = WindowEnumerator(m_environment).frontmostWindowId(pid).value_or(0);
    for (int index = 1; index <= clicks; ++index) {
        SynthesizedEvent down = makeProcessEvent(button, types.down, pointTopLeft, eventFlags, windowNumber, index);
        SynthesizedEvent up = makeProcessEvent(button, types.up, pointTopLeft, eventFlags, windowNumber, index);
        postToProcess(pid, down);
        m_environment.sleep(milliseconds(30));
        postToProcess(pid, up);
        if (index < clicks) {
            m_environment.sleep(milliseconds(80));
        }
    }
}

// MARK: - Drags

void MouseInput::drag(ProcessId pid, Button button, Point startTopLeft, Point endTopLeft, int durationMilliseconds,
                      int steps, const QStringList& modifiers) const
{
    const int stepCount = std::clamp(steps, 1, 200);
    const std::int64_t duration = std::clamp(durationMilliseconds, 0, 10'000);
    const Nanoseconds pause = microseconds(duration * 1000 / stepCount);
    const auto application = m_environment.workspace().runningApplication(pid);
    if (application && application->isActive) {
        dragThroughHid(button, startTopLeft, endTopLeft, pause, stepCount, modifiers);
    } else {
        dragThroughProcess(pid, button, startTopLeft, endTopLeft, pause, stepCount, modifiers);
    }
}

void MouseInput::dragThroughHid(Button button, Point start, Point end, Nanoseconds pause, int steps,
                                const QStringList& modifiers) const
{
    const ButtonEvents types = eventsFor(button);
    const EventFlags eventFlags = flags(modifiers);
    EventPoster& poster = m_environment.eventPoster();
    const auto make = [&](EventType type, Point location, const char* which, bool setClickState) {
        auto event = poster.createMouseEvent(EventOrigin::hidSystemState, type, location, types.number);
        if (!event) {
            throw MouseInputError::eventCreationFailed(QStringLiteral("drag hid-tap ") + QLatin1String(which));
        }
        event->flags = eventFlags;
        if (setClickState) {
            event->clickState = 1;
        }
        return *event;
    };

    poster.postToHIDEventTap(make(EventType::mouseMoved, start, "move", false));
    m_environment.sleep(milliseconds(30));
    poster.postToHIDEventTap(make(types.down, start, "down", true));
    for (int step = 1; step <= steps; ++step) {
        const SynthesizedEvent dragged = make(types.dragged, interpolate(start, end, step, steps), "step", true);
        m_environment.sleep(pause);
        poster.postToHIDEventTap(dragged);
    }
    const SynthesizedEvent up = make(types.up, end, "up", true);
    m_environment.sleep(pause);
    poster.postToHIDEventTap(up);
}

void MouseInput::dragThroughProcess(ProcessId pid, Button button, Point start, Point end, Nanoseconds pause, int steps,
                                    const QStringList& modifiers) const
{
    requireProcessRunning(pid, QStringLiteral("the drag"));
    const ButtonEvents types = eventsFor(button);
    const EventFlags eventFlags = KeyboardInput::flags(modifiers);
    const std::int64_t windowNumber = WindowEnumerator(m_environment).frontmostWindowId(pid).value_or(0);

    SynthesizedEvent down = makeProcessEvent(button, types.down, start, eventFlags, windowNumber, 1);
    postToProcess(pid, down);
    for (int step = 1; step <= steps; ++step) {
        SynthesizedEvent dragged =
            makeProcessEvent(button, types.dragged, interpolate(start, end, step, steps), eventFlags, windowNumber, 1);
        m_environment.sleep(pause);
        postToProcess(pid, dragged);
    }
    SynthesizedEvent up = makeProcessEvent(button, types.up, end, eventFlags, windowNumber, 1);
    m_environment.sleep(pause);
    postToProcess(pid, up);
}

// MARK: - Pointer

json::OrderedJson CursorPoint::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    object["x"] = x;
    object["y"] = y;
    return object;
}

CursorPoint CursorPoint::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    return CursorPoint{json::requireInt(object, "x", path), json::requireInt(object, "y", path)};
}

Point CursorControl::currentPosition() const
{
    return m_environment.eventPoster().currentEventLocationTopLeft().value_or(Point{0, 0});
}

void CursorControl::warp(Point pointTopLeft) const
{
    (void)m_environment.displays().warpPointer(pointTopLeft);
    (void)m_environment.displays().associateMouseAndCursorPosition(true);
}

}  // namespace diruzu
