// Workflow plan submission through the engine onto a real runner (scripted
// perception, manual clock): the refusals with their counts, the payload
// checks, the post-action refresh rule and typed text kept out of the log.

#include "engine/DiruzuEngine.h"
#include "engine/WorkflowStepTraceMetadata.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;

WorkflowStep stepOf(StepType type, std::optional<QString> label, std::optional<QString> value = std::nullopt)
{
    WorkflowStep step = makeStep(type, std::move(label));
    step.value = std::move(value);
    return step;
}

TEST(StepPayload, EachTypeNeedsItsOwnPayload)
{
    struct Case {
        StepType type;
        std::optional<QString> label;
        std::optional<QString> value;
        std::optional<QString> code;
    };
    const Case cases[] = {
        {StepType::keyboardShortcut, QStringLiteral(" "), std::nullopt, QStringLiteral("keyboard_shortcut_missing")},
        {StepType::keyboardShortcut, QStringLiteral("Cmd+S"), std::nullopt, std::nullopt},
        {StepType::pressKey, std::nullopt, QStringLiteral("Return"), QStringLiteral("press_key_missing")},
        {StepType::type, QStringLiteral("Subject"), std::nullopt, std::nullopt},
        // A blank value is not replaced by the label.
        {StepType::type, QStringLiteral("word"), QStringLiteral("   "), QStringLiteral("type_text_missing")},
        {StepType::openApp, std::nullopt, std::nullopt, QStringLiteral("openApp_payload_missing")},
        {StepType::openURL, QStringLiteral("\n"), std::nullopt, QStringLiteral("openURL_payload_missing")},
        {StepType::setValue, QStringLiteral("Name"), QStringLiteral(""), QStringLiteral("setValue_payload_missing")},
        {StepType::setValue, std::nullopt, QStringLiteral("Ada"), std::nullopt},
        {StepType::click, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateWorkflowStepPayload(stepOf(c.type, c.label, c.value)), c.code)
            << WorkflowStep::rawValue(c.type).toStdString() << " " << c.label.value_or("-").toStdString();
    }
}

class SubmissionTest : public RunnerTest {
protected:
    SubmissionTest()
    {
        DiruzuEngine::Providers providers;
        providers.isRidiruzarEnabled = [this] { return ridiruzarSwitch; };
        providers.isRazovaActionDriverEnabled = [this] { return driverSwitch; };
        providers.normalizeWorkflowSteps = [](std::vector<WorkflowStep> steps, QString) { return steps; };
        providers.startWorkflowPlan = [this](WorkflowPlan plan) { start(std::move(plan)); };
        providers.refreshLocalPerception = [this](QString reason) { return refresh(this, std::move(reason)); };
        providers.activityReporter = [this](QString caption) { captions.append(caption); };
        DiruzuEngine::Services services;
        services.clock = &clock;
        services.recorder = &events;
        services.workspace = mac.services().workspace;
        services.workflowRunner = runner.get();
        services.skillRegistry = [this] { return &skills; };
        engine = std::make_unique<DiruzuEngine>(std::move(providers), services);
    }

    static Task<bool> refresh(SubmissionTest* test, QString reason)
    {
        test->refreshes.append(reason);
        co_return true;
    }

    // A click the runner keeps resolving for a minute.
    void runBusyPlan()
    {
        perception.resolveAnswers.push_back({std::nullopt, 60s});
        start(makePlan({makeStep(StepType::click, QStringLiteral("Old"))}, std::nullopt, QStringLiteral("old goal")));
    }

    DiruzuEngineSubmissionResult submit(WorkflowPlan plan)
    {
        auto task = engine->submitWorkflowPlan(std::move(plan));
        EXPECT_TRUE(advanceUntilDone(clock, task, 10ms, 10s));
        return task.result();
    }

    // Every text the log and the console hold.
    QString everythingLogged() const
    {
        QStringList all = console.lines();
        for (const auto& event : events.events) {
            all << event.name << event.message.value_or(QString()) << event.metadata.values();
        }
        return all.join(QLatin1Char('\n')) + captions.join(QLatin1Char('\n'));
    }

    bool ridiruzarSwitch = true;
    bool driverSwitch = true;
    MarkdownAppSkillRegistry skills{{}};
    QStringList refreshes;
    QStringList captions;
    std::unique_ptr<DiruzuEngine> engine;
};

TEST_F(SubmissionTest, RefusalsCarryTheirReasonsCountsAndStopARunningPlanOnlyOncePastTheSwitches)
{
    struct Case {
        const char* name;
        bool ridiruzar;
        bool driver;
        std::vector<WorkflowStep> steps;
        const char* goal;
        const char* reason;
        std::int64_t ignored;
        bool stopsRunningPlan;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"both switches off",
         false,
         false,
         {makeStep(StepType::click), makeStep(StepType::click)},
         "x",
         "ridiruzar_disabled",
         2,
         false,
         "Diruzu Ridiruzar is off. Turn it on before external harnesses can execute actions."},
        {"driver off",
         true,
         false,
         {makeStep(StepType::click)},
         "x",
         "action_driver_disabled",
         1,
         false,
         "Razova Driver is off. Turn it on before Diruzu can execute desktop actions."},
        {"no steps", true, true, {}, "x", "empty_steps", 0, true, "Workflow plan must contain at least one step."},
        {"two steps",
         true,
         true,
         {makeStep(StepType::click), makeStep(StepType::click)},
         "x",
         "single_action_required",
         2,
         true,
         nullptr},
        {"shortcut nothing derives",
         true,
         true,
         {stepOf(StepType::keyboardShortcut, std::nullopt)},
         "Do it",
         "keyboard_shortcut_missing",
         1,
         true,
         "Workflow step is missing the required payload for keyboardShortcut."},
        {"type by mark without text",
         true,
         true,
         {[] {
             WorkflowStep step = stepOf(StepType::type, std::nullopt);
             step.targetMark = 3;
             return step;
         }()},
         "Fill the field",
         "type_text_missing",
         1,
         true,
         "Workflow step is missing the required payload for type."},
    };
    addWindowlessApp(QStringLiteral("Mail"), QStringLiteral("com.example.mail"));
    for (const Case& c : cases) {
        ridiruzarSwitch = c.ridiruzar;
        driverSwitch = c.driver;
        runBusyPlan();
        desktop.setFrontmostApp(notesPid);
        events.events.clear();
        const auto result = engine->acceptWorkflowPlan(
            makePlan(c.steps, QStringLiteral("com.example.MAIL"), QString::fromUtf8(c.goal)));
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_EQ(result.acceptedSteps, 0) << c.name;
        EXPECT_EQ(result.ignoredSteps, c.ignored) << c.name;
        if (c.message) {
            EXPECT_EQ(result.message, c.message) << c.name;
        }
        EXPECT_TRUE(result.traceID && result.traceID->startsWith("workflow_")) << c.name;
        // Past the switches the plan's app is brought forward (by bundle
        // identifier, any case) before anything else.
        EXPECT_EQ(result.activeApp, c.stopsRunningPlan ? "Mail" : "Notes") << c.name;
        EXPECT_EQ(runner->activePlan().has_value(), !c.stopsRunningPlan) << c.name;
        EXPECT_EQ(events.names("engine").contains("workflow_plan_superseded/warning"), c.stopsRunningPlan) << c.name;
        const auto rejected = events.named("workflow_plan", "engine").back();
        EXPECT_EQ(rejected.status, "rejected") << c.name;
        EXPECT_EQ(rejected.metadata.value("reason"), c.reason) << c.name;
        EXPECT_EQ(rejected.metadata.value("step_count"), QString::number(c.steps.size())) << c.name;
        runner->stop();
        runFor(60s);
    }
}

TEST_F(SubmissionTest, AcceptanceStartsTheOneNormalisedStep)
{
    // What /v1/workflow-plan sends for a type step that names its field.
    WorkflowStep typeStep = stepOf(StepType::type, QStringLiteral("Subject"));
    typeStep.targetID = QStringLiteral("ocr_4");
    WorkflowPlan plan = makePlan({typeStep}, QStringLiteral("Notes"), QStringLiteral("Type in the subject"));
    plan.traceID = QStringLiteral("client_trace");
    std::optional<QUuid> token;
    const auto result = engine->acceptWorkflowPlan(plan, &token);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Accepted one Diruzu action.");
    EXPECT_EQ(result.traceID, "client_trace");
    EXPECT_EQ(result.acceptedSteps, 1);
    EXPECT_EQ(result.ignoredSteps, 0);
    ASSERT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->activePlan()->traceID, "client_trace");
    EXPECT_EQ(token, runner->currentOperationToken());

    // A shortcut completed from the goal; a step with nothing to show.
    const auto filled = engine->acceptWorkflowPlan(
        makePlan({stepOf(StepType::keyboardShortcut, std::nullopt)}, std::nullopt, QStringLiteral("Select all")));
    EXPECT_TRUE(filled.ok);
    EXPECT_EQ(runner->activePlan()->steps.front().label, "Cmd+A");
    EXPECT_TRUE(engine->acceptWorkflowPlan(makePlan({makeStep(StepType::click)}, std::nullopt, "Go")).ok);
    EXPECT_TRUE(console.contains("[Engine] accepted workflow plan \"Go\" -> <unlabeled>"));
    EXPECT_EQ(captions.back(), "Diruzu action - Go -> <unlabeled>");
}

Task<DiruzuEngineSubmissionResult> submitAfterAPause(DiruzuEngine* engine, ManualClock* clock)
{
    WorkflowPlan plan = makePlan(std::vector<WorkflowStep>(1, makeStep(StepType::click)), QStringLiteral("Mail"));
    co_await clock->pauseFor(1ms);
    co_return co_await engine->submitWorkflowPlan(std::move(plan));
}

TEST_F(SubmissionTest, ACancelledCallerIsRefusedWithoutAnAcceptanceEvent)
{
    Task<DiruzuEngineSubmissionResult> cancelled = submitAfterAPause(engine.get(), &clock);
    events.events.clear();
    cancelled.cancel();
    ASSERT_TRUE(advanceUntilDone(clock, cancelled, 1ms, 1s));
    const auto result = cancelled.result();
    EXPECT_EQ(result.reason, "cancelled");
    EXPECT_EQ(result.message, "Stopped.");
    EXPECT_FALSE(result.traceID);
    EXPECT_EQ(result.ignoredSteps, 1);
    EXPECT_EQ(result.activeApp, "Mail");
    EXPECT_EQ(events.names("engine"), QStringList{"workflow_plan_result/rejected"});
    EXPECT_EQ(events.events.front().metadata.value("reason"), "cancelled");
}

TEST_F(SubmissionTest, OnlyATargetedActionRefreshesPerceptionAfterwards)
{
    // A targetless key press (paused in guide mode): no refresh.
    const auto key = submit(makePlan({stepOf(StepType::pressKey, QStringLiteral("Return"))}));
    EXPECT_FALSE(key.ok);
    EXPECT_EQ(key.reason, "workflow_paused");
    EXPECT_TRUE(refreshes.isEmpty());

    // A click that never settles: timed out, and refreshed anyway.
    perception.resolveAnswers.push_back({std::nullopt, 60s});
    const auto click = submit(makePlan({makeStep(StepType::click, QStringLiteral("Save"))}));
    EXPECT_EQ(click.reason, "workflow_settlement_timeout");
    ASSERT_TRUE(click.workflowOutcome);
    EXPECT_EQ(click.workflowOutcome->waitMs, 7000);
    EXPECT_EQ(click.targetCountAfterAction, 0);
    EXPECT_EQ(refreshes, QStringList{"harness workflow-plan post-action"});
    const auto result = events.named("workflow_plan_result", "engine").back();
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.metadata.value("wait_ms"), "7000");
    EXPECT_EQ(result.metadata.value("workflow_status"), "timed_out");
}

TEST_F(SubmissionTest, TypedTextNeverReachesTheLogConsoleOrCaptions)
{
    const QString secret = QStringLiteral("hunter2-Pa55word");
    engine->acceptWorkflowPlan(makePlan({stepOf(StepType::type, std::nullopt, secret)}, std::nullopt, "Log in"));
    // A type step whose label is the text (no value) and a set-value step.
    engine->acceptWorkflowPlan(makePlan({stepOf(StepType::type, secret)}, std::nullopt, "Log in"));
    engine->acceptWorkflowPlan(makePlan({stepOf(StepType::setValue, QStringLiteral("Password"), secret)}));
    // Refused: two typing steps.
    engine->acceptWorkflowPlan(
        makePlan({stepOf(StepType::type, std::nullopt, secret), stepOf(StepType::type, std::nullopt, secret)}));
    for (const QString& line : everythingLogged().split(QLatin1Char('\n'))) {
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    EXPECT_TRUE(everythingLogged().contains(QStringLiteral("(16 characters)")));
}

}  // namespace
}  // namespace diruzu::testing
