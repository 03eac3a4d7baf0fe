#include "platform/virtual/VirtualEventPoster.h"

#include "platform/virtual/VirtualDesktopState.h"

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

namespace {

// A new event stamped now at the pointer, or none when a test made this
// kind of creation fail.
std::optional<SynthesizedEvent> makeEvent(VirtualDesktopState& state, EventCreationKind kind)
{
    if (auto failing = state.creationFailures.find(kind); failing != state.creationFailures.end()) {
        if (failing->second > 0 && --failing->second == 0)
            state.creationFailures.erase(failing);
        return std::nullopt;
    }
    SynthesizedEvent event;
    event.serialNumber = state.nextEventSerial++;
    event.hasEventRecord = state.eventsHaveRecord;
    event.timestampNanoseconds = state.clock.uptimeNanoseconds();
    event.locationTopLeft = state.pointerTopLeft;
    return event;
}

}  // namespace

std::optional<SynthesizedEvent> VirtualEventPoster::createKeyboardEvent(EventOrigin origin, std::uint16_t keyCode,
                                                                        bool keyDown)
{
    const auto state = m_model.lock();
    auto event = makeEvent(*state, EventCreationKind::keyboard);
    if (event) {
        event->origin = origin;
        event->type = keyDown ? EventType::keyDown : EventType::keyUp;
        event->keyCode = keyCode;
        // A new keyboard event carries the modifiers the user holds.
        event->flags = state->heldModifiers;
    }
    return event;
}

std::optional<SynthesizedEvent> VirtualEventPoster::createMouseEvent(EventOrigin origin, EventType type,
                                                                     Point locationTopLeft, MouseButton button)
{
    const auto state = m_model.lock();
    auto event = makeEvent(*state, EventCreationKind::mouse);
    if (event) {
        event->origin = origin;
        event->type = type;
        event->locationTopLeft = locationTopLeft;
        event->buttonNumber = static_cast<std::int64_t>(button);
        event->flags = state->heldModifiers;
    }
    return event;
}

std::optional<SynthesizedEvent> VirtualEventPoster::createScrollWheelEvent(EventOrigin origin, ScrollUnit unit,
                                                                           std::int32_t wheel1, std::int32_t wheel2)
{
    const auto state = m_model.lock();
    auto event = makeEvent(*state, EventCreationKind::scrollWheel);
    if (event) {
        event->origin = origin;
        event->type = EventType::scrollWheel;
        event->scrollUnit = unit;
        event->scrollWheel1 = wheel1;
        event->scrollWheel2 = wheel2;
        event->flags = state->heldModifiers;
    }
    return event;
}

EventPoster::AppKitMouseEventResult VirtualEventPoster::createAppKitMouseEvent(EventType type, Point appKitLocation,
                                                                               EventFlags modifierFlags,
                                                                               double timestampSeconds,
                                                                               std::int64_t windowNumber,
                                                                               std::int64_t clickCount, double)
{
    const auto state = m_model.lock();
    AppKitMouseEventResult result;
    if (!makeEvent(*state, EventCreationKind::appKitMouse))
        return result;
    result.appKitEventMade = true;
    auto event = makeEvent(*state, EventCreationKind::appKitConversion);
    if (!event)
        return result;
    event->origin = EventOrigin::appKit;
    event->type = type;
    event->locationTopLeft = topLeftFromBottomLeft(appKitLocation, state->primaryDisplayHeight());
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

std::optional<Point> VirtualEventPoster::currentEventLocationTopLeft()
{
    const auto state = m_model.lock();
    if (!makeEvent(*state, EventCreationKind::current))
        return std::nullopt;
    return state->pointerTopLeft;
}

void VirtualEventPoster::postToHIDEventTap(const SynthesizedEvent& event)
{
    const auto state = m_model.lock();
    state->record(EventChannel::hidEventTap, std::nullopt, event);
    state->deliver(event, std::nullopt);
}

void VirtualEventPoster::postToPid(ProcessId pid, const SynthesizedEvent& event)
{
    const auto state = m_model.lock();
    state->record(EventChannel::publicProcessPost, pid, event);
    state->deliver(event, pid);
}

}  // namespace diruzu::platform::virtualdesktop
