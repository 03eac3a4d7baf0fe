#pragma once

// Capturing a display and the system's mix on the virtual desktop. From the
// moment a stream starts, it renders for every 10 ms of clock time one buffer
// of the mix (when audio is asked for: a tone at each sounding process's
// level, the excluded process left out, in the configured rate and channels,
// one plane per channel, 32-bit float), and at the start and every minimum
// frame interval after it one screen frame: the display drawn as a capture
// with the pointer hidden draws it, at the configured pixel size, in BGRA.
// Samples are made as the clock passes their time, in time order, and handed
// to the sample handler on the stream's own serial worker (pictures are
// drawn there, never on the thread that runs the clock or stops the stream).
//
// Frames never pile up: when the clock's thread was held up past several
// frame times, only the latest of them is drawn, and the next falls due one
// interval after it; a frame due while the queue depth's worth are in flight
// is dropped. Stopping delivers the buffers due up to the clock's now and
// the newest frame (older ones still waiting are not drawn), and waits for
// the worker without blocking its thread.
//
// Faults a test scripts through the control interface: a start that fails,
// frames that come incomplete, and every running stream stopping by itself
// with an error (its stop handler gets the error, and stopping it later
// reports it).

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
