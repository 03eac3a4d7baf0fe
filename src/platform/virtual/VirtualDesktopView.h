#pragma once

// A read-only view of the virtual desktop's state, for code that only looks:
// the renderer's input builder, and readers on other threads. It exists only
// while the model's lock is held (`VirtualDesktopModel::read`); what is read
// through it is copied before the lock goes.

#include "platform/DesktopTypes.h"
#include "platform/virtual/VirtualDesktopTypes.h"

#include <QDateTime>

#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopState;

class VirtualDesktopView {
public:
    explicit VirtualDesktopView(const VirtualDesktopState& state) : m_state(state) {}

    const VirtualDisplay* display(DisplayId id) const;
    // AppKit's main screen: the one set, else the first.
    const VirtualDisplay* mainScreenDisplay() const;
    double primaryDisplayHeight() const;
    ProcessId frontmostPid() const;
    const VirtualApp* app(ProcessId pid) const;
    const VirtualWindow* window(WindowId id) const;
    const VirtualElement* element(ElementKey key) const;
    // Windows front to back (every layer).
    std::vector<WindowId> windowOrder() const;
    bool isWindowOnScreen(const VirtualWindow& window) const;
    QDateTime wallNow() const;
    // The application's status items, in the order they were added.
    std::vector<const VirtualStatusItem*> statusItems() const;
    MonotonicTime now() const;

private:
    const VirtualDesktopState& m_state;
};

}  // namespace diruzu::platform::virtualdesktop
