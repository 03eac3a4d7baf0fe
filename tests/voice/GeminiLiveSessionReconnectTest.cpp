// Reconnecting in place against the loopback peer on the manual clock: the
// attempt delays and their exhaustion, a stop during a wait, the go-away
// watcher's deadlines, the resumption handle in the new setup, and a
// microphone that fails to restart.
#include "LiveSessionHarness.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using json::Json;
using Action = GeminiLivePeer::Action;
using Kind = GeminiLiveEvent::Kind;

Task<json::OrderedJson> neverAnswered(ManualClock* clock)
{
    co_await clock->sleepFor(std::chrono::hours(10'000));
    co_return json::OrderedJson::object();
}

GeminiLiveEvent disconnectEvent(const QString& description)
{
    return GeminiLiveEvent::unexpectedDisconnect(
        std::make_exception_ptr(GenericError(QStringLiteral("QAbstractSocket"), description)));
}

class Reconnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.start());
        harness.session->callbacks.onError = [this](std::exception_ptr error) {
            errors.append(localizedDescription(error));
        };
        harness.session->callbacks.onReconnected = [this] { ++reconnected; };
        harness.session->callbacks.onAskUser = [this](QString, QString) { return neverAnswered(&harness.clock); };
    }

    // Keeps the session busy with a tool call that is never answered.
    void makeBusy()
    {
        harness.session->handle(
            GeminiLiveEvent::toolCall(QStringLiteral("busy"), QStringLiteral("ask_user"), Json{{"question", "?"}}));
    }

    bool waitForLine(const QString& fragment, int count = 1)
    {
        return pumpUntil([&] { return harness.linesContaining(fragment).size() >= count; });
    }

    // Moves the clock in 100 ms steps until `fragment` is printed; the clock
    // time it took, or nothing within `limit`.
    std::optional<Nanoseconds> timeUntilLine(const QString& fragment, Nanoseconds limit)
    {
        const MonotonicTime started = harness.clock.now();
        while (harness.clock.now() - started <= limit) {
            // Real time for the sockets, then the clock's next step.
            pumpUntil([&] { return !harness.linesContaining(fragment).isEmpty(); }, std::chrono::milliseconds(20));
            if (!harness.linesContaining(fragment).isEmpty()) {
                return harness.clock.now() - started;
            }
            harness.advance(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

    LiveSessionHarness harness;
    QStringList errors;
    int reconnected = 0;
};

struct ExhaustionCase {
    std::string name;
    bool byDisconnect = false;
    QString expectedError;
};

void PrintTo(const ExhaustionCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReconnectExhaustion : public Reconnection, public ::testing::WithParamInterface<ExhaustionCase> {};

TEST_P(ReconnectExhaustion, fiveAttemptsWaitDoublingDelaysThenReportOnceAndStop)
{
    harness.peer.setDefaultScript({true, GeminiLivePeer::SetupReply::atOnce, {}});
    if (GetParam().byDisconnect) {
        harness.session->handle(disconnectEvent(QStringLiteral("The WebSocket connection was lost")));
    } else {
        harness.session->handleGoAway(std::nullopt);
    }
    const int delaysInTenths[] = {5, 10, 20, 40, 80};
    for (int attempt = 0; attempt < 5; ++attempt) {
        harness.advance(std::chrono::milliseconds(delaysInTenths[attempt] * 100 - 1));
        EXPECT_EQ(harness.peer.refusedHandshakeCount(), attempt) << "attempt " << attempt + 1;
        harness.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(waitForLine(QStringLiteral("failed:"), attempt + 1)) << "attempt " << attempt + 1;
    }
    EXPECT_EQ(harness.linesContaining(QStringLiteral("🔁")),
              (QStringList{"[GeminiLiveSession] 🔁 reconnect attempt 1/5 in 0.5s",
                           "[GeminiLiveSession] 🔁 reconnect attempt 2/5 in 1.0s",
                           "[GeminiLiveSession] 🔁 reconnect attempt 3/5 in 2.0s",
                           "[GeminiLiveSession] 🔁 reconnect attempt 4/5 in 4.0s",
                           "[GeminiLiveSession] 🔁 reconnect attempt 5/5 in 8.0s"}));
    ASSERT_TRUE(waitForLine(QStringLiteral("reconnect exhausted")));
    EXPECT_EQ(errors, QStringList{GetParam().expectedError});
    EXPECT_FALSE(harness.session->isActive());
    EXPECT_FALSE(harness.session->isReconnectInFlight());

    // A later session's reconnection starts again at attempt 1.
    harness.peer.setDefaultScript({});
    ASSERT_TRUE(harness.start());
    harness.session->handle(disconnectEvent(QStringLiteral("gone")));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("🔁")).last(),
              QStringLiteral("[GeminiLiveSession] 🔁 reconnect attempt 1/5 in 0.5s"));
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, ReconnectExhaustion,
    ::testing::Values(ExhaustionCase{"disconnect", true, QStringLiteral("The WebSocket connection was lost")},
                      ExhaustionCase{"goAway", false,
                                     QStringLiteral("Lost the connection to Gemini and could not reconnect.")}),
    CaseName());

TEST_F(Reconnection, aStopWhileAttemptTwoWaitsEndsItWithoutAConnection)
{
    harness.peer.setDefaultScript({true, GeminiLivePeer::SetupReply::atOnce, {}});
    harness.session->handle(disconnectEvent(QStringLiteral("gone")));
    harness.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(waitForLine(QStringLiteral("reconnect attempt 1 failed")));
    harness.session->stop();
    const int handshakes = harness.peer.refusedHandshakeCount();
    harness.advance(std::chrono::seconds(1));
    EXPECT_TRUE(waitForLine(QStringLiteral("reconnect aborted — session no longer active")));
    harness.advance(std::chrono::seconds(30));
    EXPECT_EQ(harness.peer.refusedHandshakeCount(), handshakes);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Reconnection, theNewSetupCarriesTheHandleAndTheStallRestartDropsIt)
{
    {
        GeminiLiveClient& client = harness.session->geminiClient();
        GeminiLiveClient::StateLock lock(client.stateLock());
        client.setSessionResumptionHandle(lock, QStringLiteral("handle-9"), harness.clock.wallNow());
    }
    harness.peer.perform(0, {Action::drop()});
    ASSERT_TRUE(timeUntilLine(QStringLiteral("✅ reconnected successfully"), std::chrono::seconds(5)));
    ASSERT_EQ(harness.peer.connectionCount(), 2);
    EXPECT_EQ(harness.setupMessage(1)["setup"]["sessionResumption"]["handle"], "handle-9");
    EXPECT_EQ(harness.session->connectionGeneration(), 2);
    EXPECT_EQ(reconnected, 1);

    auto restarting = harness.session->restartAfterModelStall();
    ASSERT_TRUE(harness.finishAdvancing(restarting, std::chrono::milliseconds(100), std::chrono::seconds(5)));
    ASSERT_EQ(harness.peer.connectionCount(), 3);
    EXPECT_FALSE(harness.setupMessage(2)["setup"]["sessionResumption"].contains("handle"));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("reconnecting (")).last(),
              QStringLiteral("[GeminiLiveSession] reconnecting (Gemini stopped responding; starting a fresh "
                             "conversation); resumable session: false"));
}

TEST_F(Reconnection, anAnswerToACallOfTheOldConnectionIsDropped)
{
    harness.session->callbacks.onFinishTask = [this](QString, QString, QString) -> Task<json::OrderedJson> {
        co_await harness.clock.sleepFor(std::chrono::seconds(3));
        co_return json::OrderedJson{{"ok", true}};
    };
    harness.session->handle(
        GeminiLiveEvent::toolCall(QStringLiteral("f1"), QStringLiteral("finish_task"), Json{{"summary", "done"}}));
    harness.peer.perform(0, {Action::drop()});
    ASSERT_TRUE(timeUntilLine(QStringLiteral("✅ reconnected successfully"), std::chrono::seconds(5)));
    EXPECT_EQ(harness.session->connectionGeneration(), 2);
    ASSERT_TRUE(timeUntilLine(QStringLiteral("⏭️"), std::chrono::seconds(5)));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("⏭️")),
              QStringList{QStringLiteral(
                  "[GeminiLiveSession] ⏭️ toolResponse finish_task id=f1 dropped — connection was replaced")});
}

// An answer waits for its turn on the ordered chain (0.4 s after the last
// frame) while a go-away reconnects: it never leaves, and the console said
// "→ toolResponse" all the same.
TEST_F(Reconnection, anAnswerDroppedOnItsWayOutIsNeverClaimedAsSent)
{
    harness.session->callbacks.onAskUser = [](QString, QString) -> Task<json::OrderedJson> {
        co_return json::OrderedJson{{"ok", true}};
    };
    // A frame just sent: the answer waits 0.4 s for its turn.
    CompanionScreenCapture frame;
    frame.label = QStringLiteral("Screen 1");
    frame.imageData = QByteArrayLiteral("a frame");
    harness.session->sendFrameToGemini(frame);
    harness.session->handle(
        GeminiLiveEvent::toolCall(QStringLiteral("a1"), QStringLiteral("ask_user"), Json{{"question", "?"}}));
    ASSERT_TRUE(pumpUntil([&] { return harness.session->pendingToolCallCount() == 0; }));
    harness.session->handle(GeminiLiveEvent::goAway(10.0));
    ASSERT_TRUE(timeUntilLine(QStringLiteral("✅ reconnected successfully"), std::chrono::seconds(5)));
    harness.advance(std::chrono::seconds(1));
    testing::pumpEvents();
    EXPECT_TRUE(harness.linesContaining(QStringLiteral("→ toolResponse")).isEmpty());
    EXPECT_EQ(harness.linesContaining(QStringLiteral("⏭️")),
              QStringList{QStringLiteral(
                  "[GeminiLiveSession] ⏭️ toolResponse ask_user id=a1 dropped — no live connection")});
    for (int c = 0; c < harness.peer.connectionCount(); ++c) {
        for (const Json& message : harness.messagesAfterSetup(c)) {
            EXPECT_FALSE(message.contains("toolResponse")) << message.dump();
        }
    }
}

// The model's turn is complete while its speech still plays: a go-away
// reconnected at once, replacing the engine, and cut the answer off.
TEST_F(Reconnection, aGoAwayWaitsForTheAnswersSpeechToPlayOut)
{
    harness.session->handle(GeminiLiveEvent::audioChunk(QByteArray(2 * 24000 * 2, '\x01')));
    harness.session->handle(GeminiLiveEvent::simple(Kind::turnComplete));
    ASSERT_FALSE(harness.session->isModelSpeaking());
    harness.session->handle(GeminiLiveEvent::goAway(10.0));
    EXPECT_EQ(timeUntilLine(QStringLiteral("reconnecting (server goAway)"), std::chrono::seconds(9)),
              std::chrono::seconds(2));
    ASSERT_NE(harness.output, nullptr);
    EXPECT_EQ(harness.output->framesPlayedBeforeStops(), std::vector<std::int64_t>{48000});
}

// The new connection may speak before the reconnection has attached the
// player to the new engine (a frame is captured between the two): that
// speech was dropped, and now waits and plays once the player is attached.
TEST_F(Reconnection, speechBeforeThePlayerIsAttachedAgainPlaysOnceItIs)
{
    harness.session->handle(disconnectEvent(QStringLiteral("gone")));
    ASSERT_TRUE(waitForLine(QStringLiteral("reconnecting (unexpected disconnect)")));
    harness.session->handle(GeminiLiveEvent::audioChunk(QByteArray(24000 * 2 * 4 / 10, '\x01')));
    ASSERT_TRUE(timeUntilLine(QStringLiteral("✅ reconnected successfully"), std::chrono::seconds(5)));
    EXPECT_TRUE(harness.linesContaining(QStringLiteral("dropped chunk")).isEmpty());
    ASSERT_NE(harness.output, nullptr);
    ASSERT_FALSE(harness.output->chunks().empty());
    EXPECT_EQ(harness.output->chunks().back().frames, 9600u);
    EXPECT_TRUE(harness.output->chunks().back().startsAt.has_value());
    EXPECT_TRUE(harness.session->audioPlayer().hasSpeechToPlay());
}

TEST_F(Reconnection, aMicrophoneFailingWhileTheUserSpeaksClosesThatAttemptsSocketFirst)
{
    harness.session->beginUserTurn(false);
    harness.microphoneStartFailure = QStringLiteral("the device went away");
    harness.peer.perform(0, {Action::drop()});
    ASSERT_TRUE(
        timeUntilLine(QStringLiteral("reconnect attempt 1 failed: the device went away"), std::chrono::seconds(5)));
    ASSERT_EQ(harness.peer.connectionCount(), 2);
    EXPECT_EQ(harness.session->connectionGeneration(), 2);
    // That attempt's socket is closed before the next attempt opens one.
    EXPECT_TRUE(pumpUntil([&] { return !harness.peer.connection(1).isOpen; }));

    harness.microphoneStartFailure.reset();
    ASSERT_TRUE(timeUntilLine(QStringLiteral("✅ reconnected successfully"), std::chrono::seconds(5)));
    ASSERT_EQ(harness.peer.connectionCount(), 3);
    // A real setup on the new socket, and one rise of the generation for it.
    EXPECT_TRUE(harness.setupMessage(2).contains("setup"));
    EXPECT_EQ(harness.session->connectionGeneration(), 3);
    EXPECT_TRUE(harness.session->isMicrophoneCaptureRunning());
}

TEST_F(Reconnection, aMicrophoneFailingWhileNotStreamingLetsTheReconnectionSucceed)
{
    harness.microphoneStartFailure = QStringLiteral("the device went away");
    harness.peer.perform(0, {Action::drop()});
    ASSERT_TRUE(timeUntilLine(QStringLiteral("✅ reconnected successfully"), std::chrono::seconds(5)));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("microphone did not restart")),
              QStringList{QStringLiteral("[GeminiLiveSession] microphone did not restart after the reconnect (the "
                                         "device went away) — continuing without it")});
    EXPECT_FALSE(harness.session->isMicrophoneCaptureRunning());
    EXPECT_EQ(harness.session->connectionGeneration(), 2);
}

// MARK: - Go-away

struct GoAwayCase {
    std::string name;
    bool busy = false;
    std::optional<double> timeLeftSeconds;
    Nanoseconds expectedAfter{};
};

void PrintTo(const GoAwayCase& c, std::ostream* out)
{
    *out << c.name;
}

class GoAway : public Reconnection, public ::testing::WithParamInterface<GoAwayCase> {};

TEST_P(GoAway, reconnectsOnceIdleOrAtTheDeadline)
{
    if (GetParam().busy) {
        makeBusy();
    }
    harness.session->handle(GeminiLiveEvent::goAway(GetParam().timeLeftSeconds));
    // Up to a tenth of a second before the expected time, nothing happens.
    const Nanoseconds before = GetParam().expectedAfter - std::chrono::milliseconds(100);
    if (before > Nanoseconds::zero()) {
        harness.advance(before);
        EXPECT_TRUE(harness.linesContaining(QStringLiteral("reconnecting (server goAway)")).isEmpty());
    }
    const auto took = timeUntilLine(QStringLiteral("reconnecting (server goAway)"), std::chrono::seconds(1));
    ASSERT_TRUE(took);
    EXPECT_EQ(std::max(before, Nanoseconds::zero()) + *took, GetParam().expectedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, GoAway,
    ::testing::Values(GoAwayCase{"idleAtOnce", false, 12.5, Nanoseconds::zero()},
                      GoAwayCase{"busyTwelveAndAHalf", true, 12.5, std::chrono::milliseconds(10'600)},
                      GoAwayCase{"busyTwoAndAHalf", true, 2.5, std::chrono::seconds(1)},
                      GoAwayCase{"busyWithoutTimeLeft", true, std::nullopt, std::chrono::seconds(8)},
                      GoAwayCase{"busyWithAnEndlessTimeLeft", true, 1e300, std::chrono::seconds(3598)}),
    CaseName());

TEST_F(Reconnection, anAnsweredCallLetsTheGoAwayWatcherReconnectAtItsNextCheck)
{
    harness.session->callbacks.onAskUser = [this](QString, QString) -> Task<json::OrderedJson> {
        co_await harness.clock.sleepFor(std::chrono::milliseconds(3'050));
        co_return json::OrderedJson{{"ok", true}};
    };
    makeBusy();
    harness.session->handle(GeminiLiveEvent::goAway(12.5));
    EXPECT_EQ(timeUntilLine(QStringLiteral("reconnecting (server goAway)"), std::chrono::seconds(12)),
              std::chrono::milliseconds(3'200));
}

TEST_F(Reconnection, aSecondGoAwayReplacesTheFirstAndOneDuringAReconnectionIsIgnored)
{
    makeBusy();
    harness.session->handle(GeminiLiveEvent::goAway(std::nullopt));
    harness.session->handle(GeminiLiveEvent::goAway(2.5));
    EXPECT_EQ(timeUntilLine(QStringLiteral("reconnecting (server goAway)"), std::chrono::seconds(9)),
              std::chrono::seconds(1));
    ASSERT_TRUE(harness.session->isReconnectInFlight());
    harness.session->handle(GeminiLiveEvent::goAway(std::nullopt));
    ASSERT_TRUE(timeUntilLine(QStringLiteral("✅ reconnected successfully"), std::chrono::seconds(5)));
    harness.advance(std::chrono::seconds(20));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("reconnecting (")).size(), 1);
}

}  // namespace
}  // namespace diruzu
