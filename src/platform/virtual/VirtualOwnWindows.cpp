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
    // Let go after the lock: what it holds may take the lock itself.
    InputHandler released;
    const auto state = m_model.lock();
    const auto id = static_cast<WindowId>(window);
    if (auto found = state->ownWindowInput.find(id); found != state->ownWindowInput.end()) {
        released = std::move(found->second);
        state->ownWindowInput.erase(found);
    }
    if (state->ownKeyWindow == id)
        state->ownKeyWindow = 0;
    if (state->ownMouseCapture == id)
        state->ownMouseCapture = 0;
    if (state->window(id)) {
        state->closeWindow(id);
    }
}

void VirtualOwnWindows::orderFront(OwnWindowId window)
{
    const auto state = m_model.lock();
    if (VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        found->isVisible = true;
        state->raiseWindow(found->id);
        state->keepRecord(state->windowServerCalls, QStringLiteral("orderFront(%1)").arg(found->id));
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
        // A window ordered out is no longer the key window.
        if (state->ownKeyWindow == found->id)
            state->ownKeyWindow = 0;
        state->keepRecord(state->windowServerCalls, QStringLiteral("orderOut(%1)").arg(found->id));
    }
}

bool VirtualOwnWindows::isVisible(OwnWindowId window)
{
    const auto state = m_model.lock();
    const VirtualWindow* found = state->window(static_cast<WindowId>(window));
    return found && found->isVisible;
}

void VirtualOwnWindows::setFrame(OwnWindowId window, const Rect& frameTopLeft)
{
    const auto state = m_model.lock();
    if (state->window(static_cast<WindowId>(window)))
        state->moveWindow(static_cast<WindowId>(window), frameTopLeft);
}

void VirtualOwnWindows::setInputHandler(OwnWindowId window, InputHandler handler)
{
    InputHandler released;
    const auto state = m_model.lock();
    const auto id = static_cast<WindowId>(window);
    if (!state->window(id))
        return;
    auto& slot = state->ownWindowInput[id];
    released = std::move(slot);
    if (handler) {
        slot = std::move(handler);
    } else {
        state->ownWindowInput.erase(id);
    }
}

void VirtualOwnWindows::makeKeyWindow(OwnWindowId window)
{
    const auto state = m_model.lock();
    if (const VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        state->ownKeyWindow = found->id;
        state->keepRecord(state->windowServerCalls, QStringLiteral("makeKeyWindow(%1)").arg(found->id));
    }
}

void VirtualOwnWindows::resignKeyWindow(OwnWindowId window)
{
    const auto state = m_model.lock();
    if (state->ownKeyWindow == static_cast<WindowId>(window))
        state->ownKeyWindow = 0;
}

bool VirtualOwnWindows::isKeyWindow(OwnWindowId window)
{
    const auto state = m_model.lock();
    const VirtualWindow* found = state->window(static_cast<WindowId>(window));
    return found && found->isVisible && state->ownKeyWindow == found->id;
}

}  // namespace diruzu::platform::virtualdesktop
