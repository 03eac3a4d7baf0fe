#pragma once

// The displays of the virtual desktop and its pointer.

#include "platform/Displays.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualDisplays final : public Displays {
public:
    explicit VirtualDisplays(VirtualDesktopModel& model) : m_model(model) {}

    std::vector<ScreenInfo> screens() override;
    std::optional<ScreenInfo> mainScreen() override;
    DisplayId mainDisplayId() override;
    std::vector<DisplayId> activeDisplayIds() override;
    std::optional<Rect> displayBoundsTopLeft(DisplayId display) override;
    std::optional<double> displayScaleFactor(DisplayId display) override;
    Point pointerLocationBottomLeft() override;
    Point pointerLocationTopLeft() override;
    bool warpPointer(Point locationTopLeft) override;
    bool associateMouseAndCursorPosition(bool connected) override;
    NotificationCenter* notificationCenter() override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
