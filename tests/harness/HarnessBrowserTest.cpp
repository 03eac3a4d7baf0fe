// Web pages in a real headless Chromium trying to reach the harness: a page
// of a foreign site posting to it, a page of another port on this machine
// posting to it, a page whose name was re-pointed at 127.0.0.1 asking it
// "same-origin", and pages trying to read its replies. All must be refused
// before the engine, and none may read an answer.
#include "harness/DiruzuHarnessServer.h"

#include "HeadlessChromium.h"
#include "QtPrinters.h"
#include "RazovaDriverCore/CDPClient.h"
#include "RecordedEvents.h"
#include "ScriptedHarnessEngine.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include <iostream>
#include <memory>
#include <vector>

namespace diruzu {
namespace {

using testing::pumpUntil;

// Serves one small HTML page for any request: the foreign site.
class ForeignSite {
public:
    explicit ForeignSite(quint16 port = 0)
    {
        m_listening = m_server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->peek(65536).contains("\r\n\r\n")) {
                        socket->readAll();
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 22\r\n"
                                      "Connection: close\r\n\r\n<title>foreign</title>");
                        socket->disconnectFromHost();
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    bool isListening() const { return m_listening; }

private:
    QTcpServer m_server;
    bool m_listening = false;
};

class HarnessBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::HeadlessChromium::isInstalled()) {
            GTEST_SKIP() << "/usr/bin/chromium is not installed (Debian package 'chromium'); "
                            "the browser tests need it";
        }
        server.start();
        ASSERT_TRUE(pumpUntil([&] { return server.isListenerReady(); }));
        browser = std::make_unique<testing::HeadlessChromium>();
        // Both names reach this machine, as a rebinding attacker's name would.
        const QStringList arguments{
            QStringLiteral("--host-resolver-rules=MAP foreign.test 127.0.0.1, MAP rebind.test 127.0.0.1"),
            QStringLiteral("--disable-features=HttpsUpgrades"),
        };
        ASSERT_TRUE(browser->start(pageUrl("foreign.test", site.port(), "/"), std::chrono::seconds(30), arguments))
            << browser->failure().toStdString();
        ASSERT_TRUE(waitForPage(QStringLiteral("foreign.test:%1").arg(site.port())));
    }

    void TearDown() override { browser.reset(); }

    static QString pageUrl(const char* host, int port, const char* path)
    {
        return QStringLiteral("http://%1:%2%3").arg(QLatin1String(host)).arg(port).arg(QLatin1String(path));
    }

    // The evaluation's result, or "error: " and its description.
    QString evaluate(const QString& script)
    {
        auto task = client.evaluate(script, browser->port());
        try {
            return testing::runTask(task, std::chrono::seconds(20));
        } catch (const std::exception& error) {
            return QStringLiteral("error: ") + describeError(error);
        }
    }

    bool waitForPage(const QString& host)
    {
        return pumpUntil(
            [&] { return evaluate(QStringLiteral("document.readyState === 'complete' && location.host")) == host; },
            std::chrono::seconds(20));
    }

    // The request events recorded and the refusal's reason; empty until the
    // refusal arrives.
    QString refusalReason()
    {
        for (const auto& event : events.events) {
            if (event.name == QLatin1String("request") && event.status == QLatin1String("refused")) {
                return event.message.value_or(QString());
            }
        }
        return {};
    }

    // Opens `url` (a page of the foreign site) in the browser.
    bool openPage(const QString& url, const QString& host)
    {
        evaluate(QStringLiteral("location.href = '%1'").arg(url));
        return waitForPage(host);
    }

    void expectNoEngineCallAndNoResponse()
    {
        EXPECT_TRUE(engine.calls.isEmpty()) << engine.calls.join(u',').toStdString();
        EXPECT_TRUE(captions.isEmpty());
        EXPECT_FALSE(events.names(QStringLiteral("harness")).contains(QStringLiteral("response/ok")));
    }

    ManualClock serverClock;
    testing::RecordedEvents events;
    testing::ScriptedHarnessEngine engine;
    QStringList captions;
    DiruzuHarnessServer server{engine, 0, [this](const QString& text) { captions << text; }, serverClock, events};
    ForeignSite site;
    // Never advanced, so a slow browser on a busy machine is waited for.
    ManualClock clock;
    QNetworkAccessManager network;
    CDPClient client{clock, network};
    std::unique_ptr<testing::HeadlessChromium> browser;
};

TEST_F(HarnessBrowserTest, ForeignPagePostingWithoutCorsIsRefused)
{
    const QString script =
        QStringLiteral("fetch('http://127.0.0.1:%1/v1/act', {method: 'POST', mode: 'no-cors', "
                       "headers: {'Content-Type': 'text/plain'}, body: JSON.stringify({goal: 'click'})})"
                       ".then(r => r.type, e => 'failed: ' + e)")
            .arg(server.listeningPort());
    // The page cannot read the answer, only that one came.
    EXPECT_EQ(evaluate(script), QStringLiteral("opaque"));
    ASSERT_TRUE(pumpUntil([&] { return !refusalReason().isEmpty(); }));
    EXPECT_EQ(refusalReason(), QStringLiteral("Origin \"http://foreign.test:%1\" is not local").arg(site.port()));
    expectNoEngineCallAndNoResponse();
}

TEST_F(HarnessBrowserTest, RebindingPageAskingSameOriginIsRefused)
{
    const int port = server.listeningPort();
    const QString host = QStringLiteral("rebind.test:%1").arg(port);
    evaluate(QStringLiteral("location.href = '%1'").arg(pageUrl("rebind.test", port, "/v1/health")));
    ASSERT_TRUE(waitForPage(host));
    // Loading the page itself was refused too; only the page's own request counts.
    events.events.clear();

    const QString answer = evaluate(QStringLiteral(
        "fetch('/v1/act', {method: 'POST', headers: {'Content-Type': 'text/plain'}, "
        "body: JSON.stringify({goal: 'click'})}).then(async r => r.status + ' ' + (await r.json()).message)"));
    const QString reason = QStringLiteral("Host header \"%1\" is not local").arg(host);
    EXPECT_EQ(answer, QStringLiteral("403 ") + reason);
    EXPECT_EQ(refusalReason(), reason);
    expectNoEngineCallAndNoResponse();
}

// Any local dev server, notebook or preview is "same-site" with the
// harness: only the harness's own origin may drive it.
TEST_F(HarnessBrowserTest, PageOnAnotherLoopbackPortIsRefused)
{
    const QString pageHost = QStringLiteral("127.0.0.1:%1").arg(site.port());
    ASSERT_TRUE(openPage(QStringLiteral("http://%1/").arg(pageHost), pageHost));
    const QString script = QStringLiteral("fetch('http://127.0.0.1:%1/v1/workflow-plan', {method: 'POST', "
                                          "mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, "
                                          "body: JSON.stringify({steps: [{action: 'press', key: 'Escape'}]})})"
                                          ".then(r => r.type, e => 'failed: ' + e)")
                               .arg(server.listeningPort());
    EXPECT_EQ(evaluate(script), QStringLiteral("opaque"));
    ASSERT_TRUE(pumpUntil([&] { return !refusalReason().isEmpty(); }));
    EXPECT_EQ(refusalReason(), QStringLiteral("Origin \"http://%1\" is not local").arg(pageHost));
    expectNoEngineCallAndNoResponse();
}

// A page that asks in the open (CORS) cannot read what the harness answers.
// Port 80 matters most: its origin, http://127.0.0.1, is the one a CORS
// header naming 127.0.0.1 would let in.
TEST_F(HarnessBrowserTest, PagesOfOtherOriginsCannotReadReplies)
{
    ForeignSite portEighty(80);
    struct Page {
        QString url;
        QString host;
        QString origin;
    };
    std::vector<Page> pages{{pageUrl("foreign.test", site.port(), "/"),
                             QStringLiteral("foreign.test:%1").arg(site.port()),
                             QStringLiteral("http://foreign.test:%1").arg(site.port())}};
    if (portEighty.isListening()) {
        pages.push_back(
            {QStringLiteral("http://127.0.0.1/"), QStringLiteral("127.0.0.1"), QStringLiteral("http://127.0.0.1")});
    } else {
        std::cerr << "port 80 cannot be bound here; only the page of another origin is tried\n";
    }
    for (const Page& page : pages) {
        ASSERT_TRUE(openPage(page.url, page.host)) << page.url.toStdString();
        events.events.clear();
        const QString script = QStringLiteral("fetch('http://127.0.0.1:%1/v1/screenshots')"
                                              ".then(async r => 'read: ' + await r.text(), e => 'failed: ' + e)")
                                   .arg(server.listeningPort());
        EXPECT_EQ(evaluate(script), QStringLiteral("failed: TypeError: Failed to fetch")) << page.url.toStdString();
        ASSERT_TRUE(pumpUntil([&] { return !refusalReason().isEmpty(); }));
        EXPECT_EQ(refusalReason(), QStringLiteral("Origin \"%1\" is not local").arg(page.origin));
    }
    expectNoEngineCallAndNoResponse();
}

}  // namespace
}  // namespace diruzu
