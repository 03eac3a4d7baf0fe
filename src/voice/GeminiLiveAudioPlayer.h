#pragma once

// Plays the model's speech, which arrives as chunks of raw 24 kHz 16-bit
// mono PCM, through a player node attached to the voice session's audio
// engine. The session owns the engine (a new one per microphone capture);
// the player holds it weakly, so an engine released while the node is
// attached leaves nothing dangling: the player then behaves as if the node
// were free.
//
// Every operation belongs to the main thread. Nothing here throws; a chunk
// that cannot play is dropped with one console line.

#include "platform/AudioEngine.h"
#include "platform/AudioFormat.h"
#include "platform/AudioPlayerNode.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace diruzu {

class GeminiLiveAudioPlayer {
public:
    // The player owns its node from here on.
    explicit GeminiLiveAudioPlayer(std::unique_ptr<AudioPlayerNode> playerNode);
    ~GeminiLiveAudioPlayer();
    GeminiLiveAudioPlayer(const GeminiLiveAudioPlayer&) = delete;
    GeminiLiveAudioPlayer& operator=(const GeminiLiveAudioPlayer&) = delete;

    // 16-bit signed integer, 24000 Hz, one channel, interleaved.
    static AudioStreamFormat streamAudioFormat();

    // Attaches the node to `engine` and connects it in the stream format. An
    // output that refuses the format leaves the player unattached (its
    // chunks are then dropped); the refusal is printed once in the player's
    // life.
    void attach(const std::shared_ptr<AudioEngine>& engine);
    void detach();
    // Plays the node when it is attached to a live, running engine and not
    // playing yet.
    void start();
    void enqueue(const QByteArray& chunk);
    // Drops everything queued and unplayed; the next chunk plays at once.
    void clearQueue();
    // A buffer in the stream format holding the chunk, or nothing.
    static std::optional<AudioPCMBuffer> makeBuffer(const QByteArray& chunk);

    bool isAttachedAndConnected() const { return m_isAttachedAndConnected; }
    AudioPlayerNode& playerNode() const { return *m_playerNode; }

private:
    // The engine when it still exists and is running.
    std::shared_ptr<AudioEngine> runningEngine() const;

    std::unique_ptr<AudioPlayerNode> m_playerNode;
    std::weak_ptr<AudioEngine> m_sharedEngine;
    bool m_isAttachedAndConnected = false;
    bool m_didReportRefusedFormat = false;
};

}  // namespace diruzu
