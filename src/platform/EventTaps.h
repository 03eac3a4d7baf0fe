#pragma once

// Listen-only event taps and global event monitors: they see the user's
// input (and what reaches the HID tap) without changing it. Event locations
// are global top-left points (SynthesizedEvent.h).

#include "platform/SynthesizedEvent.h"


#include <cstdint>
#include <functional>
#include <memory>

namespace diruzu {

enum class EventTapLocation { hid = 0, session = 1, annotatedSession = 2 };

// A tap the system can disable (by timeout or user input); the callback then
// receives `EventType::tapDisabledByTimeout` / `tapDisabledByUserInput` and
// may re-enable it.
class EventTap {
public:
    virtual ~EventTap() = default;
    virtual void setEnabled(bool enabled) = 0;  // CGEventTapEnable
    virtual bool isEnabled() const = 0;
    virtual void invalidate() = 0;  // CFMachPortInvalidate
};

class EventTaps {
public:
    using TapCallback = std::function<void(EventType type, const SynthesizedEvent& event)>;
    using MonitorCallback = std::function<void(const SynthesizedEvent& event)>;
    using MonitorId = std::uint64_t;

    virtual ~EventTaps() = default;

    // CGEventTapCreate(location, head insert, listen only, mask, callback);
    // null when it cannot be made (typically without accessibility trust).
    // The tap starts enabled; the callback runs on the main thread.
    virtual std::unique_ptr<EventTap> createListenOnlyTap(EventTapLocation location, std::uint64_t eventMask,
                                                          TapCallback callback) = 0;

    // NSEvent.addGlobalMonitorForEvents: events that go to other
    // applications; 0 when it cannot be installed.
    virtual MonitorId addGlobalMonitor(std::uint64_t eventMask, MonitorCallback callback) = 0;
    virtual void removeMonitor(MonitorId id) = 0;
};

}  // namespace diruzu
