#pragma once

// Making a window key without raising it (two focus records: one to the
// current front process, one to the window's owner) and switching the front
// process for a window. Every private function may be missing; then these
// report false. Nothing waits here.

#include "RazovaDriverCore/SkyLightEventPost.h"

#include <exception>
#include <functional>

namespace diruzu {

class FocusWithoutRaise {
public:
    explicit FocusWithoutRaise(const DriverEnvironment& environment) : m_post(environment) {}
    explicit FocusWithoutRaise(WindowServer& server) : m_post(server) {}

    // The record posted with SLPSPostEventRecordTo: all zero but the length,
    // the kind, the window id and the role byte (0x02 for the process losing
    // focus, 0x01 for the window's owner).
    static FocusEventRecord focusRecord(WindowId window, std::uint8_t role);

    // True when both focus records were posted with status 0. `pid` is not
    // used; the owner is found from the window.
    bool activate(ProcessId pid, WindowId window) const;
    // The window's process made frontmost for that window.
    bool bringToFront(ProcessId pid, WindowId window) const;
    // Runs `body` while the window's process is frontmost, then gives the
    // front back (also when the body throws, whose error then propagates).
    // The body does not run when the window's owner cannot be found.
    bool withFrontProcess(ProcessId pid, WindowId window, const std::function<void()>& body) const;

private:
    SkyLightEventPost m_post;
};

}  // namespace diruzu
