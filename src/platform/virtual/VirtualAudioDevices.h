#pragma once

// The virtual desktop's audio devices: a microphone that plays a WAV file
// into its tap, and an output node that records what it is given and plays
// it on the clock. Both have a test-only control part (the members under
// "Test control"), never used by application code.

#include "core/Clock.h"
#include "platform/AudioEngine.h"
#include "platform/AudioPlayerNode.h"
#include "platform/virtual/WavAudio.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace diruzu::platform::virtualdesktop {

// An engine whose input plays `audio` once per start: non-interleaved
// buffers of the tap's size (the last one shorter) in the file's own rate,
// channel count and sample type, one after another on the microphone's own
// thread.
//
// With a pacing clock the buffers come as a real microphone's do: each when
// the clock reaches its place in the recording, counted from the start (for
// a clock that moves by itself, such as the system clock), and after the
// recording silence in tap-sized buffers until the stop.
class VirtualMicrophone final : public AudioEngine {
public:
    explicit VirtualMicrophone(WavAudio audio, Clock* pacingClock = nullptr);
    ~VirtualMicrophone() override;
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    AudioStreamFormat inputFormat() override;
    void installInputTap(std::uint32_t bufferSize, TapBlock block) override;
    void removeInputTap() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;

    // ================= Test control =================
    // The input reports this format instead of the file's (a rate of 0 or
    // no channels: no usable input); nothing is delivered then.
    void overrideInputFormat(std::optional<AudioStreamFormat> format);
    // `start` throws AudioEngineError with this description.
    void failStart(std::optional<QString> description);
    // Blocks until the file has been played through since the last start
    // (or the watchdog passes); returns whether it has.
    bool waitUntilPlayed(std::chrono::milliseconds watchdog = std::chrono::seconds(10));
    int deliveredBufferCount() const { return m_deliveredBuffers.load(); }

private:
    void run(std::uint32_t bufferSize);
    void joinDelivery();

    // Waits until `due` on the pacing clock or a stop; false after a stop.
    bool waitUntilDue(MonotonicTime due);

    WavAudio m_audio;
    Clock* m_pacingClock = nullptr;
    std::optional<AudioStreamFormat> m_formatOverride;
    std::optional<QString> m_startFailure;
    std::atomic<bool> m_isRunning = false;
    std::atomic<bool> m_stopRequested = false;
    std::atomic<int> m_deliveredBuffers = 0;
    InputTapSlot m_tap;
    std::mutex m_playedMutex;
    std::condition_variable m_playedChanged;
    bool m_played = false;
    std::thread m_thread;
};

// A player node that plays on the clock: each scheduled buffer starts when
// the one before it ends (or at once when the node plays and nothing is
// queued), at the connected format's rate.
class VirtualOutputNode final : public AudioPlayerNode {
public:
    explicit VirtualOutputNode(Clock& clock);
    ~VirtualOutputNode() override;

    std::optional<QString> attach(AudioEngine& engine, const AudioStreamFormat& format) override;
    void detach() override;
    void play() override;
    void stop() override;
    bool isPlaying() const override { return m_isPlaying; }
    void scheduleBuffer(const AudioPCMBuffer& buffer) override;
    bool hasUnplayedAudio() const override;

    // ================= Test control =================
    struct Chunk {
        // The first plane's bytes (for 16-bit mono: the PCM as given).
        QByteArray bytes;
        std::uint32_t frames = 0;
        MonotonicTime scheduledAt{};
        // When it starts playing; nothing while the node waits to play.
        std::optional<MonotonicTime> startsAt;
    };
    // Every chunk ever scheduled, in order.
    const std::vector<Chunk>& chunks() const { return m_chunks; }
    // For each stop of a playing node: the frames of its schedule that had
    // played by then.
    const std::vector<std::int64_t>& framesPlayedBeforeStops() const { return m_framesPlayedBeforeStops; }
    // The frames of the current schedule played by now.
    std::int64_t framesPlayed() const;
    bool isAttached() const { return m_connectedFormat.has_value(); }
    const std::optional<AudioStreamFormat>& connectedFormat() const { return m_connectedFormat; }
    int attachCount() const { return m_attachCount; }
    int detachCount() const { return m_detachCount; }
    // `attach` refuses with this reason (the output takes no such format, or
    // there is no output device).
    void refuseAttach(std::optional<QString> reason) { m_attachRefusal = std::move(reason); }

private:
    Clock& m_clock;
    std::optional<AudioStreamFormat> m_connectedFormat;
    std::optional<QString> m_attachRefusal;
    bool m_isPlaying = false;
    int m_attachCount = 0;
    int m_detachCount = 0;
    std::vector<Chunk> m_chunks;
    // Indexes into m_chunks of the current schedule.
    std::vector<std::size_t> m_schedule;
    MonotonicTime m_scheduleEnd{};
    std::vector<std::int64_t> m_framesPlayedBeforeStops;
};

}  // namespace diruzu::platform::virtualdesktop
