#pragma once

// Turns the virtual desktop's state into what the renderer draws for one
// display: its frame and scale, the menu bar of the app that owns it, and the
// windows back to front with their element trees. Screenshots taken through
// the desktop and snapshots taken by tools go through this one builder, so
// both show the same pixels.

#include "platform/DesktopTypes.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/render/DesktopRenderInput.h"

#include <optional>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktop;

class RenderInputBuilder {
public:
    // Empty for a display the desktop does not have. Reads the desktop
    // under its lock, so the input is one consistent moment.
    static std::optional<DesktopRenderInput> build(VirtualDesktop& desktop, DisplayId display);

private:
    // The desktop builds its own screenshots while it already holds its lock.
    friend class VirtualDesktop;

    explicit RenderInputBuilder(const VirtualDesktop& desktop) : m_desktop(desktop) {}

    // The desktop's lock is held by the caller.
    std::optional<DesktopRenderInput> buildHoldingLock(DisplayId display) const;

    RenderMenuBar menuBar(const VirtualDisplay& display) const;
    RenderWindow window(const VirtualWindow& source, ProcessId frontmostPid) const;
    RenderElement element(const VirtualElement& source, ElementKey focusedKey) const;
    std::vector<RenderElement> children(const VirtualElement& parent, ElementKey focusedKey) const;

    const VirtualElement* elementAt(ElementKey key) const;
    const VirtualApp* appOf(ProcessId pid) const;

    const VirtualDesktop& m_desktop;
};

}  // namespace diruzu::platform::virtualdesktop
