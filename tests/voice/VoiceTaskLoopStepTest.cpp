// Carrying out a submitted step on the manual clock: the refusals before a
// step runs, the start of the task, the continuation after a question, the
// model's cancellation, a task that ends mid-wait, the waits of each step
// kind and a move to a new web page.
#include "VoiceTaskLoopTestSupport.h"

#include "core/Error.h"
#include "voice/VoiceStepSignature.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using StepType = WorkflowStep::StepType;
using Phase = VoiceTaskLoop::Phase;

// What the coordinator's execute closure does: counts its runs, takes its
// time on the clock, and answers the scripted outcome.
struct ExecuteScript {
    ManualClock* clock = nullptr;
    Nanoseconds duration = 100ms;
    DiruzuEngineWorkflowOutcome outcome{QStringLiteral("completed"), std::nullopt, std::nullopt, 0};
    int runs = 0;
    std::vector<MonotonicTime> endedAt;
    // Called while the step runs (the model or the user acting meanwhile).
    std::function<void()> whileRunning = [] {};
};

ExecuteScript scriptFor(ManualClock* clock)
{
    ExecuteScript script;
    script.clock = clock;
    return script;
}

Task<DiruzuEngineWorkflowOutcome> runScripted(ExecuteScript* script)
{
    ++script->runs;
    script->whileRunning();
    co_await script->clock->sleepFor(script->duration);
    script->endedAt.push_back(script->clock->now());
    co_return script->outcome;
}

class StepPathTest : public ::testing::Test {
protected:
    Task<json::Json> submit(const WorkflowStep& step, QString goal = QStringLiteral("Order pizza"),
                            std::optional<QString> application = QStringLiteral("Safari"))
    {
        return loop->handleSubmittedStep(std::move(goal), std::move(application), step, voiceStepSignature(step),
                                         voiceStepDescription(step), step.type == StepType::scroll,
                                         step.type == StepType::observe || step.type == StepType::waitForState,
                                         [this] { return runScripted(&execute); });
    }

    json::Json run(Task<json::Json>& task)
    {
        EXPECT_TRUE(advanceUntilDone(world.clock, task, 10ms, 120s));
        return task.result();
    }

    std::vector<const RecordedEvent*> events(const char* name) const
    {
        std::vector<const RecordedEvent*> found;
        for (const RecordedEvent& event : world.recorder.events) {
            if (event.name == QLatin1String(name)) {
                found.push_back(&event);
            }
        }
        return found;
    }

    ScriptedWorld world;
    ExecuteScript execute = scriptFor(&world.clock);
    std::unique_ptr<VoiceTaskLoop> loop = world.makeLoop();
};

// ================= Refusals and the start of the task =================

TEST_F(StepPathTest, aSecondStepOrAnEndWhileAStepRunsIsRefusedAndTheFirstReports)
{
    Task<json::Json> first = submit(stepOf(StepType::click, QStringLiteral("Menu")));
    advanceClock(world.clock, 250ms);  // inside the run
    ASSERT_EQ(execute.runs, 1);
    const json::Json inProgress = json::Json::parse(
        R"({"ok": false, "reason": "action_in_progress", "message": "The previous step is still running. Wait for its result before submitting the next step."})");
    Task<json::Json> second = submit(stepOf(StepType::click, QStringLiteral("Other")));
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(second.result(), inProgress);
    Task<json::Json> finishing = loop->handleFinishTask(QStringLiteral("Done"), QStringLiteral("\"Order placed\""));
    ASSERT_TRUE(finishing.isDone());
    EXPECT_EQ(finishing.result(), inProgress);
    EXPECT_EQ(loop->handleAskUser(QStringLiteral("Which size?")), inProgress);
    EXPECT_EQ(loop->phase(), Phase::executingAction());
    EXPECT_FALSE(loop->isDecisionWatchdogRunning());
    EXPECT_EQ(world.screenTextReads, 0);

    const json::Json report = run(first);
    EXPECT_EQ(execute.runs, 1);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["step"], 1);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
    EXPECT_TRUE(loop->isDecisionWatchdogRunning());
    EXPECT_EQ(events("action_result").size(), 1u);
    EXPECT_TRUE(events("finished").empty());
}

TEST_F(StepPathTest, aBlockedSignatureNeverRunsAndTheThirdRefusalStopsTheTask)
{
    const WorkflowStep step = stepOf(StepType::click, QStringLiteral("Next"));
    loop->monitor().blockedSignatures.insert(voiceStepSignature(step));
    for (int i = 0; i < 2; ++i) {
        Task<json::Json> refused = submit(step);
        ASSERT_TRUE(refused.isDone());
        const json::Json answer = refused.result();
        EXPECT_EQ(answer["reason"], "action_blocked");
        const QString message = QString::fromStdString(answer["message"].get<std::string>());
        EXPECT_TRUE(message.startsWith(QStringLiteral("\"click|Next||\" is blocked"))) << message.toStdString();
        // The step's goal is the task's goal from the first submission on.
        EXPECT_TRUE(message.endsWith(QLatin1Char(' ') + loop->standardReminder())) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("\"Order pizza\""))) << message.toStdString();
    }
    Task<json::Json> third = submit(step);
    ASSERT_TRUE(third.isDone());
    EXPECT_EQ(third.result()["reason"], "task_stopped");
    EXPECT_TRUE(loop->phase().isFinished());
    EXPECT_EQ(execute.runs, 0);
    EXPECT_TRUE(events("request_started").empty());
    ASSERT_EQ(world.outcomes.size(), 1u);
    EXPECT_EQ(world.outcomes[0].kind, VoiceTaskLoop::Outcome::Kind::stopped);
}

TEST_F(StepPathTest, aStaleRefusalAtTheFirstDecisionKeepsWaitingForTheFirstAndRecordsNoStart)
{
    const QSize size(1000, 800);
    const CompanionScreenCapture frame = capture(picture(size), size);
    const CompanionScreenCapture fresh = capture(picture(size, {QRect(0, 0, 1000, 800)}), size);
    world.hashes[frame.imageData] = 0;
    world.hashes[fresh.imageData] = 0xFF;
    world.freshCaptures = {fresh};
    loop->setFrameSentWithLastPrompt(frame);
    WorkflowStep step = stepOf(StepType::click, QStringLiteral("Buy"));
    step.hintX = 500;
    step.hintY = 400;

    Task<json::Json> task = submit(step);
    const json::Json answer = run(task);
    EXPECT_EQ(answer["reason"], "screen_changed_since_screenshot");
    EXPECT_EQ(loop->phase(), Phase::awaitingFirstDecision());
    EXPECT_FALSE(loop->isDecisionWatchdogRunning());
    EXPECT_EQ(world.taskStartedCount, 0);
    EXPECT_TRUE(events("request_started").empty());
    EXPECT_EQ(execute.runs, 0);

    // The same step again runs (a step is refused once) and starts the task.
    Task<json::Json> again = submit(step);
    EXPECT_EQ(run(again)["ok"], true);
    EXPECT_EQ(world.taskStartedCount, 1);
    ASSERT_EQ(events("request_started").size(), 1u);
    EXPECT_EQ(events("request_started")[0]->message, QStringLiteral("Order pizza"));
}

struct ContinuationCase {
    const char* name;
    const char* goal;
    bool keepsEarlierSteps;
};

void PrintTo(const ContinuationCase& c, std::ostream* out)
{
    *out << c.name;
}

class ContinuationTest : public StepPathTest, public ::testing::WithParamInterface<ContinuationCase> {};

TEST_P(ContinuationTest, theFirstStepAfterAQuestionTakesItsGoal)
{
    VoiceTaskContinuation continuation;
    continuation.goal = QStringLiteral("Order pizza from Luigi");
    continuation.completedStepDescriptions = {QStringLiteral("open Safari")};
    continuation.typedValues = {QStringLiteral("Luigi")};
    continuation.questionAskedOfUser = QStringLiteral("Which size?");
    loop = world.makeLoop(continuation);

    Task<json::Json> task =
        submit(stepOf(StepType::click, QStringLiteral("Large")), QString::fromUtf8(GetParam().goal));
    const json::Json answer = run(task);
    EXPECT_EQ(loop->goal(), QString::fromUtf8(GetParam().goal));
    ASSERT_EQ(events("request_started").size(), 1u);
    const RecordedEvent& started = *events("request_started")[0];
    EXPECT_EQ(started.metadata.value(QStringLiteral("continues_after_question")),
              GetParam().keepsEarlierSteps ? QStringLiteral("true") : QStringLiteral("false"));
    EXPECT_EQ(started.metadata.value(QStringLiteral("input_style")), QStringLiteral("spoken"));
    if (GetParam().keepsEarlierSteps) {
        EXPECT_EQ(answer["step"], 2);
        EXPECT_EQ(loop->completedStepDescriptions(),
                  QStringList({QStringLiteral("open Safari"), QStringLiteral("click Large")}));
        EXPECT_EQ(loop->typedValues(), QStringList({QStringLiteral("Luigi")}));
    } else {
        EXPECT_EQ(answer["step"], 1);
        EXPECT_EQ(loop->completedStepDescriptions(), QStringList({QStringLiteral("click Large")}));
        EXPECT_TRUE(loop->typedValues().isEmpty());
        EXPECT_EQ(loop->continuation(), VoiceTaskContinuation::empty());
        EXPECT_TRUE(world.console.contains(QStringLiteral("for a different request — starting fresh")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ContinuationTest,
                         ::testing::Values(ContinuationCase{"sameRequest", "Order a large pizza", true},
                                           ContinuationCase{"otherRequest", "Check the weather", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StepPathTest, aGoalIsOnlySetWhenThereIsNoneOutsideTheFirstStepAfterAQuestion)
{
    Task<json::Json> first = submit(stepOf(StepType::click, QStringLiteral("A")), QStringLiteral("Order pizza"));
    run(first);
    Task<json::Json> second = submit(stepOf(StepType::click, QStringLiteral("B")), QStringLiteral("Something else"));
    run(second);
    EXPECT_EQ(loop->goal(), QStringLiteral("Order pizza"));
    EXPECT_EQ(events("request_started").size(), 1u);
}

// ================= The model cancels, the task ends =================

TEST_F(StepPathTest, aCancellationByTheModelAtTheStaleCheckAnswersCancelled)
{
    const QSize size(1000, 800);
    const CompanionScreenCapture frame = capture(picture(size), size);
    world.hashes[frame.imageData] = 0;
    world.freshCaptures = {frame};  // the same screen: not refused
    loop->setFrameSentWithLastPrompt(frame);
    WorkflowStep step = stepOf(StepType::click, QStringLiteral("Buy"));
    step.hintX = 500;
    step.hintY = 400;
    Task<json::Json> task = submit(step);
    loop->setWasCurrentActionCancelledByModel(true);  // while the fresh capture is taken
    EXPECT_EQ(run(task), json::Json::parse(R"({"ok": false, "reason": "cancelled_by_model"})"));
    EXPECT_EQ(execute.runs, 0);
    EXPECT_FALSE(loop->wasCurrentActionCancelledByModel());
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
    EXPECT_TRUE(events("action_result").empty());
}

TEST_F(StepPathTest, aCancellationByTheModelDuringTheRunAnswersCancelledWithoutJudging)
{
    execute.whileRunning = [this] { loop->setWasCurrentActionCancelledByModel(true); };
    Task<json::Json> task = submit(stepOf(StepType::click, QStringLiteral("Buy")));
    EXPECT_EQ(run(task), json::Json::parse(R"({"ok": false, "reason": "cancelled_by_model"})"));
    EXPECT_EQ(execute.runs, 1);
    EXPECT_TRUE(world.loadWaits.empty());
    EXPECT_TRUE(events("action_result").empty());
    EXPECT_TRUE(loop->completedStepDescriptions().isEmpty());
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
}

// A cancellation that lands after the stale check but before the run (while
// the screen is sampled) keeps the step from running at all.
TEST_F(StepPathTest, aCancellationByTheModelBeforeTheRunKeepsTheStepFromRunning)
{
    world.comparisonDelay = 150ms;
    Task<json::Json> task = submit(stepOf(StepType::type, QStringLiteral("Body"), QStringLiteral("secret words")));
    advanceClock(world.clock, 100ms);  // the motion sample before the run
    ASSERT_EQ(loop->phase(), Phase::executingAction());
    loop->setWasCurrentActionCancelledByModel(true);
    EXPECT_EQ(run(task), json::Json::parse(R"({"ok": false, "reason": "cancelled_by_model"})"));
    EXPECT_EQ(execute.runs, 0);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
    EXPECT_TRUE(events("action_result").empty());
}

Task<ForegroundContentLoadWaiter::Result> failingLoadWait(ManualClock* clock)
{
    co_await clock->sleepFor(50ms);
    throw GenericError(QStringLiteral("Probe"), QStringLiteral("the load wait broke while typing \"secret words\""));
}

// A step that threw on one of its awaits used to leave the loop executing
// with its watchdog stopped: every later call of the task was refused as in
// progress until the user spoke again.
struct ThrowingStepCase {
    const char* name;
    bool throwsInTheRun;
};

void PrintTo(const ThrowingStepCase& c, std::ostream* out)
{
    *out << c.name;
}

class ThrowingStepTest : public StepPathTest, public ::testing::WithParamInterface<ThrowingStepCase> {};

TEST_P(ThrowingStepTest, laterCallsAreAnsweredNormally)
{
    if (GetParam().throwsInTheRun) {
        execute.whileRunning = [] {
            throw GenericError(QStringLiteral("Probe"), QStringLiteral("the run broke while typing \"secret words\""));
        };
    } else {
        VoiceTaskLoop::Dependencies dependencies = world.dependencies();
        dependencies.waitForContentToLoad = [this](std::optional<QString>, bool, double, std::optional<QString>) {
            return failingLoadWait(&world.clock);
        };
        loop = std::make_unique<VoiceTaskLoop>(VoiceTaskContinuation::empty(), std::move(dependencies),
                                               VoiceTaskLoop::Environment{&world.clock, &world.recorder});
    }
    Task<json::Json> failing = submit(stepOf(StepType::type, QStringLiteral("Body"), QStringLiteral("secret words")));
    const json::Json failed = run(failing);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["reason"], "action_failed");
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
    EXPECT_TRUE(loop->isDecisionWatchdogRunning());
    EXPECT_FALSE(world.console.contains(QStringLiteral("secret words")));
    EXPECT_FALSE(QString::fromStdString(failed.dump()).contains(QStringLiteral("secret words")));

    // Later calls of the same task are taken, not refused as in progress.
    execute.whileRunning = [] {};
    const json::Json inProgress = json::Json::parse(
        R"({"ok": false, "reason": "action_in_progress", "message": "The previous step is still running. Wait for its result before submitting the next step."})");
    EXPECT_NE(loop->handleAskUser(QStringLiteral("Which size?")), inProgress);
    Task<json::Json> finishing = loop->handleFinishTask(QStringLiteral("Done"), QStringLiteral("\"Sent\""));
    ASSERT_TRUE(advanceUntilDone(world.clock, finishing, 10ms, 120s));
    EXPECT_NE(finishing.result(), inProgress);
}

TEST_F(StepPathTest, aStepAfterOneThatThrewRuns)
{
    execute.whileRunning = [this] {
        if (execute.runs == 1) {
            throw GenericError(QStringLiteral("Probe"), QStringLiteral("the run broke"));
        }
    };
    Task<json::Json> failing = submit(stepOf(StepType::click, QStringLiteral("Send")));
    EXPECT_EQ(run(failing)["reason"], "action_failed");
    Task<json::Json> next = submit(stepOf(StepType::click, QStringLiteral("Send again")));
    EXPECT_EQ(run(next)["ok"], true);
    EXPECT_EQ(execute.runs, 2);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
}

INSTANTIATE_TEST_SUITE_P(Table, ThrowingStepTest,
                         ::testing::Values(ThrowingStepCase{"in_the_run", true},
                                           ThrowingStepCase{"in_the_load_wait", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StepPathTest, aTaskFinishedDuringTheLoadWaitAnswersNotAwaitingWithoutJudging)
{
    world.loadDelay = 2s;
    Task<json::Json> task = submit(stepOf(StepType::click, QStringLiteral("Buy")));
    advanceClock(world.clock, 1s);
    ASSERT_EQ(world.loadWaits.size(), 1u);
    loop->finish(VoiceTaskLoop::Outcome::cancelled(), false);
    EXPECT_EQ(run(task), VoiceTaskLoop::responseForToolCallWhenNotAwaiting(VoiceTaskLoop::Outcome::cancelled()));
    EXPECT_TRUE(events("action_result").empty());
    EXPECT_TRUE(loop->completedStepDescriptions().isEmpty());
    EXPECT_EQ(loop->monitor().actionCount, 0);
}

// ================= The waits of each step kind =================

struct WaitCase {
    const char* name;
    WorkflowStep step;
    std::optional<QString> application;
    bool settlesOnFirstQuiet;
    double timeoutSeconds;
    std::optional<QString> host;
    Nanoseconds pause;
    int required;
    int most;
};

void PrintTo(const WaitCase& c, std::ostream* out)
{
    *out << c.name;
}

class StepWaitTest : public StepPathTest, public ::testing::WithParamInterface<WaitCase> {
protected:
    // The stability captures: every comparison capture but the two motion
    // samples before and the two after the step.
    std::vector<MonotonicTime> stabilityCaptures() const
    {
        const auto& all = world.comparisonRequests;
        return all.size() < 4 ? std::vector<MonotonicTime>{}
                              : std::vector<MonotonicTime>(all.begin() + 2, all.end() - 2);
    }
};

TEST_P(StepWaitTest, fallsAtTheTimesOfItsKind)
{
    const WaitCase& c = GetParam();
    for (const bool stable : {true, false}) {
        SCOPED_TRACE(stable ? "a still screen" : "a screen that keeps changing");
        world.comparisonRequests.clear();
        // A still screen answers one picture; a changing one alternates two
        // pictures 8 bits apart.
        const CompanionScreenCapture one = capture(QByteArray("one"), QSize(100, 100));
        const CompanionScreenCapture two = capture(QByteArray("two"), QSize(100, 100));
        world.hashes[one.imageData] = 0;
        world.hashes[two.imageData] = 0xFF;
        world.comparisonCaptures.clear();
        for (int i = 0; i < 40; ++i) {
            world.comparisonCaptures.push_back(stable || i % 2 == 0 ? one : two);
        }
        world.loadWaits.clear();
        loop = world.makeLoop();
        execute.endedAt.clear();

        Task<json::Json> task = submit(c.step, QStringLiteral("Order pizza"), QStringLiteral("Finder"));
        run(task);
        ASSERT_EQ(world.loadWaits.size(), 1u);
        const LoadWait& wait = world.loadWaits[0];
        EXPECT_EQ(wait.application, c.application);
        EXPECT_EQ(wait.settlesOnFirstQuiet, c.settlesOnFirstQuiet);
        EXPECT_DOUBLE_EQ(wait.timeoutSeconds, c.timeoutSeconds);
        EXPECT_EQ(wait.expectedHost, c.host);
        ASSERT_EQ(execute.endedAt.size(), 1u);
        EXPECT_EQ(wait.at, execute.endedAt[0]);
        const std::vector<MonotonicTime> samples = stabilityCaptures();
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(stable ? c.required : c.most));
        EXPECT_EQ(samples[0] - wait.at, c.pause);
        // Each sample takes its 10 ms capture, then 250 ms apart.
        EXPECT_EQ(samples[1] - samples[0], 260ms);
        EXPECT_EQ(world.console.contains(QStringLiteral("screen still changing after the stability budget")), !stable);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StepWaitTest,
    ::testing::Values(WaitCase{"openAppByLabel", stepOf(StepType::openApp, QStringLiteral("Notes")),
                               QStringLiteral("Notes"), false, 8.0, std::nullopt, 1s, 3, 12},
                      WaitCase{"openAppWithoutLabel", stepOf(StepType::openApp), QStringLiteral("Finder"), false, 8.0,
                               std::nullopt, 1s, 3, 12},
                      WaitCase{"openURLWithoutScheme",
                               stepOf(StepType::openURL, QStringLiteral(" news.example.org/today \n")), std::nullopt,
                               false, 8.0, QStringLiteral("news.example.org"), 1s, 3, 12},
                      WaitCase{"openURLWithScheme",
                               stepOf(StepType::openURL, QStringLiteral("http://Example.com:8080/a")), std::nullopt,
                               false, 8.0, QStringLiteral("example.com"), 1s, 3, 12},
                      WaitCase{"openURLWithoutHost", stepOf(StepType::openURL, QStringLiteral("   ")), std::nullopt,
                               false, 8.0, std::nullopt, 1s, 3, 12},
                      WaitCase{"observe", stepOf(StepType::observe), QStringLiteral("Finder"), false, 8.0, std::nullopt,
                               1500ms, 2, 8},
                      WaitCase{"waitForState", stepOf(StepType::waitForState, QStringLiteral("Done")),
                               QStringLiteral("Finder"), false, 8.0, std::nullopt, 1500ms, 2, 8},
                      WaitCase{"click", stepOf(StepType::click, QStringLiteral("OK")), QStringLiteral("Finder"), true,
                               4.0, std::nullopt, 400ms, 2, 8},
                      WaitCase{"type", stepOf(StepType::type, std::nullopt, QStringLiteral("hi")),
                               QStringLiteral("Finder"), true, 4.0, std::nullopt, 400ms, 2, 8}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(StepPathTest, withoutAScreenHashTheStabilityWaitEndsAfterItsFirstCapture)
{
    world.comparisonCaptures = {capture(QByteArray("unhashed"), QSize(100, 100))};
    Task<json::Json> task = submit(stepOf(StepType::click, QStringLiteral("OK")));
    run(task);
    EXPECT_EQ(world.comparisonRequests.size(), 5u);  // 2 + 1 + 2
}

// ================= A move to a new page =================

struct PageCase {
    const char* name;
    WorkflowStep step;
    std::vector<std::optional<QString>> identities;
    int loadWaits;
    const char* screenChanged;  // with nothing else to go by
};

void PrintTo(const PageCase& c, std::ostream* out)
{
    *out << c.name;
}

class PageMoveTest : public StepPathTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageMoveTest, isTakenFromThePageIdentity)
{
    const PageCase& c = GetParam();
    world.pageIdentities = c.identities;
    Task<json::Json> task = submit(c.step);
    const json::Json answer = run(task);
    ASSERT_EQ(world.loadWaits.size(), static_cast<std::size_t>(c.loadWaits));
    if (c.loadWaits == 2) {
        const LoadWait& second = world.loadWaits[1];
        EXPECT_EQ(second.application, QStringLiteral("Safari"));
        EXPECT_FALSE(second.settlesOnFirstQuiet);
        EXPECT_DOUBLE_EQ(second.timeoutSeconds, 4.0);
        EXPECT_EQ(second.expectedHost, std::nullopt);
        EXPECT_TRUE(world.console.contains(QStringLiteral("the page moved to a new address")));
    }
    EXPECT_EQ(answer["screen_changed"], c.screenChanged);
    if (c.step.type == StepType::type) {
        EXPECT_TRUE(world.pageIdentityRequests.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PageMoveTest,
                         ::testing::Values(PageCase{"navigatingClick",
                                                    stepOf(StepType::click, QStringLiteral("News")),
                                                    {QStringLiteral("a.example/1"), QStringLiteral("a.example/2")},
                                                    2,
                                                    "true"},
                                           PageCase{"clickOnTheSamePage",
                                                    stepOf(StepType::click, QStringLiteral("News")),
                                                    {QStringLiteral("a.example/1")},
                                                    1,
                                                    "unknown"},
                                           PageCase{"clickOutsideABrowser",
                                                    stepOf(StepType::pressKey, QStringLiteral("Return")),
                                                    {std::nullopt},
                                                    1,
                                                    "unknown"},
                                           PageCase{"typeStep",
                                                    stepOf(StepType::type, std::nullopt, QStringLiteral("hello")),
                                                    {QStringLiteral("a.example/1"), QStringLiteral("a.example/2")},
                                                    1,
                                                    "unknown"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StepPathTest, aPageMoveWaitsAgainForTheLoadAPauseAndTheLongerStabilityWait)
{
    world.pageIdentities = {QStringLiteral("a.example/1"), QStringLiteral("a.example/2")};
    const CompanionScreenCapture still = capture(QByteArray("still"), QSize(100, 100));
    world.hashes[still.imageData] = 0;
    world.comparisonCaptures = {still};
    Task<json::Json> task = submit(stepOf(StepType::click, QStringLiteral("News")));
    run(task);
    ASSERT_EQ(world.loadWaits.size(), 2u);
    const MonotonicTime secondLoad = world.loadWaits[1].at;
    std::vector<MonotonicTime> after;
    for (const MonotonicTime at : world.comparisonRequests) {
        if (at >= secondLoad) {
            after.push_back(at);
        }
    }
    // Three stable samples after a pause of 1 s, then the two of the sample
    // after the step.
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0] - secondLoad, 1s);
}

TEST_F(StepPathTest, aMoveTheWatcherMissedIsFoundByOneMoreLook)
{
    const CompanionScreenCapture still = capture(QByteArray("still"), QSize(100, 100));
    world.hashes[still.imageData] = 0;
    world.comparisonCaptures = {still};
    world.pageIdentities = {QStringLiteral("a.example/1")};
    // The address changes as the last stability sample is answered: the
    // watcher is stopped before it polls again.
    world.switchIdentityAtCapture = 4;
    world.identityAfterSwitch = QStringLiteral("a.example/2");
    Task<json::Json> task = submit(stepOf(StepType::click, QStringLiteral("News")));
    EXPECT_EQ(run(task)["screen_changed"], "true");
    EXPECT_EQ(world.loadWaits.size(), 2u);
    EXPECT_EQ(*events("action_result")[0]->message, QStringLiteral("Step 1 done: click News."));
}

}  // namespace
}  // namespace diruzu::testing
