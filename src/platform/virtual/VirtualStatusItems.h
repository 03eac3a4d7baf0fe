#pragma once

// The application's status items on the virtual desktop: drawn in the
// primary display's menu bar, right to left from where the system's own
// items end, each as wide as the bar is high.

#include "platform/StatusItems.h"

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopModel;

class VirtualStatusItems final : public StatusItems {
public:
    // Room the menu bar keeps at its right end for the clock and the
    // system's own items (Control Centre, Wi-Fi, battery, as on a Mac).
    static constexpr double kSystemStatusAreaWidthInPoints = 320;
    static constexpr double kMenuBarHeightInPoints = 24;

    explicit VirtualStatusItems(VirtualDesktopModel& model) : m_model(model) {}

    StatusItemId addStatusItem() override;
    void removeStatusItem(StatusItemId item) override;
    std::optional<Rect> buttonFrameTopLeft(StatusItemId item) override;
    void setImage(StatusItemId item, const QImage& image, bool isTemplate) override;
    void setHighlighted(StatusItemId item, bool highlighted) override;
    bool isHighlighted(StatusItemId item) override;
    void setClickHandler(StatusItemId item, std::function<void()> handler) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
