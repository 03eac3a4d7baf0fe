#include "RazovaDriverCore/CDPClient.h"

#include "FakeDevToolsEndpoint.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace diruzu {
namespace {

using testing::FakeHttpServer;
using testing::FakeWebSocketServer;

// MARK: - Reading replies

struct ReplyCase {
    const char* name;
    const char* reply;
    const char* result;  // null when an error is expected
    const char* error;
};

void PrintTo(const ReplyCase& value, std::ostream* out)
{
    *out << value.name;
}

class ParseEvaluateResponse : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseEvaluateResponse, readsTheRemoteObject)
{
    const ReplyCase& c = GetParam();
    if (c.result) {
        EXPECT_EQ(CDPClient::parseEvaluateResponse(QString::fromUtf8(c.reply)), QString::fromUtf8(c.result));
        return;
    }
    try {
        (void)CDPClient::parseEvaluateResponse(QString::fromUtf8(c.reply));
        ADD_FAILURE() << "expected an error";
    } catch (const CDPClient::Error& error) {
        EXPECT_EQ(error.kind(), CDPClient::Error::Kind::evaluationFailed);
        EXPECT_EQ(describeError(error), QString::fromUtf8(c.error));
    }
}

// A page value nested two hundred thousand deep: printing it back as text
// once recursed until the stack overflowed. It is no JSON to the reader.
std::string deeplyNested(std::string_view before, std::string_view after)
{
    constexpr std::size_t depth = 200'000;
    return std::string(before) + std::string(depth, '[') + std::string(depth, ']') + std::string(after);
}

const std::string kDeeplyNestedReply = deeplyNested(R"({"id":1,"result":{"result":{"type":"object","value":)", "}}}");

const ReplyCase kReplyCases[] = {
    {"text", R"({"id":1,"result":{"result":{"type":"string","value":"héllo"}}})", "héllo", nullptr},
    {"true", R"({"id":1,"result":{"result":{"type":"boolean","value":true}}})", "1", nullptr},
    {"false", R"({"id":1,"result":{"result":{"type":"boolean","value":false}}})", "0", nullptr},
    {"fraction", R"({"id":1,"result":{"result":{"type":"number","value":2.5}}})", "2.5", nullptr},
    {"integer", R"({"id":1,"result":{"result":{"type":"number","value":42}}})", "42", nullptr},
    {"integralDouble", R"({"id":1,"result":{"result":{"type":"number","value":3.0}}})", "3", nullptr},
    {"negative", R"({"id":1,"result":{"result":{"type":"number","value":-0.125}}})", "-0.125", nullptr},
    {"object", R"({"id":1,"result":{"result":{"type":"object","value":{"b":1,"a":[1,"x/y"]}}}})",
     R"({"b":1,"a":[1,"x/y"]})", nullptr},
    {"array", R"({"id":1,"result":{"result":{"type":"object","value":[]}}})", "[]", nullptr},
    {"null", R"({"id":1,"result":{"result":{"type":"object","subtype":"null","value":null}}})", "null", nullptr},
    {"description", R"j({"id":1,"result":{"result":{"type":"symbol","description":"Symbol(a)"}}})j", "Symbol(a)",
     nullptr},
    {"undefined", R"({"id":1,"result":{"result":{"type":"undefined"}}})", "undefined", nullptr},
    {"notJson", "plain words", "plain words", nullptr},
    {"notAnObject", "[1,2]", "[1,2]", nullptr},
    {"nestedTooDeep", kDeeplyNestedReply.c_str(), kDeeplyNestedReply.c_str(), nullptr},
    {"noResult", R"({"id":1})", R"({"id":1})", nullptr},
    {"noRemoteObject", R"({"id":1,"result":{"x":1}})", R"({"id":1,"result":{"x":1}})", nullptr},
    {"errorNotAnObject", R"({"id":1,"error":"x","result":{"result":{"value":"ok"}}})", "ok", nullptr},
    {"exceptionWithoutText", R"({"id":1,"result":{"result":{"value":7},"exceptionDetails":{"line":1}}})", "7", nullptr},
    {"protocolError", R"({"id":1,"error":{"code":-32000,"message":"Cannot find context"}})", nullptr,
     "CDP evaluation failed: Cannot find context"},
    {"protocolErrorWithoutMessage", R"({"id":1,"error":{"code":-32000}})", nullptr,
     R"(CDP evaluation failed: {"id":1,"error":{"code":-32000}})"},
    {"thrown", R"({"id":1,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught Error: boom"}}})",
     nullptr, "CDP evaluation failed: Uncaught Error: boom"},
};

INSTANTIATE_TEST_SUITE_P(Replies, ParseEvaluateResponse, ::testing::ValuesIn(kReplyCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(CDPClientLoopback, onlyLoopbackHostsAreFollowed)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},           {"127.8.9.10", true}, {"::1", true},       {"localhost", true},
        {"LocalHost", true},           {"0.0.0.0", false},   {"10.0.0.1", false}, {"example.com", false},
        {"localhost.evil.com", false}, {"128.0.0.1", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases) {
        EXPECT_EQ(CDPClient::isLoopbackHost(QString::fromLatin1(host)), loopback) << host;
    }
}

// MARK: - Against a loopback endpoint

class CDPClientEndpoint : public ::testing::Test {
protected:
    CDPClientEndpoint()
    {
        webSocket.setResponder([](const QString& request) {
            const auto json = nlohmann::json::parse(request.toStdString());
            const std::string expression = json["params"]["expression"];
            return QStringList{QString::fromStdString(
                nlohmann::json{{"id", 1}, {"result", {{"result", {{"type", "string"}, {"value", expression}}}}}}
                    .dump())};
        });
    }

    QByteArray targetList(const QString& entriesTemplate) const
    {
        QString text = entriesTemplate;
        text.replace(QStringLiteral("WS"), QStringLiteral("ws://127.0.0.1:%1").arg(webSocket.port()));
        return text.toUtf8();
    }

    // Runs an evaluation to its end and returns its result or its error text.
    QString evaluateText(int port, QString script = QStringLiteral("1+1"))
    {
        auto task = client.evaluate(std::move(script), port);
        try {
            return testing::runTask(task);
        } catch (const std::exception& error) {
            return QStringLiteral("error: ") + describeError(error);
        }
    }

    static int closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    ManualClock clock;
    QNetworkAccessManager network;
    CDPClient client{clock, network};
    FakeHttpServer http;
    FakeWebSocketServer webSocket;
};

TEST_F(CDPClientEndpoint, sendsOneEvaluateRequestAndReturnsItsResult)
{
    http.setBody(targetList(R"([{"type":"page","webSocketDebuggerUrl":"WS/devtools/page/A1"}])"));
    EXPECT_EQ(evaluateText(http.port(), QStringLiteral("document.title")), QStringLiteral("document.title"));

    ASSERT_EQ(webSocket.received().size(), 1);
    const auto request = nlohmann::json::parse(webSocket.received().front().toStdString());
    EXPECT_EQ(request,
              (nlohmann::json{
                  {"id", 1},
                  {"method", "Runtime.evaluate"},
                  {"params", {{"expression", "document.title"}, {"returnByValue", true}, {"awaitPromise", true}}}}));
    EXPECT_TRUE(testing::pumpUntil([&] { return webSocket.disconnectionCount() == 1; }));
}

struct TargetCase {
    const char* name;
    const char* targets;  // "WS" stands for the fake WebSocket endpoint
    const char* path;  // the WebSocket path used, or null when it fails
    const char* errorFormat;  // "%1" is the port
};

void PrintTo(const TargetCase& value, std::ostream* out)
{
    *out << value.name;
}

class CDPClientTargets : public CDPClientEndpoint, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(CDPClientTargets, choosesThePageOrFails)
{
    const TargetCase& c = GetParam();
    http.setBody(targetList(QString::fromUtf8(c.targets)));
    const QString result = evaluateText(http.port());
    if (c.path) {
        EXPECT_EQ(result, QStringLiteral("1+1"));
        EXPECT_EQ(webSocket.paths(), QStringList{QString::fromUtf8(c.path)});
    } else {
        EXPECT_EQ(result, QStringLiteral("error: ") + QString::fromUtf8(c.errorFormat).arg(http.port()));
        EXPECT_EQ(webSocket.connectionCount(), 0);
    }
}

const TargetCase kTargetCases[] = {
    {"pageAfterWorker",
     R"([{"type":"service_worker","webSocketDebuggerUrl":"WS/devtools/worker/W"},
         {"type":"page","webSocketDebuggerUrl":"WS/devtools/page/P"}])",
     "/devtools/page/P", nullptr},
    {"noPageTakesFirstWithUrl",
     R"([{"type":"iframe"},{"type":"worker","webSocketDebuggerUrl":"WS/devtools/worker/W"},
         {"type":"other","webSocketDebuggerUrl":"WS/devtools/other/O"}])",
     "/devtools/worker/W", nullptr},
    {"pageWithoutUrlIsNotReplaced", R"([{"type":"page"},{"type":"page","webSocketDebuggerUrl":"WS/devtools/page/P"}])",
     nullptr, "CDP connection failed: no debuggable target found at port %1"},
    {"urlNotText", R"([{"type":"page","webSocketDebuggerUrl":7}])", nullptr,
     "CDP connection failed: no debuggable target found at port %1"},
    {"urlEmpty", R"([{"type":"page","webSocketDebuggerUrl":""}])", nullptr,
     "CDP connection failed: no debuggable target found at port %1"},
    {"emptyList", "[]", nullptr, "CDP connection failed: no debuggable target found at port %1"},
    {"notJson", "<html>", nullptr, "CDP connection failed: could not parse /json response from port %1"},
    {"notObjects", R"([{"type":"page"}, 3])", nullptr,
     "CDP connection failed: could not parse /json response from port %1"},
    {"object", R"({"type":"page"})", nullptr, "CDP connection failed: could not parse /json response from port %1"},
    {"remoteHost", R"([{"type":"page","webSocketDebuggerUrl":"ws://203.0.113.9:9222/devtools/page/P"}])", nullptr,
     "CDP connection failed: the target at port %1 points its webSocketDebuggerUrl at the non-loopback host "
     "'203.0.113.9'; only 127.0.0.1, ::1 or localhost are followed"},
    {"remoteName", R"([{"type":"page","webSocketDebuggerUrl":"ws://localhost.example.com/devtools/page/P"}])", nullptr,
     "CDP connection failed: the target at port %1 points its webSocketDebuggerUrl at the non-loopback host "
     "'localhost.example.com'; only 127.0.0.1, ::1 or localhost are followed"},
};

INSTANTIATE_TEST_SUITE_P(Targets, CDPClientTargets, ::testing::ValuesIn(kTargetCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(CDPClientEndpoint, badPortFailsBeforeAnyRequest)
{
    EXPECT_EQ(evaluateText(-1), QStringLiteral("error: CDP connection failed: bad port -1"));
    EXPECT_EQ(evaluateText(70000), QStringLiteral("error: CDP connection failed: bad port 70000"));
}

TEST_F(CDPClientEndpoint, eventsAndOtherRepliesBeforeTheMatchingReplyAreSkipped)
{
    http.setBody(targetList(R"([{"type":"page","webSocketDebuggerUrl":"WS/devtools/page/P"}])"));
    for (const bool binary : {false, true}) {
        webSocket.setRepliesAsBinary(binary);
        webSocket.setResponder([](const QString&) {
            return QStringList{
                R"({"method":"Runtime.consoleAPICalled","params":{}})",
                R"({"id":1,"method":"Odd.event"})",
                R"({"id":2,"result":{"result":{"value":"wrong"}}})",
                R"({"id":"1","result":{"result":{"value":"wrong"}}})",
                R"(not json)",
                R"([1])",
                QString::fromStdString(kDeeplyNestedReply),
                R"({"id":1,"result":{"result":{"value":"right"}}})",
                R"({"id":1,"result":{"result":{"value":"late"}}})",
            };
        });
        EXPECT_EQ(evaluateText(http.port()), QStringLiteral("right")) << "binary=" << binary;
    }
}

// Whatever answers on the port may send without end: a target list or a
// reply over 1 MiB fails the call instead of being held and parsed.
TEST_F(CDPClientEndpoint, aTargetListOrReplyOverOneMebibyteFailsUnread)
{
    const QByteArray page = targetList(R"({"type":"page","webSocketDebuggerUrl":"WS/devtools/page/P"})");
    const auto padded = [&](qsizetype size) {
        QByteArray list = "[" + page + R"(,{"type":"other","title":")";
        list += QByteArray(size - list.size() - 3, 'x') + R"("}])";
        return list;
    };
    http.setBody(padded(CDPClient::kMaximumReplyBytes));
    EXPECT_EQ(evaluateText(http.port()), QStringLiteral("1+1"));
    http.setBody(padded(CDPClient::kMaximumReplyBytes + 1));
    EXPECT_EQ(evaluateText(http.port()),
              QStringLiteral("error: CDP connection failed: the /json response from port %1 is larger than 1048576 "
                             "bytes")
                  .arg(http.port()));
    EXPECT_EQ(testing::runTask(client.firstPageTargetPort({http.port()})), std::nullopt);
    EXPECT_TRUE(testing::runTask(client.isReachable(http.port())));

    http.setBody("[" + page + "]");
    const auto replyOfSize = [](qsizetype size) {
        const QByteArray head = R"({"id":1,"result":{"result":{"type":"string","value":")";
        const QByteArray tail = R"("}}})";
        return QString::fromLatin1(head + QByteArray(size - head.size() - tail.size(), 'y') + tail);
    };
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        webSocket.setRepliesAsBinary(binary);
        webSocket.setResponder([&](const QString&) { return QStringList{replyOfSize(CDPClient::kMaximumReplyBytes)}; });
        EXPECT_EQ(evaluateText(http.port()).size(), CDPClient::kMaximumReplyBytes - 57);
        webSocket.setResponder(
            [&](const QString&) { return QStringList{replyOfSize(CDPClient::kMaximumReplyBytes + 1)}; });
        EXPECT_EQ(evaluateText(http.port()),
                  QStringLiteral("error: CDP connection failed: a message on the WebSocket was larger than 1048576 "
                                 "bytes"));
    }
}

TEST_F(CDPClientEndpoint, anEndpointThatClosesWithoutReplyingFails)
{
    http.setBody(targetList(R"([{"type":"page","webSocketDebuggerUrl":"WS/devtools/page/P"}])"));
    webSocket.setResponder([](const QString&) { return QStringList{}; });
    auto task = client.evaluate(QStringLiteral("1"), http.port());
    ASSERT_TRUE(testing::pumpUntil([&] { return webSocket.received().size() == 1; }));
    // No reply; the server goes away.
    webSocket.closeClients();
    try {
        (void)testing::runTask(task);
        ADD_FAILURE() << "expected an error";
    } catch (const CDPClient::Error& error) {
        EXPECT_EQ(error.kind(), CDPClient::Error::Kind::connectionFailed);
    }
}

TEST_F(CDPClientEndpoint, aSilentEndpointTimesOutAfterTenSecondsAndIsClosed)
{
    http.setBody(targetList(R"([{"type":"page","webSocketDebuggerUrl":"WS/devtools/page/P"}])"));
    webSocket.setResponder({});
    auto task = client.evaluate(QStringLiteral("1"), http.port());
    ASSERT_TRUE(testing::pumpUntil([&] { return webSocket.received().size() == 1; }));

    testing::advanceClock(clock, std::chrono::milliseconds(9'990));
    EXPECT_FALSE(task.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(10));
    ASSERT_TRUE(testing::pumpUntil([&] { return task.isDone(); }));
    try {
        (void)task.result();
        ADD_FAILURE() << "expected a time-out";
    } catch (const CDPClient::Error& error) {
        EXPECT_EQ(error.kind(), CDPClient::Error::Kind::connectionFailed);
        EXPECT_EQ(describeError(error),
                  QStringLiteral("CDP connection failed: CDP response timed out after 10 seconds"));
    }
    EXPECT_TRUE(testing::pumpUntil([&] { return webSocket.disconnectionCount() == 1; }));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(CDPClientEndpoint, cancellingAnEvaluationClosesTheSocket)
{
    http.setBody(targetList(R"([{"type":"page","webSocketDebuggerUrl":"WS/devtools/page/P"}])"));
    webSocket.setResponder({});
    auto task = client.evaluate(QStringLiteral("1"), http.port());
    ASSERT_TRUE(testing::pumpUntil([&] { return webSocket.received().size() == 1; }));
    task.cancel();
    ASSERT_TRUE(testing::pumpUntil([&] { return task.isDone(); }));
    EXPECT_THROW((void)task.result(), CancelledError);
    EXPECT_TRUE(testing::pumpUntil([&] { return webSocket.disconnectionCount() == 1; }));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(CDPClientEndpoint, discoveryFailuresAreTheTransportsOwnErrors)
{
    // Refused: no listener on the port.
    auto refused = client.evaluate(QStringLiteral("1"), closedPort());
    EXPECT_THROW((void)testing::runTask(refused), CDPClient::TransportError);

    // Accepted but never answered: gives up after 5 s of clock time.
    http.setMode(FakeHttpServer::Mode::silent);
    auto silent = client.evaluate(QStringLiteral("1"), http.port());
    ASSERT_TRUE(testing::pumpUntil([&] { return http.requestCount() == 1; }));
    testing::advanceClock(clock, std::chrono::milliseconds(4'900));
    EXPECT_FALSE(silent.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(100));
    ASSERT_TRUE(testing::pumpUntil([&] { return silent.isDone(); }));
    try {
        (void)silent.result();
        ADD_FAILURE() << "expected a time-out";
    } catch (const CDPClient::TransportError& error) {
        EXPECT_EQ(describeError(error), QStringLiteral("The request timed out."));
    }
}

// The reply is a child of the injected manager. A manager destroyed while
// the discovery request waits takes its reply along; the request then fails
// as a transport error, and nothing touches the freed reply afterwards.
TEST_F(CDPClientEndpoint, aManagerDestroyedBeforeItsReplyEndsTheRequest)
{
    http.setMode(FakeHttpServer::Mode::silent);
    auto shortLived = std::make_unique<QNetworkAccessManager>();
    const CDPClient shortLivedClient(clock, *shortLived);
    auto task = shortLivedClient.evaluate(QStringLiteral("1"), http.port());
    ASSERT_TRUE(testing::pumpUntil([&] { return http.requestCount() == 1; }));
    shortLived.reset();
    ASSERT_TRUE(testing::pumpUntil([&] { return task.isDone(); }));
    try {
        (void)task.result();
        ADD_FAILURE() << "expected a transport error";
    } catch (const CDPClient::TransportError& error) {
        EXPECT_EQ(describeError(error), QStringLiteral("The discovery request ended without a response."));
    }
    // Its time-out timer went with the request.
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(CDPClientEndpoint, anyHttpResponseIsReachable)
{
    for (const QByteArray& body : {QByteArray("[]"), QByteArray("not json at all")}) {
        http.setBody(body);
        EXPECT_TRUE(testing::runTask(client.isReachable(http.port())));
    }
    EXPECT_FALSE(testing::runTask(client.isReachable(closedPort())));
    EXPECT_FALSE(testing::runTask(client.isReachable(-5)));

    http.setMode(FakeHttpServer::Mode::silent);
    auto silent = client.isReachable(http.port());
    ASSERT_TRUE(testing::pumpUntil([&] { return http.requestCount() == 3; }));
    testing::advanceClock(clock, std::chrono::milliseconds(499));
    EXPECT_FALSE(silent.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_FALSE(testing::runTask(silent));
}

TEST_F(CDPClientEndpoint, firstPageTargetPortTriesCandidatesInOrder)
{
    FakeHttpServer silent;
    silent.setMode(FakeHttpServer::Mode::silent);
    FakeHttpServer noPage;
    noPage.setBody(R"([{"type":"service_worker","webSocketDebuggerUrl":"ws://127.0.0.1:1/x"}])");
    FakeHttpServer garbage;
    garbage.setBody("{");
    http.setBody(R"([{"type":"other"},{"type":"page"}])");

    const MonotonicTime started = clock.now();
    auto task = client.firstPageTargetPort(
        {-1, silent.port(), closedPort(), noPage.port(), garbage.port(), http.port(), noPage.port()});
    ASSERT_TRUE(testing::pumpUntil([&] { return silent.requestCount() == 1; }));
    testing::advanceClock(clock, std::chrono::milliseconds(500));
    // The remaining candidates answer (or refuse) at once, without clock time.
    ASSERT_TRUE(testing::pumpUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.result(), std::optional<int>(http.port()));
    EXPECT_EQ(clock.now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(noPage.requestCount(), 1);  // the last candidate is never asked

    EXPECT_EQ(testing::runTask(client.firstPageTargetPort({noPage.port(), closedPort()})), std::nullopt);
    EXPECT_EQ(testing::runTask(client.firstPageTargetPort({})), std::nullopt);
}

}  // namespace
}  // namespace diruzu
