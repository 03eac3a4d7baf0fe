#pragma once

// The application's own windows on the virtual desktop: windows of the
// scenario's own app (the one marked "self"), drawn from the pixels the
// application gives (below a title bar the desktop draws, for a titled
// window). Without such an app there is nowhere to show them.

#include "platform/OwnWindows.h"

#include <map>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopModel;
class VirtualDesktopState;

class VirtualOwnWindows final : public OwnWindows {
public:
    explicit VirtualOwnWindows(VirtualDesktopModel& model) : m_model(model) {}

    OwnWindowId addWindow(const OwnWindowDescription& description) override;
    void setContent(OwnWindowId window, const QImage& pixels) override;
    void setFocusedTextField(OwnWindowId window, std::optional<Rect> frameInContent) override;
    void removeWindow(OwnWindowId window) override;
    void orderFront(OwnWindowId window) override;
    void orderAbove(OwnWindowId window, WindowId relativeTo) override;
    void orderOut(OwnWindowId window) override;
    bool isVisible(OwnWindowId window) override;
    void setFrame(OwnWindowId window, const Rect& frameTopLeft) override;
    std::optional<Rect> frame(OwnWindowId window) override;
    void setRestingFrame(OwnWindowId window, std::optional<Rect> frameTopLeft) override;
    void setInputHandler(OwnWindowId window, InputHandler handler) override;
    void setCloseHandler(OwnWindowId window, std::function<void()> handler) override;
    void makeKeyWindow(OwnWindowId window) override;
    void resignKeyWindow(OwnWindowId window) override;
    bool isKeyWindow(OwnWindowId window) override;
    std::optional<OwnWindowId> keyWindow() override;
    std::optional<OwnWindowAtPoint> windowTakingPointerAt(Point pointTopLeft) override;
    std::optional<OwnWindowAtPoint> windowTakingPointerAtRest(Point pointTopLeft) override;
    std::vector<Rect> partsTakingPointerAtRest() override;

private:
    // The application's window a pointer event at the point reaches, with
    // its windows where they are or where they come to rest.
    std::optional<OwnWindowAtPoint> windowTakingPointer(Point pointTopLeft, bool atRest);
    // The close, minimise and zoom buttons of a titled window's title bar.
    static void addWindowButtons(VirtualDesktopState& state, WindowId window);
    // Puts a window's handler in one of the state's tables (an empty one
    // takes it out); nothing for a window the desktop does not know.
    template <typename Handler>
    void replaceHandler(std::map<WindowId, Handler> VirtualDesktopState::*handlers, OwnWindowId window,
                        Handler handler);

    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
