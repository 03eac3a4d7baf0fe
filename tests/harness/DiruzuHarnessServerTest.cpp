#include "harness/DiruzuHarnessServer.h"
#include "harness/HarnessBackend.h"

#include "RecordedEvents.h"
#include "core/Console.h"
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

TEST_F(DiruzuHarnessServerTest, RefusalLineEscapesWhatTheClientSent)
{
    console::Capture console;
    const QByteArray reply = exchange("GET /v1/\x1b[2Jtasks HTTP/1.1\r\nOrigin: http://a\x1b]0;x\x07\"\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 403 Forbidden\r\n")) << reply.constData();
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("[Harness] refused GET /v1/\\x1b[2Jtasks: Origin \"http://a\\x1b]0;x\\x07\\\"\" is not local")))
        << console.lines().join(u'\n').toStdString();
}

TEST_F(DiruzuHarnessServerTest, HeaderBlockBeyondItsLimitIsAnswered431)
{
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    const QByteArray head = "GET /v1/health HTTP/1.1\r\nX-Pad: ";
    const QByteArray atLimit = head + QByteArray(DiruzuHarnessServer::kMaximumHeaderBytes - head.size(), 'a');
    const Case cases[] = {
        {"at the limit", atLimit + "\r\n\r\n", 200},
        {"one byte past it", atLimit + "a\r\n\r\n", 431},
        // Refused while the block is still arriving: no blank line is needed.
        {"past it without an end", atLimit + "aaaa", 431},
    };
    for (const Case& c : cases) {
        const QByteArray reply = exchange(c.request);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 " + QByteArray::number(c.status)))
            << c.name << reply.left(80).constData();
        if (c.status == 431) {
            EXPECT_TRUE(reply.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
            EXPECT_TRUE(bodyOf(reply).contains(R"("reason":"header_too_large")")) << c.name;
        }
        EXPECT_EQ(server.waitingByteCount(), 0) << c.name;
    }
}

// Requests still arriving share one budget: past it the oldest is closed,
// and the server holds no more than the budget.
TEST_F(DiruzuHarnessServerTest, UnroutedBytesShareOneBudget)
{
    const QByteArray partial = "POST /v1/act HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n" + QByteArray(4000000, 'b');
    const qsizetype fitting = DiruzuHarnessServer::kMaximumWaitingBytes / partial.size();
    ASSERT_GE(fitting, 2);
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (qsizetype index = 0; index <= fitting; ++index) {
        senders.push_back(std::make_unique<QTcpSocket>());
        senders.back()->connectToHost(QHostAddress::LocalHost, server.listeningPort());
        senders.back()->write(partial);
        QTcpSocket* sender = senders.back().get();
        ASSERT_TRUE(pumpUntil([&] {
            return sender->bytesToWrite() == 0 && sender->state() == QAbstractSocket::ConnectedState
                && server.waitingByteCount() >= std::min<qsizetype>(index + 1, fitting) * partial.size();
        })) << index;
        EXPECT_LE(server.waitingByteCount(), DiruzuHarnessServer::kMaximumWaitingBytes);
    }
    EXPECT_TRUE(pumpUntil([&] { return senders.front()->state() == QAbstractSocket::UnconnectedState; }));
    for (std::size_t index = 1; index < senders.size(); ++index) {
        EXPECT_EQ(senders[index]->state(), QAbstractSocket::ConnectedState) << index;
    }
    // The last sender's bytes may still be on their way once the oldest is closed.
    EXPECT_TRUE(pumpUntil([&] { return server.waitingByteCount() == fitting * partial.size(); }))
        << server.waitingByteCount() << " bytes waiting";
    EXPECT_TRUE(exchange("GET /v1/health HTTP/1.1\r\n\r\n").contains("diruzu-harness"));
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
