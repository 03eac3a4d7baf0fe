// Speech playback on the virtual output node, on a manual clock: attaching
// and leaving engines, dropped chunks and their lines, clearing the queue,
// an engine released under the player, and an output that refuses the
// format.
#include "AudioTestBuffers.h"

#include "core/Clock.h"
#include "core/Console.h"
#include "platform/virtual/VirtualAudioDevices.h"
#include "voice/GeminiLiveAudioPlayer.h"

#include <gtest/gtest.h>

#include <memory>

namespace diruzu {
namespace {

using platform::virtualdesktop::VirtualMicrophone;
using platform::virtualdesktop::VirtualOutputNode;
using platform::virtualdesktop::WavAudio;

const QString kAttached = QStringLiteral("[GeminiLiveAudio] player node attached to shared engine");
const QString kDetached = QStringLiteral("[GeminiLiveAudio] player node detached");
const QString kNotAttached = QStringLiteral("[GeminiLiveAudio] dropped chunk — player not attached to an engine yet");
const QString kHolding = QStringLiteral("[GeminiLiveAudio] holding speech — player not attached to an engine yet");
const QString kNotRunning = QStringLiteral("[GeminiLiveAudio] dropped chunk — shared engine not running");
const QString kCleared = QStringLiteral("[GeminiLiveAudio] Audio queue cleared");
const QString kRefused =
    QStringLiteral("[GeminiLiveAudio] Could not create 24kHz PCM16 format — this should never happen");

std::shared_ptr<VirtualMicrophone> makeEngine(bool running = true)
{
    WavAudio silence;
    silence.sampleRate = 48000;
    silence.channelCount = 1;
    silence.int16Samples.assign(16, 0);
    auto engine = std::make_shared<VirtualMicrophone>(silence);
    if (running) {
        engine->start();
    }
    return engine;
}

// `seconds` of 24 kHz 16-bit mono.
QByteArray speech(double seconds)
{
    return QByteArray(qsizetype(seconds * 24000) * 2, '\x01');
}

class GeminiLiveAudioPlayerTest : public ::testing::Test {
protected:
    GeminiLiveAudioPlayerTest()
    {
        auto node = std::make_unique<VirtualOutputNode>(clock);
        output = node.get();
        player = std::make_unique<GeminiLiveAudioPlayer>(std::move(node));
    }

    ManualClock clock;
    console::Capture console;
    VirtualOutputNode* output = nullptr;
    std::unique_ptr<GeminiLiveAudioPlayer> player;
};

TEST(GeminiLiveAudioPlayerBuffers, makeBufferTakesWholeFramesOnly)
{
    const struct {
        const char* name;
        qsizetype bytes;
        std::optional<std::uint32_t> frames;
        QStringList lines;
    } cases[] = {
        {"oddByteCount",
         4801,
         std::nullopt,
         {QStringLiteral("[GeminiLiveAudio] ⚠ dropped 4801-byte chunk — not a multiple of 2 bytes/frame. Audio "
                         "format may have changed upstream.")}},
        {"empty", 0, std::nullopt, {}},
        {"oneFrame", 2, 1, {}},
        {"hundredMilliseconds", 4800, 2400, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        console::Capture console;
        QByteArray chunk(test.bytes, '\0');
        for (qsizetype index = 0; index + 1 < chunk.size(); index += 2) {
            chunk[index] = char(index / 2);
        }
        const auto buffer = GeminiLiveAudioPlayer::makeBuffer(chunk);
        EXPECT_EQ(console.lines(), test.lines);
        ASSERT_EQ(buffer.has_value(), test.frames.has_value());
        if (!buffer) {
            continue;
        }
        EXPECT_EQ(buffer->format(), GeminiLiveAudioPlayer::streamAudioFormat());
        EXPECT_EQ(buffer->frameLength(), *test.frames);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer->int16ChannelData(0)), chunk.size()), chunk);
    }
}

TEST_F(GeminiLiveAudioPlayerTest, chunksBeforeAttachWaitAndChunksWithAStoppedEngineAreDropped)
{
    player->enqueue(speech(0.1));
    auto stopped = makeEngine(false);
    player->attach(stopped);
    player->enqueue(speech(0.1));
    player->start();
    EXPECT_EQ(console.lines(), (QStringList{kHolding, kAttached, kNotRunning}));
    EXPECT_TRUE(output->chunks().empty());
    EXPECT_FALSE(output->isPlaying());
    // The held chunk still waits for a running engine.
    EXPECT_TRUE(player->hasSpeechToPlay());
}

// A reconnection replaces the engine, and the new connection may speak
// before the new engine runs: that speech waits, in order, and plays once
// the player is attached and started (or the next chunk comes).
TEST_F(GeminiLiveAudioPlayerTest, speechHeldWhileUnattachedPlaysFirstOnceAttached)
{
    for (const bool startedByNextChunk : {false, true}) {
        SCOPED_TRACE(startedByNextChunk ? "the next chunk" : "start");
        GeminiLiveAudioPlayer local(std::make_unique<VirtualOutputNode>(clock));
        auto& node = static_cast<VirtualOutputNode&>(local.playerNode());
        local.enqueue(speech(0.2));
        local.enqueue(speech(0.1));
        EXPECT_TRUE(local.hasSpeechToPlay());
        auto engine = makeEngine();
        local.attach(engine);
        EXPECT_TRUE(node.chunks().empty());
        const MonotonicTime start = clock.now();
        if (startedByNextChunk) {
            local.enqueue(speech(0.05));
        } else {
            local.start();
        }
        ASSERT_EQ(node.chunks().size(), startedByNextChunk ? 3u : 2u);
        EXPECT_EQ(node.chunks()[0].frames, 4800u);
        EXPECT_EQ(node.chunks()[0].startsAt, start);
        EXPECT_EQ(node.chunks()[1].frames, 2400u);
        EXPECT_EQ(node.chunks()[1].startsAt, start + std::chrono::milliseconds(200));
        clock.advance(std::chrono::milliseconds(300));
        EXPECT_EQ(local.hasSpeechToPlay(), startedByNextChunk);
        clock.advance(std::chrono::milliseconds(50));
        EXPECT_FALSE(local.hasSpeechToPlay());
    }
}

TEST_F(GeminiLiveAudioPlayerTest, heldSpeechIsBoundedAndClearedWithTheQueue)
{
    player->enqueue(speech(10.0));
    player->enqueue(speech(0.1));
    EXPECT_EQ(console.lines(), (QStringList{kHolding, kNotAttached}));
    player->clearQueue();
    EXPECT_FALSE(player->hasSpeechToPlay());
    EXPECT_TRUE(console.contains(kCleared));
    auto engine = makeEngine();
    player->attach(engine);
    player->start();
    EXPECT_TRUE(output->chunks().empty());
}

TEST_F(GeminiLiveAudioPlayerTest, chunksThatCannotBeBuffersAreDroppedAndPlaybackGoesOn)
{
    auto engine = makeEngine();
    player->attach(engine);
    player->enqueue(QByteArray());
    player->enqueue(QByteArray(4801, '\0'));
    player->enqueue(speech(0.1));
    EXPECT_TRUE(console.contains(QStringLiteral("[GeminiLiveAudio] Could not create buffer from 0-byte chunk")));
    EXPECT_TRUE(console.contains(QStringLiteral("[GeminiLiveAudio] Could not create buffer from 4801-byte chunk")));
    ASSERT_EQ(output->chunks().size(), 1u);
    EXPECT_EQ(output->chunks().front().frames, 2400u);
    // The node was set playing before the first chunk was looked at.
    EXPECT_TRUE(output->isPlaying());
    EXPECT_EQ(output->chunks().front().startsAt, clock.now());
}

TEST_F(GeminiLiveAudioPlayerTest, chunksQueueOneAfterAnother)
{
    auto engine = makeEngine();
    player->attach(engine);
    const MonotonicTime start = clock.now();
    player->enqueue(speech(0.5));
    player->enqueue(speech(0.25));
    ASSERT_EQ(output->chunks().size(), 2u);
    EXPECT_EQ(output->chunks()[0].startsAt, start);
    EXPECT_EQ(output->chunks()[1].startsAt, start + std::chrono::milliseconds(500));
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(output->framesPlayed(), 12000 + 2400);
}

TEST_F(GeminiLiveAudioPlayerTest, attachingTwiceToOneEngineChangesNothingAndASecondEngineTakesTheNode)
{
    auto first = makeEngine();
    auto second = makeEngine();
    player->attach(first);
    player->attach(first);
    EXPECT_EQ(output->attachCount(), 1);
    EXPECT_EQ(console.lines(), QStringList{kAttached});

    player->attach(second);
    EXPECT_EQ(output->detachCount(), 1);
    EXPECT_EQ(output->attachCount(), 2);
    EXPECT_TRUE(player->isAttachedAndConnected());
    player->detach();
    EXPECT_FALSE(player->isAttachedAndConnected());
    EXPECT_FALSE(output->isAttached());
    EXPECT_EQ(console.lines(), (QStringList{kAttached, kAttached, kDetached}));
}

TEST_F(GeminiLiveAudioPlayerTest, clearingTheQueueKeepsWhatPlayedAndTheNextChunkStartsAtOnce)
{
    auto engine = makeEngine();
    player->attach(engine);
    player->enqueue(speech(1.0));
    clock.advance(std::chrono::milliseconds(100));
    player->clearQueue();
    EXPECT_EQ(output->framesPlayedBeforeStops(), std::vector<std::int64_t>{2400});
    EXPECT_TRUE(output->isPlaying());
    EXPECT_TRUE(console.contains(kCleared));

    player->enqueue(speech(0.1));
    ASSERT_EQ(output->chunks().size(), 2u);
    EXPECT_EQ(output->chunks().back().startsAt, clock.now());
    clock.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(output->framesPlayed(), 1200);
}

TEST_F(GeminiLiveAudioPlayerTest, clearingWhenUnattachedDoesNothing)
{
    player->clearQueue();
    EXPECT_TRUE(console.lines().isEmpty());
}

// The session owns its engine; the player must not keep it alive nor touch
// it once it is gone.
TEST_F(GeminiLiveAudioPlayerTest, anEngineReleasedWhileAttachedLeavesNothingBehind)
{
    auto engine = makeEngine();
    player->attach(engine);
    std::weak_ptr<VirtualMicrophone> watch = engine;
    engine.reset();
    EXPECT_TRUE(watch.expired());

    player->detach();
    EXPECT_TRUE(player->isAttachedAndConnected());
    EXPECT_EQ(output->detachCount(), 0);
    player->enqueue(speech(0.1));
    player->start();
    EXPECT_TRUE(output->chunks().empty());

    auto next = makeEngine();
    player->attach(next);
    EXPECT_TRUE(player->isAttachedAndConnected());
    EXPECT_EQ(output->attachCount(), 2);
    player->enqueue(speech(0.1));
    EXPECT_EQ(output->chunks().size(), 1u);
    EXPECT_EQ(console.lines(), (QStringList{kAttached, kNotRunning, kAttached}));
}

// An output without 24 kHz 16-bit mono (or without a device) leaves the
// session without speech, never ends the process.
TEST_F(GeminiLiveAudioPlayerTest, aRefusedFormatIsReportedOnceAndChunksDrop)
{
    output->refuseAttach(QStringLiteral("No audio device detected"));
    auto engine = makeEngine();
    player->attach(engine);
    player->attach(engine);
    auto other = makeEngine();
    player->attach(other);
    EXPECT_FALSE(player->isAttachedAndConnected());
    player->start();
    player->enqueue(speech(0.1));
    player->detach();
    EXPECT_EQ(console.lines(), (QStringList{kRefused, kNotAttached}));
    EXPECT_TRUE(output->chunks().empty());

    output->refuseAttach(std::nullopt);
    player->attach(engine);
    EXPECT_TRUE(player->isAttachedAndConnected());
    player->enqueue(speech(0.1));
    EXPECT_EQ(output->chunks().size(), 1u);
}

}  // namespace
}  // namespace diruzu
