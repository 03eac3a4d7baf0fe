#pragma once

// Turns a pixel inside a window's capture (origin at the window's top-left
// corner, pixels of a capture at the screen's backing scale) into a point in
// global top-left screen coordinates, the space of window bounds. Nothing is
// logged.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Error.h"

namespace diruzu {

class WindowCoordinateSpaceError : public Error {
public:
    enum class Kind { noVisibleWindow, windowNotFound, windowNotOwnedByPid };

    static WindowCoordinateSpaceError noVisibleWindow(ProcessId pid) { return {Kind::noVisibleWindow, 0, pid, 0}; }
    static WindowCoordinateSpaceError windowNotFound(WindowId windowId)
    {
        return {Kind::windowNotFound, windowId, 0, 0};
    }
    static WindowCoordinateSpaceError windowNotOwnedByPid(WindowId windowId, ProcessId ownerPid, ProcessId requested)
    {
        return {Kind::windowNotOwnedByPid, windowId, ownerPid, requested};
    }

    Kind kind() const { return m_kind; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    WindowCoordinateSpaceError(Kind kind, WindowId windowId, ProcessId pid, ProcessId requested)
        : m_kind(kind), m_windowId(windowId), m_pid(pid), m_requested(requested)
    {
    }
    Kind m_kind;
    WindowId m_windowId;
    // The process without a window, or the window's owner.
    ProcessId m_pid;
    ProcessId m_requested;
};

class WindowCoordinateSpace {
public:
    WindowCoordinateSpace() = delete;

    // Through the window a capture of `pid` acts on; throws noVisibleWindow.
    static Point screenPoint(const DriverEnvironment& environment, ProcessId pid, Point pixel);
    // Through one window of `pid`; throws windowNotFound or
    // windowNotOwnedByPid.
    static Point screenPoint(const DriverEnvironment& environment, ProcessId pid, WindowId windowId, Point pixel);
};

}  // namespace diruzu
