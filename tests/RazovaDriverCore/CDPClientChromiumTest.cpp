// The DevTools client against a real headless Chromium.
#include "RazovaDriverCore/CDPClient.h"

#include "HeadlessChromium.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace diruzu {
namespace {

class CDPClientChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::HeadlessChromium::isInstalled()) {
            GTEST_SKIP() << "/usr/bin/chromium is not installed (Debian package 'chromium'); "
                            "the DevTools tests need it";
        }
        browser = std::make_unique<testing::HeadlessChromium>();
        ASSERT_TRUE(browser->start(QStringLiteral("data:text/html,<title>Diruzu test page</title><p id=x>hi</p>")))
            << browser->failure().toStdString();
        // The port is published before the start page has loaded.
        const bool loaded = testing::pumpUntil(
            [&] {
                return evaluateText(
                           QStringLiteral("document.readyState === 'complete' && !!document.getElementById('x')"))
                    == QStringLiteral("1");
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(loaded) << "the start page did not load";
    }

    void TearDown() override { browser.reset(); }

    // The evaluation's result, or "error: " and its description.
    QString evaluateText(const QString& script)
    {
        auto task = client.evaluate(script, browser->port());
        try {
            return testing::runTask(task, std::chrono::seconds(20));
        } catch (const std::exception& error) {
            return QStringLiteral("error: ") + describeError(error);
        }
    }

    // Never advanced, so a slow browser on a busy machine is waited for; the
    // timeouts themselves are proved against fake endpoints.
    ManualClock clock;
    QNetworkAccessManager network;
    CDPClient client{clock, network};
    std::unique_ptr<testing::HeadlessChromium> browser;
};

TEST_F(CDPClientChromium, evaluatesExpressionsPromisesObjectsAndExceptions)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1 + 1", "2"},
        {"document.title", "Diruzu test page"},
        {"document.getElementById('x').textContent + ' ✓ héllo'", "hi ✓ héllo"},
        {"true", "1"},
        {"false", "0"},
        {"2.5", "2.5"},
        {"new Promise(resolve => setTimeout(() => resolve('settled'), 30))", "settled"},
        {"Promise.resolve(41).then(n => n + 1)", "42"},
        {"({a: 1, b: [1, 2], c: 'x/y'})", R"({"a":1,"b":[1,2],"c":"x/y"})"},
        {"[document.title.length, null]", "[16,null]"},
        {"undefined", "undefined"},
        {"null", "null"},
        {"throw new Error('boom')", "error: CDP evaluation failed: Uncaught"},
        {"Promise.reject(new Error('no'))", "error: CDP evaluation failed: Uncaught (in promise) Error: no"},
        {"1 +", "error: CDP evaluation failed: Uncaught"},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(evaluateText(QString::fromUtf8(script)), QString::fromUtf8(expected)) << script;
    }
}

TEST_F(CDPClientChromium, findsThePortThatServesAPage)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int closedPort = probe.serverPort();
    probe.close();

    EXPECT_TRUE(testing::runTask(client.isReachable(browser->port())));
    EXPECT_FALSE(testing::runTask(client.isReachable(closedPort)));
    EXPECT_EQ(testing::runTask(client.firstPageTargetPort({closedPort, browser->port()})),
              std::optional<int>(browser->port()));
}

}  // namespace
}  // namespace diruzu
