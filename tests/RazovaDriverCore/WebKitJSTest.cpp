#include "RazovaDriverCore/WebInspectorXPC.h"
#include "RazovaDriverCore/WebKitJS.h"

#include "DriverDesktop.h"
#include "FakeDevToolsEndpoint.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include "platform/inmemory/ScriptedProcessRunner.h"
#include "platform/linux/HostProcessRunner.h"

namespace diruzu {
namespace {

class WebKitJSTest : public testing::DriverDesktop {
protected:
    WebKitJSTest() { environment.desktop.processRunner = &runner; }

    ProcessId addBundledApp(const QString& bundlePath, QStringList contents)
    {
        testing::vd::VirtualApp app;
        app.name = QStringLiteral("App");
        app.bundlePath = bundlePath;
        app.executablePath = bundlePath + QStringLiteral("/Contents/MacOS/App");
        for (const QString& inner : contents) {
            control.addFile(bundlePath + QLatin1Char('/') + inner);
        }
        return control.addApp(app);
    }
    bool isWebKit(ProcessId pid) { return testing::runTask(WebInspectorXPC(environment).isWebKitApp(pid)); }

    ScriptedProcessRunner runner{clock};
};

TEST_F(WebKitJSTest, tellsWebKitAppsByBundleTauriOrLinkedLibrary)
{
    const QString electron = QStringLiteral("Contents/Frameworks/Electron Framework.framework");
    const QString webKit = QStringLiteral("Contents/Frameworks/WebKit.framework");
    runner.script(WebInspectorXPC::libraryLister(), [](const QStringList& arguments) {
        ScriptedProcessRunner::Reply reply;
        if (arguments.value(1).startsWith(QStringLiteral("/Applications/Linked.app"))) {
            reply.standardOutput = " 0x0000000000000001 (NEEDED)  Shared library: [libwebkit2gtk-4.1.so.0]\n";
        } else {
            reply.standardOutput = " 0x0000000000000001 (NEEDED)  Shared library: [libc.so.6]\n";
        }
        return reply;
    });
    EXPECT_TRUE(isWebKit(addBundledApp(QStringLiteral("/Applications/My TAURI Notes.app"), {})));
    EXPECT_FALSE(isWebKit(addBundledApp(QStringLiteral("/Applications/Tauri Electron.app"), {electron})));
    EXPECT_FALSE(isWebKit(addBundledApp(QStringLiteral("/Applications/Both.app"), {electron, webKit})));
    EXPECT_TRUE(isWebKit(addBundledApp(QStringLiteral("/Applications/Framework.app"), {webKit})));
    EXPECT_TRUE(isWebKit(addBundledApp(QStringLiteral("/Applications/Linked.app"), {})));
    EXPECT_FALSE(isWebKit(addBundledApp(QStringLiteral("/Applications/Plain.app"), {})));
    EXPECT_FALSE(isWebKit(4242));
    ASSERT_FALSE(runner.calls().empty());
    EXPECT_EQ(runner.calls().back().arguments,
              (QStringList{QStringLiteral("-d"), QStringLiteral("/Applications/Plain.app/Contents/MacOS/App")}));

    // The real lister on an executable that links no WebKit.
    HostProcessRunner host(clock);
    environment.desktop.processRunner = &host;
    EXPECT_FALSE(testing::runTask(WebInspectorXPC(environment).linksWebKit(QStringLiteral("/bin/sh"))));
}

// Stopped at the runner's default limit: unknown, so not a WebKit app.
TEST_F(WebKitJSTest, aLibraryListerThatHangsIsStoppedAtTheDefaultLimit)
{
    ScriptedProcessRunner::Reply hangs;
    hangs.neverEnds = true;
    runner.script(WebInspectorXPC::libraryLister(), hangs);
    Task<bool> links =
        WebInspectorXPC(environment).linksWebKit(QStringLiteral("/Applications/App.app/Contents/MacOS/App"));
    testing::advanceClock(clock, ProcessRunner::defaultTimeLimit - std::chrono::milliseconds(1));
    EXPECT_FALSE(links.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_FALSE(testing::runTask(links));
}

// 9226 to 9228 are the inspector's fixed ports.
TEST_F(WebKitJSTest, FixedPortEvaluatesOnTheFirstAnsweringInspector)
{
    QNetworkAccessManager network;
    const WebKitJS bridge(clock, network);
    EXPECT_FALSE(testing::runTask(bridge.isAvailable()));
    Task<QString> unanswered = bridge.evaluate(QStringLiteral("1"));
    EXPECT_EQ(errorText<std::exception>([&] { testing::runTask(unanswered); }),
              QStringLiteral("no WebKit TCP inspector found on ports 9226\u20139228. Launch the app with "
                             "WEBKIT_INSPECTOR_SERVER=127.0.0.1:9226 to enable it."));

    testing::FakeWebSocketServer first;
    first.setResponder([](const QString&) {
        return QStringList{QStringLiteral(R"({"id":1,"result":{"result":{"type":"string","value":"9227"}}})")};
    });
    testing::FakeWebSocketServer second;
    second.setResponder([](const QString&) {
        return QStringList{QStringLiteral(R"({"id":1,"result":{"result":{"type":"string","value":"9228"}}})")};
    });
    testing::FakeHttpServer on9227(9227);
    testing::FakeHttpServer on9228(9228);
    ASSERT_TRUE(on9227.isListening() && on9228.isListening()) << "an inspector port is taken";
    on9227.setBody(QStringLiteral(R"([{"type":"page","webSocketDebuggerUrl":"%1"}])").arg(first.url()).toUtf8());
    on9228.setBody(QStringLiteral(R"([{"type":"page","webSocketDebuggerUrl":"%1"}])").arg(second.url()).toUtf8());

    EXPECT_TRUE(testing::runTask(bridge.isAvailable()));
    EXPECT_EQ(testing::runTask(bridge.evaluate(QStringLiteral("1"))), QStringLiteral("9227"));
    EXPECT_EQ(second.connectionCount(), 0);
}

}  // namespace
}  // namespace diruzu
