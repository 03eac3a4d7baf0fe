// Server frames, sent by the peer over a set-up connection, and the lines and
// events the client makes of them.
#include "LiveClientHarness.h"
#include "RawWebSocketPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace diruzu {
namespace {

using json::Json;
using testing::GeminiLivePeer;
using testing::LiveClientHarness;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::RawWebSocketPeer;
using Kind = GeminiLiveEvent::Kind;
using Action = GeminiLivePeer::Action;

QString describe(const GeminiLiveEvent& event)
{
    const QString name = QString::fromLatin1(kindName(event.kind));
    switch (event.kind) {
    case Kind::audioChunk:
        return name + QLatin1Char('(') + QString::fromLatin1(event.audio.toBase64()) + QLatin1Char(')');
    case Kind::inputTranscript:
    case Kind::outputTranscript:
    case Kind::interactionStatus:
    case Kind::malformedFunctionCall: return name + QLatin1Char('(') + event.text + QLatin1Char(')');
    case Kind::toolCall:
        return name + QLatin1Char('(') + event.callId + QLatin1Char(',') + event.name + QLatin1Char(',')
            + QString::fromStdString(event.arguments.dump()) + QLatin1Char(')');
    case Kind::toolCallCancellation:
        return name + QLatin1Char('(') + event.ids.join(QLatin1Char(',')) + QLatin1Char(')');
    case Kind::goAway:
        return name + QLatin1Char('(')
            + (event.timeLeftSeconds ? QString::number(*event.timeLeftSeconds, 'g', 17) : QStringLiteral("none"))
            + QLatin1Char(')');
    default: return name;
    }
}

// Runs after the frames: the events have all arrived once this one has.
const char* const kSentinel = R"({"serverContent":{"interactionStatus":"sentinel"}})";

class ReceivedFrames {
public:
    ReceivedFrames() { EXPECT_TRUE(harness.connectReady()); }

    void deliver(const std::vector<Action>& frames)
    {
        m_firstLine = harness.console.lines().size();
        m_firstEvent = harness.events.size();
        std::vector<Action> actions = frames;
        actions.push_back(Action::text(kSentinel));
        harness.peer.perform(0, actions);
        EXPECT_TRUE(pumpUntil([&] {
            return harness.events.size() > m_firstEvent && harness.events.back().kind == Kind::interactionStatus
                && harness.events.back().text == QLatin1String("sentinel");
        }));
    }

    QStringList lines() const
    {
        QStringList found;
        const QStringList all = harness.console.lines();
        for (qsizetype i = m_firstLine; i < all.size(); ++i) {
            found.append(all[i].mid(QStringLiteral("[GeminiLive] ").size()));
        }
        return found;
    }

    QStringList events() const
    {
        QStringList found;
        for (size_t i = m_firstEvent; i + 1 < harness.events.size(); ++i) {
            found.append(describe(harness.events[i]));
        }
        return found;
    }

    LiveClientHarness harness;

private:
    qsizetype m_firstLine = 0;
    size_t m_firstEvent = 0;
};

struct FrameCase {
    const char* name;
    std::vector<Action> frames;
    QStringList lines;
    QStringList events;
};

void PrintTo(const FrameCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServerFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ServerFrames, becomeLinesAndEvents)
{
    const FrameCase& c = GetParam();
    ReceivedFrames received;
    received.deliver(c.frames);
    EXPECT_EQ(received.lines(), c.lines);
    EXPECT_EQ(received.events(), c.events);
}

Action text(const char* json)
{
    return Action::text(json);
}

Action binary(const char* json)
{
    return Action::binary(json);
}

// "AAEC" is the Base64 of the bytes 0, 1, 2.
const FrameCase kFrameCases[] = {
    {"setupCompleteWinsOverServerContent",
     {text(R"({"setupComplete":{},"serverContent":{"turnComplete":true}})")},
     {"Setup complete"},
     {"setupComplete"}},
    {"severalMembersInOneBinaryFrame",
     {binary(R"({"serverContent":{"outputTranscription":{"text":"Hi"},"interrupted":true,"turnComplete":true}})")},
     {},
     {"outputTranscript(Hi)", "interrupted", "turnComplete"}},
    {"toolCallWithoutCallsIsUnhandled", {text(R"({"toolCall":{}})")}, {"Unhandled message: [\"toolCall\"]"}, {}},
    {"toolCallWithoutCallsFallsThroughToGoAway",
     {text(R"({"toolCall":{"functionCalls":[1]},"goAway":{"timeLeft":"3s"}})")},
     {"Server signaled goAway (time left: 3.0s)"},
     {"goAway(3)"}},
    {"emptyToolCallListIsHandledSilently", {text(R"({"toolCall":{"functionCalls":[]}})")}, {}, {}},
    {"toolCallsInOrder",
     {text(R"({"toolCall":{"functionCalls":[{"id":"a","name":"ask_user","args":{"question":"Which one?"}},
                                             {"name":7,"args":"{\"summary\":\"done\"}"},
                                             {"id":"c","name":"finish_task","args":[1]}]}})")},
     {"toolCall ask_user({\"question\":\"Which one?\"}) id=a",
      "toolCall ({\"summary\":\"done\"}) id=", "toolCall finish_task({}) id=c"},
     {"toolCall(a,ask_user,{\"question\":\"Which one?\"})", "toolCall(,,{\"summary\":\"done\"})",
      "toolCall(c,finish_task,{})"}},
    {"cancellation",
     {text(R"({"toolCallCancellation":{"ids":["a","b"]}})")},
     {"toolCallCancellation ids=[\"a\", \"b\"]"},
     {"toolCallCancellation(a,b)"}},
    {"cancellationWithoutTexts",
     {text(R"({"toolCallCancellation":{"ids":["a",2]}})")},
     {"toolCallCancellation ids=[]"},
     {"toolCallCancellation()"}},
    {"goAwayTextWithSeconds",
     {text(R"({"goAway":{"timeLeft":"12.5s"}})")},
     {"Server signaled goAway (time left: 12.5s)"},
     {"goAway(12.5)"}},
    {"goAwayNumber",
     {text(R"({"goAway":{"timeLeft":30}})")},
     {"Server signaled goAway (time left: 30.0s)"},
     {"goAway(30)"}},
    {"goAwayNoNumber",
     {text(R"({"goAway":{"timeLeft":"soon"}})")},
     {"Server signaled goAway (time left: unknown)"},
     {"goAway(none)"}},
    {"goAwayHugeIsKeptAsSent",
     {text(R"({"goAway":{"timeLeft":"1e300s"}})")},
     {"Server signaled goAway (time left: 1e+300s)"},
     {"goAway(1.0000000000000001e+300)"}},
    {"goAwayWithoutTimeLeft",
     {text(R"({"goAway":{}})")},
     {"Server signaled goAway (time left: unknown)"},
     {"goAway(none)"}},
    {"audioOfAnyPcmRate",
     {text(R"({"serverContent":{"modelTurn":{"parts":[
                  {"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AAEC"}},
                  {"inlineData":{"mimeType":"audio/pcm","data":"AAEC"}}]}}})")},
     {"model started sending audio"},
     {"audioChunk(AAEC)", "audioChunk(AAEC)"}},
    {"audioOfOtherTypesOrBadDataIsSkipped",
     {text(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/wav","data":"AAEC"}},
                                                    {"inlineData":{"mimeType":"audio/pcm","data":"*not base64*"}},
                                                    {"inlineData":{"mimeType":"audio/pcm"}}]}}})")},
     {},
     {}},
    {"audioLineOncePerModelTurn",
     {text(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm","data":"AAEC"}}]}}})"),
      text(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm","data":"AAEC"}}]}}})"),
      text(R"({"serverContent":{"turnComplete":true}})"),
      text(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm","data":"AAEC"}}]}}})"),
      text(R"({"serverContent":{"interrupted":true}})"),
      text(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm","data":"AAEC"}}]}}})")},
     {"model started sending audio", "model started sending audio", "model started sending audio"},
     {"audioChunk(AAEC)", "audioChunk(AAEC)", "turnComplete", "audioChunk(AAEC)", "interrupted", "audioChunk(AAEC)"}},
    {"textAndThoughtParts",
     {text(R"({"serverContent":{"modelTurn":{"parts":[{"text":"Looking","thought":true},{"text":"Done."},
                                                    {"text":""},{"text":"x","thought":"yes"}]}}})")},
     {"model thought part (7 characters): Looking", "model text part (5 characters): Done.",
      "model text part (1 characters): x"},
     {"modelProgress", "modelProgress", "modelProgress"}},
    {"onePartMakesSeveralEventsInOrder",
     {text(R"({"serverContent":{"modelTurn":{"parts":[
                  {"inlineData":{"mimeType":"audio/pcm","data":"AAEC"},
                   "text":"Hm","functionCall":{"id":"f","name":"ask_user","args":{}}}]}}})")},
     {"model started sending audio", "model text part (2 characters): Hm", "inline functionCall ask_user({}) id=f"},
     {"audioChunk(AAEC)", "modelProgress", "toolCall(f,ask_user,{})"}},
    {"transcriptsIncludingEmptyOnes",
     {text(R"({"serverContent":{"inputTranscription":{"text":""},"outputTranscription":{"text":"ok"},
                                "interactionStatus":"idle"}})")},
     {},
     {"inputTranscript()", "outputTranscript(ok)", "interactionStatus(idle)"}},
    {"bothUnreadableCallReasons",
     {text(
         R"({"serverContent":{"turnCompleteReason":"malformed_function_call","finishReason":"UNEXPECTED_TOOL_CALL",
                                "turnComplete":true}})")},
     {"the model's tool call could not be read (malformed_function_call)",
      "the model's tool call could not be read (UNEXPECTED_TOOL_CALL)"},
     {"malformedFunctionCall(malformed_function_call)", "malformedFunctionCall(UNEXPECTED_TOOL_CALL)", "turnComplete"}},
    {"otherReasonsPassQuietly", {text(R"({"serverContent":{"finishReason":"STOP"}})")}, {}, {}},
    {"unknownServerContentKeys",
     {text(R"({"serverContent":{"zeta":1,"alpha":2,"generationComplete":true,"waitingForInput":true}})")},
     {"serverContent also carried: [\"alpha\", \"zeta\"]"},
     {}},
    {"notJson",
     {text("not json"), binary("[1,2]")},
     {"Failed to parse message as JSON", "Failed to parse message as JSON"},
     {}},
    {"unknownMessage",
     {text(R"({"usageMetadata":{},"serverContent":"text"})")},
     {"Unhandled message: [\"serverContent\", \"usageMetadata\"]"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ServerFrames, ::testing::ValuesIn(kFrameCases),
                         [](const auto& param) { return std::string(param.param.name); });

// MARK: - Masked tool-call lines

struct MaskCase {
    const char* name;
    const char* arguments;  // the call's "args" as sent
    const char* line;  // what the console shows of them
};

void PrintTo(const MaskCase& c, std::ostream* out)
{
    *out << c.name;
}

class ToolCallLines : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ToolCallLines, maskTypedTextButKeepTheArguments)
{
    const MaskCase& c = GetParam();
    ReceivedFrames received;
    const Json arguments = Json::parse(c.arguments);
    const std::string topLevel =
        Json{{"toolCall", {{"functionCalls", Json::array({{{"id", "t"}, {"name", "tool"}, {"args", arguments}}})}}}}
            .dump();
    const std::string inlineCall =
        Json{{"serverContent",
              {{"modelTurn",
                {{"parts", Json::array({{{"functionCall", {{"id", "i"}, {"name", "tool"}, {"args", arguments}}}}})}}}}}}
            .dump();
    received.deliver(
        {Action::text(QByteArray::fromStdString(topLevel)), Action::text(QByteArray::fromStdString(inlineCall))});
    const QString shown = QString::fromUtf8(c.line);
    EXPECT_EQ(received.lines(),
              (QStringList{QStringLiteral("toolCall tool(") + shown + QStringLiteral(") id=t"),
                           QStringLiteral("inline functionCall tool(") + shown + QStringLiteral(") id=i")}));
    const auto& events = received.harness.events;
    ASSERT_GE(events.size(), 3U);
    const Json expectedArguments = arguments.is_string() ? Json::parse(arguments.get<std::string>()) : arguments;
    EXPECT_EQ(events[events.size() - 3].arguments, expectedArguments);
    EXPECT_EQ(events[events.size() - 2].arguments, expectedArguments);
}

const MaskCase kMaskCases[] = {
    {"typedValueInAStep", R"m({"goal":"log in","steps":[{"type":"type","label":"Password","value":"hunter2"}]})m",
     R"m({"goal":"log in","steps":[{"label":"Password","type":"type","value":"•••• (7 characters)"}]})m"},
    {"noteTitleAndBody", R"m({"title":"Diary","body":"Dear me"})m",
     R"m({"body":"•••• (7 characters)","title":"•••• (5 characters)"})m"},
    {"argumentsAsAJsonText", R"m("{\"body\":\"milk\"}")m", R"m({"body":"•••• (4 characters)"})m"},
    {"stepsAsAJsonText", R"m({"steps":"[{\"value\":\"pin 1234\",\"label\":\"PIN\"}]"})m",
     R"m({"steps":"[{\"label\":\"PIN\",\"value\":\"•••• (8 characters)\"}]"})m"},
    {"deepAndInLists", R"m({"a":{"b":[{"content":"x y"}]},"text":["p","qq"]})m",
     R"m({"a":{"b":[{"content":"•••• (3 characters)"}]},"text":["•••• (1 character)","•••• (2 characters)"]})m"},
    {"onlyTextIsMasked", R"m({"value":42,"label":"Send","hint":"{\"x\":1}"})m",
     R"m({"hint":"{\"x\":1}","label":"Send","value":42})m"},
};

INSTANTIATE_TEST_SUITE_P(Table, ToolCallLines, ::testing::ValuesIn(kMaskCases),
                         [](const auto& param) { return std::string(param.param.name); });

// MARK: - State and delivery

TEST(GeminiLiveReceive, resumptionUpdatesKeepTheLastResumableHandle)
{
    ReceivedFrames received;
    received.deliver({text(R"({"sessionResumptionUpdate":{"newHandle":"h1","resumable":true}})"),
                      text(R"({"sessionResumptionUpdate":{"newHandle":"h2","resumable":false}})"),
                      text(R"({"sessionResumptionUpdate":{"newHandle":""}})")});
    EXPECT_TRUE(received.lines().isEmpty());
    EXPECT_TRUE(received.events().isEmpty());
    GeminiLiveClient::StateLock lock(received.harness.client.stateLock());
    EXPECT_EQ(received.harness.client.sessionResumptionHandle(lock), QStringLiteral("h1"));
    EXPECT_EQ(received.harness.client.sessionResumptionHandleUpdatedAt(lock), received.harness.clock.wallNow());
}

TEST(GeminiLiveReceive, handleIsOfferedOnlyWhileYoungerThanHalfAnHour)
{
    ReceivedFrames received;
    received.deliver({text(R"({"sessionResumptionUpdate":{"newHandle":"h1"}})")});
    EXPECT_TRUE(received.harness.client.hasFreshResumptionHandle());
    testing::advanceClock(received.harness.clock, std::chrono::seconds(1799));
    EXPECT_TRUE(received.harness.client.hasFreshResumptionHandle());
    testing::advanceClock(received.harness.clock, std::chrono::seconds(1));
    EXPECT_FALSE(received.harness.client.hasFreshResumptionHandle());
}

TEST(GeminiLiveReceive, eventsArriveAfterTheFrameHandlerReturned)
{
    ReceivedFrames received;
    QStringList linesAtFirstEvent;
    received.harness.client.setOnEvent([&](const GeminiLiveEvent& event) {
        if (event.kind == Kind::modelProgress && linesAtFirstEvent.isEmpty()) {
            linesAtFirstEvent = received.harness.console.lines();
        }
        received.harness.events.push_back(event);
    });
    received.deliver({text(R"({"serverContent":{"modelTurn":{"parts":[
                               {"text":"one"},{"functionCall":{"id":"z","name":"ask_user"}}]}}})")});
    // The line of the second part was printed before the first part's event
    // reached the listener.
    ASSERT_FALSE(linesAtFirstEvent.isEmpty());
    EXPECT_EQ(linesAtFirstEvent.last(), QStringLiteral("[GeminiLive] inline functionCall ask_user({}) id=z"));
}

// A client on the byte-level peer: the peer writes only what a case needs,
// so the client has read everything it was sent by the time it closes, and
// the close frame it sends always arrives. (A peer still writing when the
// client closes would have the connection reset under it, and the reset can
// throw the close frame away before it is read.)
struct RawLiveClient {
    RawLiveClient() : client(clock, peer.endpoint(), QSslConfiguration::defaultConfiguration())
    {
        client.setOnEvent([this](const GeminiLiveEvent& event) { events.push_back(event); });
    }

    bool connectReady()
    {
        auto task =
            client.connect(QString::fromLatin1(testing::kTestKey), QStringLiteral("Be brief."), QStringLiteral("Kore"),
                           GeminiLiveSetupProfile::baseline(), QString::fromLatin1(kDefaultGeminiLiveModel));
        if (!pumpUntil([&] { return task.isDone(); })) {
            return false;
        }
        task.result();
        return pumpUntil([&] { return !events.empty() && events.back().kind == Kind::setupComplete; });
    }

    QStringList kindsSince(size_t first) const
    {
        QStringList names;
        for (size_t i = first; i < events.size(); ++i) {
            names.append(QString::fromLatin1(kindName(events[i].kind)));
        }
        return names;
    }

    console::Capture console;
    ManualClock clock;
    RawWebSocketPeer peer;
    GeminiLiveClient client;
    std::vector<GeminiLiveEvent> events;
};

struct OversizedCase {
    const char* name;
    RawWebSocketPeer::Opcode opcode;
    // Only the header of one frame that announces more than the bound is
    // sent; otherwise two whole fragments, each within the bound, that
    // together pass it.
    bool headerOnly;
};

void PrintTo(const OversizedCase& c, std::ostream* out)
{
    *out << c.name;
}

class OversizedServerMessage : public ::testing::TestWithParam<OversizedCase> {};

// One 64 MiB frame of audio held the main thread for seconds while it was
// converted, parsed and decoded, and the socket had assembled all of it
// before. A message over the bound is now refused by the socket itself:
// a frame as soon as its header announces more than the bound, a message
// as soon as its fragments add up to more. The client closes the
// connection with 1009 (message too big) and reports it lost; nothing of
// the message reaches the listener. A message of exactly the bound still
// reads and the connection goes on.
TEST_P(OversizedServerMessage, closesTheConnectionWith1009Unread)
{
    using Opcode = RawWebSocketPeer::Opcode;
    const OversizedCase& c = GetParam();
    RawLiveClient live;
    ASSERT_TRUE(live.peer.isListening());
    ASSERT_TRUE(live.connectReady());

    // A message of exactly the bound reaches the client's parsing (which
    // turns it down at its first byte, so the case costs no parse of 16 MiB).
    const QString notJson = QStringLiteral("Failed to parse message as JSON");
    live.peer.write(0,
                    RawWebSocketPeer::frame(c.opcode, true, QByteArray(GeminiLiveClient::maxServerMessageBytes, 'x')));
    ASSERT_TRUE(pumpUntil([&] { return !live.console.lines().filter(notJson).isEmpty(); }));
    EXPECT_TRUE(live.client.isConnected());
    const size_t eventsBefore = live.events.size();

    const qsizetype over = GeminiLiveClient::maxServerMessageBytes + 1;
    if (c.headerOnly) {
        live.peer.write(0, RawWebSocketPeer::frameHeader(c.opcode, true, static_cast<quint64>(over)));
    } else {
        // Were it read, the message would be one the client drops with a
        // line of its own.
        const QByteArray message = R"({"serverContent":{"interactionStatus":")" + QByteArray(over - 42, 'x') + R"("}})";
        const qsizetype half = message.size() / 2;
        live.peer.write(0, RawWebSocketPeer::frame(c.opcode, false, message.left(half)));
        live.peer.write(0, RawWebSocketPeer::frame(Opcode::continuation, true, message.mid(half)));
    }
    ASSERT_TRUE(pumpUntil([&] { return !live.peer.connection(0).isOpen; }));
    ASSERT_TRUE(pumpUntil([&] { return live.events.size() > eventsBefore; }));
    pumpEvents();

    const auto& closeFrame = live.peer.connection(0).closeFrame;
    ASSERT_TRUE(closeFrame.has_value()) << "the client closed without a close frame";
    EXPECT_EQ(closeFrame->code, 1009);
    EXPECT_FALSE(live.peer.connection(0).sawMalformedFrame);
    EXPECT_EQ(live.kindsSince(eventsBefore), QStringList{QStringLiteral("unexpectedDisconnect")});
    EXPECT_EQ(live.console.lines().filter(notJson).size(), 1) << "the message over the bound was read";
    EXPECT_FALSE(live.client.isConnected());
    const QStringList lines = live.console.lines();
    EXPECT_EQ(lines
                  .filter(QStringLiteral("Unexpected disconnect: A message on the WebSocket was larger than allowed "
                                         "(this client reads at most 16777216 bytes) — close 1009"))
                  .size(),
              1)
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("dropped a server message")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, OversizedServerMessage,
                         ::testing::Values(OversizedCase{"textFrameHeader", RawWebSocketPeer::Opcode::text, true},
                                           OversizedCase{"binaryFrameHeader", RawWebSocketPeer::Opcode::binary, true},
                                           OversizedCase{"textFragments", RawWebSocketPeer::Opcode::text, false},
                                           OversizedCase{"binaryFragments", RawWebSocketPeer::Opcode::binary, false}),
                         [](const auto& param) { return std::string(param.param.name); });

QByteArray audioMessage(qsizetype decodedBytes)
{
    return QByteArray(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000",)"
                      R"("data":")")
        + QByteArray(decodedBytes, '\x01').toBase64() + QByteArray(R"("}}]}}})");
}

struct AudioChunkCase {
    const char* name;
    qsizetype decodedBytes;
    bool accepted;
};

void PrintTo(const AudioChunkCase& c, std::ostream* out)
{
    *out << c.name;
}

class AudioChunkBound : public ::testing::TestWithParam<AudioChunkCase> {};

TEST_P(AudioChunkBound, refusesMoreThanTenSecondsOfSpeechBeforeDecoding)
{
    ReceivedFrames received;
    received.deliver({Action::text(audioMessage(GetParam().decodedBytes))});
    const QStringList events = received.events();
    if (GetParam().accepted) {
        ASSERT_EQ(events.size(), 1);
        EXPECT_TRUE(events[0].startsWith(QStringLiteral("audioChunk(")));
        EXPECT_EQ(received.lines(), QStringList{QStringLiteral("model started sending audio")});
    } else {
        EXPECT_TRUE(events.isEmpty());
        ASSERT_EQ(received.lines().size(), 1);
        EXPECT_TRUE(received.lines()[0].startsWith(QStringLiteral("refused an audio chunk of about ")))
            << received.lines()[0].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AudioChunkBound,
                         ::testing::Values(AudioChunkCase{"oneSecond", 48000, true},
                                           AudioChunkCase{"tenSeconds", 480000, true},
                                           AudioChunkCase{"elevenSeconds", 528000, false},
                                           AudioChunkCase{"twoMebibytes", 2 * 1024 * 1024, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GeminiLiveReceive, dropAfterSetupHasNoCloseDescription)
{
    ReceivedFrames received;
    received.harness.peer.perform(0, {Action::drop()});
    ASSERT_TRUE(pumpUntil([&] { return received.harness.count(Kind::unexpectedDisconnect) == 1; }));
    EXPECT_FALSE(received.harness.client.lastCloseDescription().has_value());
    EXPECT_FALSE(received.harness.client.isConnected());
    const QStringList lines = received.harness.linesContaining("Unexpected disconnect: ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(lines[0].contains(QStringLiteral("close 1000"))) << lines[0].toStdString();
}

// MARK: - Helpers

TEST(GeminiLiveGoAway, timeLeftReadsOnlyWholeFiniteDecimals)
{
    const std::pair<Json, std::optional<double>> cases[] = {
        {"12.5s", 12.5},
        {30, 30.0},
        {" 1s", std::nullopt},
        {"1e300s", 1e300},
        {"1e999s", std::nullopt},
        {"infs", std::nullopt},
        {"nans", std::nullopt},
        {"7", 7.0},
        {"7ss", std::nullopt},
        {"", std::nullopt},
        {"s", std::nullopt},
        {"0x1Ap1s", std::nullopt},
        {true, std::nullopt},
        {Json::object(), std::nullopt},
        {-2.5, -2.5},
    };
    for (const auto& [value, seconds] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(GeminiLiveClient::parseGoAwayTimeLeft(&value), seconds);
    }
    EXPECT_EQ(GeminiLiveClient::parseGoAwayTimeLeft(nullptr), std::nullopt);
}

}  // namespace
}  // namespace diruzu
