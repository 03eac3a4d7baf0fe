#pragma once

// Making and posting synthesized input through the public Quartz calls: to
// the HID event tap (the event reaches the frontmost app and moves the
// pointer, as the user's input does) or to one process (the event acts at its
// own location in that app's windows without activating it or moving the
// pointer). The private per-process post with an authentication message is
// one of the window server's private functions (WindowServer.h).
//
// Coordinates: event locations are global top-left points (see
// SynthesizedEvent.h); `appKitLocation` arguments are global bottom-left
// points (AppKit's space, y up from the primary display's bottom edge).

#include "platform/SynthesizedEvent.h"

#include <optional>

namespace diruzu {

class EventPoster {
public:
    virtual ~EventPoster() = default;

    // CGEventCreateKeyboardEvent; absent when the event cannot be made.
    virtual std::optional<SynthesizedEvent> createKeyboardEvent(EventOrigin origin, std::uint16_t keyCode,
                                                                bool keyDown) = 0;
    // CGEventCreateMouseEvent.
    virtual std::optional<SynthesizedEvent> createMouseEvent(EventOrigin origin, EventType type, Point locationTopLeft,
                                                             MouseButton button) = 0;
    // CGEventCreateScrollWheelEvent with two wheels.
    virtual std::optional<SynthesizedEvent> createScrollWheelEvent(EventOrigin origin, ScrollUnit unit,
                                                                   std::int32_t wheel1, std::int32_t wheel2) = 0;
    // NSEvent's mouse-event constructor followed by its conversion to a
    // CGEvent. Either step can fail: `appKitEventMade` tells which.
    struct AppKitMouseEventResult {
        bool appKitEventMade = false;
        std::optional<SynthesizedEvent> event;
    };
    virtual AppKitMouseEventResult createAppKitMouseEvent(EventType type, Point appKitLocation,
                                                          EventFlags modifierFlags, double timestampSeconds,
                                                          std::int64_t windowNumber, std::int64_t clickCount,
                                                          double pressure) = 0;
    // NSEvent's constructor of a system-defined event (no graphics context)
    // followed by its conversion to a CGEvent; absent when it cannot be made.
    virtual std::optional<SynthesizedEvent> createSystemDefinedEvent(Point appKitLocation, EventFlags modifierFlags,
                                                                     double timestampSeconds, std::int64_t windowNumber,
                                                                     std::int16_t subtype, std::int64_t data1,
                                                                     std::int64_t data2) = 0;
    // A fresh event's location (CGEventCreate(nil) + CGEventGetLocation):
    // the pointer; absent when no event can be made.
    virtual std::optional<Point> currentEventLocationTopLeft() = 0;

    // CGEventPost(kCGHIDEventTap, event).
    virtual void postToHIDEventTap(const SynthesizedEvent& event) = 0;
    // CGEventPostToPid.
    virtual void postToPid(ProcessId pid, const SynthesizedEvent& event) = 0;
};

}  // namespace diruzu
