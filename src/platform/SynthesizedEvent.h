#pragma once

// A keyboard, mouse, scroll-wheel or system-defined event as a plain record (a CGEvent's
// fields). `locationTopLeft` is in global screen points with the origin at the
// top-left corner of the primary display, y down (Quartz event space);
// `windowLocation` is in points relative to the top-left corner of the
// window named by the window fields. Scroll deltas are in the event's unit
// (pixels or lines). Timestamps are the clock's uptime in nanoseconds.

#include "core/Geometry.h"
#include "platform/DesktopTypes.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace diruzu {

// Quartz (and AppKit) event type numbers.
enum class EventType : std::uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    // NSEvent's system-defined events (media and other special keys).
    systemDefined = 14,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// 1 << type, as event taps take them.
constexpr std::uint64_t eventMaskBit(EventType type)
{
    return std::uint64_t(1) << static_cast<std::uint32_t>(type);
}

// Modifier flags (CGEventFlags).
using EventFlags = std::uint64_t;
namespace eventflags {
constexpr EventFlags alphaShift = 0x10000;  // Caps Lock
constexpr EventFlags shift = 0x20000;
constexpr EventFlags control = 0x40000;
constexpr EventFlags option = 0x80000;
constexpr EventFlags command = 0x100000;
constexpr EventFlags numericPad = 0x200000;
constexpr EventFlags help = 0x400000;
constexpr EventFlags secondaryFn = 0x800000;
// The four that make a shortcut (what "exactly Control+Option" compares).
constexpr EventFlags shortcutMask = shift | control | option | command;
}  // namespace eventflags

// Quartz integer field numbers (CGEventField) the application reads or writes.
namespace eventfield {
constexpr int mouseEventNumber = 0;
constexpr int mouseEventClickState = 1;
constexpr int mouseEventButtonNumber = 3;
constexpr int mouseEventSubtype = 7;
constexpr int keyboardEventAutorepeat = 8;
constexpr int keyboardEventKeycode = 9;
constexpr int scrollWheelEventDeltaAxis1 = 11;
constexpr int scrollWheelEventDeltaAxis2 = 12;
constexpr int eventTargetUnixProcessID = 40;
constexpr int mouseEventWindowUnderMousePointer = 91;
constexpr int mouseEventWindowUnderMousePointerThatCanHandleThisEvent = 92;
}  // namespace eventfield

enum class ScrollUnit { pixel, line };

enum class MouseButton : std::int64_t { left = 0, right = 1, center = 2 };

// Who made the event: no source, an HID-system-state source, or AppKit's
// mouse-event constructor (NSEvent converted to a CGEvent).
enum class EventOrigin { noSource, hidSystemState, appKit };

// The authentication message attached to a privately posted event.
struct EventAuthenticationMessage {
    ProcessId pid = 0;
    std::int64_t version = 0;
    friend bool operator==(const EventAuthenticationMessage&, const EventAuthenticationMessage&) = default;
};

struct SynthesizedEvent {
    EventType type = EventType::null;
    EventOrigin origin = EventOrigin::noSource;
    Point locationTopLeft;
    EventFlags flags = 0;
    std::uint16_t keyCode = 0;
    // CGEventKeyboardSetUnicodeString: all UTF-16 units of what a key types.
    QString unicodeString;
    std::int64_t clickState = 0;
    std::int64_t buttonNumber = 0;
    // Scroll wheel: wheel 1 is vertical, wheel 2 horizontal.
    ScrollUnit scrollUnit = ScrollUnit::pixel;
    std::int32_t scrollWheel1 = 0;
    std::int32_t scrollWheel2 = 0;
    // AppKit's window number given to the mouse-event constructor (0: none).
    std::int64_t appKitWindowNumber = 0;
    // A system-defined event's subtype and data (for the auxiliary control
    // buttons, subtype 8: data1 is key × 65536 + state × 256).
    std::int16_t subtype = 0;
    std::int64_t data1 = 0;
    std::int64_t data2 = 0;
    // Set through the window server's private CGEventSetWindowLocation.
    std::optional<Point> windowLocation;
    std::uint64_t timestampNanoseconds = 0;
    // Whether the event object holds an internal event record (the
    // authentication message is built from it; some events have none).
    bool hasEventRecord = true;
    // Attached by the window server's private functions before a post.
    std::optional<EventAuthenticationMessage> authenticationMessage;
    // The event object this record was made as (0: made by hand). Posting
    // one event twice carries the same number both times.
    std::uint64_t serialNumber = 0;
    // Integer fields other than those above, by field number.
    std::map<int, std::int64_t> otherIntegerFields;

    // CGEventGet/SetIntegerValueField: the named fields map to the members
    // above (click state, button number, key code, scroll deltas).
    std::int64_t integerField(int field) const;
    void setIntegerField(int field, std::int64_t value);
};

}  // namespace diruzu
