// A spoken task from outside the process: the real executable on the
// everyday desktop with a scripted user who holds Control+Option while the
// virtual microphone plays a recording, a Gemini key in the test keyring, and
// the loopback Live peer named in the bundle's Info.json. The peer answers
// the end of the audio with a transcription and a one-click plan for Notes,
// and the plan's answer with `finish_task`. The day file, the console and the
// peer's frames are checked against the tables below.

#include "AudioSignals.h"
#include "LivePeerProcess.h"
#include "PrivatePulseAudio.h"
#include "RawWebSocketPeer.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/WavAudio.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>

#include <atomic>
#include <csignal>
#include <cmath>
#include <numbers>
#include <thread>

namespace diruzu {
namespace {

using testing::ApplicationProcessTest;
using testing::GeminiLivePeer;
using testing::LivePeerProcessTest;
using testing::pumpUntil;
using testing::readFileBytes;
using testing::RunningApp;

struct ExpectedEvent {
    const char* category;
    const char* name;
    const char* status;
};

// ==================== What the run must show ====================
// Each table is checked in order (other entries may come between).

struct ExpectedFrame {
    // A key path the frame's JSON holds (GeminiLivePeer::matches), with the
    // value there when it matters.
    const char* keyPath;
    std::optional<nlohmann::json> equals;
};

// Day-file events.
const std::vector<ExpectedEvent> kExpectedDayFileSequence = {
    {"app", "launch", "ok"},
    {"voice_session", "connected", "ok"},
    {"voice_tool", "submit_workflow_plan", "received"},
    {"voice_tool", "submit_workflow_plan", "accepted"},
    {"voice_task", "request_started", "started"},
    {"workflow", "start", "started"},
    {"action", "keyboard_shortcut", "ok"},
    {"workflow", "complete", "completed"},
    {"voice_task", "action_result", "ok"},
    {"voice_tool", "finish_task", "received"},
    {"voice_task", "finished", "ok"},
    {"harness", "listener_stop", "ok"},
};

// Frames the peer receives.
const std::vector<ExpectedFrame> kExpectedPeerFrames = {
    {"setup", std::nullopt},
    {"realtimeInput.audio", std::nullopt},
    {"realtimeInput.audioStreamEnd", true},
    {"toolResponse.functionResponses.id", "call-plan"},
    {"toolResponse.functionResponses.id", "call-finish"},
};

// Console lines.
const std::vector<const char*> kExpectedConsoleLines = {
    "🔑 Diruzu start",
    R"([ScriptedUser] 1.000 s: hold "ctrl+option")",
    "[GeminiLive] Setup complete",
    R"([ScriptedUser] 9.000 s: release "ctrl+option")",
    "[GeminiLiveSession] 🎤 User turn sent",
    "[GeminiLiveSession] ← toolCall #1 submit_workflow_plan id=call-plan",
    "[Workflow] normalized Notes \"New Note\" click to Cmd+N",
    "[GeminiLiveSession] ← toolCall #2 finish_task id=call-finish",
};
// ================================================================

// The call ids the peer uses (the tables above spell them out).
constexpr const char* kPlanCallId = "call-plan";
constexpr const char* kFinishCallId = "call-finish";

// One second of a voice-like sound: a tone gliding from 180 to 260 Hz with a
// syllable-rate envelope, 16 kHz mono.
platform::virtualdesktop::WavAudio utterance()
{
    platform::virtualdesktop::WavAudio audio;
    audio.sampleRate = 16000;
    audio.channelCount = 1;
    double phase = 0;
    for (int i = 0; i < 16000; ++i) {
        const double t = i / 16000.0;
        phase += 2 * std::numbers::pi * (180 + 80 * t) / 16000.0;
        const double envelope = 0.5 * (1 - std::cos(2 * std::numbers::pi * 4 * t));
        audio.int16Samples.push_back(static_cast<std::int16_t>(9000 * envelope * std::sin(phase)));
    }
    return audio;
}

GeminiLivePeer::Script answeringScript()
{
    using Reply = GeminiLivePeer::Reply;
    const nlohmann::json plan = {{"goal", "Start a new note"},
                                 {"app", "Notes"},
                                 {"steps", nlohmann::json::array({{{"type", "click"}, {"label", "New Note"}}})}};
    const nlohmann::json finish = {{"summary", "A new note is open in Notes."}, {"evidence", "New Note"}};
    GeminiLivePeer::Script script;
    script.replies.push_back(Reply::onAudioStreamEnd(
        {GeminiLivePeer::inputTranscription(QStringLiteral("Start a new note in Notes")),
         GeminiLivePeer::toolCall(QString::fromLatin1(kPlanCallId), QStringLiteral("submit_workflow_plan"), plan)}));
    script.replies.push_back(Reply::onToolResponse(
        QString::fromLatin1(kPlanCallId),
        {GeminiLivePeer::toolCall(QString::fromLatin1(kFinishCallId), QStringLiteral("finish_task"), finish)}));
    return script;
}

class SpokenTaskProcessTest : public LivePeerProcessTest {
protected:
    void SetUp() override
    {
        ApplicationProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The everyday desktop with the scripted user. The chord is held for
        // 8 s: the session's connection, setup and first capture come before
        // the microphone is heard, and under the sanitizers on a loaded
        // machine they take seconds; a release before them sends no audio.
        ASSERT_TRUE(utterance().save(root.filePath("utterance.wav")));
        prepareLiveRun(answeringScript(), {{KeychainStore::kGeminiAccount, QStringLiteral("test-gemini-key")}},
                       {{"microphone", root.filePath("utterance.wav").toStdString()}, {"events", userEvents()}},
                       QStringLiteral("spoken-task.json"));
    }

    // What the scripted user does: hold the chord from 1 s to 9 s.
    virtual nlohmann::json userEvents() const
    {
        return nlohmann::json::array(
            {{{"at", 1.0}, {"hold", "ctrl+option"}}, {{"at", 9.0}, {"release", "ctrl+option"}}});
    }

    // Whether the peer's frames hold the expected ones in order.
    bool peerReceivedExpectedFrames() const
    {
        std::size_t next = 0;
        for (int c = 0; c < peer.connectionCount(); ++c) {
            for (const auto& frame : peer.connection(c).frames) {
                if (next < kExpectedPeerFrames.size() && !frame.isBinary
                    && GeminiLivePeer::matches(frame.data, QString::fromLatin1(kExpectedPeerFrames[next].keyPath),
                                               kExpectedPeerFrames[next].equals)) {
                    ++next;
                }
            }
        }
        return next == kExpectedPeerFrames.size();
    }

    // What the peer received, a line per text frame: its connection and the
    // frame's first 120 characters (audio frames counted, not shown).
    std::string receivedFrames() const
    {
        std::string lines;
        for (int c = 0; c < peer.connectionCount(); ++c) {
            int audio = 0;
            for (const auto& frame : peer.connection(c).frames) {
                if (!frame.isBinary && frame.data.contains("\"realtimeInput\":{\"audio\"")) {
                    ++audio;
                    continue;
                }
                lines += std::to_string(c) + ": " + frame.data.left(120).toStdString() + '\n';
            }
            lines += std::to_string(c) + ": " + std::to_string(audio) + " audio frames\n";
        }
        return lines;
    }

    // What Tesseract reads in each screen frame the peer received, a text
    // per frame.
    QStringList textOfFramesSentToPeer() const
    {
        TesseractTextRecognizer recognizer;
        QStringList texts;
        for (int c = 0; c < peer.connectionCount(); ++c) {
            for (const nlohmann::json& message : peer.messagesAfterSetup(c)) {
                const nlohmann::json* video = message.contains("realtimeInput") && message["realtimeInput"].is_object()
                        && message["realtimeInput"].contains("video")
                    ? &message["realtimeInput"]["video"]
                    : nullptr;
                if (!video || !video->contains("data")) {
                    continue;
                }
                const QImage frame = QImage::fromData(
                    QByteArray::fromBase64(QByteArray::fromStdString((*video)["data"].get<std::string>())), "JPEG");
                QStringList lines;
                for (const RecognizedTextObservation& line : recognizer.recognizeText(frame, {})) {
                    if (!line.topCandidates.empty()) {
                        lines.append(line.topCandidates.front().string);
                    }
                }
                texts.append(lines.join(QLatin1Char('\n')));
            }
        }
        return texts;
    }

    // The response the peer received for a call, if any.
    std::optional<nlohmann::json> responseTo(const char* callID) const
    {
        for (int c = 0; c < peer.connectionCount(); ++c) {
            for (const auto& frame : peer.connection(c).frames) {
                const nlohmann::json message = nlohmann::json::parse(frame.data.toStdString(), nullptr, false);
                if (frame.isBinary || message.is_discarded() || !message.contains("toolResponse")) {
                    continue;
                }
                for (const nlohmann::json& response : message["toolResponse"]["functionResponses"]) {
                    if (response.value("id", std::string()) == callID) {
                        return response["response"];
                    }
                }
            }
        }
        return std::nullopt;
    }
};

TEST_F(SpokenTaskProcessTest, TheSpokenRequestTravelsFromTheScriptedUserThroughThePeerIntoTheDayFile)
{
    RunningApp app(executable, environment, desktopArguments);
    for (const char* line : kExpectedConsoleLines) {
        ASSERT_TRUE(app.pumpUntilLine(QString::fromUtf8(line))) << line << "\n" << app.output().toStdString();
    }
    qsizetype at = 0;
    for (const char* line : kExpectedConsoleLines) {
        at = app.output().indexOf(QString::fromUtf8(line), at);
        EXPECT_GE(at, 0) << "out of order: " << line;
    }
    ASSERT_TRUE(pumpUntil([this] { return peerReceivedExpectedFrames(); }, std::chrono::seconds(90)))
        << receivedFrames() << app.output().toStdString();

    // The plan acted and the screen changed; the claim of being done holds.
    const nlohmann::json planAnswer = responseTo(kPlanCallId).value_or(nlohmann::json::object());
    EXPECT_EQ(planAnswer.value("ok", false), true) << planAnswer.dump();
    EXPECT_EQ(planAnswer.value("screen_changed", std::string()), "true") << planAnswer.dump();
    const nlohmann::json finishAnswer = responseTo(kFinishCallId).value_or(nlohmann::json::object());
    EXPECT_EQ(finishAnswer.value("ok", false), true) << finishAnswer.dump();

    // The model sees the user's screen, never Diruzu's own windows: not the
    // pill while the user speaks, not the step bubble.
    const QStringList frameTexts = textOfFramesSentToPeer();
    ASSERT_FALSE(frameTexts.isEmpty()) << receivedFrames();
    // The reading itself works: the frames show the Notes window.
    EXPECT_TRUE(frameTexts.join('\n').contains(QStringLiteral("Notes"))) << frameTexts.join("\n---\n").toStdString();
    for (const QString& text : frameTexts) {
        EXPECT_FALSE(text.contains(QStringLiteral("Listening"))) << text.toStdString();
        // The step bubble, "Step 1 · …" (its small figure is not always read
        // as a 1).
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("Step\\s*\\d")))) << text.toStdString();
    }

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    ASSERT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();

    const QList<PipelineLogEvent> events = loggedEvents();
    std::size_t next = 0;
    QStringList seen;
    for (const PipelineLogEvent& event : events) {
        seen << event.category + "/" + event.name + "/" + event.status;
        EXPECT_NE(event.status, "rejected") << seen.last().toStdString();
        EXPECT_NE(event.status, "failed") << seen.last().toStdString();
        if (next < kExpectedDayFileSequence.size()) {
            const ExpectedEvent& expected = kExpectedDayFileSequence[next];
            if (event.category == expected.category && event.name == expected.name && event.status == expected.status) {
                ++next;
            }
        }
    }
    EXPECT_EQ(next, kExpectedDayFileSequence.size()) << seen.join('\n').toStdString();
    // The key never reaches the day file or the console.
    for (const QString& name : QDir(logFolder()).entryList({"*.jsonl"}, QDir::Files)) {
        EXPECT_FALSE(readFileBytes(QDir(logFolder()).filePath(name)).contains("test-gemini-key")) << name.toStdString();
    }
    EXPECT_FALSE(app.output().contains("test-gemini-key"));
}

// The round trip of one GET /v1/health on a fresh connection, in
// milliseconds; none when it failed. Blocking, for a thread of its own.
std::optional<double> healthRoundTripMilliseconds(quint16 port)
{
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) {
        return std::nullopt;
    }
    socket.write(QStringLiteral("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nConnection: close\r\n\r\n")
                     .arg(port)
                     .toLatin1());
    QByteArray reply;
    while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(10000)) {
        reply += socket.readAll();
    }
    if (!reply.startsWith("HTTP/1.1 200")) {
        return std::nullopt;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// One frame of 24 MiB held the app's main thread for seconds while it was
// converted, parsed and decoded: the harness stopped answering and a tool
// call was taken late. The socket refuses it once its header announces more
// than the bound: the connection ends with one line and the session
// connects again, and the harness keeps answering meanwhile. The peer sends
// the header alone: a peer still writing the frame's payload when the client
// closes has the connection reset, which can throw away the client's 1009
// close frame before the peer reads it.
TEST_F(SpokenTaskProcessTest, AnOversizedServerFrameEndsTheConnectionWhileTheHarnessKeepsAnswering)
{
    const QByteArray header =
        testing::RawWebSocketPeer::frameHeader(testing::RawWebSocketPeer::Opcode::text, true, 24 * 1024 * 1024);
    GeminiLivePeer::Script script = answeringScript();
    std::vector<GeminiLivePeer::Action>& first = script.replies.front().actions;
    first.insert(first.begin() + 1, GeminiLivePeer::Action::raw(header));
    peer.setDefaultScript(script);
    const quint16 port = desktopArguments.at(desktopArguments.indexOf("--harness-port") + 1).toUShort();

    RunningApp app(executable, environment, desktopArguments);
    // The frame follows the end of the user's turn at once.
    ASSERT_TRUE(app.pumpUntilLine(QStringLiteral("[GeminiLiveSession] 🎤 User turn sent"), std::chrono::seconds(90)))
        << app.output().toStdString();
    std::atomic<bool> polling{true};
    std::vector<double> roundTrips;
    std::atomic<int> answered{0};
    int failures = 0;
    std::thread poller([&] {
        while (polling.load()) {
            if (const auto milliseconds = healthRoundTripMilliseconds(port)) {
                roundTrips.push_back(*milliseconds);
                ++answered;
            } else {
                ++failures;
            }
        }
    });
    const bool dropped = app.pumpUntilLine(
        QStringLiteral("[GeminiLive] Unexpected disconnect: A message on the WebSocket was larger than allowed"));
    // A few answers at least, however quickly the frame came and went.
    pumpUntil([&] { return answered.load() >= 3; }, std::chrono::seconds(30));
    polling = false;
    poller.join();
    const bool reconnected =
        dropped && app.pumpUntilLine(QStringLiteral("[GeminiLiveSession] ✅ reconnected successfully"));
    ASSERT_TRUE(dropped) << app.output().toStdString();
    EXPECT_TRUE(reconnected) << app.output().toStdString();
    EXPECT_EQ(app.output().count(QStringLiteral("larger than allowed")), 2) << app.output().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return !peer.connection(0).isOpen; }));
    EXPECT_EQ(peer.connection(0).closeCode, 1009);
    EXPECT_TRUE(peer.problem().isEmpty()) << peer.problem().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("model started sending audio")));
    ASSERT_FALSE(roundTrips.empty()) << failures << " requests failed\n" << app.output().toStdString();
    // How quickly it answers is the benchmarks' business; here it must answer
    // every request while the frame goes by.
    EXPECT_EQ(failures, 0) << roundTrips.size() << " answers, the slowest after "
                           << *std::max_element(roundTrips.begin(), roundTrips.end()) << " ms";
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();
}

// ==================== Across a reconnection ====================

// The resumption handle the first connection hands out; the service has
// forgotten its session by the time it is presented.
constexpr const char* kStaleHandle = "handle-of-a-forgotten-session";

// The user holds Control+Option twice: the first request is answered with
// what the script says, the second one is the one-click Notes task.
class SpokenTaskAcrossReconnectionTest : public SpokenTaskProcessTest {
protected:
    nlohmann::json userEvents() const override
    {
        return nlohmann::json::array({{{"at", 1.0}, {"hold", "ctrl+option"}},
                                      {{"at", 9.0}, {"release", "ctrl+option"}},
                                      {{"at", 24.0}, {"hold", "ctrl+option"}},
                                      {{"at", 32.0}, {"release", "ctrl+option"}}});
    }

    // The setup connection `index` sent, parsed.
    nlohmann::json setupOf(int index) const
    {
        const auto& frames = peer.connection(index).frames;
        return frames.empty() ? nlohmann::json()
                              : nlohmann::json::parse(frames.front().data.toStdString(), nullptr, false);
    }
};

// The service closes every setup that presents the forgotten handle with
// 1008 "session not found", as the real one does. After its go-away the
// reconnection presented the handle on all five attempts and gave up, and
// every later push-to-talk presented it again: voice was locked out.
TEST_F(SpokenTaskAcrossReconnectionTest, AForgottenResumptionHandleIsDroppedAtOnceAndTheNextPushToTalkWorks)
{
    using Action = GeminiLivePeer::Action;
    GeminiLivePeer::Script first;
    first.replies.push_back(
        GeminiLivePeer::Reply::onAudioStreamEnd({GeminiLivePeer::resumptionUpdate(QString::fromLatin1(kStaleHandle)),
                                                 GeminiLivePeer::inputTranscription(QStringLiteral("Hello")),
                                                 GeminiLivePeer::turnComplete(), GeminiLivePeer::goAway(10)}));
    peer.addScript(first);
    GeminiLivePeer::Script later = answeringScript();
    later.setupReplies.push_back({QStringLiteral("setup.sessionResumption.handle"),
                                  nlohmann::json(kStaleHandle),
                                  {Action::close(1008, QStringLiteral("BidiGenerateContent session not found"))}});
    peer.setDefaultScript(later);

    RunningApp app(executable, environment, desktopArguments);
    ASSERT_TRUE(
        app.pumpUntilLine(QStringLiteral("[GeminiLiveSession] ✅ reconnected successfully"), std::chrono::seconds(90)))
        << receivedFrames() << app.output().toStdString();
    // The second request goes through on the connection that was made
    // without the handle.
    ASSERT_TRUE(pumpUntil([this] { return responseTo(kFinishCallId).has_value(); }, std::chrono::seconds(90)))
        << receivedFrames() << app.output().toStdString();
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();

    // One go-away, one reconnection with one attempt: the resuming setup and
    // its retry without the handle.
    ASSERT_EQ(peer.connectionCount(), 3) << receivedFrames() << app.output().toStdString();
    EXPECT_EQ(setupOf(1)["setup"]["sessionResumption"].value("handle", std::string()), kStaleHandle);
    EXPECT_FALSE(setupOf(2)["setup"]["sessionResumption"].contains("handle")) << setupOf(2).dump();
    const QString output = app.output();
    EXPECT_EQ(output.count(QStringLiteral("🔁 reconnect attempt 1/5")), 1) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("reconnect attempt 2/5"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("— trying again without the resumption handle")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("could not reconnect"))) << output.toStdString();
    // The close ended a setup, whose lines say what came next: nothing claims
    // a reconnection of its own.
    EXPECT_FALSE(output.contains(QStringLiteral("attempting reconnect"))) << output.toStdString();
    const nlohmann::json finishAnswer = responseTo(kFinishCallId).value_or(nlohmann::json::object());
    EXPECT_EQ(finishAnswer.value("ok", false), true) << finishAnswer.dump();
}

// The model's speech on the machine's output, recorded from a private sound
// server's monitor: 24 kHz 16-bit mono.
class SpokenAnswerAcrossReconnectionTest : public SpokenTaskProcessTest {
protected:
    static constexpr int kRate = 24000;
    // The answer before the go-away and the greeting of the new connection,
    // told apart by their pitch.
    static constexpr double kAnswerHz = 500;
    static constexpr double kGreetingHz = 1000;
    static constexpr double kAnswerSeconds = 2.0;
    static constexpr double kGreetingSeconds = 1.0;

    void SetUp() override
    {
        SpokenTaskProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (const auto problem = pulse.start()) {
            GTEST_SKIP() << "no private sound server: " << problem->toStdString();
        }
        environment.insert(QStringLiteral("PULSE_SERVER"), pulse.serverAddress());
    }

    // `seconds` of a sine at `frequency`, as the service sends speech: 100 ms
    // chunks, all at once.
    static std::vector<GeminiLivePeer::Action> speech(double frequency, double seconds)
    {
        const std::vector<float> wave = testing::sineWave(frequency, kRate, std::size_t(seconds * kRate));
        std::vector<GeminiLivePeer::Action> chunks;
        for (std::size_t first = 0; first < wave.size(); first += kRate / 10) {
            QByteArray pcm;
            for (std::size_t index = first; index < std::min(wave.size(), first + kRate / 10); ++index) {
                const auto sample = static_cast<std::int16_t>(std::lrint(wave[index] * 32767.0f));
                pcm.append(reinterpret_cast<const char*>(&sample), 2);
            }
            chunks.push_back(GeminiLivePeer::modelAudio(pcm));
        }
        return chunks;
    }

    // How long each pitch was heard in the recording, in 20 ms windows
    // (whole periods of both) where that pitch is the stronger and clearly
    // there.
    static std::pair<double, double> secondsHeard(const QByteArray& recording)
    {
        const std::vector<float> samples = testing::int16BytesAsFloats(recording);
        constexpr std::size_t window = kRate / 50;
        int answer = 0;
        int greeting = 0;
        for (std::size_t first = 0; first + window <= samples.size(); first += window) {
            const std::vector<float> part(samples.begin() + std::ptrdiff_t(first),
                                          samples.begin() + std::ptrdiff_t(first + window));
            const double low = testing::goertzelMagnitude(part, kAnswerHz, kRate);
            const double high = testing::goertzelMagnitude(part, kGreetingHz, kRate);
            // A whole sine of amplitude 0.5 gives 0.25.
            if (std::max(low, high) < 0.1) {
                continue;
            }
            (low > high ? answer : greeting) += 1;
        }
        return {answer / 50.0, greeting / 50.0};
    }

    testing::PrivatePulseAudio pulse;
};

// goAway right after a spoken answer: the reconnection replaced the engine
// at once and the answer's queued speech was cut off, though the go-away
// left 10 s; and the new connection's first speech came before the player
// was attached again and was dropped.
TEST_F(SpokenAnswerAcrossReconnectionTest, TheAnswerPlaysOutBeforeTheGoAwayReconnectsAndTheGreetingAfterItIsHeard)
{
    GeminiLivePeer::Script first;
    std::vector<GeminiLivePeer::Action> answer = speech(kAnswerHz, kAnswerSeconds);
    answer.push_back(GeminiLivePeer::turnComplete());
    answer.push_back(GeminiLivePeer::goAway(10));
    first.replies.push_back(GeminiLivePeer::Reply::onAudioStreamEnd(answer));
    peer.addScript(first);
    GeminiLivePeer::Script greeting;
    greeting.afterSetup = speech(kGreetingHz, kGreetingSeconds);
    greeting.afterSetup.push_back(GeminiLivePeer::turnComplete());
    peer.setDefaultScript(greeting);

    QProcess recorder;
    pulse.startTool(recorder, QStringLiteral("parecord"),
                    {QStringLiteral("--raw"), QStringLiteral("--latency-msec=20"), QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                     QStringLiteral("--device=%1").arg(QLatin1String(testing::PrivatePulseAudio::kMonitor))});
    ASSERT_TRUE(recorder.waitForStarted());
    QByteArray recording;
    QObject::connect(&recorder, &QProcess::readyReadStandardOutput, &recorder,
                     [&] { recording += recorder.readAllStandardOutput(); });

    RunningApp app(executable, environment, desktopArguments);
    ASSERT_TRUE(
        app.pumpUntilLine(QStringLiteral("[GeminiLiveSession] ✅ reconnected successfully"), std::chrono::seconds(90)))
        << receivedFrames() << app.output().toStdString();
    // Both heard in full, or the time they take and some more.
    pumpUntil(
        [&] {
            const auto [answerHeard, greetingHeard] = secondsHeard(recording);
            return answerHeard >= kAnswerSeconds - 0.05 && greetingHeard >= kGreetingSeconds - 0.05;
        },
        std::chrono::seconds(10));
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();
    recorder.terminate();
    recorder.waitForFinished(5000);
    recording += recorder.readAllStandardOutput();

    // A starved machine may lose a few milliseconds of the recording here
    // and there; a cut answer or a dropped greeting loses most of it.
    const auto [answerHeard, greetingHeard] = secondsHeard(recording);
    EXPECT_GE(answerHeard, kAnswerSeconds - 0.2) << app.output().toStdString();
    EXPECT_GE(greetingHeard, kGreetingSeconds - 0.15) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("dropped chunk"))) << app.output().toStdString();
    EXPECT_EQ(peer.connectionCount(), 2);
}

}  // namespace
}  // namespace diruzu
