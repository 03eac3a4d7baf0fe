#include "RazovaDriverCore/WindowCoordinateSpace.h"

#include "RazovaDriverCore/WindowCapture.h"
#include "RazovaDriverCore/WindowEnumerator.h"

namespace diruzu {

namespace {

Point pointInWindow(const DriverEnvironment& environment, const WindowBounds& bounds, Point pixel)
{
    const double scale =
        WindowCapture::scaleFactor(environment.displays(), Rect(bounds.x, bounds.y, bounds.width, bounds.height));
    return {bounds.x + pixel.x / scale, bounds.y + pixel.y / scale};
}

}  // namespace

std::optional<QString> WindowCoordinateSpaceError::errorDescription() const
{
    switch (m_kind) {
    case Kind::noVisibleWindow:
        return QStringLiteral("pid %1 has no resolvable window — cannot translate window-local pixel to screen "
                              "point. Snapshot the target first.")
            .arg(m_pid);
    case Kind::windowNotFound:
        return QStringLiteral(
                   "No window with window_id %1 exists; cannot translate window-local pixel to screen point.")
            .arg(m_windowId);
    case Kind::windowNotOwnedByPid:
        return QStringLiteral("window_id %1 belongs to pid %2, not pid %3.")
            .arg(m_windowId)
            .arg(m_pid)
            .arg(m_requested);
    }
    return std::nullopt;
}

QString WindowCoordinateSpaceError::selfDescription() const
{
    switch (m_kind) {
    case Kind::noVisibleWindow: return QStringLiteral("noVisibleWindow(pid: %1)").arg(m_pid);
    case Kind::windowNotFound: return QStringLiteral("windowNotFound(windowId: %1)").arg(m_windowId);
    case Kind::windowNotOwnedByPid:
        return QStringLiteral("windowNotOwnedByPid(windowId: %1, ownerPid: %2, requested: %3)")
            .arg(m_windowId)
            .arg(m_pid)
            .arg(m_requested);
    }
    return {};
}

Point WindowCoordinateSpace::screenPoint(const DriverEnvironment& environment, ProcessId pid, Point pixel)
{
    const auto window = WindowCapture::targetWindow(environment.windowServer(), pid);
    if (!window) {
        throw WindowCoordinateSpaceError::noVisibleWindow(pid);
    }
    return pointInWindow(environment, window->bounds, pixel);
}

Point WindowCoordinateSpace::screenPoint(const DriverEnvironment& environment, ProcessId pid, WindowId windowId,
                                         Point pixel)
{
    for (const WindowInfo& window : WindowEnumerator(environment).allWindows()) {
        if (window.id != static_cast<std::int64_t>(windowId)) {
            continue;
        }
        if (window.pid != pid) {
            throw WindowCoordinateSpaceError::windowNotOwnedByPid(windowId, window.pid, pid);
        }
        return pointInWindow(environment, window.bounds, pixel);
    }
    throw WindowCoordinateSpaceError::windowNotFound(windowId);
}

}  // namespace diruzu
