#pragma once

// A node that plays scheduled PCM buffers through an engine's output
// (AVAudioPlayerNode attached to an engine and connected to its main mixer).
// Every operation belongs to the main thread.

#include "platform/AudioEngine.h"
#include "platform/AudioFormat.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace diruzu {

class AudioPlayerNode {
public:
    virtual ~AudioPlayerNode() = default;

    // Attaches the node to `engine` and connects it to the engine's output
    // in `format`, leaving whatever engine it was attached to before.
    // Nothing on success; the reason when the output refuses the format or
    // there is no output device, and the node is then attached nowhere. The
    // node keeps no reference to the engine.
    virtual std::optional<QString> attach(AudioEngine& engine, const AudioStreamFormat& format) = 0;
    // Stops the node and disconnects it. Harmless when not attached.
    virtual void detach() = 0;

    virtual void play() = 0;
    // Stops playing and discards everything scheduled and unplayed.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Plays `buffer` (in the connected format) after everything scheduled
    // before it; while the node is stopped it waits for `play`.
    virtual void scheduleBuffer(const AudioPCMBuffer& buffer) = 0;
    // Scheduled audio is still to be heard: not yet played through, or
    // waiting for `play`.
    virtual bool hasUnplayedAudio() const = 0;
};

using AudioPlayerNodeFactory = std::function<std::unique_ptr<AudioPlayerNode>()>;

}  // namespace diruzu
