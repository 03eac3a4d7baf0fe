#pragma once

// Making and posting synthesized events on the virtual desktop: each post is
// recorded (the control reads them back) and then does what it would on a
// Mac.

#include "platform/EventPoster.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualEventPoster final : public EventPoster {
public:
    explicit VirtualEventPoster(VirtualDesktopModel& model) : m_model(model) {}

    std::optional<SynthesizedEvent> createKeyboardEvent(EventOrigin origin, std::uint16_t keyCode,
                                                        bool keyDown) override;
    std::optional<SynthesizedEvent> createMouseEvent(EventOrigin origin, EventType type, Point locationTopLeft,
                                                     MouseButton button) override;
    std::optional<SynthesizedEvent> createScrollWheelEvent(EventOrigin origin, ScrollUnit unit, std::int32_t wheel1,
                                                           std::int32_t wheel2) override;
    AppKitMouseEventResult createAppKitMouseEvent(EventType type, Point appKitLocation, EventFlags modifierFlags,
                                                  double timestampSeconds, std::int64_t windowNumber,
                                                  std::int64_t clickCount, double pressure) override;
    std::optional<Point> currentEventLocationTopLeft() override;
    void postToHIDEventTap(const SynthesizedEvent& event) override;
    void postToPid(ProcessId pid, const SynthesizedEvent& event) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
