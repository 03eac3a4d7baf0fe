#pragma once

// Capturing a display's content and what the system plays (a ScreenCaptureKit
// stream): a stream over one display whose samples arrive on the stream's
// own serial worker. Screen samples carry the display's picture (the pointer
// not drawn) at the configured pixel size, one at most every minimum frame
// interval; audio samples carry the mix of every process's output except the
// one the configuration leaves out, and none come when audio is not asked for.
//
// Times: `presentationTime` is a reading of the desktop's monotonic clock.
//
// Threads: `makeStream`, `startCapture` and `stopCapture` belong to the
// main thread; the handlers run on the stream's serial worker, one sample at
// a time, and never after `stopCapture` has returned. Stopping does not
// block the main thread while the worker finishes.

#include "core/Clock.h"
#include "core/Task.h"
#include "platform/DesktopTypes.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace diruzu {

struct ContentCaptureConfiguration {
    // Without audio the stream delivers screen samples only.
    bool capturesAudio = true;
    // The process whose audio stays out of the mix (none: everything).
    std::optional<ProcessId> excludedProcess;
    double sampleRate = 48000;
    int channelCount = 2;
    // The screen samples' picture: the whole display scaled to this size.
    QSize videoSizeInPixels{2, 2};
    // Screen samples come at most this often (the first at the start).
    std::chrono::nanoseconds minimumFrameInterval = std::chrono::seconds(1);
    // Screen samples in flight at most, from their capture until their
    // handler returns: a frame falling due while that many are is dropped.
    int queueDepth = 8;
};

// SCFrameStatus: only a complete frame holds a new, whole picture.
enum class ScreenFrameStatus { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

// One sample the stream delivers (a CMSampleBuffer).
struct CapturedSample {
    enum class Kind { audio, screen };
    Kind kind = Kind::audio;
    bool isValid = true;
    // When the sample's content was captured, on the desktop's clock.
    MonotonicTime presentationTime{};
    // A screen sample's picture: 32-bit BGRA (`QImage::Format_ARGB32`, whose
    // bytes are B, G, R, A on this machine) of `videoSizeInPixels`; null when
    // the sample has no image buffer.
    QImage image;
    // A screen sample's frame-info status; absent when the sample carries
    // none.
    std::optional<ScreenFrameStatus> frameStatus;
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
    // Delivers what is still due (of the frames, the newest), then stops;
    // throws ScreenCaptureError (also when the stream had already stopped
    // by itself with an error).
    virtual Task<void> stopCapture() = 0;
};

class ContentCapture {
public:
    virtual ~ContentCapture() = default;

    // A stream over `display` (no window excluded) delivering to the
    // handlers; throws ScreenCaptureError when it cannot be made. The stop
    // handler runs on the stream's worker when the stream stops by itself.
    virtual std::unique_ptr<ContentCaptureStream> makeStream(DisplayId display,
                                                             const ContentCaptureConfiguration& configuration,
                                                             ContentCaptureStream::SampleHandler onSample,
                                                             ContentCaptureStream::StopHandler onStop) = 0;
};

}  // namespace diruzu
