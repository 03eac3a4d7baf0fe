// User turns and the microphone on the virtual microphone and output: how a
// turn opens and closes, the quiet timeout, the level meter, and a stress run
// of 500 turns fed at full speed by an engine on its own thread, checked at
// the loopback peer.
#include "AudioTestBuffers.h"
#include "LiveSessionHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace diruzu {
namespace {

using namespace diruzu::testing;

// A tool handler that never answers within the test.
Task<json::OrderedJson> neverAnswered(ManualClock* clock)
{
    co_await clock->sleepFor(std::chrono::hours(1000));
    co_return json::OrderedJson::object();
}

GeminiLiveEvent speechChunk()
{
    return GeminiLiveEvent::audioChunk(QByteArray(480 * 2, '\x10'));
}

TEST(UserTurns, aShortPressSendsTheEndOfTheStreamAndFinishesAtOnce)
{
    LiveSessionHarness harness;
    ASSERT_TRUE(harness.start());
    int finished = 0;
    harness.session->callbacks.onUserTurnFinished = [&] { ++finished; };
    harness.session->beginUserTurn(false);
    EXPECT_TRUE(harness.session->isUserTurnInProgress());
    EXPECT_TRUE(harness.session->isMicrophoneStreamingToGemini());

    harness.session->endUserTurn(true);
    EXPECT_FALSE(harness.session->isUserTurnInProgress());
    EXPECT_FALSE(harness.session->isMicrophoneStreamingToGemini());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(harness.linesContaining(QStringLiteral("🎤 User turn ")),
              (QStringList{QStringLiteral("[GeminiLiveSession] 🎤 User turn started (holding hotkey)"),
                           QStringLiteral("[GeminiLiveSession] 🎤 User turn discarded")}));
    ASSERT_TRUE(pumpUntil([&] { return harness.messageKinds(0).contains(QStringLiteral("audioStreamEnd")); }));
    // A second release changes nothing.
    harness.session->endUserTurn(true);
    EXPECT_EQ(finished, 1);
}

TEST(UserTurns, holdingTheShortcutSilencesTheModelAHandsFreeTurnDoesNot)
{
    for (const bool handsFree : {false, true}) {
        SCOPED_TRACE(handsFree ? "hands-free" : "holding");
        LiveSessionHarness harness;
        ASSERT_TRUE(harness.start());
        harness.session->handle(speechChunk());
        ASSERT_TRUE(harness.session->isModelSpeaking());
        ASSERT_NE(harness.output, nullptr);
        ASSERT_TRUE(harness.output->isPlaying());
        const auto stopsBefore = harness.output->framesPlayedBeforeStops().size();

        harness.session->beginUserTurn(handsFree);
        EXPECT_EQ(harness.session->isModelSpeaking(), handsFree);
        // Clearing the queue stops the node and drops what was scheduled.
        EXPECT_EQ(harness.output->framesPlayedBeforeStops().size(), stopsBefore + (handsFree ? 0 : 1));
    }
}

struct QuietCase {
    std::string name;
    bool taskInProgress = false;
    bool toolCallPending = false;
    bool finishes = false;
};

void PrintTo(const QuietCase& c, std::ostream* out)
{
    *out << c.name;
}

class QuietTimeout : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietTimeout, finishesATurnOnlyWhenNothingKeepsItBusy)
{
    LiveSessionHarness harness;
    ASSERT_TRUE(harness.start());
    int finished = 0;
    harness.session->callbacks.onUserTurnFinished = [&] { ++finished; };
    // The handler never answers, so the call stays pending.
    harness.session->callbacks.onAskUser = [&harness](QString, QString) { return neverAnswered(&harness.clock); };
    harness.session->beginUserTurn(false);
    harness.session->endUserTurn(false);
    harness.session->setIsTaskInProgress(GetParam().taskInProgress);
    if (GetParam().toolCallPending) {
        harness.session->handle(GeminiLiveEvent::toolCall(QStringLiteral("call-1"), QStringLiteral("ask_user"),
                                                          json::Json{{"question", "Which one?"}}));
    }
    harness.advance(std::chrono::milliseconds(11'900));
    EXPECT_EQ(finished, 0);
    // Each busy check pushes the close back another 12 s, as often as it
    // stays busy.
    for (int check = 0; check < 3; ++check) {
        harness.advance(std::chrono::seconds(12));
    }
    EXPECT_EQ(finished, GetParam().finishes ? 1 : 0);
    EXPECT_EQ(harness.session->isUserTurnInProgress(), !GetParam().finishes);
}

INSTANTIATE_TEST_SUITE_P(Turns, QuietTimeout,
                         ::testing::Values(QuietCase{"quiet", false, false, true},
                                           QuietCase{"taskInProgress", true, false, false},
                                           QuietCase{"toolCallPending", false, true, false}),
                         CaseName());

TEST(UserTurns, aTurnAfterATypedStartWithoutMicrophoneTriesItAgain)
{
    LiveSessionHarness harness;
    harness.microphoneFormat = AudioStreamFormat{0, 0, AudioSampleFormat::float32, false};
    ASSERT_TRUE(harness.start(true));
    std::vector<std::exception_ptr> errors;
    harness.session->callbacks.onError = [&](std::exception_ptr error) { errors.push_back(error); };
    const int enginesBefore = harness.enginesMade;

    harness.session->beginUserTurn(false);
    EXPECT_EQ(harness.enginesMade, enginesBefore + 1);
    EXPECT_FALSE(harness.session->isUserTurnInProgress());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(localizedDescription(errors.front()),
              QStringLiteral("Mic input format invalid — sample rate 0.0, channels 0"));

    harness.microphoneFormat.reset();
    harness.session->beginUserTurn(false);
    EXPECT_TRUE(harness.session->isUserTurnInProgress());
    EXPECT_TRUE(harness.session->isMicrophoneCaptureRunning());
}

TEST(UserTurns, theLevelIsFiveTimesTheRmsCappedAtOne)
{
    const struct {
        float sample;
        float level;
    } cases[] = {{0.3f, 1.0f}, {0.1f, 0.5f}, {-0.1f, 0.5f}, {0.0f, 0.0f}};
    for (const auto& test : cases) {
        const auto buffer = makeTestBuffer(floatFormat(48000, 2), std::vector<float>(2048, test.sample));
        EXPECT_NEAR(GeminiLiveSession::audioPowerLevel(buffer), test.level, 1e-6) << test.sample;
    }
    const auto int16Buffer = makeTestBuffer(int16Format(48000, 1), std::vector<float>(1024, 0.3f));
    EXPECT_EQ(GeminiLiveSession::audioPowerLevel(int16Buffer), 0.0f);
}

// MARK: - Stress

// An engine that feeds 48 kHz stereo float buffers of 1024 frames at full
// speed on its own thread, every sample the current number × 50 / 32767.
// Its tap removal does not wait for a call under way (that is the session's
// duty), and its stop does not join its thread.
class FeedingEngine final : public AudioEngine {
public:
    static constexpr float kStep = 50.0f / 32767.0f;

    // `ended`, when given, turns true once the feeding thread has made its
    // last tap call.
    explicit FeedingEngine(std::shared_ptr<std::atomic<int>> number, std::shared_ptr<std::atomic<bool>> ended = {})
        : m_number(std::move(number)), m_ended(std::move(ended))
    {
    }
    ~FeedingEngine() override
    {
        m_stopRequested = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    AudioStreamFormat inputFormat() override { return floatFormat(48000, 2); }
    void installInputTap(std::uint32_t bufferSize, TapBlock block) override
    {
        std::lock_guard lock(m_mutex);
        m_bufferSize = bufferSize;
        m_block = std::make_shared<TapBlock>(std::move(block));
    }
    void removeInputTap() override
    {
        std::lock_guard lock(m_mutex);
        m_block.reset();
    }
    void start() override
    {
        if (m_thread.joinable()) {
            return;
        }
        m_isRunning = true;
        m_thread = std::thread([this] { run(); });
    }
    void stop() override
    {
        m_isRunning = false;
        m_stopRequested = true;
    }
    bool isRunning() const override { return m_isRunning; }

private:
    void run()
    {
        while (!m_stopRequested) {
            std::shared_ptr<TapBlock> block;
            std::uint32_t frames = 1024;
            {
                std::lock_guard lock(m_mutex);
                block = m_block;
                frames = m_bufferSize;
            }
            if (!block) {
                std::this_thread::yield();
                continue;
            }
            const float value = static_cast<float>(m_number->load()) * kStep;
            (*block)(makeTestBuffer(floatFormat(48000, 2), std::vector<float>(std::size_t(frames) * 2, value)));
            // Still a hundred times faster than a microphone, but a feeder
            // that never pauses floods the main thread's queue faster than a
            // loaded machine drains it, and the chunks it waits for never go out.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (m_ended) {
            m_ended->store(true);
        }
    }

    std::shared_ptr<std::atomic<int>> m_number;
    std::shared_ptr<std::atomic<bool>> m_ended;
    std::mutex m_mutex;
    std::shared_ptr<TapBlock> m_block;
    std::uint32_t m_bufferSize = 1024;
    std::atomic<bool> m_isRunning = false;
    std::atomic<bool> m_stopRequested = false;
    std::thread m_thread;
};

// The number a microphone chunk carries, read from its middle sample.
int chunkNumber(const json::Json& message)
{
    const QByteArray pcm =
        QByteArray::fromBase64(QByteArray::fromStdString(message["realtimeInput"]["audio"]["data"].get<std::string>()));
    const auto samples = pcm.size() / 2;
    std::int16_t middle = 0;
    std::memcpy(&middle, pcm.constData() + (samples / 2) * 2, 2);
    return static_cast<int>(std::lround(middle / 50.0));
}

LiveSessionHarness::Options feedingOptions(const std::shared_ptr<std::atomic<int>>& number,
                                           const std::shared_ptr<std::atomic<bool>>& ended = {})
{
    LiveSessionHarness::Options options;
    options.makeEngine = [number, ended] { return std::make_shared<FeedingEngine>(number, ended); };
    return options;
}

TEST(MicrophoneStress, fiveHundredTurnsNeverSendAChunkOutOfOrderOrAfterTheEndOfTheStream)
{
    constexpr int kTurns = 500;
    auto number = std::make_shared<std::atomic<int>>(0);
    LiveSessionHarness harness(feedingOptions(number));
    ASSERT_TRUE(harness.start());
    int audioSeen = 0;
    for (int turn = 1; turn <= kTurns; ++turn) {
        number->store(turn);
        harness.session->beginUserTurn(false);
        // At least one chunk of this turn reaches the peer before it ends
        // (the feeding thread competes with every other test program when
        // the suite runs in parallel under the sanitizer, hence the long wait).
        ASSERT_TRUE(pumpUntil(
            [&] {
                const auto& frames = harness.peer.connection(0).frames;
                for (int index = static_cast<int>(frames.size()) - 1; index > audioSeen; --index) {
                    if (frames[std::size_t(index)].data.contains("\"audio\"")) {
                        audioSeen = index;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(60)))
            << "turn " << turn;
        harness.session->endUserTurn(false);
        harness.session->geminiClient().sendRealtimeText(QStringLiteral("marker %1").arg(turn));
    }
    ASSERT_TRUE(pumpUntil([&] {
        const auto& frames = harness.peer.connection(0).frames;
        return !frames.empty() && frames.back().data.contains(QByteArrayLiteral("marker 500"));
    }));

    int previous = 0;
    int markers = 0;
    bool streamEnded = false;
    int chunks = 0;
    for (const json::Json& message : harness.messagesAfterSetup(0)) {
        const QString kind = LiveSessionHarness::messageKind(message);
        if (kind == QLatin1String("audio")) {
            EXPECT_FALSE(streamEnded) << "a chunk between the end of turn " << markers + 1
                                      << "'s stream and its marker";
            const int chunk = chunkNumber(message);
            EXPECT_GE(chunk, previous);
            EXPECT_LE(chunk, markers + 1);
            previous = std::max(previous, chunk);
            ++chunks;
        } else if (kind == QLatin1String("audioStreamEnd")) {
            streamEnded = true;
        } else if (kind == QLatin1String("text")) {
            streamEnded = false;
            ++markers;
        }
    }
    EXPECT_EQ(markers, kTurns);
    EXPECT_GE(chunks, kTurns);
}

TEST(MicrophoneStress, aStopOrTheSessionsEndWhileFeedingLeavesNoTapCallRunning)
{
    for (const bool destroyInstead : {false, true}) {
        SCOPED_TRACE(destroyInstead ? "destroyed" : "stopped");
        auto number = std::make_shared<std::atomic<int>>(7);
        auto fed = std::make_shared<std::atomic<bool>>(false);
        LiveSessionHarness harness(feedingOptions(number, fed));
        ASSERT_TRUE(harness.start());
        harness.session->beginUserTurn(true);
        ASSERT_TRUE(harness.waitForMessages(0, 3, std::chrono::seconds(60)));
        if (destroyInstead) {
            // The engine keeps feeding on its thread while the session goes;
            // the sanitizer pass reports any call into a freed session.
            harness.session.reset();
            continue;
        }
        harness.session->stop();
        pumpEvents();
        const auto framesAfterStop = harness.peer.connection(0).frames.size();
        // Nothing more can come once the feeding thread has made its last
        // tap call, what that call queued has run, and the peer has seen the
        // connection end.
        ASSERT_TRUE(pumpUntil([&] { return fed->load() && !harness.peer.connection(0).isOpen; }));
        pumpEvents();
        EXPECT_EQ(harness.peer.connection(0).frames.size(), framesAfterStop);
        EXPECT_EQ(harness.peer.connectionCount(), 1);
        EXPECT_EQ(harness.session->currentAudioPowerLevel(), 0.0);
    }
}

}  // namespace
}  // namespace diruzu
