// The virtual desktop's sound: the audio process objects, the Play/Pause
// media key and what the apps do with it on the clock, the capture of the
// mix, and the "audio" entries of scenario files.
#include "AudioSignals.h"
#include "TaskTestSupport.h"
#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/VirtualAudioOutputProcesses.h"
#include "platform/virtual/VirtualContentCapture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;
using State = VirtualProcessAudio::State;
using namespace std::chrono_literals;

constexpr ProcessId kDiruzu = 400;
constexpr ProcessId kMusic = 601;
constexpr ProcessId kPodcasts = 602;
constexpr ProcessId kGame = 603;

class VirtualDesktopAudio : public ::testing::Test {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/media-apps.json")};
    AudioServices audio = world.desktop->audioServices();
    ContentCapture* capture = world.desktop->services().contentCapture;

    std::optional<bool> running(ProcessId pid)
    {
        return audio.outputProcesses->isRunningOutput(VirtualAudioOutputProcesses::objectOf(pid));
    }

    // One Play/Pause event in `state`, built and posted as the pauser does.
    void pressKey(std::int64_t state, std::int16_t subtype = 8, std::int64_t key = 16,
                  std::optional<ProcessId> toPid = std::nullopt)
    {
        EventPoster& poster = *world.services.eventPoster;
        const auto event = poster.createSystemDefinedEvent(Point{0, 0}, EventFlags(state * 256), 1.0, 0, subtype,
                                                           key * 65536 + state * 256, -1);
        ASSERT_TRUE(event);
        if (toPid)
            poster.postToPid(*toPid, *event);
        else
            poster.postToHIDEventTap(*event);
    }
    void press()
    {
        pressKey(0x0A);
        pressKey(0x0B);
    }
};

TEST_F(VirtualDesktopAudio, ProcessObjectsTellPidAndRunningOutput)
{
    auto& control = world.control();
    VirtualProcessAudio pausedButOpen;
    pausedButOpen.state = State::paused;
    pausedButOpen.keepsStreamOpenWhilePaused = true;
    control.setProcessAudio(kGame, pausedButOpen);
    VirtualProcessAudio helper;
    helper.state = State::playing;
    control.setProcessAudio(777, helper);

    const auto objects = audio.outputProcesses->processObjectList();
    ASSERT_TRUE(objects);
    std::vector<ProcessId> pids;
    for (AudioObjectId object : *objects)
        pids.push_back(audio.outputProcesses->processIdentifier(object).value_or(-1));
    // Diruzu's own process is among them, as on a Mac.
    EXPECT_EQ(pids, (std::vector<ProcessId>{kDiruzu, kMusic, kPodcasts, kGame, 777}));
    EXPECT_EQ(running(kDiruzu), false);
    EXPECT_EQ(running(kMusic), true);
    EXPECT_EQ(running(kPodcasts), false);
    EXPECT_EQ(running(kGame), true);
    EXPECT_EQ(running(777), true);
    EXPECT_EQ(running(12345), std::nullopt);
    EXPECT_EQ(audio.outputProcesses->processIdentifier(7), std::nullopt);

    // An app that quit has no audio object any more.
    world.control().updateApp(kMusic, [](VirtualApp& app) { app.isTerminated = true; });
    EXPECT_EQ(running(kMusic), std::nullopt);
    EXPECT_EQ(audio.outputProcesses->processObjectList()->size(), 4u);
}

TEST_F(VirtualDesktopAudio, PlayKeyTogglesTheAppThatLastPlayedAfterItsDelay)
{
    auto& control = world.control();
    world.control().clearPostedEvents();
    press();
    const auto posted = control.postedEvents();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.type, EventType::systemDefined);
    EXPECT_EQ(posted[0].event.subtype, 8);
    EXPECT_EQ(posted[0].event.data1, 16 * 65536 + 0x0A * 256);
    EXPECT_EQ(posted[1].event.data1, 16 * 65536 + 0x0B * 256);
    EXPECT_EQ(posted[0].channel, EventChannel::hidEventTap);

    // Music reacts 50 ms later.
    EXPECT_EQ(control.processAudioState(kMusic), State::playing);
    world.clock.advance(49ms);
    EXPECT_EQ(control.processAudioState(kMusic), State::playing);
    world.clock.advance(1ms);
    EXPECT_EQ(control.processAudioState(kMusic), State::paused);
    EXPECT_EQ(running(kMusic), false);

    press();
    world.clock.advance(50ms);
    EXPECT_EQ(control.processAudioState(kMusic), State::playing);
}

TEST_F(VirtualDesktopAudio, OnlyAKeyDownOfPlayThroughTheHidSystemActs)
{
    auto& control = world.control();
    pressKey(0x0B);  // key up
    pressKey(0x0A, 7);  // another subtype
    pressKey(0x0A, 8, 19);  // the next-track key
    pressKey(0x0A, 8, 16, kMusic);  // posted to a process
    world.clock.advance(1s);
    EXPECT_EQ(control.processAudioState(kMusic), State::playing);
    EXPECT_EQ(control.postedEvents().size(), 4u);
}

TEST_F(VirtualDesktopAudio, WithNoAppThatPlayedTheKeyStartsTheFirstItReaches)
{
    auto& control = world.control();
    // Music never played; the game plays but the key does not reach it.
    control.setProcessAudio(kMusic, std::nullopt);
    VirtualProcessAudio game;
    game.state = State::playing;
    game.respondsToMediaKey = false;
    control.setProcessAudio(kGame, game);
    press();
    world.clock.advance(20ms);
    EXPECT_EQ(control.processAudioState(kPodcasts), State::playing);
    EXPECT_EQ(control.processAudioState(kGame), State::playing);
    // Now it is the one that last played.
    press();
    world.clock.advance(20ms);
    EXPECT_EQ(control.processAudioState(kPodcasts), State::paused);
}

TEST_F(VirtualDesktopAudio, TheKeyEventCanBeMadeToFail)
{
    world.control().failEventCreation(EventCreationKind::systemDefined, 1);
    EXPECT_FALSE(world.services.eventPoster->createSystemDefinedEvent(Point{0, 0}, 0, 0, 0, 8, 0, -1));
    EXPECT_TRUE(world.services.eventPoster->createSystemDefinedEvent(Point{0, 0}, 0, 0, 0, 8, 0, -1));
}

// What a capture's handler saw.
struct CaptureRecord {
    std::mutex mutex;
    int audioSamples = 0;
    int screenSamples = 0;
    bool onMainThread = false;
    bool wrongShape = false;
    std::vector<float> firstChannel;

    ContentCaptureStream::SampleHandler handler(QThread* mainThread)
    {
        return [this, mainThread](const CapturedSample& sample) {
            std::lock_guard lock(mutex);
            onMainThread = onMainThread || QThread::currentThread() == mainThread;
            if (sample.kind == CapturedSample::Kind::screen) {
                ++screenSamples;
                return;
            }
            ++audioSamples;
            const auto& list = *sample.audioBufferList;
            wrongShape = wrongShape || list.size() != 2 || !list[0] || list[0]->size() != 480 * 4 || list[1] != list[0];
            std::vector<float> floats(std::size_t(list[0]->size() / 4));
            std::memcpy(floats.data(), list[0]->constData(), floats.size() * 4);
            firstChannel.insert(firstChannel.end(), floats.begin(), floats.end());
        };
    }

    double rms()
    {
        double sum = 0;
        for (float sample : firstChannel)
            sum += double(sample) * sample;
        return firstChannel.empty() ? 0 : std::sqrt(sum / double(firstChannel.size()));
    }
};

struct MixCase {
    const char* name;
    std::vector<std::pair<ProcessId, double>> playing;
    std::optional<ProcessId> excluded;
    double expectedRMS;
};

TEST_F(VirtualDesktopAudio, TheMixHoldsEachLevelButTheExcludedProcesss)
{
    const MixCase cases[] = {
        {"oneApp", {{kMusic, 0.05}}, kDiruzu, 0.05},
        {"levelsAddAsSquares", {{kMusic, 0.03}, {kGame, 0.04}}, kDiruzu, 0.05},
        {"ownVoiceLeftOut", {{kMusic, 0.002}, {kDiruzu, 0.08}}, kDiruzu, 0.002},
        {"nothingLeftOut", {{kMusic, 0.03}, {kDiruzu, 0.04}}, std::nullopt, 0.05},
        {"silence", {}, kDiruzu, 0.0},
    };
    for (const MixCase& test : cases) {
        SCOPED_TRACE(test.name);
        auto& control = world.control();
        for (ProcessId pid : {kDiruzu, kMusic, kPodcasts, kGame})
            control.setProcessAudio(pid, std::nullopt);
        for (const auto& [pid, level] : test.playing) {
            VirtualProcessAudio sound;
            sound.state = State::playing;
            sound.levelRMS = level;
            control.setProcessAudio(pid, sound);
        }
        ContentCaptureConfiguration configuration;
        configuration.excludedProcess = test.excluded;
        CaptureRecord record;
        auto stream = capture->makeStream(1, configuration, record.handler(QThread::currentThread()), {});
        diruzu::testing::runTask(stream->startCapture());
        world.clock.advance(150ms);
        diruzu::testing::runTask(stream->stopCapture());
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.audioSamples, 15);
        EXPECT_EQ(record.screenSamples, 1);
        EXPECT_FALSE(record.onMainThread);
        EXPECT_FALSE(record.wrongShape);
        EXPECT_NEAR(record.rms(), test.expectedRMS, 1e-6);
    }
}

TEST_F(VirtualDesktopAudio, StoppingDeliversEveryBufferDueEvenWhenNoTimerRan)
{
    CaptureRecord record;
    ContentCaptureConfiguration configuration;
    configuration.excludedProcess = kDiruzu;
    auto stream = capture->makeStream(1, configuration, record.handler(QThread::currentThread()), {});
    diruzu::testing::runTask(stream->startCapture());
    // Time passes inside a synchronous call: no timer fires meanwhile.
    world.clock.blockingSleep(95ms);
    diruzu::testing::runTask(stream->stopCapture());
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.audioSamples, 9);
    // Each process that makes sound has a tone of its own: Music, the
    // second of them by pid, sounds at 600 Hz.
    EXPECT_EQ(diruzu::testing::peakFrequency(record.firstChannel, 48000, 100), 600);
    EXPECT_NEAR(record.rms(), 0.05, 1e-6);
}

TEST_F(VirtualDesktopAudio, ACaptureWithoutPermissionOrDisplayIsRefused)
{
    ContentCaptureConfiguration configuration;
    EXPECT_THROW(capture->makeStream(99, configuration, [](const CapturedSample&) {}, {}), ScreenCaptureError);
    world.control().setScreenRecordingGranted(false);
    EXPECT_THROW(capture->makeStream(1, configuration, [](const CapturedSample&) {}, {}), ScreenCaptureError);
}

TEST_F(VirtualDesktopAudio, AStreamOutlivingItsDesktopDoesNothing)
{
    CaptureRecord record;
    auto stream = capture->makeStream(1, ContentCaptureConfiguration{}, record.handler(QThread::currentThread()), {});
    diruzu::testing::runTask(stream->startCapture());
    world.clock.advance(30ms);
    world.desktop.reset();
    world.clock.advance(30ms);
    diruzu::testing::runTask(stream->stopCapture());
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.audioSamples, 3);
}

TEST(VirtualDesktopAudioScenario, AudioEntriesAreReadAndCheckedByKey)
{
    const struct {
        const char* name;
        const char* audio;
        const char* error;
    } cases[] = {
        {"allKeys",
         R"({"state": "paused", "rms": 0.2, "keepsStreamOpenWhilePaused": true, "respondsToMediaKey": false,
             "reactionDelay": 0.25})",
         nullptr},
        {"unknownState", R"({"state": "rewinding"})", "apps[0].audio.state"},
        {"negativeLevel", R"({"rms": -1})", "apps[0].audio.rms"},
        {"unknownKey", R"({"volume": 3})", "apps[0].audio.volume"},
        {"notAnObject", R"("loud")", "apps[0].audio"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ManualClock clock;
        const QByteArray text =
            QByteArray(R"({"apps": [{"pid": 700, "name": "Player", "audio": )") + test.audio + "}]}";
        const auto loaded = loadDesktopScenarioText(text, QStringLiteral("audio.json"), clock);
        if (test.error) {
            EXPECT_FALSE(loaded.desktop);
            EXPECT_TRUE(loaded.error.contains(QString::fromLatin1(test.error))) << loaded.error.toStdString();
            continue;
        }
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        const auto audio = loaded.desktop->control().processAudio(700);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->state, State::paused);
        EXPECT_EQ(audio->levelRMS, 0.2);
        EXPECT_TRUE(audio->keepsStreamOpenWhilePaused);
        EXPECT_FALSE(audio->respondsToMediaKey);
        EXPECT_EQ(audio->reactionDelaySeconds, 0.25);
    }
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
