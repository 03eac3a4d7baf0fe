#include "harness/DiruzuHarnessServer.h"
#include "harness/HarnessEngineFacade.h"

#include "RecordedEvents.h"
#include "ScriptedHarnessEngine.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace diruzu {
namespace {

using testing::pumpUntil;

using ScriptedEngine = testing::ScriptedHarnessEngine;

class DiruzuHarnessServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        ASSERT_TRUE(pumpUntil([&] { return server.isListenerReady(); }));
    }

    // Sends `request` (then half-closes when asked) and reads to the end.
    QByteArray exchange(const QByteArray& request, bool halfClose = false)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.listeningPort());
        EXPECT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write(request);
        EXPECT_TRUE(pumpUntil([&] { return socket.bytesToWrite() == 0; }));
        if (halfClose) {
            ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
        }
        QByteArray reply;
        EXPECT_TRUE(pumpUntil([&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }));
        return reply + socket.readAll();
    }

    static QByteArray bodyOf(const QByteArray& reply) { return reply.mid(reply.indexOf("\r\n\r\n") + 4); }

    ManualClock clock;
    testing::RecordedEvents events;
    ScriptedEngine engine;
    QStringList captions;
    DiruzuHarnessServer server{engine, 0, [this](const QString& text) { captions << text; }, clock, events};
};

TEST_F(DiruzuHarnessServerTest, RoutesAnswerWithTheirStatus)
{
    struct Case {
        QByteArray request;
        int status;
        const char* bodyPart;
    };
    const Case cases[] = {
        {"GET /v1/health HTTP/1.1\r\n\r\n", 200, R"({"ok":true,"service":"diruzu-harness"})"},
        {"GET /v1/observe?verbose=1 HTTP/1.1\r\nHost: localhost:1\r\n\r\n", 200, R"("answer":"observe")"},
        {"GET /V1/observe HTTP/1.1\r\n\r\n", 404, R"("reason":"not_found")"},
        {"HEAD /v1/health HTTP/1.1\r\n\r\n", 404, R"("reason":"not_found")"},
        {"POST /v1/capabilities HTTP/1.1\r\n\r\n", 404, R"("reason":"not_found")"},
        {"POST /v1/ground-target HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 400, "missing_target_query"},
        {"POST /v1/ground-target HTTP/1.1\r\n\r\n", 400, R"("reason":"invalid_request")"},
        {"POST /v1/tasks HTTP/1.1\r\nContent-Length: 14\r\n\r\n{\"prompt\":\" \"}", 400, "missing_prompt"},
        {"GET /v1/tasks//task_ab12cd34/ HTTP/1.1\r\n\r\n", 200, R"("status":"task_ab12cd34")"},
        {"POST /v1/tasks/x/events HTTP/1.1\r\n\r\n", 404, "not_found"},
        {"POST /v1/act HTTP/1.1\r\nContent-Length: 12\r\n\r\n{\"goal\":\"g\"}", 200,
         R"({"ok":false,"trace_id":"a\/b","targetCount":2})"},
        {"POST /v1/visual-context HTTP/1.1\r\n\r\n", 200, "visual"},
        {"GET /v1/tasks HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", 403,
         R"(Origin \"https://evil.example\" is not local)"},
    };
    for (const Case& c : cases) {
        const QByteArray reply = exchange(c.request);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 " + QByteArray::number(c.status)))
            << c.request.constData() << reply.constData();
        EXPECT_TRUE(bodyOf(reply).contains(c.bodyPart)) << c.request.constData() << reply.constData();
    }
}

TEST_F(DiruzuHarnessServerTest, RefusalRecordsNoResponseAndNoCaption)
{
    const QByteArray reply = exchange("POST /v1/act HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_TRUE(captions.isEmpty());
    EXPECT_TRUE(engine.planned.empty());
    QStringList requestEvents;
    for (const auto& event : events.events) {
        if (event.name == "request" || event.name == "response") {
            requestEvents << event.name + "/" + event.status;
        }
    }
    EXPECT_EQ(requestEvents, QStringList({"request/received", "request/refused"}));
}

TEST_F(DiruzuHarnessServerTest, HalfCloseRoutesWhatArrived)
{
    const QByteArray reply = exchange("GET /v1/hea", true);
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 404 Not Found\r\n")) << reply.constData();
}

TEST_F(DiruzuHarnessServerTest, IdleConnectionClosesAfterThirtySecondsAndUnreadRequestIsRouted)
{
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    ASSERT_TRUE(pumpUntil([&] { return server.waitingConnectionCount() == 1; }));
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(server.waitingConnectionCount(), 1u);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(server.waitingConnectionCount(), 0u);
    EXPECT_TRUE(pumpUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    ASSERT_TRUE(pumpUntil([&] { return server.waitingConnectionCount() == 1; }));
    // Written straight to the descriptor: the server's event loop has not
    // seen it when the deadline comes.
    const QByteArray request = "GET /v1/health HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(static_cast<int>(late.socketDescriptor()), request.constData(), request.size(), 0),
              request.size());
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(server.waitingConnectionCount(), 0u);
    QByteArray reply;
    EXPECT_TRUE(pumpUntil([&] {
        reply += late.readAll();
        return reply.contains("diruzu-harness");
    }));
}

TEST_F(DiruzuHarnessServerTest, OldestIncompleteConnectionMakesRoom)
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // In batches, so that the listen backlog never overflows.
    while (idle.size() < DiruzuHarnessServer::kMaximumWaitingConnections) {
        for (int index = 0; index < 32; ++index) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, server.listeningPort());
        }
        ASSERT_TRUE(pumpUntil([&] { return server.waitingConnectionCount() == idle.size(); }));
    }
    const QByteArray reply = exchange("GET /health HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(reply.contains("diruzu-harness"));
    EXPECT_TRUE(pumpUntil([&] { return idle.front()->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(idle.back()->state(), QAbstractSocket::ConnectedState);
}

TEST(DiruzuHarnessServerLifeTest, StopCancelsAPendingRetry)
{
    ManualClock clock;
    testing::RecordedEvents events;
    ScriptedEngine engine;
    // A port already taken makes the start fail and schedule a retry.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    DiruzuHarnessServer server(engine, occupant.serverPort(), {}, clock, events);
    server.start();
    EXPECT_EQ(server.restartAttempts(), 1);
    occupant.close();
    server.stop();
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(server.isListening());
    server.start();
    EXPECT_TRUE(server.isListening());
}

}  // namespace
}  // namespace diruzu
