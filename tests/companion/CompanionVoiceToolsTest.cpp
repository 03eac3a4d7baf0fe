// The voice tool handlers on a virtual desktop with the real executor and
// runner: what each call answers, records and prints, and what
// it leaves running.

#include "CompanionTestSupport.h"
#include "DayFileSupport.h"
#include "actions/TypedTextMask.h"
#include "companion/CompanionPlanAdjustments.h"
#include "companion/CompanionVoiceTools.h"
#include "companion/VoiceToolHandlers.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "core/Text.h"
#include "voice/VoiceTaskLoop.h"
#include "workflow/WorkflowRunner.h"

namespace diruzu::testing {
namespace {

using Steps = std::vector<json::Json>;

json::Json parsed(const char* text)
{
    return json::parseStrict(text);
}

CompanionScreenCapture captureOf(int width, int height)
{
    CompanionScreenCapture capture;
    capture.label = QStringLiteral("Display 1");
    capture.screenshotWidthInPixels = width;
    capture.screenshotHeightInPixels = height;
    return capture;
}

// ---- reading one step dictionary ----------------------------------------------------

struct ReadingCase {
    const char* label;
    const char* dictionary;
    std::optional<CompanionScreenCapture> capture;
    std::function<void(const WorkflowStep&)> check;
    const char* consoleLine = nullptr;
};

void PrintTo(const ReadingCase& c, std::ostream* out)
{
    *out << c.label;
}

class StepReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(StepReadingTest, ReadsTheStepAsTheModelMeantIt)
{
    console::Capture console;
    const ReadingCase& c = GetParam();
    const WorkflowStep step = CompanionVoiceTools::parseWorkflowStep(1, parsed(c.dictionary), c.capture, {1512, 982});
    EXPECT_EQ(step.id, "step_2");
    c.check(step);
    if (c.consoleLine) {
        EXPECT_TRUE(console.contains(QString::fromUtf8(c.consoleLine))) << console.lines().join('\n').toStdString();
    } else {
        EXPECT_TRUE(console.lines().isEmpty()) << console.lines().join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepReadingTest,
    ::testing::Values(
        ReadingCase{"pointAgainstTheCapture", R"({"label": "Send", "point_2d": [500, 250]})", captureOf(3024, 1964),
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.hintX, 756);
                        EXPECT_EQ(s.hintY, 982);
                    }},
        ReadingCase{"pointWithoutCaptureUsesTheDetectionSize", R"({"label": "Send", "point_2d": "[500, 500]"})",
                    std::nullopt,
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.hintX, 756);
                        EXPECT_EQ(s.hintY, 491);
                    }},
        ReadingCase{"boxCentreTruncated", R"({"label": "Send", "box_2d": [100, 101, 200, 202]})", captureOf(1000, 999),
                    [](const WorkflowStep& s) {
                        // x = 151.5, y = 149.85: whole pixels toward zero.
                        EXPECT_EQ(s.hintX, 151);
                        EXPECT_EQ(s.hintY, 149);
                        EXPECT_EQ(s.box2DNormalized, (std::vector<std::int64_t>{100, 101, 200, 202}));
                    }},
        ReadingCase{"outOfRangePointKeepsTheLabelOnly", R"({"label": "Send", "point_2d": [500, 1200]})",
                    captureOf(3024, 1964),
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.label, "Send");
                        EXPECT_FALSE(s.hintX);
                        EXPECT_FALSE(s.hintY);
                    },
                    "[Tool] ignoring out-of-range coordinates [500, 1200] — using the label instead"},
        ReadingCase{"wrongLengthIsDroppedQuietly", R"({"label": "Send", "point_2d": [500], "box_2d": [1, 2, 3]})",
                    std::nullopt,
                    [](const WorkflowStep& s) {
                        EXPECT_FALSE(s.hintX);
                        EXPECT_FALSE(s.box2DNormalized);
                    }},
        ReadingCase{"destinationAndLabels",
                    R"({"type": "drag", "label": "File", "to_point_2d": [100, 200], "to_label": "Trash",
                        "targetID": "t1", "existingText": "keep", "target_context": "selection"})",
                    captureOf(2000, 1000),
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.type, WorkflowStep::StepType::drag);
                        EXPECT_EQ(s.destinationHintX, 400);
                        EXPECT_EQ(s.destinationHintY, 100);
                        EXPECT_EQ(s.destinationLabel, "Trash");
                        EXPECT_EQ(s.targetID, "t1");
                        EXPECT_EQ(s.existingTextHandling, "keep");
                        EXPECT_EQ(s.targetContext, WorkflowStep::TargetContext::currentSelection);
                    }},
        ReadingCase{"modifiersAsOneText", R"({"label": "Link", "modifiers": "cmd+shift"})", std::nullopt,
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.modifiers, (QStringList{"cmd", "shift"}));
                    }},
        ReadingCase{"modifiersAsAList", R"({"label": "Link", "modifiers": ["cmd", "option"]})", std::nullopt,
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.modifiers, (QStringList{"cmd", "option"}));
                    }},
        // The first mark key present decides, even when it holds nothing usable.
        ReadingCase{"firstMarkKeyWins", R"({"label": "OK", "target_mark": null, "targetMark": 7})", std::nullopt,
                    [](const WorkflowStep& s) { EXPECT_FALSE(s.accessibilityMarkNumber); }},
        ReadingCase{"otherMarkKey", R"({"label": "OK", "targetMark": "7"})", std::nullopt,
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.accessibilityMarkNumber, 7);
                        EXPECT_FALSE(s.targetMark);
                        EXPECT_FALSE(s.screenNumber);
                    }},
        ReadingCase{"missingTypeIsAClickAndHintIsEmpty", R"({"label": "OK", "amount": "3"})", std::nullopt,
                    [](const WorkflowStep& s) {
                        EXPECT_EQ(s.type, WorkflowStep::StepType::click);
                        EXPECT_EQ(s.hint, "");
                        EXPECT_EQ(s.amount, 3);
                    }}),
    [](const auto& param) { return std::string(param.param.label); });

// ---- the first step's check ------------------------------------------------------------

struct FirstStepCase {
    const char* label;
    const char* dictionary;
    std::optional<CompanionVoiceTools::StepRefusal> refusal;
};

void PrintTo(const FirstStepCase& c, std::ostream* out)
{
    *out << c.label;
}

class FirstStepCheckTest : public ::testing::TestWithParam<FirstStepCase> {};

TEST_P(FirstStepCheckTest, RefusesOnlyWhatCannotRun)
{
    EXPECT_EQ(CompanionVoiceTools::firstStepRefusal(parsed(GetParam().dictionary)), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstStepCheckTest,
    ::testing::Values(
        FirstStepCase{"unknownType", R"({"type": "teleport", "label": "Home"})",
                      CompanionVoiceTools::StepRefusal{
                          "unknown_step_type",
                          "\"teleport\" is not a step type Diruzu can run. Use one of: click, doubleClick, "
                          "tripleClick, rightClick, hover, drag, keyboardShortcut, pressKey, type, setValue, openApp, "
                          "openURL, scroll, observe."}},
        FirstStepCase{
            "clickWithNothing", R"({"type": "click"})",
            CompanionVoiceTools::StepRefusal{
                "invalid_step", *WorkflowStep::validationError("click", std::nullopt, std::nullopt, false, false)}},
        // Coordinates count before their range is tested.
        FirstStepCase{"outOfRangePointCountsAsTarget", R"({"type": "click", "point_2d": [500, 1200]})", std::nullopt},
        FirstStepCase{
            "threeValueBoxIsNoTarget", R"({"box_2d": [1, 2, 3]})",
            CompanionVoiceTools::StepRefusal{
                "invalid_step", *WorkflowStep::validationError("click", std::nullopt, std::nullopt, false, false)}},
        FirstStepCase{"markIsATarget", R"({"target_mark": "12"})", std::nullopt},
        FirstStepCase{"missingTypeIsAClick", R"({"label": "Send"})", std::nullopt}),
    [](const auto& param) { return std::string(param.param.label); });

// A present argument of no use for its step used to be read as absent: a
// scroll "sideways" by "lots" scrolled down 3 and reported success, and a
// type step whose value was an object typed its label.
struct WrongArgumentCase {
    const char* label;
    const char* dictionary;
    // The argument the refusal must name.
    const char* argument;
};

void PrintTo(const WrongArgumentCase& c, std::ostream* out)
{
    *out << c.label;
}

class WrongArgumentTest : public ::testing::TestWithParam<WrongArgumentCase> {};

TEST_P(WrongArgumentTest, IsRefusedNamingTheArgument)
{
    const auto refusal = CompanionVoiceTools::firstStepRefusal(parsed(GetParam().dictionary));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, "invalid_step");
    EXPECT_TRUE(refusal->message.startsWith(QStringLiteral("The ") + QString::fromUtf8(GetParam().argument) + " of "))
        << refusal->message.toStdString();
    // The value is never quoted back: it may be text meant for typing.
    EXPECT_FALSE(refusal->message.contains(QStringLiteral("hi there"))) << refusal->message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongArgumentTest,
    ::testing::Values(
        WrongArgumentCase{"scrollSideways", R"({"type": "scroll", "direction": "sideways"})", "direction"},
        WrongArgumentCase{"scrollByLots", R"({"type": "scroll", "direction": "down", "amount": "lots"})", "amount"},
        WrongArgumentCase{"scrollAmountAsList", R"({"type": "scroll", "amount": [3]})", "amount"},
        WrongArgumentCase{"scrollDirectionAsNumber", R"({"type": "scroll", "direction": 3})", "direction"},
        WrongArgumentCase{"typeValueAsObject", R"({"type": "type", "label": "Body", "value": {"text": "hi there"}})",
                          "value"},
        WrongArgumentCase{"setValueValueAsList", R"({"type": "setValue", "label": "Name", "value": ["hi there"]})",
                          "value"},
        WrongArgumentCase{"clickLabelAsNumber", R"({"type": "click", "label": 12, "point_2d": [1, 2]})", "label"},
        WrongArgumentCase{"clickMarkAsWord", R"({"type": "click", "label": "OK", "target_mark": "the blue one"})",
                          "target_mark"},
        WrongArgumentCase{"clickOtherMarkKeyAsObject", R"({"label": "OK", "targetMark": {"n": 3}})", "targetMark"},
        WrongArgumentCase{"clickModifiersAsNumbers", R"({"type": "click", "label": "Link", "modifiers": [1, 2]})",
                          "modifiers"},
        WrongArgumentCase{"dragDestinationLabelAsObject",
                          R"({"type": "drag", "label": "File", "to_label": {"name": "Trash"}})", "to_label"},
        WrongArgumentCase{"pressKeyLabelAsTrue", R"({"type": "pressKey", "label": true})", "label"},
        WrongArgumentCase{"shortcutValueAsNumber", R"({"type": "keyboardShortcut", "value": 5})", "value"},
        WrongArgumentCase{"openAppLabelAsList", R"({"type": "openApp", "label": ["Notes"]})", "label"},
        WrongArgumentCase{"openURLHintAsObject", R"({"type": "openURL", "label": "example.com", "hint": {}})", "hint"},
        WrongArgumentCase{"observeContextAsNumber", R"({"type": "observe", "target_context": 1})", "target_context"},
        WrongArgumentCase{"typeOfTheStepAsNumber", R"({"type": 5, "label": "OK"})", "type"}),
    [](const auto& param) { return std::string(param.param.label); });

// Absent or null optional arguments keep their defaults; usable values of
// every accepted form pass.
TEST(FirstStepArguments, UsableAndAbsentOnesPass)
{
    for (const char* dictionary : {
             R"({"type": "scroll"})",
             R"({"type": "scroll", "direction": " Left ", "amount": "3"})",
             R"({"type": "scroll", "direction": null, "amount": null})",
             R"({"type": "scroll", "direction": "", "amount": 2.5})",
             R"({"type": "type", "label": "Body", "value": "hi there"})",
             R"({"type": "click", "label": "OK", "target_mark": "12", "modifiers": "cmd+shift"})",
         }) {
        EXPECT_EQ(CompanionVoiceTools::firstStepRefusal(parsed(dictionary)), std::nullopt) << dictionary;
    }
}

TEST(CompanionVoiceToolTexts, MasksTheTextOfTypingStepsWithoutAValue)
{
    WorkflowStep typing;
    typing.type = WorkflowStep::StepType::type;
    typing.label = QStringLiteral("hunter2");
    WorkflowStep typingWithValue = typing;
    typingWithValue.value = QStringLiteral("hunter2");
    typingWithValue.label = QStringLiteral("Password");
    WorkflowStep unlabeled;
    EXPECT_EQ(CompanionVoiceTools::loggedStepLabels({typing, typingWithValue, unlabeled}),
              "[\"" + maskedTypedText("hunter2") + "\", \"Password\", \"<unlabeled>\"]");
    EXPECT_EQ(CompanionVoiceTools::noteText("Groceries", "GROCERIES: milk"), "GROCERIES: milk");
    EXPECT_EQ(CompanionVoiceTools::noteText("Groceries", "milk"), "Groceries\nmilk");
    EXPECT_EQ(CompanionVoiceTools::noteText("", "milk"), "milk");
}

// ---- the submit_workflow_plan handler ----------------------------------------------------

WorkflowPlan openAppPlan(const QString& goal)
{
    WorkflowPlan plan;
    plan.goal = goal;
    WorkflowStep step;
    step.id = QStringLiteral("step_1");
    step.type = WorkflowStep::StepType::openApp;
    step.label = QStringLiteral("Front");
    plan.steps = {step};
    return plan;
}

// The handlers on their own, over this desktop's runner and event log, with
// the Ridiruzar switch and the task loop as plain fields; the coordinator
// only where a step is started through its engine.
class VoiceToolHandlerTest : public CompanionTest {
protected:
    VoiceToolHandlerTest() = default;
    explicit VoiceToolHandlerTest(const QString& scenario) : CompanionTest(scenario) {}
    void build(bool ridiruzar = true)
    {
        ridiruzarSwitch = ridiruzar;
        VoiceToolHandlers::Environment with;
        with.clock = &clock;
        with.recorder = &events;
        with.workflowRunner = runner.get();
        with.taskLoop = [this] { return taskLoop; };
        with.isRidiruzarEnabled = [this] { return ridiruzarSwitch; };
        // The coordinator's rewrites without a registry of its own.
        with.normalizeSteps = [](std::vector<WorkflowStep> steps, const QString& appName) {
            return planadjustments::normalizeWorkflowSteps(std::move(steps), appName,
                                                           &MarkdownAppSkillRegistry::shared());
        };
        handlersOwner = std::make_unique<VoiceToolHandlers>(std::move(with));
    }
    void buildCoordinator()
    {
        auto with = environment();
        with.engineRecorder = &events;
        makeCoordinator(std::move(with));
    }
    VoiceToolHandlers& handlers() { return *handlersOwner; }
    std::shared_ptr<VoiceTaskLoop> makeLoop()
    {
        taskLoop = std::make_shared<VoiceTaskLoop>(VoiceTaskContinuation::empty(), VoiceTaskLoop::Dependencies{},
                                                   VoiceTaskLoop::Environment{&clock, &events});
        return taskLoop;
    }
    // A plan that stays active: guided, its step waits for Ridiruzar.
    void startPausedPlan(const QString& goal)
    {
        runner->setRidiruzarEnabledProvider([] { return false; });
        ASSERT_TRUE(runner->start(
            openAppPlan(goal), [](const ElementResolver::Resolution&) {}, std::nullopt));
        pumpEvents();
        ASSERT_TRUE(runner->activePlan());
    }
    json::OrderedJson submit(const QString& id, const QString& goal, const QString& app, Steps steps)
    {
        auto task = handlers().handleSubmitWorkflowPlan(id, goal, app, std::move(steps));
        return runTask(task);
    }
    // Moves the clock in small steps until the task ends.
    template <typename T>
    T finishOnClock(Task<T>& task, Nanoseconds step = std::chrono::milliseconds(10))
    {
        QDeadlineTimer watchdog(std::chrono::seconds(60));
        while (!task.isDone() && !watchdog.hasExpired()) {
            pumpEvents();
            advance(step);
        }
        return finishedResult(task);
    }
    QStringList toolEvents() const { return events.names(QStringLiteral("voice_tool")); }
    RecordedEvent lastToolEvent() const
    {
        for (auto it = events.events.rbegin(); it != events.events.rend(); ++it) {
            if (it->category == QLatin1String("voice_tool")) {
                return *it;
            }
        }
        return {};
    }

    bool ridiruzarSwitch = true;
    std::shared_ptr<VoiceTaskLoop> taskLoop;
    std::unique_ptr<VoiceToolHandlers> handlersOwner;
};

struct HandlerCase {
    const char* label;
    bool ridiruzar = true;
    // The goal of a plan already running, when any.
    const char* runningGoal = nullptr;
    const char* steps = "[]";
    const char* expectedResponse = "";
    QStringList expectedEvents;
    // Metadata of the last "voice_tool" event that must match.
    EventMetadata lastEventMetadata;
    QStringList consoleLines;
    // Whether a plan is active after the call.
    bool planRunningAfter = false;
    // Whether the running plan was superseded (a "workflow" warning).
    bool supersedes = false;
};

void PrintTo(const HandlerCase& c, std::ostream* out)
{
    *out << c.label;
}

class SubmitHandlerTableTest : public VoiceToolHandlerTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(SubmitHandlerTableTest, AnswersRecordsAndPrintsAsTheRulesSay)
{
    const HandlerCase& c = GetParam();
    build(c.ridiruzar);
    if (c.runningGoal) {
        startPausedPlan(QString::fromUtf8(c.runningGoal));
    }
    const json::OrderedJson response =
        submit("call-1", "Open the Report", "Front", json::parseStrict(c.steps).get<Steps>());
    EXPECT_EQ(response, json::parseStrictOrdered(c.expectedResponse)) << response.dump();
    EXPECT_EQ(toolEvents(), c.expectedEvents);
    const RecordedEvent last = lastToolEvent();
    for (auto it = c.lastEventMetadata.cbegin(); it != c.lastEventMetadata.cend(); ++it) {
        EXPECT_EQ(last.metadata.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(last.metadata.value("tool_call_id"), "call-1");
    EXPECT_TRUE(last.metadata.value("trace_id").startsWith("voice_"));
    for (const QString& line : c.consoleLines) {
        EXPECT_TRUE(console.contains(line)) << line.toStdString() << "\n" << console.lines().join('\n').toStdString();
    }
    EXPECT_EQ(runner->activePlan().has_value(), c.planRunningAfter);
    const auto superseding = events.named(QStringLiteral("supersede_active_plan"));
    ASSERT_EQ(superseding.size(), c.supersedes ? 1u : 0u);
    if (c.supersedes) {
        EXPECT_EQ(superseding[0].status, "warning");
        EXPECT_EQ(superseding[0].message, "Open the Report");
        EXPECT_EQ(superseding[0].metadata.value("previous_goal"), QString::fromUtf8(c.runningGoal));
        EXPECT_EQ(superseding[0].metadata.value("trace_id"), last.metadata.value("trace_id"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitHandlerTableTest,
    ::testing::Values(
        HandlerCase{
            "sameGoalInOtherCase",
            true,
            "open the report",
            R"([{"label": "Report"}])",
            R"({"ok": false, "reason": "plan_already_running", "message": "An action for this request is still running on the user's machine. Do not re-submit it. Wait for its result before submitting the next step."})",
            {"submit_workflow_plan/received", "submit_workflow_plan/rejected"},
            {{"reason", "plan_already_running"}, {"active_goal", "open the report"}},
            {"[Tool] ⏭️  rejecting submit_workflow_plan — same-goal re-submit of \"open the report\" (already "
             "on step 1/1)"},
            true},
        // A new goal stops the running plan first: its refusal leaves nothing running.
        HandlerCase{
            "supersedingGoalThenRefused",
            true,
            "Write a mail",
            R"([{"type": "teleport"}])",
            R"({"ok": false, "reason": "unknown_step_type", "message": "\"teleport\" is not a step type Diruzu can run. Use one of: click, doubleClick, tripleClick, rightClick, hover, drag, keyboardShortcut, pressKey, type, setValue, openApp, openURL, scroll, observe."})",
            {"submit_workflow_plan/received", "submit_workflow_plan/rejected"},
            {{"reason", "unknown_step_type"}},
            {"[Tool] 🔄 superseding active plan \"Write a mail\" with new request \"Open the Report\"",
             "[Tool] ✗ submit_workflow_plan — unknown_step_type: \"teleport\" is not a step type Diruzu can "
             "run. Use one of: click, doubleClick, tripleClick, rightClick, hover, drag, keyboardShortcut, "
             "pressKey, type, setValue, openApp, openURL, scroll, observe."},
            false,
            true},
        HandlerCase{"noStepsAtAll",
                    true,
                    nullptr,
                    "[]",
                    R"({"ok": false, "reason": "empty_steps"})",
                    {"submit_workflow_plan/received", "submit_workflow_plan/rejected"},
                    {{"reason", "empty_steps"}, {"step_count", ""}},
                    {"[Tool] 🔧 submit_workflow_plan(goal=\"Open the Report\", app=\"Front\", 0 steps)",
                     "[Tool] ✗ submit_workflow_plan — zero steps"}},
        HandlerCase{
            "ridiruzarOff",
            false,
            nullptr,
            R"([{"label": "Report"}])",
            R"({"ok": false, "reason": "ridiruzar_disabled", "message": "Diruzu Ridiruzar is off. Ask the user to turn Ridiruzar on before submitting a workflow plan."})",
            {"submit_workflow_plan/received", "submit_workflow_plan/rejected"},
            {{"reason", "ridiruzar_disabled"}},
            {"[Tool] ✗ submit_workflow_plan — Ridiruzar off"}},
        // Accepted and recorded, then answered for want of a spoken task.
        HandlerCase{
            "threeStepsWithoutATask",
            true,
            nullptr,
            R"([{"label": "Report"}, {"type": "type", "value": "x"}, {"type": "pressKey", "label": "Return"}])",
            R"({"ok": false, "reason": "no_active_request", "stop_task": true, "message": "The user has not asked for anything. Do not call tools; wait for the user to speak."})",
            {"submit_workflow_plan/received", "submit_workflow_plan/accepted"},
            {{"app", "Front"}, {"accepted_steps", "1"}, {"ignored_steps", "2"}, {"first_step", "Report"}},
            {"[Tool] ✂️ single-action mode: ignoring 2 extra step(s)",
             "[Tool] ✓ submit_workflow_plan → Front: [\"Report\"]"}},
        HandlerCase{
            "typingWithoutValueIsMasked",
            true,
            nullptr,
            R"([{"type": "type", "label": "hunter2"}])",
            R"({"ok": false, "reason": "no_active_request", "stop_task": true, "message": "The user has not asked for anything. Do not call tools; wait for the user to speak."})",
            {"submit_workflow_plan/received", "submit_workflow_plan/accepted"},
            {{"first_step", "•••• (7 characters)"}, {"ignored_steps", "0"}},
            {"[Tool] ✓ submit_workflow_plan → Front: [\"•••• (7 characters)\"]"}}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(VoiceToolHandlerTest, TheSameCallTwiceInOneUtteranceIsADuplicate)
{
    build();
    const Steps steps = {parsed(R"({"label": "Report"})")};
    submit("call-1", "Open the Report", "", steps);
    const json::OrderedJson again = submit("call-1", "Open the Report", "", steps);
    EXPECT_EQ(again, json::parseStrictOrdered(R"({"ok": true, "duplicate": true})"));
    EXPECT_EQ(toolEvents(),
              (QStringList{"submit_workflow_plan/received", "submit_workflow_plan/accepted",
                           "submit_workflow_plan/received", "submit_workflow_plan/rejected"}));
    EXPECT_EQ(lastToolEvent().metadata.keys(), (QStringList{"tool_call_id", "trace_id"}));
    EXPECT_TRUE(console.contains("[Tool] ⏭️  ignoring duplicate submit_workflow_plan id=call-1"));
    EXPECT_TRUE(console.contains("[Tool] ✓ submit_workflow_plan → ?: [\"Report\"]"));
}

TEST_F(VoiceToolHandlerTest, ARefusedFirstStepTellsTheWaitingLoop)
{
    build();
    auto loop = makeLoop();
    loop->setPhase(VoiceTaskLoop::Phase::awaitingDecision(0));
    ASSERT_FALSE(loop->isDecisionWatchdogRunning());
    const json::OrderedJson response = submit("call-2", "Send it", "Front", {parsed(R"({"type": "click"})")});
    EXPECT_EQ(response["reason"], "invalid_step");
    EXPECT_TRUE(loop->isDecisionWatchdogRunning());
    EXPECT_FALSE(runner->activePlan());
}

TEST_F(VoiceToolHandlerTest, AWrongTypedArgumentReachesNeitherTheLoopNorTheRunner)
{
    build();
    auto loop = makeLoop();
    loop->setPhase(VoiceTaskLoop::Phase::awaitingDecision(0));
    const json::OrderedJson response = submit(
        "call-3", "Read on", "Front", {parsed(R"({"type": "scroll", "direction": "sideways", "amount": "lots"})")});
    EXPECT_EQ(response["reason"], "invalid_step");
    EXPECT_TRUE(QString::fromStdString(response["message"].get<std::string>()).contains(QStringLiteral("direction")));
    EXPECT_FALSE(runner->activePlan());
    EXPECT_EQ(loop->phase(), VoiceTaskLoop::Phase::awaitingDecision(0));
    EXPECT_TRUE(loop->completedStepDescriptions().isEmpty());
    EXPECT_TRUE(events.named(QStringLiteral("scroll")).empty());
}

TEST_F(VoiceToolHandlerTest, PointingIsRefusedAndItsIdThenCountsAsHandled)
{
    build();
    const auto first = handlers().handlePointAtElement("call-3", "Send");
    EXPECT_EQ(first["reason"], "point_at_element_disabled");
    EXPECT_EQ(handlers().handlePointAtElement("call-3", "Send"), first);
    EXPECT_TRUE(console.contains("[Tool] ⏭️  point_at_element disabled — rejected \"Send\""));
    const json::OrderedJson submitted = submit("call-3", "Send it", "", {parsed(R"({"label": "Send"})")});
    EXPECT_EQ(submitted, json::parseStrictOrdered(R"({"ok": true, "duplicate": true})"));
}

TEST_F(VoiceToolHandlerTest, FinishAndAskWithoutATaskAnswerNoActiveRequest)
{
    build();
    auto finishing = handlers().handleFinishTask("call-4", "Done", "Saved");
    pumpUntil([&finishing] { return finishing.isDone(); }, std::chrono::milliseconds(100));
    EXPECT_EQ(finishing.result(), VoiceToolHandlers::noActiveRequestResponse());
    EXPECT_EQ(handlers().handleAskUser("call-5", "Which one?"), VoiceToolHandlers::noActiveRequestResponse());
    EXPECT_EQ(handlers().handleAskUser("call-5", "Which one?"),
              json::parseStrictOrdered(R"({"ok": true, "duplicate": true})"));
    EXPECT_EQ(&VoiceToolHandlers::noActiveRequestResponse(), &VoiceToolHandlers::noActiveRequestResponse());
    const auto finished = events.named("finish_task", "voice_tool");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].message, "Done");
    EXPECT_EQ(finished[0].metadata, (EventMetadata{{"tool_call_id", "call-4"}, {"evidence", "Saved"}}));
    EXPECT_EQ(events.named("ask_user", "voice_tool").size(), 2u);
}

// ---- an accepted step through a task loop, into a real day file --------------------------

class AcceptedStepDayFileTest : public VoiceToolHandlerTest {
protected:
    AcceptedStepDayFileTest()
    {
        // The runner, the loop and the handler all write to the day file.
        recordExecutorAndRunnerInto(*dayFile.store);
        runner->setRidiruzarEnabledProvider([] { return true; });
        auto with = environment();
        with.engineRecorder = dayFile.store.get();
        makeCoordinator(std::move(with));
        loop = std::make_shared<VoiceTaskLoop>(VoiceTaskContinuation::empty(), VoiceTaskLoop::Dependencies{},
                                               VoiceTaskLoop::Environment{&clock, dayFile.store.get()});
        coordinator().setVoiceTaskLoopForTesting(loop);
    }
    ~AcceptedStepDayFileTest() override
    {
        loop.reset();
        coordinatorOwner.reset();
        runner.reset();
    }

    // "category name/status" of every line written so far.
    QStringList lines()
    {
        QStringList written;
        for (const QByteArray& line : dayFile.text().split('\n')) {
            if (line.isEmpty()) {
                continue;
            }
            const json::Json parsedLine = json::parseStrict(line.toStdString());
            written.append(QString::fromStdString(parsedLine.at("category").get<std::string>() + " "
                                                  + parsedLine.at("name").get<std::string>() + "/"
                                                  + parsedLine.at("status").get<std::string>()));
        }
        return written;
    }

    DayFile dayFile{clock, settings};
    std::shared_ptr<VoiceTaskLoop> loop;
};

TEST_F(AcceptedStepDayFileTest, TheLoopRunsTheAcceptedStepOnTheRunnerAndReportsIt)
{
    auto answer = coordinator().handleSubmitWorkflowPlan(
        "call-7", "Save the report", "Front",
        {parsed(R"({"type": "keyboardShortcut", "label": "cmd+s"})"), parsed(R"({"label": "Save"})")});
    const json::OrderedJson response = finishOnClock(answer, std::chrono::milliseconds(50));
    EXPECT_EQ(response["ok"], true) << response.dump();
    const QStringList written = lines();
    const QStringList expectedInOrder = {
        "voice_tool submit_workflow_plan/received",
        "voice_tool submit_workflow_plan/accepted",
        "voice_task request_started/started",
        "workflow start/started",
        "workflow complete/completed",
        "voice_task action_result/ok",
    };
    qsizetype from = 0;
    for (const QString& expected : expectedInOrder) {
        const qsizetype at = written.indexOf(expected, from);
        EXPECT_GE(at, from) << expected.toStdString() << " in\n" << written.join('\n').toStdString();
        from = at < 0 ? from : at + 1;
    }
    EXPECT_TRUE(written.filter("rejected").isEmpty()) << written.join('\n').toStdString();
    EXPECT_TRUE(written.filter("failed").isEmpty()) << written.join('\n').toStdString();
    // Its own completed plan is over; nothing stays armed.
    EXPECT_FALSE(runner->activePlan());
}

// Without a frame from the session, a point is placed on the last detection
// pass's pixels (1512 by 982 before any pass).
TEST_F(VoiceToolHandlerTest, APointWithoutACaptureUsesTheDetectionSize)
{
    buildCoordinator();
    const WorkflowStep step =
        coordinator().parseWorkflowStep(0, parsed(R"({"label": "Report", "point_2d": [500, 250]})"));
    EXPECT_EQ(step.hintX, 378);
    EXPECT_EQ(step.hintY, 491);
}

// ---- running an accepted step ------------------------------------------------------------

TEST_F(VoiceToolHandlerTest, ItsOwnPausedPlanIsStopped)
{
    buildCoordinator();
    runner->setRidiruzarEnabledProvider([] { return false; });
    auto running = coordinator().runSubmittedStep(openAppPlan("Open Front"));
    EXPECT_EQ(finishOnClock(running).status, "paused");
    EXPECT_FALSE(runner->activePlan());
}

TEST_F(VoiceToolHandlerTest, APlanThatReplacedItKeepsRunning)
{
    buildCoordinator();
    // The step's screen capture takes a while, so that another plan can
    // take the runner over meanwhile.
    perception.captureAnswers.push_back({{}, std::nullopt, std::chrono::seconds(2)});
    WorkflowPlan clicking = openAppPlan("Click Report");
    clicking.steps.front().type = WorkflowStep::StepType::click;
    clicking.steps.front().label = QStringLiteral("Report");
    auto running = coordinator().runSubmittedStep(clicking);
    pumpEvents();
    ASSERT_FALSE(running.isDone());
    startPausedPlan(QStringLiteral("The harness's plan"));
    EXPECT_EQ(finishOnClock(running).status, "cancelled");
    ASSERT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->activePlan()->goal, "The harness's plan");
}

// ---- create_note with the real executor --------------------------------------------------

class CreateNoteTest : public VoiceToolHandlerTest {
protected:
    explicit CreateNoteTest(const QString& scenario = kDefaultScenario) : VoiceToolHandlerTest(scenario) { build(); }

    // Runs the call, moving the clock in small steps; notes when the new-note
    // shortcut was delivered and the last moment seen before typing began
    // (typing itself may pass time within one step).
    json::OrderedJson createNote(const QString& id, std::optional<QString> title, const QString& body)
    {
        auto task = handlers().handleCreateNote(id, std::move(title), body);
        QDeadlineTimer watchdog(std::chrono::seconds(60));
        while (!task.isDone() && !watchdog.hasExpired()) {
            pumpEvents();
            if (!shortcutAt && hasAction("keyboard_shortcut", "ok")) {
                shortcutAt = clock.now();
            }
            if (shortcutAt && !hasAction("type_text", "started")) {
                lastSeenWithoutTyping = clock.now();
            }
            advance(std::chrono::milliseconds(5));
        }
        return finishedResult(task);
    }
    bool hasAction(const char* name, const char* status) const
    {
        return events.names(QStringLiteral("action")).contains(QString::fromLatin1(name) + '/' + status);
    }
    QString actionTargetPid(const char* name) const
    {
        const auto found = events.named(QString::fromLatin1(name), QStringLiteral("action"));
        return found.empty() ? QString() : found.front().metadata.value(QStringLiteral("target_pid"));
    }
    QString valueOf(const char* elementID)
    {
        const auto element = desktop.elementById(QString::fromLatin1(elementID));
        return element ? element->attributes.at(QStringLiteral("AXValue")).text().value_or(QString()) : QString();
    }

    std::optional<MonotonicTime> shortcutAt;
    std::optional<MonotonicTime> lastSeenWithoutTyping;
};

class CreateNoteOnDefaultDesktopTest : public CreateNoteTest {
protected:
    CreateNoteOnDefaultDesktopTest() = default;
};

struct NoteCase {
    const char* label;
    std::optional<QString> title;
    QString body;
    QString typed;
    QString receivedMessage;
    QString receivedBodyCharacters;
};

void PrintTo(const NoteCase& c, std::ostream* out)
{
    *out << c.label;
}

QString thumbs(int count)
{
    return QString(QStringLiteral("👍🏽")).repeated(count);
}

class CreateNoteTableTest : public CreateNoteTest, public ::testing::WithParamInterface<NoteCase> {
protected:
    CreateNoteTableTest() = default;
};

TEST_P(CreateNoteTableTest, WritesTheNoteIntoNotesOnly)
{
    const NoteCase& c = GetParam();
    const QString textEditBefore = valueOf("textedit-text");
    const json::OrderedJson response = createNote("note-1", c.title, c.body);
    ASSERT_EQ(response["ok"], true) << response.dump();
    EXPECT_EQ(response["app"], "Notes");
    EXPECT_EQ(response["character_count"], text::graphemeCount(c.typed));
    EXPECT_TRUE(response["character_count"].is_number_integer());
    EXPECT_TRUE(json::toQString(response["trace_id"].get<std::string>()).startsWith("voicenote_"));
    EXPECT_EQ(valueOf("notes-body"), c.typed);
    EXPECT_EQ(valueOf("textedit-text"), textEditBefore);
    const QString notesPid = QString::number(pidOf("Notes"));
    EXPECT_EQ(actionTargetPid("keyboard_shortcut"), notesPid);
    EXPECT_EQ(actionTargetPid("type_text"), notesPid);
    // The clock moves 5 ms a step: typing had not begun 345 ms after the shortcut.
    ASSERT_TRUE(shortcutAt && lastSeenWithoutTyping);
    EXPECT_GE(*lastSeenWithoutTyping - *shortcutAt, std::chrono::milliseconds(345));
    EXPECT_LT(*lastSeenWithoutTyping - *shortcutAt, std::chrono::milliseconds(350));

    const auto noteEvents = events.named("create_note", "voice_tool");
    ASSERT_EQ(noteEvents.size(), 2u);
    EXPECT_EQ(noteEvents[0].status, "received");
    EXPECT_EQ(noteEvents[0].message, c.receivedMessage);
    EXPECT_EQ(noteEvents[0].metadata.value("body_characters"), c.receivedBodyCharacters);
    EXPECT_EQ(noteEvents[1].status, "completed");
    EXPECT_EQ(noteEvents[1].message, "Created and filled a new note.");
    EXPECT_EQ(noteEvents[1].metadata.value("body_characters"), QString::number(text::graphemeCount(c.typed)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateNoteTableTest,
    ::testing::Values(NoteCase{"titleNotInTheBody", QString(" Trip "), QString("  pack socks \n"),
                               QString("Trip\npack socks"), maskedTypedText("Trip"), QString("10")},
                      NoteCase{"titleInTheBodyInOtherCase", QString("groceries"), QString("Groceries: milk"),
                               QString("Groceries: milk"), maskedTypedText("groceries"), QString("15")},
                      // The log title is the body's first 80 user-perceived characters.
                      NoteCase{"noTitle", std::nullopt, thumbs(90), thumbs(90), maskedTypedText(thumbs(80)),
                               QString("90")}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(CreateNoteOnDefaultDesktopTest, ABlankBodyOrARepeatedCallOpensNothing)
{
    EXPECT_EQ(createNote("note-2", QString("Title"), "   \n "),
              json::parseStrictOrdered(
                  R"({"ok": false, "reason": "empty_note_body", "message": "No note text was provided."})"));
    EXPECT_EQ(createNote("note-2", QString("Title"), "Body"),
              json::parseStrictOrdered(R"({"ok": true, "duplicate": true})"));
    EXPECT_TRUE(events.names(QStringLiteral("action")).isEmpty());
    EXPECT_EQ(toolEvents(), (QStringList{"create_note/received", "create_note/received", "create_note/rejected"}));
}

const QString kNotesUnopenable =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/notes-unopenable.json");
const QString kNotesOtherIdentifier =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/notes-other-identifier.json");

class CreateNoteWithoutNotesTest : public CreateNoteTest {
protected:
    CreateNoteWithoutNotesTest() : CreateNoteTest(kNotesUnopenable) {}
};

class CreateNoteInOtherNotesTest : public CreateNoteTest {
protected:
    CreateNoteInOtherNotesTest() : CreateNoteTest(kNotesOtherIdentifier) {}
};

// The Notes that opened is the target even when it is not Apple's: nothing
// reaches TextEdit in front.
TEST_F(CreateNoteInOtherNotesTest, TypesIntoTheNotesThatOpened)
{
    const json::OrderedJson response = createNote("note-4", QString("Plan"), "call Sam");
    ASSERT_EQ(response["ok"], true) << response.dump();
    EXPECT_EQ(valueOf("notes-body"), "Plan\ncall Sam");
    EXPECT_EQ(valueOf("textedit-body"), "");
    const QString notesPid = QString::number(pidOf("Notes"));
    EXPECT_EQ(actionTargetPid("keyboard_shortcut"), notesPid);
    EXPECT_EQ(actionTargetPid("type_text"), notesPid);
}

TEST_F(CreateNoteWithoutNotesTest, NotesThatCannotOpenFailsTheCallAndTheLoopsStep)
{
    auto loop = makeLoop();
    const json::OrderedJson response = createNote("note-3", std::nullopt, "milk");
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["reason"], "create_note_failed");
    EXPECT_FALSE(response["message"].get<std::string>().empty());
    EXPECT_EQ(loop->lastStepResultText(), "create a note in Apple Notes failed.");
    EXPECT_EQ(toolEvents(), (QStringList{"create_note/received", "create_note/failed"}));
    EXPECT_FALSE(hasAction("keyboard_shortcut", "started"));
    EXPECT_FALSE(hasAction("type_text", "started"));
}

}  // namespace
}  // namespace diruzu::testing
