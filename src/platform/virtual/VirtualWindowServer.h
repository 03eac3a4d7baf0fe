#pragma once

// The window server of the virtual desktop: the window list, the private
// functions that post to a process and focus without raising (each one can
// be made missing), Spaces, and the image of one window.

#include "platform/WindowServer.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualWindowServer final : public WindowServer {
public:
    explicit VirtualWindowServer(VirtualDesktopModel& model) : m_model(model) {}

    std::optional<std::vector<WindowListEntry>> copyWindowListInfo(std::uint32_t options,
                                                                   WindowId relativeToWindow) override;
    bool isAvailable(WindowServerFunction function) const override;
    std::optional<EventAuthenticationMessage> makeAuthenticationMessage(const SynthesizedEvent& event, ProcessId pid,
                                                                        std::int64_t version) override;
    void eventSetAuthenticationMessage(SynthesizedEvent& event, const EventAuthenticationMessage& message) override;
    void eventPostToPid(ProcessId pid, const SynthesizedEvent& event) override;
    std::int32_t mainConnectionID() override;
    std::int32_t getWindowOwner(std::int32_t connection, WindowId window, std::int32_t& ownerConnection) override;
    std::int32_t getConnectionPSN(std::int32_t connection, ProcessSerialNumber& psn) override;
    std::int32_t getProcessForPID(ProcessId pid, ProcessSerialNumber& psn) override;
    std::int32_t getFrontProcess(ProcessSerialNumber& psn) override;
    std::int32_t postEventRecordTo(const ProcessSerialNumber& psn, const FocusEventRecord& record) override;
    std::int32_t setFrontProcessWithOptions(const ProcessSerialNumber& psn, WindowId window,
                                            std::uint32_t options) override;
    void eventSetWindowLocation(SynthesizedEvent& event, Point windowLocation) override;
    void eventSetIntegerValueField(SynthesizedEvent& event, int field, std::int64_t value) override;
    std::int32_t setWindowAlpha(std::int32_t connection, WindowId window, double alpha) override;
    std::int32_t spacesMainConnectionID() override;
    SpaceId getActiveSpace(std::int32_t connection) override;
    PropertyValue copySpacesForWindows(std::int32_t connection, std::uint32_t mask,
                                       const PropertyList& windowNumbers) override;
    // Draws the one window asked for with the "including window" option
    // alone, at the scale of the screen it lies on most (or at one pixel per
    // point with the nominal-resolution option); other option sets give no
    // image here.
    std::optional<QImage> createWindowListImage(Rect screenBoundsTopLeft, std::uint32_t listOptions, WindowId window,
                                                std::uint32_t imageOptions) override;

private:
    std::int32_t serialNumberOf(WindowServerFunction function, ProcessId pid, ProcessSerialNumber& psn);

    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
