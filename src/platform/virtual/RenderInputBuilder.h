#pragma once

// Turns the virtual desktop's state into what the renderer draws for one
// display: its frame and scale, the menu bar of the app that owns it, and the
// on-screen windows back to front with their element trees.

#include "platform/DesktopTypes.h"
#include "platform/virtual/render/DesktopRenderInput.h"

#include <optional>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktop;

class RenderInputBuilder {
public:
    // Empty for a display the desktop does not have.
    static std::optional<DesktopRenderInput> build(VirtualDesktop& desktop, DisplayId display);
};

}  // namespace diruzu::platform::virtualdesktop
