// The launched application's harness over the real engine on the default
// virtual desktop, reached through loopback sockets: an agent observes,
// grounds Notes' "New Note" button and acts on its mark, then runs one long
// task to the end and cancels another. The clock is the manual one.

#include "ProcessWideObjects.h"
#include "TaskTestSupport.h"
#include "VirtualDesktopDelegateServices.h"
#include "app/CompanionAppDelegate.h"
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "core/Json.h"
#include "engine/DiruzuEngine.h"
#include "eventlog/PipelineLogStore.h"
#include "harness/DiruzuHarnessServer.h"
#include "perception/NativeElementDetector.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using namespace std::chrono_literals;

struct Reply {
    int status = 0;
    json::Json body;
};

class HarnessEngineRoutesTest : public ::testing::Test, protected diruzu::testing::VirtualDesktopDelegateServices {
protected:
    void SetUp() override
    {
        diruzu::testing::releaseProcessWideObjects();
        auto load =
            vd::loadDesktopScenario(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json"), clock);
        ASSERT_TRUE(load.desktop) << load.error.toStdString();
        desktop = std::move(load.desktop);
        // Grounding reads the on-device detector's targets, kept only while
        // the user has accurate grounding on.
        settings.setValue("isAccurateGroundingEnabled", PropertyValue(true));
        diruzu::testing::pumpEvents();
        // Installed as the application's main installs it (text recognition only).
        NativeElementDetector::installShared(std::make_unique<NativeElementDetector>(
            NativeElementDetector::Environment{&clock, &recognizer, nullptr, {}}));

        configureServices(clock, desktop->services());
        services.elementDetector = &NativeElementDetector::shared();
        port = static_cast<std::uint16_t>(services.harnessPort);
        delegate = std::make_unique<CompanionAppDelegate>(services);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->harnessServer());
        DiruzuHarnessServer* server = delegate->harnessServer();
        ASSERT_TRUE(diruzu::testing::pumpUntil([server] { return server->isListenerReady(); }));
    }
    void TearDown() override
    {
        if (delegate) {
            delegate->applicationWillTerminate();
            delegate.reset();
        }
        NativeElementDetector::releaseShared();
        diruzu::testing::releaseProcessWideObjects();
    }

    // Screenshots are encoded and read on worker threads: each step of the
    // clock first gives the work already due a moment of real time.
    void runUntil(const std::function<bool()>& done, Nanoseconds limit)
    {
        for (Nanoseconds passed{}; !diruzu::testing::pumpUntil(done, 20ms) && passed < limit; passed += 10ms) {
            diruzu::testing::advanceClock(clock, 10ms);
        }
    }

    Reply send(const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                     + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\n\r\n" + body);
        QByteArray bytes;
        runUntil(
            [&socket, &bytes] {
                bytes += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            60s);
        bytes += socket.readAll();
        Reply reply;
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (!bytes.startsWith("HTTP/1.1 ") || headEnd < 0) {
            ADD_FAILURE() << "no answer to " << method.constData() << " " << path.constData() << ": "
                          << bytes.constData();
            return reply;
        }
        reply.status = bytes.mid(9, 3).toInt();
        reply.body = json::parseStrict(bytes.mid(headEnd + 4).toStdString());
        return reply;
    }

    // The 200 answer's body.
    json::Json answer(const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
    {
        Reply reply = send(method, path, body);
        EXPECT_EQ(reply.status, 200) << method.constData() << " " << path.constData() << ": " << reply.body.dump();
        return reply.body;
    }

    QStringList targetLabels()
    {
        QStringList labels;
        const json::Json list = answer("GET", "/v1/targets");
        for (const json::Json& target : list["targets"]) {
            labels.append(json::toQString(target["label"].get<std::string>()));
        }
        return labels;
    }

    QString noteBody() const
    {
        const auto body = desktop->control().elementById(QStringLiteral("notes-body"));
        return body->attributes.at(QStringLiteral("AXValue")).text().value_or(QStringLiteral("(not text)"));
    }

    // The task's status once it has finished (or 30 s on the clock passed).
    json::Json waitForTask(const std::string& taskID)
    {
        const DiruzuLongTaskCoordinator& tasks = delegate->companionManager().engineFacade().longTaskCoordinator();
        const QString id = json::toQString(taskID);
        runUntil([&tasks, &id] { return tasks.runs().contains(id) && isLongTaskFinished(tasks.runs().at(id).status); },
                 30s);
        return answer("GET", QByteArray::fromStdString("/v1/tasks/" + taskID))["task"];
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    TesseractTextRecognizer recognizer;
    console::Capture console;
    std::uint16_t port = 0;
    std::unique_ptr<CompanionAppDelegate> delegate;
};

TEST_F(HarnessEngineRoutesTest, AnAgentGroundsNewNoteAndActsOnItsMark)
{
    // The captions show while a typed request runs.
    delegate->companionManager().setRunningTextCommand(true);
    const json::Json observed = answer("GET", "/v1/observe");
    EXPECT_EQ(observed["ok"], true);
    EXPECT_EQ(observed["activeAppName"], "TextEdit");
    EXPECT_EQ(delegate->companionManager().textCommandActivityText(), QStringLiteral("Diruzu observing the desktop"));

    const json::Json grounded = answer("POST", "/v1/ground-target", R"({"query": "New Note", "app": "Notes"})");
    ASSERT_EQ(grounded["ok"], true) << grounded.dump();
    EXPECT_EQ(grounded["activeAppName"], "Notes");
    EXPECT_EQ(grounded["target"]["label"], "New Note");
    const QStringList before = targetLabels();
    EXPECT_TRUE(before.contains(QStringLiteral("Milk, eggs, coffee"))) << before.join(" | ").toStdString();

    const std::int64_t mark = grounded["target"]["targetMark"].get<std::int64_t>();
    const json::Json acted = answer("POST", "/v1/act",
                                    QByteArray::fromStdString(R"({"goal": "start a new note", "app": "Notes", )"
                                                              R"("type": "click", "validate_state_change": true, )"
                                                              R"("target_mark": )"
                                                              + std::to_string(mark) + "}"));
    ASSERT_EQ(acted["ok"], true) << acted.dump();
    EXPECT_EQ(acted["plannedStep"]["label"], "New Note");
    EXPECT_EQ(acted["workflowOutcome"]["status"], "completed");
    EXPECT_EQ(acted["validation"]["stateChanged"], true);
    EXPECT_TRUE(acted.contains("targetCount") && !acted.contains("targets")) << "the compact answer";
    EXPECT_EQ(noteBody(), QString());
    const QStringList after = targetLabels();
    EXPECT_FALSE(after.contains(QStringLiteral("Milk, eggs, coffee"))) << after.join(" | ").toStdString();

    const json::Json history = answer("GET", "/v1/action-history");
    EXPECT_EQ(history["ok"], true);
    ASSERT_EQ(history["attempts"].size(), 1u);
    EXPECT_EQ(history["attempts"][0]["trace_id"], acted["trace_id"]);
    EXPECT_EQ(history["attempts"][0]["validation"]["stateChanged"], true);

    // The same request with the targets asked for: the full answer; the
    // mark now names whatever took its number, and the history grows.
    const json::Json full = answer("POST", "/v1/plan-next-action",
                                   R"({"goal": "start a new note", "app": "Notes", "label": "New Note",
                                       "execute": false, "include_targets": true})");
    EXPECT_EQ(full["ok"], true) << full.dump();
    EXPECT_TRUE(full.contains("targets") && !full["targets"].empty());
    EXPECT_EQ(delegate->companionManager().textCommandActivityText().value_or(QString()).startsWith("Diruzu planned"),
              true);
}

TEST_F(HarnessEngineRoutesTest, ALongTaskRunsToTheEndAndASecondIsCancelled)
{
    const json::Json started = answer("POST", "/v1/tasks",
                                      R"({"prompt": "note the milk", "app": "Notes", "trace_id": "trace_milk",
                                          "steps": [{"type": "click", "label": "New Note", "settle_delay_ms": 200},
                                                    {"type": "type", "value": "Milk"}]})");
    ASSERT_EQ(started["ok"], true) << started.dump();
    const json::Json finished = waitForTask(started["task"]["id"].get<std::string>());
    EXPECT_EQ(finished["status"], "completed") << finished.dump();
    EXPECT_EQ(finished["completedStepCount"], 2);
    EXPECT_EQ(noteBody(), QStringLiteral("Milk"));
    const json::Json events =
        answer("GET", QByteArray::fromStdString("/v1/tasks/" + finished["id"].get<std::string>() + "/events"));
    std::vector<std::string> types;
    for (const json::Json& event : events["events"]) {
        types.push_back(event["type"].get<std::string>());
        EXPECT_EQ(event["trace_id"], "trace_milk");
    }
    EXPECT_EQ(types,
              (std::vector<std::string>{"created", "started", "step_started", "action_completed", "step_started",
                                        "action_completed", "completed"}));

    const json::Json waiting = answer("POST", "/v1/tasks",
                                      R"({"title": "wait a while", "app": "Notes",
                                          "steps": [{"type": "key", "key": "escape", "settle_delay_ms": 30000},
                                                    {"type": "type", "value": "Eggs"}]})");
    ASSERT_EQ(waiting["ok"], true) << waiting.dump();
    const std::string waitingID = waiting["task"]["id"].get<std::string>();
    const json::Json cancelled = answer("POST", QByteArray::fromStdString("/v1/tasks/" + waitingID + "/cancel"));
    EXPECT_EQ(cancelled["ok"], true) << cancelled.dump();
    EXPECT_EQ(cancelled["task"]["status"], "cancelled");
    // The settle delay runs out: the cancelled task types nothing more.
    diruzu::testing::advanceClock(clock, 31s);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(noteBody(), QStringLiteral("Milk"));
    const json::Json listed = answer("GET", "/v1/tasks");
    EXPECT_FALSE(listed.contains("activeTaskID")) << listed.dump();
    ASSERT_EQ(listed["tasks"].size(), 2u);
    EXPECT_EQ(waitForTask(waitingID)["status"], "cancelled");
    // Unknown ids are the coordinator's answer, sent with 200.
    const json::Json unknown = answer("GET", "/v1/tasks/task_00000000");
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_TRUE(unknown.contains("reason"));
}

// Each remaining route reaches its own engine operation with the request's
// values: a field only that operation's record has, or a value the request
// carried through.
TEST_F(HarnessEngineRoutesTest, EveryOtherRouteAnswersWithItsEngineRecord)
{
    struct RouteCase {
        const char* method;
        const char* path;
        const char* body;
        const char* pointer;
        json::Json expected;
    };
    const RouteCase cases[] = {
        {"GET", "/v1/skills", "", "/ok", true},
        {"GET", "/v1/skills", "", "/activeBundleIdentifier", "com.apple.TextEdit"},
        {"GET", "/v1/active-skill", "", "/activeAppName", "TextEdit"},
        {"GET", "/v1/visual-context", "", "/decision/requestedMode", "auto"},
        {"POST", "/v1/visual-context", R"({"visual_context": "compact_state", "trace_id": "trace_v"})", "/trace_id",
         "trace_v"},
        {"POST", "/v1/visual_context", R"({"mode": "compact_state"})", "/decision/mode", "compact_state"},
        {"GET", "/v1/screenshots", "", "/screenshotCount", 1},
        {"GET", "/v1/screenshots", "", "/screenshots/0/isCursorScreen", true},
        {"POST", "/v1/resolve-highlight-source", R"({"traceID": "trace_h"})", "/trace_id", "trace_h"},
        {"POST", "/v1/resolve_highlight_source", R"({"trace_id": "trace_h2"})", "/trace_id", "trace_h2"},
        {"POST", "/v1/workflow-plan",
         R"({"goal": "close the menu", "app": "TextEdit", "trace_id": "trace_w",
             "steps": [{"type": "key", "key": "escape"}]})",
         "/acceptedSteps", 1},
        {"POST", "/v1/submit_workflow_plan",
         R"({"goal": "close the menu", "app": "TextEdit", "trace_id": "trace_w2",
             "steps": [{"type": "key", "key": "escape"}]})",
         "/trace_id", "trace_w2"},
        {"GET", "/v1/tasks", "", "/tasks", json::Json::array()},
        {"POST", "/v1/tasks/task_00000000/cancel", "", "/ok", false},
        {"GET", "/v1/tasks/task_00000000/events", "", "/ok", false},
    };
    for (const RouteCase& route : cases) {
        const json::Json body = answer(route.method, route.path, route.body);
        const json::Json::json_pointer pointer(route.pointer);
        ASSERT_TRUE(body.contains(pointer)) << route.method << " " << route.path << ": " << body.dump();
        EXPECT_EQ(body.at(pointer), route.expected) << route.method << " " << route.path << ": " << body.dump();
        EXPECT_NE(body.value("reason", std::string()), "engine_unavailable");
    }
}

}  // namespace
}  // namespace diruzu
