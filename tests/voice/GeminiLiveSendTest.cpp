// What the client writes after the setup: the messages of the send
// operations, the ordered chain across threads and reconnects, and the
// failures of a single send.
#include "LiveClientHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QPointer>
#include <QWebSocket>

#include <atomic>
#include <limits>
#include <thread>

namespace diruzu {
namespace {

using json::Json;
using json::OrderedJson;
using testing::GeminiLivePeer;
using testing::LiveClientHarness;
using testing::pumpUntil;
using Kind = GeminiLiveEvent::Kind;
using Action = GeminiLivePeer::Action;

Json parsed(const QString& text)
{
    return Json::parse(text.toStdString());
}

class SendAfterSetup : public ::testing::TestWithParam<GeminiLivePeer::Transport> {
protected:
    void SetUp() override { ASSERT_TRUE(harness.connectReady()); }

    // The frames the peer received on the first connection after the setup.
    std::vector<Json> sentAfterSetup(int expectedCount)
    {
        EXPECT_TRUE(harness.waitForFrames(0, 1 + expectedCount));
        std::vector<Json> messages;
        const QStringList texts = harness.receivedTexts(0);
        for (qsizetype i = 1; i < texts.size(); ++i) {
            messages.push_back(parsed(texts[i]));
        }
        return messages;
    }

    LiveClientHarness harness{GetParam()};
};

TEST_P(SendAfterSetup, messagesHaveTheWireShapes)
{
    const double infinity = std::numeric_limits<double>::infinity();
    harness.client.sendRealtimeText(QStringLiteral("hello"));
    harness.client.sendClientContent(QStringLiteral("what is this?"), QByteArray("\xff\xd8jpeg", 6));
    harness.client.sendClientContent(QStringLiteral("no image"), std::nullopt);
    harness.client.sendToolResponse(QStringLiteral("call-1"), QStringLiteral("finish_task"),
                                    OrderedJson{{"ok", true}, {"score", infinity}, {"nested", {{"x", -infinity}}}},
                                    GeminiLiveClient::ToolResponseScheduling::whenIdle);
    harness.client.sendToolResponse(QStringLiteral("call-2"), QStringLiteral("ask_user"), OrderedJson{{"ok", false}},
                                    std::nullopt);

    const std::vector<Json> expected = {
        R"({"realtimeInput":{"text":"hello"}})"_json,
        R"({"clientContent":{"turns":[{"role":"user","parts":[
            {"inlineData":{"mimeType":"image/jpeg","data":"/9hqcGVn"}},{"text":"what is this?"}]}],
            "turnComplete":true}})"_json,
        R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"no image"}]}],"turnComplete":true}})"_json,
        R"({"toolResponse":{"functionResponses":[{"id":"call-1","name":"finish_task",
            "response":{"ok":true,"score":null,"nested":{"x":null}},"scheduling":"WHEN_IDLE"}]}})"_json,
        R"({"toolResponse":{"functionResponses":[
            {"id":"call-2","name":"ask_user","response":{"ok":false}}]}})"_json,
    };
    EXPECT_EQ(sentAfterSetup(static_cast<int>(expected.size())), expected);
    // One compact object per text frame.
    for (const QString& text : harness.receivedTexts(0)) {
        EXPECT_EQ(text.toStdString(), OrderedJson::parse(text.toStdString()).dump());
    }
}

TEST_P(SendAfterSetup, nothingIsQueuedBeforeTheSetupCompletes)
{
    LiveClientHarness held(GetParam());
    held.peer.addScript({false, GeminiLivePeer::SetupReply::held, {}});
    auto task = held.connect();
    ASSERT_TRUE(held.waitForFrames(0, 1));
    held.client.sendRealtimeText(QStringLiteral("too early"));
    held.client.sendToolResponse(QStringLiteral("c"), QStringLiteral("n"), OrderedJson::object(), std::nullopt);
    {
        GeminiLiveClient::StateLock lock(held.client.stateLock());
        EXPECT_FALSE(held.client.isSetupComplete(lock));
    }
    held.peer.perform(0, {Action::setupComplete()});
    testing::runTask(task);
    held.client.sendRealtimeText(QStringLiteral("in time"));
    ASSERT_TRUE(held.waitForFrames(0, 2));
    testing::pumpEvents();
    EXPECT_EQ(held.receivedTexts(0).size(), 2);
    EXPECT_EQ(parsed(held.receivedTexts(0).last()), R"({"realtimeInput":{"text":"in time"}})"_json);
}

TEST_P(SendAfterSetup, fourThreadsKeepTheirOrderAndLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n) {
                if (n % 2 == 0) {
                    harness.client.sendRealtimeText(QStringLiteral("%1:%2").arg(t).arg(n));
                } else {
                    // The session's own realtime messages take the lock and
                    // enqueue themselves.
                    OrderedJson message = {
                        {"realtimeInput", {{"text", QStringLiteral("%1:%2").arg(t).arg(n).toStdString()}}}};
                    GeminiLiveClient::StateLock lock(harness.client.stateLock());
                    if (harness.client.isSetupComplete(lock)) {
                        harness.client.enqueueOutboundMessage(lock, std::move(message));
                    }
                }
            }
            ++finished;
        });
    }
    const bool allArrived = harness.waitForFrames(0, 1 + kThreads * kPerThread);
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(allArrived);
    std::vector<int> next(kThreads, 0);
    const QStringList texts = harness.receivedTexts(0);
    for (qsizetype i = 1; i < texts.size(); ++i) {
        const QStringList parts = QString::fromStdString(parsed(texts[i])["realtimeInput"]["text"].get<std::string>())
                                      .split(QLatin1Char(':'));
        ASSERT_EQ(parts.size(), 2);
        const int thread = parts[0].toInt();
        EXPECT_EQ(parts[1].toInt(), next[thread]) << "thread " << thread << " out of order";
        next[thread] = parts[1].toInt() + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

TEST_P(SendAfterSetup, messageQueuedBeforeAReconnectNeverReachesTheNewSocket)
{
    harness.client.sendRealtimeText(QStringLiteral("for the old connection"));
    harness.client.disconnect();
    auto again = harness.connect();
    testing::runTask(again);
    harness.client.sendRealtimeText(QStringLiteral("for the new connection"));
    ASSERT_TRUE(harness.waitForFrames(1, 2));
    testing::pumpEvents();
    EXPECT_EQ(harness.receivedTexts(0).size(), 1);
    ASSERT_EQ(harness.receivedTexts(1).size(), 2);
    EXPECT_EQ(parsed(harness.receivedTexts(1)[1]), R"({"realtimeInput":{"text":"for the new connection"}})"_json);
    EXPECT_TRUE(harness.linesContaining("dropped").isEmpty());
}

TEST_P(SendAfterSetup, replacedSocketsLateFrameReachesNobody)
{
    harness.peer.perform(0, {Action::text(R"({"toolCall":{"functionCalls":[{"id":"late","name":"ask_user"}]}})")});
    harness.client.disconnect();
    const QList<QWebSocket*> sockets = harness.client.findChildren<QWebSocket*>();
    ASSERT_EQ(sockets.size(), 1);
    const QPointer<QWebSocket> replaced = sockets.first();
    auto again = harness.connect();
    // Whatever the replaced socket still reports, as if it had been read
    // after the new connection began, reaches neither the listener nor the
    // new connection's state.
    ASSERT_TRUE(replaced);
    Q_EMIT replaced->textMessageReceived(
        QStringLiteral(R"({"toolCall":{"functionCalls":[{"id":"later","name":"ask_user"}]}})"));
    Q_EMIT replaced->binaryMessageReceived(QByteArrayLiteral(R"({"setupComplete":{}})"));
    Q_EMIT replaced->aboutToClose();
    Q_EMIT replaced->disconnected();
    testing::runTask(again);
    harness.peer.perform(1, {Action::text(R"({"serverContent":{"interactionStatus":"x"}})")});
    ASSERT_TRUE(pumpUntil([&] { return harness.count(Kind::interactionStatus) == 1; }));
    EXPECT_EQ(harness.count(Kind::toolCall), 0);
    EXPECT_EQ(harness.count(Kind::setupComplete), 2);
    EXPECT_EQ(harness.count(Kind::unexpectedDisconnect), 0);
    EXPECT_TRUE(harness.linesContaining("toolCall").isEmpty());
    EXPECT_TRUE(harness.client.isConnected());
}

TEST_P(SendAfterSetup, messageThatIsNotValidJsonIsRefusedWithALine)
{
    const OrderedJson nonFinite = {{"toolResponse", {{"value", std::numeric_limits<double>::quiet_NaN()}}},
                                   {"apple", 1}};
    auto refused = harness.client.sendJSON(nonFinite);
    testing::runTask(refused);
    auto notAnObject = harness.client.sendJSON(OrderedJson::array({1, 2}));
    testing::runTask(notAnObject);
    harness.client.sendRealtimeText(QStringLiteral("after"));
    ASSERT_TRUE(harness.waitForFrames(0, 2));
    EXPECT_EQ(
        harness.linesContaining("✗ refusing"),
        (QStringList{"[GeminiLive] ✗ refusing to send a message that is not valid JSON: [\"apple\", \"toolResponse\"]",
                     "[GeminiLive] ✗ refusing to send a message that is not valid JSON: []"}));
    EXPECT_TRUE(harness.client.isConnected());
}

TEST_P(SendAfterSetup, failedSendInTheChainIsTreatedAsALostConnectionOnce)
{
    // Text that is not UTF-8 cannot be written as a text frame.
    const OrderedJson broken = {{"realtimeInput", {{"text", std::string("caf\xe9")}}}};
    auto direct = harness.client.sendJSON(broken);
    ASSERT_TRUE(direct.isDone());
    try {
        direct.result();
        ADD_FAILURE() << "expected -3";
    } catch (const GenericError& error) {
        EXPECT_EQ(error.code(), -3);
        EXPECT_EQ(describeError(error), QStringLiteral("Failed to encode JSON as UTF-8"));
    }
    EXPECT_TRUE(harness.client.isConnected());

    {
        GeminiLiveClient::StateLock lock(harness.client.stateLock());
        harness.client.enqueueOutboundMessage(lock, broken);
        harness.client.enqueueOutboundMessage(lock, {{"realtimeInput", {{"text", "queued behind it"}}}});
    }
    ASSERT_TRUE(pumpUntil([&] { return harness.count(Kind::unexpectedDisconnect) == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return !harness.peer.connection(0).isOpen; }));
    testing::pumpEvents();
    EXPECT_EQ(harness.count(Kind::unexpectedDisconnect), 1);
    EXPECT_EQ(harness.linesContaining("✗ sending"),
              QStringList{"[GeminiLive] ✗ sending realtimeInput failed: Failed to encode JSON as UTF-8 — treating the "
                          "connection as lost"});
    EXPECT_FALSE(harness.client.isConnected());
    EXPECT_EQ(harness.peer.connection(0).closeCode, 1000);
    EXPECT_EQ(harness.receivedTexts(0).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, SendAfterSetup,
                         ::testing::Values(GeminiLivePeer::Transport::ws, GeminiLivePeer::Transport::wss),
                         [](const auto& param) { return std::string(GeminiLivePeer::transportName(param.param)); });

TEST(GeminiLiveSendJson, withoutASocketTheMessageIsDroppedSilently)
{
    console::Capture console;
    ManualClock clock;
    GeminiLiveClient client(clock, QUrl(QStringLiteral("ws://127.0.0.1:9")));
    auto task = client.sendJSON({{"realtimeInput", {{"text", "x"}}}});
    ASSERT_TRUE(task.isDone());
    task.result();
    EXPECT_TRUE(console.lines().isEmpty());
}

}  // namespace
}  // namespace diruzu
