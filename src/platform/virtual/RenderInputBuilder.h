#pragma once

// Turns the virtual desktop's state into what the renderer draws for one
// display: its frame and scale, the menu bar of the app that owns it, and the
// windows back to front with their element trees. Screenshots taken through
// the desktop and snapshots taken by tools go through this one builder, so
// both show the same pixels. It reads the state through a read-only view,
// under the model's lock; what it returns is a copy the drawing can use
// without the lock.

#include "platform/DesktopTypes.h"
#include "platform/virtual/VirtualDesktopTypes.h"
#include "platform/virtual/VirtualDesktopView.h"
#include "platform/virtual/render/DesktopRenderInput.h"

#include <optional>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopModel;

class RenderInputBuilder {
public:
    explicit RenderInputBuilder(const VirtualDesktopView& view) : m_view(view) {}

    // Empty for a display the desktop does not have. Takes the model's lock
    // for the reading, so the input is one consistent moment.
    static std::optional<DesktopRenderInput> build(const VirtualDesktopModel& model, DisplayId display);

    // The same, for a caller that already has a view (and so the lock).
    std::optional<DesktopRenderInput> build(DisplayId display) const;
    // The input one window is drawn alone from (that of AppKit's main
    // screen); empty when there is no such window or no display.
    std::optional<DesktopRenderInput> buildForWindow(WindowId window) const;

private:
    RenderMenuBar menuBar(const VirtualDisplay& display) const;
    RenderWindow window(const VirtualWindow& source, ProcessId frontmostPid) const;
    RenderElement element(const VirtualElement& source, ElementKey focusedKey) const;
    std::vector<RenderElement> children(const VirtualElement& parent, ElementKey focusedKey) const;

    const VirtualDesktopView& m_view;
};

}  // namespace diruzu::platform::virtualdesktop
