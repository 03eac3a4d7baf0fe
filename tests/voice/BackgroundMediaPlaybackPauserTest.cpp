// Pausing background media on the virtual desktop, on a manual clock: what
// the pauser measures, which media keys it posts, the console lines, and
// what the apps do with the keys (they react after their delay).
#include "TaskTestSupport.h"
#include "QtPrinters.h"

#include "core/Clock.h"
#include "core/Console.h"
#include "platform/ContentCapture.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "voice/BackgroundMediaPlaybackPauser.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace diruzu {
namespace {

using platform::virtualdesktop::EventCreationKind;
using platform::virtualdesktop::VirtualMac;
using platform::virtualdesktop::VirtualProcessAudio;
using State = VirtualProcessAudio::State;
using namespace std::chrono_literals;

constexpr ProcessId kDiruzu = 400;
constexpr ProcessId kMusic = 601;
constexpr ProcessId kPodcasts = 602;
constexpr ProcessId kGame = 603;
// A helper process without a running app.
constexpr ProcessId kHelper = 777;

VirtualProcessAudio sound(State state, double rms, bool respondsToMediaKey = true, double reactionDelay = 0)
{
    VirtualProcessAudio audio;
    audio.state = state;
    audio.levelRMS = rms;
    audio.respondsToMediaKey = respondsToMediaKey;
    audio.reactionDelaySeconds = reactionDelay;
    return audio;
}

// The desktop's mix capture, counting the stops still waiting for the
// stream's worker: a stop takes real time and no clock time.
class CountingStops final : public ContentCapture {
public:
    explicit CountingStops(ContentCapture& inner) : m_inner(inner) {}

    int stopsUnderway() const { return *m_stopsUnderway; }

    std::unique_ptr<ContentCaptureStream> makeStream(DisplayId display,
                                                     const ContentCaptureConfiguration& configuration,
                                                     ContentCaptureStream::SampleHandler onSample,
                                                     ContentCaptureStream::StopHandler onStop) override
    {
        auto stream = m_inner.makeStream(display, configuration, std::move(onSample), std::move(onStop));
        if (!stream)
            return nullptr;
        return std::make_unique<Stream>(std::move(stream), m_stopsUnderway);
    }

private:
    class Stream final : public ContentCaptureStream {
    public:
        Stream(std::unique_ptr<ContentCaptureStream> inner, std::shared_ptr<int> stopsUnderway)
            : m_inner(std::move(inner)), m_stopsUnderway(std::move(stopsUnderway))
        {
        }
        Task<void> startCapture() override { return m_inner->startCapture(); }
        Task<void> stopCapture() override
        {
            ++*m_stopsUnderway;
            struct Done {
                int& count;
                ~Done() { --count; }
            } done{*m_stopsUnderway};
            co_await m_inner->stopCapture();
        }

    private:
        std::unique_ptr<ContentCaptureStream> m_inner;
        std::shared_ptr<int> m_stopsUnderway;
    };

    ContentCapture& m_inner;
    std::shared_ptr<int> m_stopsUnderway = std::make_shared<int>(0);
};

class PauserTest : public ::testing::Test {
protected:
    PauserTest()
    {
        auto loaded = platform::virtualdesktop::loadDesktopScenario(
            QDir(QStringLiteral(DIRUZU_TEST_SOURCE_DIR))
                .filePath(QStringLiteral("tests/fixtures/desktops/media-apps.json")),
            clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        desktop = std::move(loaded.desktop);
        const DesktopServices services = desktop->services();
        const AudioServices audio = desktop->audioServices();
        BackgroundMediaPlaybackPauser::Environment environment;
        environment.clock = &clock;
        environment.outputProcesses = audio.outputProcesses;
        mixCapture = std::make_unique<CountingStops>(*services.contentCapture);
        environment.mixCapture = mixCapture.get();
        environment.screenCapturer = services.screenCapturer;
        environment.eventPoster = services.eventPoster;
        environment.workspace = services.workspace;
        pauser = std::make_unique<BackgroundMediaPlaybackPauser>(environment);
        pauser->setIsOwnAudioPlaying([this] { return modelSpeaking; });
    }

    platform::virtualdesktop::VirtualDesktopControl& control() { return desktop->control(); }

    // Only these processes make sound.
    void onlySound(const std::vector<std::pair<ProcessId, VirtualProcessAudio>>& sounds)
    {
        for (ProcessId pid : {kDiruzu, kMusic, kPodcasts, kGame, kHelper}) {
            control().setProcessAudio(pid, std::nullopt);
        }
        for (const auto& [pid, audio] : sounds) {
            control().setProcessAudio(pid, audio);
        }
    }

    // Lets clock time pass in 10 ms steps, as the capture's buffers fall due.
    // A stopping capture waits for its worker to finish drawing, which takes
    // real time and no clock time: each step waits for the stops underway.
    void pass(Nanoseconds duration)
    {
        for (Nanoseconds passed{}; passed < duration; passed += 10ms) {
            testing::advanceClock(clock, 10ms);
            testing::pumpUntil([this] { return mixCapture->stopsUnderway() == 0; });
        }
    }

    // The media keys posted, as "down"/"up" (anything else is a failure).
    QStringList mediaKeys()
    {
        QStringList keys;
        for (const auto& posted : control().postedEvents()) {
            const SynthesizedEvent& event = posted.event;
            const std::int64_t state = event.flags / 256;
            const bool wellFormed = posted.channel == platform::virtualdesktop::EventChannel::hidEventTap
                && event.type == EventType::systemDefined && event.subtype == 8 && event.data2 == -1
                && event.data1 == 16 * 65536 + state * 256
                && event.appKitWindowNumber == 0
                // Stamped with the uptime (in seconds, to the microsecond).
                && std::llabs(static_cast<long long>(event.timestampNanoseconds) - posted.postedAt.count()) < 1000
                && (state == 0x0A || state == 0x0B);
            keys.append(!wellFormed         ? QStringLiteral("malformed")
                            : state == 0x0A ? QStringLiteral("down")
                                            : QStringLiteral("up"));
        }
        return keys;
    }

    QStringList presses(int count)
    {
        QStringList keys;
        for (int index = 0; index < count; ++index) {
            keys << QStringLiteral("down") << QStringLiteral("up");
        }
        return keys;
    }

    ManualClock clock;
    console::Capture console;
    std::unique_ptr<VirtualMac> desktop;
    std::unique_ptr<CountingStops> mixCapture;
    std::unique_ptr<BackgroundMediaPlaybackPauser> pauser;
    bool modelSpeaking = false;
};

const QString kResumed = QStringLiteral("[BackgroundMedia] background audio resumed");

struct AttemptCase {
    const char* name;
    std::vector<std::pair<ProcessId, VirtualProcessAudio>> sounds;
    QStringList lines;
    int presses;
    bool holding;
    std::vector<std::pair<ProcessId, State>> statesAfter;
};

TEST_F(PauserTest, oneAttemptFromStartToEnd)
{
    const AttemptCase cases[] = {
        {"nothingPlays", {{kMusic, sound(State::stopped, 0.05)}}, {}, 0, false, {{kMusic, State::stopped}}},
        // Diruzu's own speech is left out of the players: nothing to measure.
        {"onlyTheModelSpeaks",
         {{kDiruzu, sound(State::playing, 0.08, false)}},
         {},
         0,
         false,
         {{kDiruzu, State::playing}}},
        {"anOpenStreamPlayingSilence",
         {{kMusic, sound(State::playing, 0.0015)}},
         {QStringLiteral("[BackgroundMedia] Music hold an output stream but the mix is silent (rms 0.0015) — nothing "
                         "to pause")},
         0,
         false,
         {{kMusic, State::playing}}},
        // The model's voice is loud, but the mix leaves it out.
        {"quietMusicUnderTheModelsVoice",
         {{kDiruzu, sound(State::playing, 0.08, false)}, {kMusic, sound(State::playing, 0.001)}},
         {QStringLiteral("[BackgroundMedia] Music hold an output stream but the mix is silent (rms 0.0010) — nothing "
                         "to pause")},
         0,
         false,
         {{kMusic, State::playing}}},
        {"namesSortedAndUnnamedProcessesByPid",
         {{kMusic, sound(State::playing, 0.001)},
          {kGame, sound(State::playing, 0.001, false)},
          {kHelper, sound(State::playing, 0.0005)}},
         {QStringLiteral("[BackgroundMedia] Game, Music, pid 777 hold an output stream but the mix is silent (rms "
                         "0.0015) — nothing to pause")},
         0,
         false,
         {}},
        {"musicPauses",
         {{kMusic, sound(State::playing, 0.05, true, 0.05)}},
         {QStringLiteral("[BackgroundMedia] audible playback from Music (rms 0.0500) — sending Play/Pause"),
          QStringLiteral("[BackgroundMedia] background audio paused (rms 0.0000)")},
         1,
         true,
         {{kMusic, State::paused}}},
        {"aGameTheKeyDoesNotReachKeepsSounding",
         {{kGame, sound(State::playing, 0.03, false)}},
         {QStringLiteral("[BackgroundMedia] audible playback from Game (rms 0.0300) — sending Play/Pause"),
          QStringLiteral("[BackgroundMedia] still audible after Play/Pause (rms 0.0300) — will send the matching "
                         "resume anyway")},
         1,
         true,
         {{kGame, State::playing}}},
        // The key reaches a player that had not played yet and starts it.
        {"theKeyStartsAnotherAppAndIsTakenBack",
         {{kGame, sound(State::playing, 0.03, false)}, {kPodcasts, sound(State::stopped, 0.04, true, 0.02)}},
         {QStringLiteral("[BackgroundMedia] audible playback from Game (rms 0.0300) — sending Play/Pause"),
          QStringLiteral("[BackgroundMedia] Play/Pause started Podcasts instead of pausing — undoing")},
         2,
         false,
         {{kGame, State::playing}, {kPodcasts, State::paused}}},
    };
    for (const AttemptCase& test : cases) {
        SCOPED_TRACE(test.name);
        onlySound(test.sounds);
        control().clearPostedEvents();
        console::Capture lines;
        pauser->beginPausing();
        pass(1s);
        EXPECT_EQ(lines.lines(), test.lines);
        EXPECT_EQ(mediaKeys(), presses(test.presses));
        EXPECT_EQ(pauser->isHoldingBackgroundMediaPaused(), test.holding);
        EXPECT_FALSE(pauser->hasPauseTask());
        for (const auto& [pid, state] : test.statesAfter) {
            EXPECT_EQ(control().processAudioState(pid), state) << "pid " << pid;
        }
        // Leave nothing held for the next case.
        pauser->endPausing();
        pass(1s);
    }
}

TEST_F(PauserTest, nothingPlayingEndsAtOnceWithoutCapturing)
{
    onlySound({{kMusic, sound(State::paused, 0.05)}});
    pauser->beginPausing();
    // No 150 ms capture: the attempt is over before any time passes.
    EXPECT_FALSE(pauser->hasPauseTask());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(PauserTest, pausedMediaResumesAtTheEndOfTheTurn)
{
    pauser->beginPausing();
    pass(1s);
    ASSERT_TRUE(pauser->isHoldingBackgroundMediaPaused());
    EXPECT_EQ(control().processAudioState(kMusic), State::paused);

    // Nothing plays now: the resume press goes out without a measurement.
    pauser->endPausing();
    EXPECT_EQ(mediaKeys(), presses(2));
    EXPECT_TRUE(console.contains(kResumed));
    EXPECT_FALSE(pauser->isHoldingBackgroundMediaPaused());
    pass(100ms);
    EXPECT_EQ(control().processAudioState(kMusic), State::playing);
}

TEST_F(PauserTest, resumeWhileTheModelSpeaksPressesAtOnce)
{
    pauser->beginPausing();
    pass(1s);
    // Its own voice and music that restarted would both be "audible"; the
    // press goes out without asking.
    control().setProcessAudio(kDiruzu, sound(State::playing, 0.08, false));
    modelSpeaking = true;
    control().clearPostedEvents();
    pauser->endPausing();
    EXPECT_EQ(mediaKeys(), presses(1));
    EXPECT_EQ(console.lines().back(), kResumed);
}

TEST_F(PauserTest, mediaAlreadyAudibleAgainIsLeftPlaying)
{
    pauser->beginPausing();
    pass(1s);
    // The user started the music again themselves.
    control().setProcessAudio(kMusic, sound(State::playing, 0.01));
    control().clearPostedEvents();
    pauser->endPausing();
    pass(200ms);
    EXPECT_TRUE(mediaKeys().isEmpty());
    EXPECT_EQ(console.lines().back(),
              QStringLiteral("[BackgroundMedia] media is already audible again (rms 0.0100) — "
                             "leaving it playing"));
}

TEST_F(PauserTest, endingDuringTheFirstMeasurementPressesNothing)
{
    pauser->beginPausing();
    pass(80ms);
    pauser->endPausing();
    EXPECT_FALSE(pauser->hasPauseTask());
    // The cancelled attempt still finishes its measuring window on the
    // clock, and then ends without a word.
    pass(1s);
    EXPECT_TRUE(mediaKeys().isEmpty());
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_EQ(control().processAudioState(kMusic), State::playing);
}

TEST_F(PauserTest, endingDuringTheSettlingWaitGoesStraightToTheResume)
{
    pauser->beginPausing();
    pass(300ms);
    ASSERT_TRUE(pauser->isHoldingBackgroundMediaPaused());
    pauser->endPausing();
    // Music had paused 50 ms after the press, so nothing plays: resumed.
    EXPECT_EQ(mediaKeys(), presses(2));
    EXPECT_EQ(console.lines().back(), kResumed);
    pass(1s);
    // The cancelled verification never measured nor spoke.
    EXPECT_EQ(console.lines().back(), kResumed);
    EXPECT_EQ(mediaKeys(), presses(2));
    EXPECT_EQ(control().processAudioState(kMusic), State::playing);
}

// A new turn begins while the last one's cancelled attempt still sits in its
// 450 ms wait: when that old attempt ends it must leave the new attempt's
// handle alone, so that the next end of turn can cancel the new one.
TEST_F(PauserTest, aNewAttemptKeepsItsHandleWhenTheOldOneEnds)
{
    pauser->beginPausing();  // t = 0: measures until 150, presses, waits until 600
    pass(200ms);
    pauser->endPausing();  // resumes at once: Music plays again at 250
    pass(100ms);
    pauser->beginPausing();  // t = 300: measures until 450, presses, waits until 900
    ASSERT_TRUE(pauser->hasPauseTask());
    pass(350ms);  // t = 650: the old attempt's wait ended at 600
    EXPECT_TRUE(pauser->hasPauseTask());
    EXPECT_TRUE(pauser->isHoldingBackgroundMediaPaused());
    pauser->endPausing();  // cancels the new attempt, resumes
    EXPECT_FALSE(pauser->hasPauseTask());
    pass(1s);
    EXPECT_EQ(mediaKeys(), presses(4));
    const QStringList expected{
        QStringLiteral("[BackgroundMedia] audible playback from Music (rms 0.0500) — sending Play/Pause"),
        kResumed,
        QStringLiteral("[BackgroundMedia] audible playback from Music (rms 0.0500) — sending Play/Pause"),
        kResumed,
    };
    EXPECT_EQ(console.lines(), expected);
    EXPECT_EQ(control().processAudioState(kMusic), State::playing);
}

TEST_F(PauserTest, beginningAgainWhileHoldingPressesNothing)
{
    pauser->beginPausing();
    pass(1s);
    pauser->beginPausing();
    pauser->beginPausing();
    pass(1s);
    EXPECT_EQ(mediaKeys(), presses(1));
}

TEST_F(PauserTest, aKeyEventThatCannotBeMadeIsReportedAndTheFlagStillFollows)
{
    control().failEventCreation(EventCreationKind::systemDefined);
    pauser->beginPausing();
    pass(1s);
    const QString failed = QStringLiteral("[BackgroundMedia] could not build the Play/Pause media key event");
    EXPECT_EQ(console.lines().count(failed), 2);
    EXPECT_TRUE(mediaKeys().isEmpty());
    // Nothing paused, so the music still sounds; the flag is set anyway.
    EXPECT_TRUE(pauser->isHoldingBackgroundMediaPaused());
    EXPECT_TRUE(console.lines().back().startsWith(QStringLiteral("[BackgroundMedia] still audible after")));
}

TEST_F(PauserTest, aRefusedCaptureEndsTheAttemptAndLetsTheResumePress)
{
    control().setScreenRecordingGranted(false);
    pauser->beginPausing();
    pass(1s);
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[BackgroundMedia] system audio loudness capture failed: The user declined "
                                         "TCCs for application, window, display capture")});
    EXPECT_TRUE(mediaKeys().isEmpty());
    EXPECT_FALSE(pauser->isHoldingBackgroundMediaPaused());

    // Held media and a failed measurement at the end of the turn: press.
    control().setScreenRecordingGranted(true);
    pauser->beginPausing();
    pass(1s);
    ASSERT_TRUE(pauser->isHoldingBackgroundMediaPaused());
    control().setProcessAudio(kGame, sound(State::playing, 0.03, false));
    control().setScreenRecordingGranted(false);
    control().clearPostedEvents();
    pauser->endPausing();
    pass(200ms);
    EXPECT_EQ(mediaKeys(), presses(1));
    EXPECT_EQ(console.lines().back(), kResumed);
}

TEST_F(PauserTest, aPauserGoneMidAttemptLeavesNothingRunning)
{
    pauser->beginPausing();
    pass(200ms);
    pauser.reset();
    pass(1s);
    // The press before it went stands; nothing else happens.
    EXPECT_EQ(mediaKeys(), presses(1));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

}  // namespace
}  // namespace diruzu
