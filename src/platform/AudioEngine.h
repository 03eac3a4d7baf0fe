#pragma once

// The audio engine of a voice session (AVAudioEngine's place): the
// microphone's input with one tap on it, started and stopped as a whole.
// Player nodes attach to an engine (AudioPlayerNode.h). Whoever makes an
// engine owns it; others hold it weakly.
//
// Threads: every operation belongs to the main thread. The tap's block runs
// on the engine's own audio thread, never on the main thread, one buffer at
// a time.

#include "core/Error.h"
#include "platform/AudioFormat.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace diruzu {

// The engine could not start (no input device, the device refused, ...).
class AudioEngineError : public Error {
public:
    explicit AudioEngineError(QString description) : m_description(std::move(description)) {}
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override { return QStringLiteral("AudioEngineError(\"%1\")").arg(m_description); }

private:
    QString m_description;
};

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // The format the input device delivers (the input node's output format
    // on bus 0). A rate of 0 or no channels means there is no usable input.
    virtual AudioStreamFormat inputFormat() = 0;

    // The block receives non-interleaved buffers in `inputFormat()` of
    // `bufferSize` frames (the last one may be shorter) on the audio thread.
    // One tap per engine: installing again replaces it.
    using TapBlock = std::function<void(const AudioPCMBuffer& buffer)>;
    virtual void installInputTap(std::uint32_t bufferSize, TapBlock block) = 0;
    // After it returns the block is never called again.
    virtual void removeInputTap() = 0;

    // Starts the input; throws AudioEngineError when it cannot.
    virtual void start() = 0;
    // Stops the input; no tap block runs after it returns. Harmless when
    // stopped.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The one tap of an engine, for its implementations: installed and removed
// on the main thread while the audio thread delivers; removing waits for a
// block in progress, and no block runs after it.
class InputTapSlot {
public:
    void install(std::uint32_t bufferSize, AudioEngine::TapBlock block);
    void remove();
    // The frames per buffer asked for (1024 until a tap says otherwise).
    std::uint32_t bufferSize() const;
    // Hands the buffer to the installed block, if any; returns whether it
    // did.
    bool deliver(const AudioPCMBuffer& buffer);

private:
    mutable std::mutex m_mutex;
    AudioEngine::TapBlock m_block;
    std::uint32_t m_bufferSize = 1024;
};

// Makes a new engine over the current input device (one per capture).
using AudioEngineFactory = std::function<std::shared_ptr<AudioEngine>()>;

}  // namespace diruzu
