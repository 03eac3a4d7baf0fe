#pragma once

// An audio engine over the default audio input through Qt Multimedia. The
// input's QAudioSource lives on the engine's own thread, where its bytes are
// cut into non-interleaved buffers of the tap's size and handed to the tap;
// the main thread only starts and stops it. It asks for 32-bit float
// samples when the device offers them (16-bit otherwise), at the device's
// own rate and channel count.
//
// Stopping disconnects the source's signals and stops it on its own thread
// before destroying it: a source destroyed while its stream still runs can
// make libpulse abort.

#include "platform/AudioEngine.h"

#include <atomic>
#include <memory>
#include <optional>

class QAudioDevice;
class QThread;

namespace diruzu {

class QtMicrophoneEngine final : public AudioEngine {
public:
    QtMicrophoneEngine();
    ~QtMicrophoneEngine() override;
    QtMicrophoneEngine(const QtMicrophoneEngine&) = delete;
    QtMicrophoneEngine& operator=(const QtMicrophoneEngine&) = delete;

    // The format of the default input as this engine will capture it; a
    // rate of 0 and no channels when there is no input device.
    AudioStreamFormat inputFormat() override;
    void installInputTap(std::uint32_t bufferSize, TapBlock block) override;
    void removeInputTap() override;
    void start() override;
    void stop() override;
    bool isRunning() const override { return m_isRunning; }

private:
    class Capture;
    friend class Capture;

    std::optional<AudioStreamFormat> m_format;
    std::unique_ptr<QAudioDevice> m_device;
    std::unique_ptr<QThread> m_thread;
    Capture* m_capture = nullptr;
    std::atomic<bool> m_isRunning = false;
    InputTapSlot m_tap;
};

}  // namespace diruzu
