#pragma once

// How loud the system's output is: captures the mix of every other
// process's audio (Diruzu's own left out) for a short window and answers its
// RMS level. A sampler lives for one measurement; its stream is stopped
// before the level is read.
//
// Threads: `measure` runs on the main thread; the stream delivers samples on
// its own serial worker, and the totals are written and read only under the
// sampler's lock.

#include "core/Clock.h"
#include "core/Task.h"
#include "platform/DesktopTypes.h"
#include "platform/ContentCapture.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

namespace diruzu {

class ScreenCapturer;

class SystemAudioLoudnessSampler {
public:
    struct Environment {
        Clock* clock = nullptr;
        ScreenCapturer* screenCapturer = nullptr;
        ContentCapture* mixCapture = nullptr;
        // Diruzu's own process, whose audio stays out of the mix.
        ProcessId ownProcess = 0;
    };

    // The capture's configuration: audio at 48000 Hz in two channels, this
    // process left out; video of 2 × 2 pixels at most once a second.
    static ContentCaptureConfiguration captureConfiguration(ProcessId ownProcess);

    // The RMS of the system audio during `window`, or nothing when the
    // capture fails or delivers no samples. The window lasts its full length
    // on the clock even when the task is cancelled meanwhile (the caller
    // checks for cancellation afterwards). Never throws.
    static Task<std::optional<double>> measure(Environment environment, Nanoseconds window);

    // Adds the squared samples of every buffer with data (32-bit floats, the
    // byte size ÷ 4 of them) and their number to the totals given.
    static void accumulate(const CapturedSample::AudioBufferList& bufferList, double& sumOfSquaredSamples,
                           std::int64_t& sampleCount);

    // The stream's sample callback (on the stream's worker): audio samples
    // that are valid and whose buffer list can be read are added to the
    // totals; screen frames are ignored.
    void handleSample(const CapturedSample& sample);
    // The stream's stop callback.
    static void handleStop(std::exception_ptr error);

    // The square root of the mean square, or nothing before any sample.
    std::optional<double> currentRMS() const;

private:
    mutable std::mutex m_accumulatorLock;
    double m_sumOfSquaredSamples = 0;
    std::int64_t m_sampleCount = 0;
};

}  // namespace diruzu
