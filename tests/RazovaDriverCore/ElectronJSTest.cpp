#include "RazovaDriverCore/ElectronJS.h"

#include "DriverDesktop.h"
#include "FakeDevToolsEndpoint.h"
#include "HeadlessChromium.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include "platform/inmemory/ScriptedProcessRunner.h"
#include "platform/linux/ChildProcess.h"
#include "platform/linux/HostProcessRunner.h"
#include "platform/virtual/DesktopScenario.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>

#include <sys/wait.h>

namespace diruzu {
namespace {

QByteArray electronPageTargets(const QString& webSocketUrl)
{
    return QStringLiteral(R"([{"type":"page","webSocketDebuggerUrl":"%1"}])").arg(webSocketUrl).toUtf8();
}

QString electronValueReply(const char* value)
{
    return QStringLiteral(R"({"id":1,"result":{"result":{"type":"string","value":"%1"}}})")
        .arg(QString::fromLatin1(value));
}

// The host runner, with the signals it sends on record.
class SignalRecordingRunner final : public ProcessRunner {
public:
    explicit SignalRecordingRunner(Clock& clock) : m_host(clock) {}
    Task<ProcessRunResult> run(QString program, QStringList arguments,
                               Nanoseconds timeLimit = defaultTimeLimit) override
    {
        return m_host.run(std::move(program), std::move(arguments), timeLimit);
    }
    bool sendSignal(ProcessId pid, ProcessSignal signal) override
    {
        sent.push_back({pid, signal});
        return m_host.sendSignal(pid, signal);
    }
    std::vector<ScriptedProcessRunner::SentSignal> sent;

private:
    HostProcessRunner m_host;
};

class ElectronJSTest : public testing::DriverDesktop {
protected:
    // A running app (with the given real pid, or one of the desktop's own)
    // whose bundle carries the Electron framework unless told otherwise.
    ProcessId addElectronApp(const QString& name, std::optional<ProcessId> realPid = std::nullopt,
                             bool withFramework = true)
    {
        testing::vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = QStringLiteral("com.example.") + name.toLower();
        app.bundlePath = QStringLiteral("/Applications/%1.app").arg(name);
        if (realPid) {
            app.pid = *realPid;
        }
        if (withFramework) {
            control.addFile(*app.bundlePath + QStringLiteral("/Contents/Frameworks/Electron Framework.framework"));
        }
        return control.addApp(app);
    }
    template <typename T>
    QString failureOf(Task<T>& task)
    {
        return errorText<std::exception>([&] { testing::runTask(task); });
    }

    QNetworkAccessManager network;
};

TEST_F(ElectronJSTest, readsListeningPortsAndRepliesAsTheBridge)
{
    EXPECT_EQ(ElectronJS::parseListeningPorts(QStringLiteral("p4242\nf12\nn*:9229\nf13\nn127.0.0.1:9222\nn[::1]:9333\n"
                                                             "n*:http\nnnocolon\nn:\nf14\nn127.0.0.1:-\n")),
              (std::set<int>{9222, 9229, 9333}));
    EXPECT_EQ(ElectronJS::parseEvaluateResponse(electronValueReply("ok")), QStringLiteral("ok"));
    EXPECT_EQ(ElectronJS::parseEvaluateResponse(QStringLiteral(R"({"id":1,"result":{"result":{"type":"undefined"}}})")),
              QStringLiteral("undefined"));
    EXPECT_EQ(ElectronJS::parseEvaluateResponse(QStringLiteral("not json")), QStringLiteral("not json"));
    EXPECT_EQ(errorText<ElectronJS::Error>([] {
                  ElectronJS::parseEvaluateResponse(QStringLiteral(
                      R"({"id":1,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}}})"));
              }),
              QStringLiteral("JavaScript evaluation failed: Uncaught"));
    EXPECT_EQ(describeError(ElectronJS::Error::inspectorNotAvailable(QStringLiteral("x"))),
              QStringLiteral("V8 inspector did not activate after SIGUSR1: x\nThe app may have the "
                             "EnableNodeCliInspectArguments fuse disabled. Verify with: npx @electron/fuses read --app "
                             "/path/to/App.app"));
}

TEST_F(ElectronJSTest, refusesAnAppWithoutTheElectronFramework)
{
    ScriptedProcessRunner runner(clock);
    environment.desktop.processRunner = &runner;
    const ElectronJS bridge(environment, network);
    const ProcessId plain = addElectronApp(QStringLiteral("Notes"), std::nullopt, false);
    const ProcessId electron = addElectronApp(QStringLiteral("Slack"));
    EXPECT_FALSE(bridge.isElectronApp(plain));
    EXPECT_TRUE(bridge.isElectronApp(electron));
    Task<QString> notElectron = bridge.execute(QStringLiteral("1"), plain);
    EXPECT_EQ(failureOf(notElectron),
              QStringLiteral("Not an Electron app: Notes. Use the `page` tool only with Electron apps (bundle must "
                             "contain Electron Framework.framework)."));
    Task<QString> noApp = bridge.execute(QStringLiteral("1"), 4242);
    EXPECT_EQ(failureOf(noApp).left(31), QStringLiteral("Not an Electron app: pid 4242. "));
    EXPECT_TRUE(runner.calls().empty());
}

// Guards the unchecked peers: with no listening port of its own, the app's
// JavaScript goes nowhere, however often it is asked; the signal goes once
// and the ten attempts are counted on the clock.
TEST_F(ElectronJSTest, anAppWithoutListenersIsSignalledOnceAndGivenTwoSeconds)
{
    ScriptedProcessRunner runner(clock);
    runner.script(ElectronJS::socketLister(), ScriptedProcessRunner::Reply{1, {}, {}, {}, false});
    environment.desktop.processRunner = &runner;
    const ElectronJS bridge(environment, network);
    const ProcessId pid = addElectronApp(QStringLiteral("Slack"));
    const MonotonicTime start = clock.now();

    Task<QString> run = bridge.execute(QStringLiteral("1"), pid);
    EXPECT_TRUE(testing::advanceUntilDone(clock, run, std::chrono::milliseconds(200), std::chrono::seconds(3)));
    EXPECT_TRUE(errorText<ElectronJS::Error>([&] { run.result(); })
                    .startsWith(QStringLiteral("V8 inspector did not activate after SIGUSR1: no CDP endpoint appeared "
                                               "on localhost within 2 s after SIGUSR1\n")));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(2));
    ASSERT_EQ(runner.signalsSent().size(), 1u);
    EXPECT_EQ(runner.signalsSent()[0].pid, pid);
    EXPECT_EQ(runner.signalsSent()[0].signal, ProcessSignal::userDefined1);
    ASSERT_FALSE(runner.calls().empty());
    EXPECT_EQ(runner.calls()[0].arguments,
              (QStringList{QStringLiteral("-a"), QStringLiteral("-p"), QString::number(pid), QStringLiteral("-iTCP"),
                           QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-Fn"), QStringLiteral("-P")}));
    // Three lists before the signal, one per attempt after it.
    EXPECT_EQ(runner.calls().size(), 13u);
}

// A listing the runner cut short may end inside a port number; a lister
// that hangs is stopped at the runner's default limit. Neither gives ports.
TEST_F(ElectronJSTest, aListingCutShortOrAListerThatHangsGivesNoPorts)
{
    ScriptedProcessRunner runner(clock);
    environment.desktop.processRunner = &runner;
    const ElectronJS bridge(environment, network);
    ScriptedProcessRunner::Reply cut;
    cut.standardOutput = "p4242\nf20\nn127.0.0.1:9229\nf21\nn127.0.0.1:92";
    cut.standardOutputCut = true;
    runner.script(ElectronJS::socketLister(), cut);
    EXPECT_EQ(testing::runTask(bridge.listeningPorts(4242)), std::set<int>{});

    ScriptedProcessRunner::Reply hangs;
    hangs.neverEnds = true;
    runner.script(ElectronJS::socketLister(), hangs);
    Task<std::set<int>> listing = bridge.listeningPorts(4242);
    testing::advanceClock(clock, ProcessRunner::defaultTimeLimit - std::chrono::milliseconds(1));
    EXPECT_FALSE(listing.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_EQ(testing::runTask(listing), std::set<int>{});
}

TEST_F(ElectronJSTest, findsTheReplyBehindAnEventAndTimesOutOnASilentPeer)
{
    ScriptedProcessRunner runner(clock);
    environment.desktop.processRunner = &runner;
    const ElectronJS bridge(environment, network);
    testing::FakeWebSocketServer socket;
    testing::FakeHttpServer targets;
    targets.setBody(electronPageTargets(socket.url()));

    socket.setResponder([](const QString&) {
        return QStringList{QStringLiteral(R"({"method":"Runtime.consoleAPICalled","params":{}})"),
                           QStringLiteral(R"({"id":7,"result":{}})"), electronValueReply("ok")};
    });
    EXPECT_EQ(testing::runTask(bridge.cdpEvaluate(targets.port(), QStringLiteral("1"))), QStringLiteral("ok"));

    socket.setResponder([](const QString&) { return QStringList{}; });
    Task<QString> silent = bridge.cdpEvaluate(targets.port(), QStringLiteral("1"));
    ASSERT_TRUE(testing::pumpUntil([&] { return socket.received().size() == 2; }));
    testing::advanceClock(clock, CDPClient::replyTimeout);
    EXPECT_EQ(failureOf(silent), QStringLiteral("CDP connection failed: CDP response timed out after 10 seconds"));
}

TEST_F(ElectronJSTest, evaluatesInARealChromiumThroughItsOwnListeningPort)
{
    if (!testing::HeadlessChromium::isInstalled()) {
        GTEST_SKIP() << "no chromium";
    }
    testing::HeadlessChromium chromium;
    ASSERT_TRUE(chromium.start(QStringLiteral("about:blank"))) << chromium.failure().toStdString();
    SignalRecordingRunner runner(clock);
    environment.desktop.processRunner = &runner;
    const ElectronJS bridge(environment, network);
    const ProcessId pid = addElectronApp(QStringLiteral("Chromium"), static_cast<ProcessId>(chromium.pid()));

    EXPECT_EQ(testing::runTask(bridge.execute(QStringLiteral("1+1"), pid), std::chrono::seconds(60)),
              QStringLiteral("2"));
    EXPECT_EQ(testing::runTask(bridge.execute(QStringLiteral("({a: 1, b: [true, null, 'x']})"), pid),
                               std::chrono::seconds(60)),
              QStringLiteral(R"({"a":1,"b":[true,null,"x"]})"));
    Task<QString> thrown = bridge.execute(QStringLiteral("throw new Error('boom')"), pid);
    testing::pumpUntil([&] { return thrown.isDone(); }, std::chrono::seconds(60));
    EXPECT_EQ(errorText<ElectronJS::Error>([&] { thrown.result(); }).left(33),
              QStringLiteral("JavaScript evaluation failed: Unc"));
    EXPECT_TRUE(runner.sent.empty());
}

// The helper opens its endpoint only after SIGUSR1, and only once the test
// lets it; meanwhile this test process listens on 9229 with a page of its
// own, which must never be taken for the helper's. The runner starts the
// helper: the only processes it signals are its own.
TEST_F(ElectronJSTest, FixedPortFindsTheSignalledEndpointAndNeverAnotherProcesssListener)
{
    QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("helper.py"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"PY(import http.server, json, os, signal, sys, time
target, folder = sys.argv[1], sys.argv[2]
def tell(name, text):
    with open(os.path.join(folder, name + ".part"), "w") as file:
        file.write(text)
    os.replace(os.path.join(folder, name + ".part"), os.path.join(folder, name))
class Targets(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps([{"type": "page", "webSocketDebuggerUrl": target}]).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
signalled = []
signal.signal(signal.SIGUSR1, lambda number, frame: signalled.append(number))
tell("ready", str(os.getpid()))
while not (signalled and os.path.exists(os.path.join(folder, "go"))):
    time.sleep(0.01)
server = http.server.HTTPServer(("127.0.0.1", 0), Targets)
tell("listening", "")
server.serve_forever()
)PY");
    }
    testing::FakeWebSocketServer helperSocket;
    helperSocket.setResponder([](const QString&) { return QStringList{electronValueReply("from helper")}; });
    testing::FakeWebSocketServer otherSocket;
    otherSocket.setResponder([](const QString&) { return QStringList{electronValueReply("another process")}; });
    testing::FakeHttpServer other(9229);
    ASSERT_TRUE(other.isListening()) << "port 9229 is taken";
    other.setBody(electronPageTargets(otherSocket.url()));

    SignalRecordingRunner runner(clock);
    environment.desktop.processRunner = &runner;
    const QStringList helperArguments{script, helperSocket.url(), folder.path()};
    Task<ProcessRunResult> helper =
        runner.run(QStringLiteral("/usr/bin/python3"), helperArguments, std::chrono::hours(1));
    ProcessId helperPid = 0;
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
            QFile ready(folder.filePath(QStringLiteral("ready")));
            helperPid = ready.open(QIODevice::ReadOnly) ? ready.readAll().toInt() : 0;
            return helperPid > 0 || helper.isDone();
        },
        std::chrono::seconds(30)));
    ASSERT_GT(helperPid, 0);

    const ElectronJS bridge(environment, network);
    const ProcessId pid = addElectronApp(QStringLiteral("Helper"), helperPid);
    Task<QString> run = bridge.execute(QStringLiteral("1+1"), pid);
    // Each attempt begins with a 200 ms sleep on the clock.
    const auto sleeping = [&] {
        const auto next = clock.nextDeadline();
        return run.isDone() || (next && *next - clock.now() <= ElectronJS::attemptPause);
    };
    ASSERT_TRUE(testing::pumpUntil(sleeping, std::chrono::seconds(30)));
    ASSERT_EQ(runner.sent.size(), 1u);
    // The first attempt: the helper does not listen yet, 9229 is another's.
    testing::advanceClock(clock, ElectronJS::attemptPause);
    ASSERT_TRUE(testing::pumpUntil(sleeping, std::chrono::seconds(30)));
    ASSERT_FALSE(run.isDone()) << failureOf(run).toStdString();

    QFile(folder.filePath(QStringLiteral("go"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(testing::pumpUntil([&] { return QFile::exists(folder.filePath(QStringLiteral("listening"))); },
                                   std::chrono::seconds(30)));
    testing::advanceClock(clock, ElectronJS::attemptPause);
    EXPECT_EQ(testing::runTask(run, std::chrono::seconds(30)), QStringLiteral("from helper"));
    EXPECT_EQ(other.requestCount(), 0);
    EXPECT_EQ(otherSocket.connectionCount(), 0);

    EXPECT_TRUE(runner.sendSignal(helperPid, ProcessSignal::kill));
    EXPECT_EQ(testing::runTask(helper, std::chrono::seconds(30)).outcome, ProcessRunResult::Outcome::signalled);
}

// The driver on a virtual desktop reaches the desktop's processes through
// the desktop's runner: its apps' process ids are the desktop's own numbers,
// which host processes may hold too.
class ElectronJSOnTheDefaultDesktop : public ::testing::Test {
protected:
    ElectronJSOnTheDefaultDesktop()
    {
        auto loaded = testing::vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json"), clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        desktop = std::move(loaded.desktop);
        environment = DriverEnvironment{desktop->services(), &clock};
    }

    ManualClock clock;
    std::unique_ptr<testing::vd::VirtualMac> desktop;
    DriverEnvironment environment;
    QNetworkAccessManager network;
};

TEST_F(ElectronJSOnTheDefaultDesktop, aLaunchedAppIsSignalledOnTheDesktopAndNoHostProcessIsReached)
{
    const WorkspaceOpenResult opened = testing::runTask(environment.workspace().openApplication(
        QStringLiteral("/Applications/Visual Studio Code.app"), OpenConfiguration{}));
    ASSERT_TRUE(opened.application);
    const ProcessId code = opened.application->pid;

    // A host process whose number is given to an Electron app of the
    // desktop: SIGUSR1 would end it.
    QString launchError;
    const auto host = childprocess::spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("600")},
                                          childprocess::SpawnOptions{}, &launchError);
    ASSERT_TRUE(host) << launchError.toStdString();
    testing::vd::VirtualApp twin;
    twin.pid = static_cast<ProcessId>(host->pid);
    twin.name = QStringLiteral("Twin");
    twin.bundlePath = QStringLiteral("/Applications/Twin.app");
    desktop->control().addFile(*twin.bundlePath + QStringLiteral("/Contents/Frameworks/Electron Framework.framework"));
    desktop->control().addApp(twin);

    const ElectronJS bridge(environment, network);
    for (const ProcessId pid : {code, twin.pid}) {
        ASSERT_TRUE(bridge.isElectronApp(pid)) << pid;
        Task<QString> run = bridge.execute(QStringLiteral("1+1"), pid);
        EXPECT_TRUE(testing::advanceUntilDone(clock, run, std::chrono::milliseconds(200), std::chrono::seconds(3)));
        try {
            run.result();
            ADD_FAILURE() << pid << " answered";
        } catch (const ElectronJS::Error& error) {
            EXPECT_EQ(error.kind(), ElectronJS::ErrorKind::inspectorNotAvailable) << pid;
        }
    }
    const std::vector<testing::vd::SignalRecord> sent = desktop->control().signalsSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].pid, code);
    EXPECT_EQ(sent[1].pid, twin.pid);
    EXPECT_EQ(sent[1].signal, ProcessSignal::userDefined1);

    // Ended by the test's own signal: none had reached it before.
    ::kill(host->pid, SIGTERM);
    int status = 0;
    while (::waitpid(host->pid, &status, 0) < 0 && errno == EINTR) {}
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A desktop whose Electron app (pid 901, Slack) listens on `port`.
std::unique_ptr<testing::vd::VirtualMac> slackListeningOn(int port, ManualClock& clock)
{
    const QByteArray scenario = QStringLiteral(R"({
        "installedApps": [{"path": "/Applications/Slack.app", "bundleId": "com.tinyspeck.slackmacgap",
                           "contents": ["Contents/Frameworks/Electron Framework.framework"]}],
        "apps": [{"pid": 901, "name": "Slack", "bundleId": "com.tinyspeck.slackmacgap",
                  "path": "/Applications/Slack.app", "listeningPorts": [%1]}]})")
                                    .arg(port)
                                    .toUtf8();
    auto loaded = testing::vd::loadDesktopScenarioText(scenario, QStringLiteral("slack.json"), clock);
    if (!loaded.desktop) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    return std::move(loaded.desktop);
}

// The scenario gives an app its listening ports: the bridge finds the
// DevTools endpoint there, as the socket lister shows it, without a signal.
TEST(ElectronJSOnAScenarioDesktop, evaluatesThroughAPortTheScenarioGivesTheApp)
{
    testing::FakeWebSocketServer socket;
    socket.setResponder([](const QString&) { return QStringList{electronValueReply("from the scenario")}; });
    testing::FakeHttpServer targets;
    targets.setBody(electronPageTargets(socket.url()));
    ManualClock clock;
    const auto desktop = slackListeningOn(targets.port(), clock);
    const DriverEnvironment environment{desktop->services(), &clock};
    QNetworkAccessManager network;
    const ElectronJS bridge(environment, network);
    EXPECT_EQ(testing::runTask(bridge.listeningPorts(901)), (std::set<int>{targets.port()}));
    EXPECT_EQ(testing::runTask(bridge.execute(QStringLiteral("1+1"), 901)), QStringLiteral("from the scenario"));
    EXPECT_TRUE(desktop->control().signalsSent().empty());
}

// A listener of the app whose target list comes with another status than
// 200 (a web server's 404, an error page) is no DevTools endpoint, whatever
// its body: the JavaScript is not sent there and the app is signalled.
TEST(ElectronJSOnAScenarioDesktop, aListeningPortPassesTheProbeOnlyWithStatus200)
{
    for (const QByteArray& status :
         {QByteArray("200 OK"), QByteArray("404 Not Found"), QByteArray("500 Internal Server Error")}) {
        SCOPED_TRACE(status.toStdString());
        const bool passes = status.startsWith("200");
        testing::FakeWebSocketServer socket;
        socket.setResponder([](const QString&) { return QStringList{electronValueReply("evaluated")}; });
        testing::FakeHttpServer targets;
        targets.setBody(electronPageTargets(socket.url()));
        targets.setStatus(status);
        ManualClock clock;
        const auto desktop = slackListeningOn(targets.port(), clock);
        const DriverEnvironment environment{desktop->services(), &clock};
        QNetworkAccessManager network;
        const ElectronJS bridge(environment, network);

        Task<QString> run = bridge.execute(QStringLiteral("1+1"), 901);
        // The probe's answer arrives before the clock moves: a refusal is the
        // status's, not a time-out's.
        ASSERT_TRUE(testing::pumpUntil([&] { return run.isDone() || !desktop->control().signalsSent().empty(); }));
        if (passes) {
            EXPECT_EQ(testing::runTask(run), QStringLiteral("evaluated"));
            EXPECT_TRUE(desktop->control().signalsSent().empty());
            continue;
        }
        EXPECT_EQ(targets.requestCount(), 1) << "the probe's only";
        EXPECT_TRUE(testing::advanceUntilDone(clock, run, ElectronJS::attemptPause, std::chrono::seconds(3)));
        try {
            run.result();
            ADD_FAILURE() << "evaluated behind a status other than 200";
        } catch (const ElectronJS::Error& error) {
            EXPECT_EQ(error.kind(), ElectronJS::ErrorKind::inspectorNotAvailable);
        }
        EXPECT_EQ(socket.connectionCount(), 0);
        EXPECT_EQ(desktop->control().signalsSent().size(), 1u);
    }
}

// An already open endpoint is waited for 0.3 s on a candidate port; a probe
// 0.5 s.
TEST(ElectronJSOnAScenarioDesktop, FixedPortSilentEndpointsAreGivenUpOnTime)
{
    testing::FakeHttpServer silent(9222);
    // The bridge tries this port by number, so no other port will do.
    if (!silent.isListening()) {
        GTEST_SKIP() << "port 9222 is taken on this machine (another DevTools endpoint?); this case needs it free";
    }
    silent.setMode(testing::FakeHttpServer::Mode::silent);
    ManualClock clock;
    const auto desktop = slackListeningOn(9222, clock);
    const DriverEnvironment environment{desktop->services(), &clock};
    QNetworkAccessManager network;
    const ElectronJS bridge(environment, network);

    Task<std::optional<int>> existing = bridge.existingInspectorPort(901);
    ASSERT_TRUE(testing::pumpUntil([&] { return silent.requestCount() == 1; }));
    testing::advanceClock(clock, std::chrono::milliseconds(299));
    EXPECT_FALSE(existing.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_EQ(testing::runTask(existing), std::nullopt);

    Task<bool> probe = bridge.probePort(9222);
    ASSERT_TRUE(testing::pumpUntil([&] { return silent.requestCount() == 2; }));
    testing::advanceClock(clock, std::chrono::milliseconds(499));
    EXPECT_FALSE(probe.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_FALSE(testing::runTask(probe));
}

}  // namespace
}  // namespace diruzu
