#pragma once

// Capturing the system's mix on the virtual desktop. A stream renders, for
// every 10 ms of clock time since it started, one buffer of the mix: a tone
// at each sounding process's level, the excluded process left out, in the
// configured rate and channels (one plane per channel, 32-bit float). The
// buffers are made as the clock passes their end and handed to the sample
// handler on the stream's own serial worker; stopping delivers every buffer
// due up to the clock's now before it returns. A 2 × 2 screen frame comes
// at the start of each second of capture.

#include "platform/ContentCapture.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualContentCapture final : public ContentCapture {
public:
    explicit VirtualContentCapture(VirtualDesktopModel& model) : m_model(model) {}

    // Throws ScreenCaptureError when screen recording is not allowed (or a
    // test made capture fail), or there is no such display.
    std::unique_ptr<ContentCaptureStream> makeStream(DisplayId display,
                                                     const ContentCaptureConfiguration& configuration,
                                                     ContentCaptureStream::SampleHandler onSample,
                                                     ContentCaptureStream::StopHandler onStop) override;

    static constexpr Nanoseconds kBufferDuration = std::chrono::milliseconds(10);

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
