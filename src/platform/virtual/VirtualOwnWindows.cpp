#include "platform/virtual/VirtualOwnWindows.h"

#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/render/DesktopRenderer.h"

namespace diruzu::platform::virtualdesktop {

// The application places its content below the title bar the renderer draws.
static_assert(kOwnWindowTitleBarHeight == DesktopRenderer::kTitleBarHeightInPoints);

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
    window.chrome = description.isTitled ? QStringLiteral("titled") : QStringLiteral("none");
    // An empty image until the application draws: a transparent window.
    window.ownContent = QImage();
    const WindowId id = state->addWindow(std::move(window));
    if (description.isTitled)
        addWindowButtons(*state, id);
    return id;
}

void VirtualOwnWindows::addWindowButtons(VirtualDesktopState& state, WindowId id)
{
    const VirtualWindow* shown = state.window(id);
    if (!shown || !shown->element)
        return;
    // Where a Mac puts them: 12-point circles 20 points apart, centred in
    // the title bar. Only closing is the application's to answer: the
    // desktop has no Dock to bring a minimised window back from, nor a
    // zoomed size for these windows.
    const QString subroles[] = {QStringLiteral("AXCloseButton"), QStringLiteral("AXMinimizeButton"),
                                QStringLiteral("AXZoomButton")};
    const Rect frame = shown->boundsTopLeft;
    for (int index = 0; index < 3; ++index) {
        VirtualElement button;
        button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
        button.attributes[QStringLiteral("AXSubrole")] = subroles[index];
        button.attributes[QStringLiteral("AXEnabled")] = index == 0;
        button.frameTopLeft =
            Rect(frame.minX() + 14 + 20 * index, frame.minY() + kOwnWindowTitleBarHeight / 2 - 6, 12, 12);
        state.addElement(shown->element, std::move(button));
    }
}

void VirtualOwnWindows::setContent(OwnWindowId window, const QImage& pixels)
{
    const auto state = m_model.lock();
    if (VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        found->ownContent = pixels;
    }
}

void VirtualOwnWindows::setFocusedTextField(OwnWindowId window, std::optional<Rect> frameInContent)
{
    const auto state = m_model.lock();
    if (VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        found->ownFocusedTextField = frameInContent;
    }
}

void VirtualOwnWindows::removeWindow(OwnWindowId window)
{
    // Let go after the lock: what they hold may take the lock itself.
    InputHandler released;
    std::function<void()> releasedClose;
    const auto state = m_model.lock();
    const auto id = static_cast<WindowId>(window);
    if (auto found = state->ownWindowInput.find(id); found != state->ownWindowInput.end()) {
        released = std::move(found->second);
        state->ownWindowInput.erase(found);
    }
    if (auto found = state->ownWindowCloseHandlers.find(id); found != state->ownWindowCloseHandlers.end()) {
        releasedClose = std::move(found->second);
        state->ownWindowCloseHandlers.erase(found);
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

std::optional<Rect> VirtualOwnWindows::frame(OwnWindowId window)
{
    const auto state = m_model.lock();
    const VirtualWindow* found = state->window(static_cast<WindowId>(window));
    return found ? std::optional<Rect>(found->boundsTopLeft) : std::nullopt;
}

void VirtualOwnWindows::setCloseHandler(OwnWindowId window, std::function<void()> handler)
{
    replaceHandler(&VirtualDesktopState::ownWindowCloseHandlers, window, std::move(handler));
}

void VirtualOwnWindows::setInputHandler(OwnWindowId window, InputHandler handler)
{
    replaceHandler(&VirtualDesktopState::ownWindowInput, window, std::move(handler));
}

template <typename Handler>
void VirtualOwnWindows::replaceHandler(std::map<WindowId, Handler> VirtualDesktopState::*handlers, OwnWindowId window,
                                       Handler handler)
{
    // Let go after the lock: what it holds may take the lock itself.
    Handler released;
    const auto state = m_model.lock();
    const auto id = static_cast<WindowId>(window);
    if (!state->window(id))
        return;
    auto& table = (*state).*handlers;
    auto& slot = table[id];
    released = std::move(slot);
    if (handler) {
        slot = std::move(handler);
    } else {
        table.erase(id);
    }
}

void VirtualOwnWindows::makeKeyWindow(OwnWindowId window)
{
    const auto state = m_model.lock();
    if (const VirtualWindow* found = state->window(static_cast<WindowId>(window))) {
        state->ownKeyWindow = found->id;
        // A regular window that becomes key is also its app's focused one.
        if (VirtualDesktopState::isOwnTitledWindow(*found))
            state->focusWindow(found->pid, found->id);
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

std::optional<OwnWindowId> VirtualOwnWindows::keyWindow()
{
    const auto state = m_model.lock();
    const VirtualWindow* found = state->window(state->ownKeyWindow);
    if (!found || !found->isVisible)
        return std::nullopt;
    return found->id;
}

namespace {

// Where a window takes the pointer once it comes to rest.
Rect restingBounds(const VirtualWindow& window)
{
    return window.ownRestingBoundsTopLeft.value_or(window.boundsTopLeft);
}

}  // namespace

void VirtualOwnWindows::setRestingFrame(OwnWindowId window, std::optional<Rect> frameTopLeft)
{
    const auto state = m_model.lock();
    if (VirtualWindow* found = state->window(static_cast<WindowId>(window)))
        found->ownRestingBoundsTopLeft = frameTopLeft;
}

std::optional<OwnWindowAtPoint> VirtualOwnWindows::windowTakingPointerAt(Point pointTopLeft)
{
    return windowTakingPointer(pointTopLeft, false);
}

std::optional<OwnWindowAtPoint> VirtualOwnWindows::windowTakingPointerAtRest(Point pointTopLeft)
{
    return windowTakingPointer(pointTopLeft, true);
}

std::optional<OwnWindowAtPoint> VirtualOwnWindows::windowTakingPointer(Point pointTopLeft, bool atRest)
{
    const auto state = m_model.lock();
    // The menu bar hands a status item's button the click before any window
    // (deliverMouseToOwnWindows), and every status item is the
    // application's.
    if (state->statusItemAt(pointTopLeft)) {
        OwnWindowAtPoint item;
        item.isStatusItem = true;
        return item;
    }
    const VirtualApp* self = state->selfApp();
    if (!self || self->isTerminated)
        return std::nullopt;
    // The frontmost window there, as the desktop's hit test finds it.
    for (const WindowId id : state->windowOrder()) {
        const VirtualWindow& under = state->windows.at(id);
        const Rect bounds = atRest ? restingBounds(under) : under.boundsTopLeft;
        if (!state->takesPointer(under) || !bounds.contains(pointTopLeft))
            continue;
        if (under.pid != self->pid)
            return std::nullopt;
        return OwnWindowAtPoint{under.id, under.title, VirtualDesktopState::isOwnTitledWindow(under)};
    }
    return std::nullopt;
}

std::vector<Rect> VirtualOwnWindows::partsTakingPointerAtRest()
{
    const auto state = m_model.lock();
    std::vector<Rect> parts;
    for (const auto& [id, item] : state->statusItems)
        parts.push_back(item.frameTopLeft);
    const VirtualApp* self = state->selfApp();
    if (!self || self->isTerminated)
        return parts;
    // Front to back: another app's window covers the application's windows
    // behind it.
    std::vector<Rect> othersInFront;
    for (const WindowId id : state->windowOrder()) {
        const VirtualWindow& shown = state->windows.at(id);
        if (!state->takesPointer(shown))
            continue;
        if (shown.pid != self->pid) {
            othersInFront.push_back(shown.boundsTopLeft);
            continue;
        }
        const std::vector<Rect> uncovered = partsOutside(restingBounds(shown), othersInFront);
        parts.insert(parts.end(), uncovered.begin(), uncovered.end());
    }
    return parts;
}

}  // namespace diruzu::platform::virtualdesktop
