// The launched application's harness over the real engine on the default
// virtual desktop, reached through loopback sockets: an agent observes,
// grounds Notes' "New Note" button and acts on its mark, then runs one long
// task to the end and cancels another. The clock is the manual one.

#include "HarnessOnVirtualDesktop.h"
#include "engine/DiruzuEngine.h"
#include "eventlog/PipelineLogStore.h"

namespace diruzu {
namespace {

using namespace std::chrono_literals;

class HarnessEngineRoutesTest : public diruzu::testing::HarnessOnVirtualDesktop {
protected:
    void SetUp() override { launch(QStringLiteral("resources/desktops/default.json")); }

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

// An agent opens a page in a named browser again and again: the plan's app,
// read from the request, is handed to the opening without being freed twice
// (the sanitizer build reports the double free the optimised one once
// aborted on at exit).
TEST_F(HarnessEngineRoutesTest, AnAddressOpensInTheNamedAppRequestAfterRequest)
{
    constexpr int kRequests = 6;
    for (int request = 0; request < kRequests; ++request) {
        const json::Json opened = answer("POST", "/v1/workflow-plan",
                                         R"({"goal": "open a page", "app": "Safari",
                       "steps": [{"type": "openURL", "label": "https://example.com/page1"}]})");
        ASSERT_EQ(opened["ok"], true) << "request " << request << ": " << opened.dump();
        EXPECT_EQ(opened["workflowOutcome"]["status"], "completed") << opened.dump();
    }
    const auto records = desktop->control().openRecords();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kRequests));
    for (const auto& record : records) {
        EXPECT_EQ(record.applicationPath, "/Applications/Safari.app");
        EXPECT_EQ(record.urls, std::vector<QUrl>{QUrl(QStringLiteral("https://example.com/page1"))});
    }
    EXPECT_EQ(answer("GET", "/v1/active-skill")["activeAppName"], "Safari");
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
