#pragma once

// Capturing a display and what the system plays (a ScreenCaptureKit stream):
// a stream over one display whose samples arrive on the stream's own serial
// worker. The audio is the mix of every process's output except the one the
// configuration leaves out; screen frames come too (tiny, rarely) because a
// stream always has video.
//
// Threads: `makeStream`, `startCapture` and `stopCapture` belong to the
// main thread; the handlers run on the stream's serial worker, one sample at
// a time, and never after `stopCapture` has returned.

#include "core/Task.h"
#include "platform/DesktopTypes.h"

#include <QByteArray>
#include <QSize>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace diruzu {

struct ContentCaptureConfiguration {
    bool capturesAudio = true;
    // The process whose audio stays out of the mix (none: everything).
    std::optional<ProcessId> excludedProcess;
    double sampleRate = 48000;
    int channelCount = 2;
    QSize videoSizeInPixels{2, 2};
    std::chrono::nanoseconds minimumFrameInterval = std::chrono::seconds(1);
};

// One sample the stream delivers (a CMSampleBuffer).
struct CapturedSample {
    enum class Kind { audio, screen };
    Kind kind = Kind::audio;
    bool isValid = true;
    // The audio buffer list: one entry per buffer, each with its 32-bit
    // float samples (a null entry has no data). Nothing when the list
    // cannot be read from the sample.
    using AudioBufferList = std::vector<std::optional<QByteArray>>;
    std::optional<AudioBufferList> audioBufferList;
};

class ContentCaptureStream {
public:
    using SampleHandler = std::function<void(const CapturedSample& sample)>;
    // The stream stopped by itself (with the error that stopped it).
    using StopHandler = std::function<void(std::exception_ptr error)>;

    virtual ~ContentCaptureStream() = default;

    // Throws ScreenCaptureError when capture cannot start.
    virtual Task<void> startCapture() = 0;
    // Delivers what is still due, then stops; throws ScreenCaptureError.
    virtual Task<void> stopCapture() = 0;
};

class ContentCapture {
public:
    virtual ~ContentCapture() = default;

    // A stream over `display` (no window excluded) delivering to the
    // handlers; throws ScreenCaptureError when it cannot be made.
    virtual std::unique_ptr<ContentCaptureStream> makeStream(DisplayId display,
                                                             const ContentCaptureConfiguration& configuration,
                                                             ContentCaptureStream::SampleHandler onSample,
                                                             ContentCaptureStream::StopHandler onStop) = 0;
};

}  // namespace diruzu
