// Opening a Gemini Live connection against the loopback peer, over ws and
// wss, on the manual clock: the setup wait and each way it ends, connecting
// again, and the endpoint rule.
#include "LiveClientHarness.h"

#include "platform/BundleInfo.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using testing::clientFailure;
using testing::failedWithCancellation;
using testing::GeminiLivePeer;
using testing::LiveClientHarness;
using testing::pumpUntil;
using Kind = GeminiLiveEvent::Kind;
using Action = GeminiLivePeer::Action;
using Transport = GeminiLivePeer::Transport;

class SetupWait : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override { ASSERT_TRUE(harness.peer.isListening()) << harness.peer.problem().toStdString(); }

    // Starts a connect whose peer follows `script`, and waits until the
    // setup frame reached the peer (or the attempt ended).
    Task<void> startConnect(GeminiLivePeer::Script script)
    {
        harness.peer.addScript(std::move(script));
        auto task = harness.connect();
        pumpUntil([&] {
            return task.isDone() || (harness.peer.connectionCount() > 0 && !harness.peer.connection(0).frames.empty());
        });
        return task;
    }

    LiveClientHarness harness{GetParam()};
};

TEST_P(SetupWait, acknowledgedSetupConnects)
{
    auto task = harness.connect();
    testing::runTask(task);
    EXPECT_TRUE(pumpUntil([&] { return harness.count(Kind::setupComplete) == 1; }));

    ASSERT_EQ(harness.peer.connectionCount(), 1);
    EXPECT_EQ(harness.peer.connection(0).path, QString::fromLatin1(GeminiLiveClient::kEndpointPath));
    EXPECT_EQ(harness.peer.connection(0).query, QStringLiteral("key=test-key-0042"));
    EXPECT_TRUE(harness.client.isConnected());
    const QStringList expected{
        "[GeminiLive] WebSocket opened",
        "[GeminiLive] setup profile: thinking=default media=MEDIA_RESOLUTION_MEDIUM",
        "[GeminiLive] model: models/gemini-3.1-flash-live-preview",
        "[GeminiLive] Setup complete",
    };
    EXPECT_EQ(harness.console.lines(), expected);
}

TEST_P(SetupWait, acknowledgementFollowedAtOnceByACloseStillConnects)
{
    // The close arrives before the waiting connect wakes up; the setup did
    // complete, so connect succeeds and the loss is reported as an event.
    auto task = startConnect({false, GeminiLivePeer::SetupReply::atOnce, {Action::close(1011, "bye")}});
    testing::runTask(task);
    EXPECT_TRUE(pumpUntil([&] { return harness.count(Kind::unexpectedDisconnect) == 1; }));
    EXPECT_EQ(harness.kinds(), (QStringList{"setupComplete", "unexpectedDisconnect"}));
    EXPECT_EQ(harness.client.lastCloseDescription(), QStringLiteral("close 1011: bye"));
}

TEST_P(SetupWait, silenceTimesOutAfterTenSecondsAndClosesNormally)
{
    auto task = startConnect({false, GeminiLivePeer::SetupReply::never, {}});
    ASSERT_FALSE(task.isDone());
    testing::advanceClock(harness.clock, std::chrono::milliseconds(9'990));
    testing::pumpEvents();
    EXPECT_FALSE(task.isDone());

    testing::advanceClock(harness.clock, std::chrono::milliseconds(10));
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    const auto error = clientFailure(task);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("GeminiLive"));
    EXPECT_EQ(error->code(), -2);
    EXPECT_EQ(describeError(*error), QStringLiteral("Setup timeout — no setupComplete after 10s"));

    ASSERT_TRUE(pumpUntil([&] { return !harness.peer.connection(0).isOpen; }));
    EXPECT_TRUE(harness.peer.connection(0).didReceiveCloseFrame);
    EXPECT_EQ(harness.peer.connection(0).closeCode, 1000);
    testing::pumpEvents();
    EXPECT_EQ(harness.count(Kind::unexpectedDisconnect), 0);
    EXPECT_FALSE(harness.client.isConnected());
}

TEST_P(SetupWait, serverCloseIsARefusalReportedAfterTheDisconnectEvent)
{
    bool wasConnectDoneAtEvent = true;
    Task<void> task;
    harness.client.setOnEvent([&](const GeminiLiveEvent& event) {
        harness.events.push_back(event);
        if (event.kind == Kind::unexpectedDisconnect) {
            wasConnectDoneAtEvent = task.isDone();
        }
    });
    task = startConnect({false, GeminiLivePeer::SetupReply::never, {Action::close(1007, "bad")}});
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    const auto error = clientFailure(task);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -4);
    EXPECT_EQ(describeError(*error), QStringLiteral("Gemini closed the connection during setup: close 1007: bad"));
    EXPECT_EQ(harness.count(Kind::unexpectedDisconnect), 1);
    EXPECT_FALSE(wasConnectDoneAtEvent);
    const QStringList lines = harness.linesContaining("Unexpected disconnect: ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" — close 1007: bad"))) << lines[0].toStdString();
}

// Only a close that refuses the request itself is the setup refusal the
// session remembers; the service's passing closes fail the attempt alone.
struct SetupCloseCase {
    const char* name;
    int code;
    const char* reason;
    int expectedErrorCode;
};

TEST_P(SetupWait, onlyARefusingCloseIsASetupRefusal)
{
    const SetupCloseCase cases[] = {
        {"invalidArgument", 1007, "Request contains an invalid argument.", -4},
        {"location", 1007, "User location is not supported for the API use.", -6},
        {"notFound", 1008, "models/gemini-x is not found for API version v1beta", -6},
        {"goingAway", 1001, "", -6},
        {"internalError", 1011, "Internal error encountered.", -6},
    };
    for (const SetupCloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        LiveClientHarness local(GetParam());
        local.peer.addScript(
            {false, GeminiLivePeer::SetupReply::never, {Action::close(c.code, QString::fromUtf8(c.reason))}});
        auto task = local.connect();
        ASSERT_TRUE(pumpUntil([&] { return task.isDone() && local.count(Kind::unexpectedDisconnect) == 1; }));
        const auto error = clientFailure(task);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.expectedErrorCode);
        EXPECT_TRUE(describeError(*error).startsWith(QStringLiteral("Gemini closed the connection during setup: close ")
                                                     + QString::number(c.code)));
        for (const GeminiLiveEvent& event : local.events) {
            if (event.kind == Kind::unexpectedDisconnect) {
                EXPECT_EQ(event.didCloseRefuseRequest, c.expectedErrorCode == -4);
            }
        }
    }
}

struct LossCase {
    const char* name;
    GeminiLivePeer::Script script;
    bool usesUntrustingClient;
    const char* reason;  // what the socket said, carried in the error
};

TEST_P(SetupWait, lossWithoutACloseFrameIsNotARefusal)
{
    const LossCase cases[] = {
        {"tcpDrop", {false, GeminiLivePeer::SetupReply::never, {Action::drop()}}, false, "closed the connection"},
        {"refusedHandshake", {true, GeminiLivePeer::SetupReply::never, {}}, false, "403"},
        {"untrustedCertificate", {}, true, "certificate"},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.usesUntrustingClient && GetParam() != Transport::wss) {
            continue;
        }
        LiveClientHarness local(GetParam(),
                                c.usesUntrustingClient
                                    ? std::optional<QSslConfiguration>(QSslConfiguration::defaultConfiguration())
                                    : std::nullopt);
        local.peer.addScript(c.script);
        auto task = local.connect();
        ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
        const auto error = clientFailure(task);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), QStringLiteral("GeminiLive"));
        EXPECT_EQ(error->code(), -5);
        EXPECT_TRUE(describeError(*error).startsWith(QStringLiteral("Lost the connection to Gemini during setup: ")))
            << describeError(*error).toStdString();
        EXPECT_TRUE(describeError(*error).contains(QString::fromLatin1(c.reason)))
            << describeError(*error).toStdString();
        EXPECT_FALSE(local.client.lastCloseDescription().has_value());
        const QStringList lines = local.linesContaining("Unexpected disconnect: ");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_FALSE(lines[0].contains(QStringLiteral(" — close"))) << lines[0].toStdString();
        EXPECT_TRUE(pumpUntil([&] { return local.count(Kind::unexpectedDisconnect) == 1; }));
    }
}

TEST_P(SetupWait, disconnectDuringTheWaitCancelsIt)
{
    auto task = startConnect({false, GeminiLivePeer::SetupReply::held, {}});
    ASSERT_FALSE(task.isDone());
    harness.client.disconnect();
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    EXPECT_TRUE(failedWithCancellation(task));
    EXPECT_EQ(harness.count(Kind::unexpectedDisconnect), 0);
}

TEST_P(SetupWait, secondConnectDuringTheWaitCancelsTheFirstAndConnectsAnew)
{
    auto first = startConnect({false, GeminiLivePeer::SetupReply::held, {}});
    ASSERT_FALSE(first.isDone());
    auto second = harness.connect();
    ASSERT_TRUE(pumpUntil([&] { return first.isDone() && second.isDone(); }));
    EXPECT_TRUE(failedWithCancellation(first));
    second.result();
    EXPECT_EQ(harness.peer.connectionCount(), 2);
    EXPECT_TRUE(pumpUntil([&] { return !harness.peer.connection(0).isOpen; }));
    EXPECT_EQ(harness.peer.connection(0).closeCode, 1000);
    EXPECT_EQ(harness.receivedTexts(1).size(), 1);
}

TEST_P(SetupWait, connectingAgainWhenSetUpKeepsTheConnection)
{
    ASSERT_TRUE(harness.connectReady());
    auto again = harness.connect();
    testing::runTask(again);
    testing::pumpEvents();
    EXPECT_EQ(harness.linesContaining("Already connected — ignoring connect()").size(), 1);
    EXPECT_EQ(harness.peer.connectionCount(), 1);
    EXPECT_EQ(harness.receivedTexts(0).size(), 1);
}

TEST_P(SetupWait, failedOrCancelledSetupIsFollowedByANewSocketAndSetup)
{
    // Timed out: the socket is already closed.
    auto timedOut = startConnect({false, GeminiLivePeer::SetupReply::never, {}});
    testing::advanceClock(harness.clock, GeminiLiveClient::setupTimeout);
    ASSERT_TRUE(pumpUntil([&] { return timedOut.isDone(); }));
    ASSERT_EQ(clientFailure(timedOut)->code(), -2);

    // Cancelled by its task: the socket stays open without a setup, and the
    // next connect must not pass it off as connected.
    harness.peer.addScript({false, GeminiLivePeer::SetupReply::never, {}});
    auto cancelled = harness.connect();
    ASSERT_TRUE(harness.waitForFrames(1, 1));
    cancelled.cancel();
    ASSERT_TRUE(pumpUntil([&] { return cancelled.isDone(); }));
    EXPECT_TRUE(failedWithCancellation(cancelled));
    EXPECT_TRUE(harness.client.isConnected());

    auto fresh = harness.connect();
    testing::runTask(fresh);
    EXPECT_EQ(harness.peer.connectionCount(), 3);
    EXPECT_EQ(harness.receivedTexts(2).size(), 1);
    EXPECT_TRUE(pumpUntil([&] { return !harness.peer.connection(1).isOpen; }));
    EXPECT_TRUE(harness.linesContaining("Already connected").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Transports, SetupWait, ::testing::Values(Transport::ws, Transport::wss),
                         [](const auto& param) { return std::string(GeminiLivePeer::transportName(param.param)); });

// MARK: - Endpoints

struct EndpointCase {
    const char* endpoint;
    bool isAccepted;
};

TEST(GeminiLiveEndpoint, onlyWssOrLoopbackWsWithSchemeHostAndPort)
{
    const EndpointCase cases[] = {
        {"ws://127.0.0.1:9", true},
        {"ws://[::1]:9", true},
        {"ws://localhost:9", true},
        {"ws://LOCALHOST", true},
        {"wss://generativelanguage.googleapis.com", true},
        {"wss://127.0.0.1:443", true},
        {"ws://generativelanguage.googleapis.com", false},
        {"ws://10.0.0.1:9", false},
        {"ws://127.0.0.1.example.com", false},
        {"http://127.0.0.1:9", false},
        {"https://generativelanguage.googleapis.com", false},
        {"wss://generativelanguage.googleapis.com/ws/other", false},
        {"wss://generativelanguage.googleapis.com?key=x", false},
        {"wss://user@generativelanguage.googleapis.com", false},
        {"wss://", false},
        {"", false},
    };
    for (const EndpointCase& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto url = GeminiLiveClient::webSocketUrl(QUrl(QString::fromLatin1(c.endpoint)), QStringLiteral("k"));
        EXPECT_EQ(url.has_value(), c.isAccepted);
        if (url) {
            EXPECT_EQ(url->path(), QString::fromLatin1(GeminiLiveClient::kEndpointPath));
            EXPECT_EQ(url->query(), QStringLiteral("key=k"));
        }
    }
}

TEST(GeminiLiveEndpoint, refusedEndpointFailsWithoutALineOrASocket)
{
    for (const char* endpoint : {"ws://example.com:9", "http://127.0.0.1:9"}) {
        SCOPED_TRACE(endpoint);
        console::Capture console;
        ManualClock clock;
        GeminiLiveClient client(clock, QUrl(QString::fromLatin1(endpoint)));
        auto task = client.connect(QStringLiteral("k"), QStringLiteral("i"), QStringLiteral("Kore"),
                                   GeminiLiveSetupProfile::baseline(), QStringLiteral("models/m"));
        ASSERT_TRUE(task.isDone());
        const auto error = clientFailure(task);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -1);
        EXPECT_EQ(describeError(*error), QStringLiteral("Invalid WebSocket URL"));
        EXPECT_TRUE(console.lines().isEmpty());
        EXPECT_FALSE(client.isConnected());
        EXPECT_EQ(client.findChildren<QObject*>().size(), 0);
    }
}

TEST(GeminiLiveEndpoint, bundleNamesTheEndpointOrThePublicServiceIsUsed)
{
    PropertyDictionary info;
    EXPECT_EQ(GeminiLiveClient::endpointFromBundle(BundleInfo(QString(), info)),
              QUrl(QStringLiteral("wss://generativelanguage.googleapis.com")));
    info[QStringLiteral("GeminiLiveEndpoint")] = QStringLiteral("ws://127.0.0.1:4321");
    EXPECT_EQ(GeminiLiveClient::endpointFromBundle(BundleInfo(QString(), info)),
              QUrl(QStringLiteral("ws://127.0.0.1:4321")));
}

}  // namespace
}  // namespace diruzu
