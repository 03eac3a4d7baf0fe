#pragma once

// Plays the model's speech, which arrives as chunks of raw 24 kHz 16-bit
// mono PCM, through a player node attached to the voice session's audio
// engine. The session owns the engine (a new one per microphone capture);
// the player holds it weakly, so an engine released while the node is
// attached leaves nothing dangling: the player then behaves as if the node
// were free.
//
// Speech that arrives while the node is attached to no engine (a
// reconnection replaces the engine, and the new connection may speak before
// the new engine runs) waits, up to `maxHeldSpeechBytes`, and plays once the
// player is attached to a running engine and started.
//
// Every operation belongs to the main thread. Nothing here throws; a chunk
// that cannot play is dropped with one console line.

#include "platform/AudioEngine.h"
#include "platform/AudioFormat.h"
#include "platform/AudioPlayerNode.h"

#include <QByteArray>

#include <deque>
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
    // The most speech held while the player is attached nowhere: ten
    // seconds in the stream format.
    static constexpr qsizetype maxHeldSpeechBytes = 10 * 24000 * 2;

    // Attaches the node to `engine` and connects it in the stream format. An
    // output that refuses the format leaves the player unattached (its
    // chunks are then dropped); the refusal is printed once in the player's
    // life.
    void attach(const std::shared_ptr<AudioEngine>& engine);
    void detach();
    // Plays the node when it is attached to a live, running engine and not
    // playing yet, and hands it the speech held meanwhile.
    void start();
    void enqueue(const QByteArray& chunk);
    // Drops everything queued and unplayed, held speech too; the next chunk
    // plays at once.
    void clearQueue();
    // Speech is still to be heard: held, or scheduled on the node and not
    // played through yet.
    bool hasSpeechToPlay() const;
    // A buffer in the stream format holding the chunk, or nothing.
    static std::optional<AudioPCMBuffer> makeBuffer(const QByteArray& chunk);

    bool isAttachedAndConnected() const { return m_isAttachedAndConnected; }
    AudioPlayerNode& playerNode() const { return *m_playerNode; }

private:
    // The engine when it still exists and is running.
    std::shared_ptr<AudioEngine> runningEngine() const;
    // Schedules one chunk on the playing node.
    void schedule(const QByteArray& chunk);
    void dropHeldSpeech();

    std::unique_ptr<AudioPlayerNode> m_playerNode;
    std::weak_ptr<AudioEngine> m_sharedEngine;
    bool m_isAttachedAndConnected = false;
    bool m_didReportRefusedFormat = false;
    // The last attach was refused: there is no output to wait for, and
    // speech is dropped rather than held.
    bool m_isOutputRefused = false;
    std::deque<QByteArray> m_heldSpeech;
    qsizetype m_heldSpeechBytes = 0;
};

}  // namespace diruzu
