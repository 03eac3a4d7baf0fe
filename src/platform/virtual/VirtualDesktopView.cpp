#include "platform/virtual/VirtualDesktopView.h"

#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

const VirtualDisplay* VirtualDesktopView::display(DisplayId id) const
{
    for (const auto& candidate : m_state.displays) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

const VirtualDisplay* VirtualDesktopView::mainScreenDisplay() const
{
    return m_state.mainScreenDisplay();
}

double VirtualDesktopView::primaryDisplayHeight() const
{
    return m_state.primaryDisplayHeight();
}

ProcessId VirtualDesktopView::frontmostPid() const
{
    return m_state.frontmostPid;
}

const VirtualApp* VirtualDesktopView::app(ProcessId pid) const
{
    return m_state.app(pid);
}

const VirtualWindow* VirtualDesktopView::window(WindowId id) const
{
    return m_state.window(id);
}

const VirtualElement* VirtualDesktopView::element(ElementKey key) const
{
    return m_state.element(key);
}

std::vector<WindowId> VirtualDesktopView::windowOrder() const
{
    return m_state.windowOrder();
}

bool VirtualDesktopView::isWindowOnScreen(const VirtualWindow& window) const
{
    return m_state.isWindowOnScreen(window);
}

QDateTime VirtualDesktopView::wallNow() const
{
    return m_state.clock.wallNow();
}

MonotonicTime VirtualDesktopView::now() const
{
    return m_state.clock.now();
}

std::vector<const VirtualStatusItem*> VirtualDesktopView::statusItems() const
{
    std::vector<const VirtualStatusItem*> items;
    for (const auto& [id, item] : m_state.statusItems)
        items.push_back(&item);
    return items;
}

}  // namespace diruzu::platform::virtualdesktop
