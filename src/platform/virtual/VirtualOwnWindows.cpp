#include "platform/virtual/VirtualOwnWindows.h"

#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

OwnWindowId VirtualOwnWindows::addWindow(const OwnWindowDescription& description)
{
    const auto state = m_model.lock();
    const VirtualApp* self = nullptr;
    for (const auto& [pid, app] : state->apps) {
        if (app.isSelf && !app.isTerminated) {
            self = &app;
            break;
        }
    }
    if (!self) {
        return 0;
    }
    VirtualWindow window;
    window.pid = self->pid;
    window.title = description.title;
    window.boundsTopLeft = description.frameTopLeft;
    window.layer = description.layer;
    window.ignoresMouseEvents = description.ignoresMouseEvents;
    window.chrome = QStringLiteral("none");
    // An empty image until the application draws: a transparent window.
    window.ownContent = QImage();
    return state->addWindow(std::move(window));
}

void VirtualOwnWindows::setContent(OwnWindowId window, const QImage& pixels)
{
    const auto state = m_model.lock();
    if (VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        found->ownContent = pixels;
    }
}

void VirtualOwnWindows::removeWindow(OwnWindowId window)
{
    const auto state = m_model.lock();
    if (state->window(static_cast<WindowId>(window))) {
        state->closeWindow(static_cast<WindowId>(window));
    }
}

void VirtualOwnWindows::orderFront(OwnWindowId window)
{
    const auto state = m_model.lock();
    if (VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        found->isVisible = true;
        state->raiseWindow(found->id);
        state->windowServerCalls.push_back(QStringLiteral("orderFront(%1)").arg(found->id));
    }
}

void VirtualOwnWindows::orderAbove(OwnWindowId window, WindowId relativeTo)
{
    const auto state = m_model.lock();
    if (state->window(static_cast<WindowId>(window))) {
        state->orderWindowAbove(static_cast<WindowId>(window), relativeTo);
    }
}

void VirtualOwnWindows::orderOut(OwnWindowId window)
{
    const auto state = m_model.lock();
    if (VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        found->isVisible = false;
        state->windowServerCalls.push_back(QStringLiteral("orderOut(%1)").arg(found->id));
    }
}

bool VirtualOwnWindows::isVisible(OwnWindowId window)
{
    const auto state = m_model.lock();
    const VirtualWindow* found = state->window(static_cast<WindowId>(window));
    return found && found->isVisible;
}

}  // namespace diruzu::platform::virtualdesktop
