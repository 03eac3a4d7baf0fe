#pragma once

// Listen-only taps and global monitors on the virtual desktop. They hear
// what goes through the HID system (the user's input and the application's
// HID posts); their callbacks run later on the desktop's thread.

#include "platform/EventTaps.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualEventTaps final : public EventTaps {
public:
    explicit VirtualEventTaps(VirtualDesktopModel& model) : m_model(model) {}

    std::unique_ptr<EventTap> createListenOnlyTap(EventTapLocation location, std::uint64_t eventMask,
                                                  TapCallback callback) override;
    MonitorId addGlobalMonitor(std::uint64_t eventMask, MonitorCallback callback) override;
    void removeMonitor(MonitorId id) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
