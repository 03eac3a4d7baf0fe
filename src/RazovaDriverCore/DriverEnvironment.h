#pragma once

// What the driver package is given: the desktop services it reaches the
// desktop through and the clock its synchronous input sleeps on. Non-owning;
// whoever made the services keeps them alive while the driver is used.

#include "core/Clock.h"
#include "platform/DesktopServices.h"

namespace diruzu {

struct DriverEnvironment {
    DesktopServices desktop;
    Clock* clock = nullptr;

    AccessibilityService& accessibility() const { return *desktop.accessibility; }
    EventPoster& eventPoster() const { return *desktop.eventPoster; }
    WindowServer& windowServer() const { return *desktop.windowServer; }
    Workspace& workspace() const { return *desktop.workspace; }
    Displays& displays() const { return *desktop.displays; }
    // The pause between synthesized events, on the caller's thread.
    void sleep(Nanoseconds duration) const
    {
        if (duration > Nanoseconds::zero()) {
            clock->blockingSleep(duration);
        }
    }
};

}  // namespace diruzu
