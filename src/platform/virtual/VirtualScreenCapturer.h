#pragma once

// Screen capture on the virtual desktop: the shareable content, and
// screenshots drawn by the renderer from a copy of the state taken under the
// lock (the drawing itself runs without it). Faults a test scripted answer
// the next calls, one each.

#include "platform/ScreenCapturer.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopState;

// Throws what the capture service answers before it shows anything: the
// user has not granted screen recording, or a test made it fail. The
// audio capture asks the same.
void checkCaptureAllowed(const VirtualDesktopState& state);

class VirtualScreenCapturer final : public ScreenCapturer {
public:
    explicit VirtualScreenCapturer(VirtualDesktopModel& model) : m_model(model) {}

    Task<ShareableContent> shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
    Task<QImage> captureDisplay(DisplayId display, QSize pixelSize, std::vector<WindowId> excludedWindows,
                                std::vector<ShareableApplication> excludedApplications) override;
    Task<QImage> captureImage(ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
