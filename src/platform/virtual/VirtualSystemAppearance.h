#pragma once

// The virtual desktop's system appearance: what the test control set, with
// its change notice on the desktop's notification center.

#include "platform/Appearance.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualSystemAppearance final : public SystemAppearance {
public:
    explicit VirtualSystemAppearance(VirtualDesktopModel& model) : m_model(model) {}

    Appearance effectiveAppearance() override;
    NotificationCenter* notificationCenter() override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
