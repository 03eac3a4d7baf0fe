// Long tasks with scripted step submissions on the manual clock: events,
// counts, failure fields and statuses; cancels at every point a run waits;
// the event cap; and the shared runner left alone when it performs another
// client's plan.

#include "engine/DiruzuEngine.h"

#include "WorkflowTestSupport.h"
#include "QtPrinters.h"
#include "actions/TypedTextMask.h"

#include <deque>
#include <limits>

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
using Status = DiruzuLongTaskStatus;

// What the scripted submission answers, step by step (missing: success).
struct SubmissionScript {
    ManualClock* clock = nullptr;
    std::vector<DiruzuEngineSubmissionResult> results;
    std::vector<WorkflowPlan> plans;
    // How long each submission takes on the clock.
    Nanoseconds duration{};
    // The runner token reported for the plan started.
    std::optional<QUuid> token;
};

Task<DiruzuEngineSubmissionResult> scriptedSubmit(SubmissionScript* script, WorkflowPlan plan,
                                                  std::optional<QUuid>* startedToken)
{
    script->plans.push_back(plan);
    if (startedToken) {
        *startedToken = script->token;
    }
    if (script->duration > 0ns) {
        co_await script->clock->sleepFor(script->duration);
    }
    const std::size_t index = script->plans.size() - 1;
    if (index < script->results.size()) {
        co_return script->results[index];
    }
    DiruzuEngineSubmissionResult done;
    done.ok = true;
    done.workflowOutcome = DiruzuEngineWorkflowOutcome{QStringLiteral("completed"), std::nullopt, std::nullopt, 0};
    co_return done;
}

Task<bool> refreshNothing(QString)
{
    co_return true;
}

DiruzuLongTaskStep taskStep(const QString& title, std::int64_t settleMilliseconds = 0, bool checkpoint = false)
{
    DiruzuLongTaskStep step;
    step.title = title;
    step.goal = QStringLiteral("Goal of ") + title;
    step.actionLabel = title;
    step.workflowStep.type = WorkflowStep::StepType::pressKey;
    step.workflowStep.label = QStringLiteral("Return");
    step.settleDelayMilliseconds = settleMilliseconds;
    step.refreshTargetsAfter = checkpoint;
    return step;
}

std::vector<DiruzuLongTaskStep> steps(int count)
{
    std::vector<DiruzuLongTaskStep> list;
    for (int i = 1; i <= count; ++i) {
        list.push_back(taskStep(QStringLiteral("Step %1").arg(i)));
    }
    return list;
}

class LongTaskTest : public RunnerTest {
protected:
    LongTaskTest()
    {
        script.clock = &clock;
        DiruzuEngine::Providers providers;
        providers.refreshLocalPerception = refreshNothing;
        providers.activityReporter = [this](QString caption) { captions.push_back(caption); };
        DiruzuEngine::Services services;
        services.clock = &clock;
        services.recorder = &taskLog;
        services.workspace = mac.services().workspace;
        services.workflowRunner = runner.get();
        engine = std::make_unique<DiruzuEngine>(std::move(providers), services);
        coordinator().setSubmitter([this](WorkflowPlan plan, std::optional<QUuid>* token) {
            return scriptedSubmit(&script, std::move(plan), token);
        });
    }

    DiruzuLongTaskCoordinator& coordinator() { return engine->longTaskCoordinator(); }

    QString startTask(std::vector<DiruzuLongTaskStep> list, const QString& title = QStringLiteral("Tidy"))
    {
        const auto started = coordinator().start(title, QStringLiteral("tidy up"), QStringLiteral("Notes"),
                                                 std::move(list), QStringLiteral("trace_shared"));
        EXPECT_TRUE(started.ok) << started.message.value_or(QString()).toStdString();
        return started.task ? started.task->id : QString();
    }

    DiruzuLongTaskRun run(const QString& id) { return coordinator().runs().at(id); }

    std::vector<QString> types(const QString& id)
    {
        std::vector<QString> list;
        for (const auto& event : run(id).events) {
            list.push_back(event.type);
        }
        return list;
    }

    std::vector<QString> pipelineStatuses()
    {
        std::vector<QString> list;
        for (const auto& event : taskLog.events) {
            list.push_back(event.status);
        }
        return list;
    }

    SubmissionScript script;
    std::vector<QString> captions;
    RecordedEvents taskLog;
    std::unique_ptr<DiruzuEngine> engine;
};

TEST_F(LongTaskTest, ThreeStepsSucceedInOrder)
{
    const QString id = startTask(steps(3));
    // Nothing runs before `start` has answered.
    EXPECT_EQ(types(id), (std::vector<QString>{"created"}));
    EXPECT_EQ(run(id).status, Status::queued);
    clock.runDue();

    EXPECT_EQ(types(id),
              (std::vector<QString>{"created", "started", "step_started", "action_completed", "step_started",
                                    "action_completed", "step_started", "action_completed", "completed"}));
    EXPECT_EQ(pipelineStatuses(),
              (std::vector<QString>{"info", "info", "info", "ok", "info", "ok", "info", "ok", "ok"}));
    const auto done = run(id);
    EXPECT_EQ(done.status, Status::completed);
    EXPECT_EQ(done.currentStepIndex, 3);
    EXPECT_EQ(done.completedStepCount, 3);
    EXPECT_FALSE(done.failureReason);
    EXPECT_FALSE(done.failureMessage);
    EXPECT_EQ(done.events.front().id, 1);
    EXPECT_EQ(done.events[1].message, QStringLiteral("Running 3 local action(s)."));
    EXPECT_EQ(done.events.back().message, QStringLiteral("Completed local task \"Tidy\"."));
    ASSERT_EQ(script.plans.size(), 3u);
    EXPECT_EQ(script.plans[1].goal, QStringLiteral("Goal of Step 2"));
    EXPECT_EQ(script.plans[1].app, QStringLiteral("Notes"));
    EXPECT_EQ(script.plans[1].traceID, QStringLiteral("trace_shared"));
    EXPECT_FALSE(coordinator().activeTaskID());
    EXPECT_FALSE(coordinator().hasRunningTask(id));
    EXPECT_EQ(captions.back(), QStringLiteral("Completed local task \"Tidy\"."));
}

struct FailureCase {
    const char* label;
    std::optional<QString> reason;
    std::optional<QString> message;
    QString eventMessage;
    QString failureReason;
    QString failureMessage;
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.label;
}

class LongTaskFailures : public LongTaskTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LongTaskFailures, TheFirstFailedStepEndsTheTask)
{
    DiruzuEngineSubmissionResult failed;
    failed.ok = false;
    failed.reason = GetParam().reason;
    failed.message = GetParam().message;
    script.results = {{}, failed};
    script.results[0].ok = true;
    const QString id = startTask(steps(3));
    clock.runDue();

    EXPECT_EQ(types(id),
              (std::vector<QString>{"created", "started", "step_started", "action_completed", "step_started",
                                    "action_failed", "failed"}));
    const auto done = run(id);
    EXPECT_EQ(done.events[5].message, GetParam().eventMessage);
    EXPECT_EQ(done.status, Status::failed);
    EXPECT_EQ(done.failureReason, GetParam().failureReason);
    EXPECT_EQ(done.failureMessage, GetParam().failureMessage);
    EXPECT_EQ(done.currentStepIndex, 2);
    EXPECT_EQ(done.completedStepCount, 1);
    EXPECT_EQ(script.plans.size(), 2u);
    const auto& actionFailed = taskLog.events[5];
    EXPECT_EQ(actionFailed.status, QStringLiteral("failed"));
    EXPECT_EQ(actionFailed.metadata.value("submission_ok"), QStringLiteral("false"));
    EXPECT_EQ(actionFailed.metadata.value("reason"), GetParam().reason.value_or(QStringLiteral("none")));
}

INSTANTIATE_TEST_SUITE_P(Submissions, LongTaskFailures,
                         ::testing::Values(FailureCase{"withoutReasonOrMessage", std::nullopt, std::nullopt,
                                                       "Action failed.", "action_failed",
                                                       "Diruzu action failed during Step 2."},
                                           FailureCase{"withItsOwn", QStringLiteral("target_not_resolved"),
                                                       QStringLiteral("Could not find Save."), "Could not find Save.",
                                                       "target_not_resolved", "Could not find Save."}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(LongTaskTest, APausedOutcomeIsRecordedWithItsStatusAndTheTaskGoesOn)
{
    DiruzuEngineSubmissionResult paused;
    paused.ok = true;
    paused.workflowOutcome =
        DiruzuEngineWorkflowOutcome{QStringLiteral("paused"), QStringLiteral("modal_dialog"), std::nullopt, 120};
    script.results = {paused};
    const QString id = startTask(steps(2));
    clock.runDue();
    EXPECT_EQ(run(id).status, Status::completed);
    EXPECT_EQ(taskLog.events[3].name, QStringLiteral("action_completed"));
    EXPECT_EQ(taskLog.events[3].status, QStringLiteral("paused"));
    EXPECT_EQ(taskLog.events[3].metadata.value("workflow_status"), QStringLiteral("paused"));
    EXPECT_EQ(taskLog.events[3].metadata.value("reason"), QStringLiteral("modal_dialog"));
}

struct CancelCase {
    const char* label;
    std::vector<DiruzuLongTaskStep> steps;
    Nanoseconds submissionDuration;
    // How long the task runs before the cancel.
    Nanoseconds runFor;
    std::vector<QString> types;
    std::size_t submissions;
};

void PrintTo(const CancelCase& cancel, std::ostream* out)
{
    *out << cancel.label;
}

class LongTaskCancels : public LongTaskTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(LongTaskCancels, ACancelKeepsItsReasonAndRecordsOneCancelledEvent)
{
    script.duration = GetParam().submissionDuration;
    const QString id = startTask(GetParam().steps);
    // A negative time: the cancel comes before the run begins.
    if (GetParam().runFor >= 0ns) {
        clock.runDue();
        clock.advance(GetParam().runFor);
    }
    const MonotonicTime cancelledAt = clock.now();
    const auto answer = coordinator().cancel(id);
    EXPECT_EQ(answer.message, QStringLiteral("Cancelled task %1.").arg(id));
    // Whatever the run waited on ends at once (the cancelled wait resumes
    // from the event loop).
    pumpEvents();
    clock.runDue();
    EXPECT_EQ(clock.now(), cancelledAt);
    clock.advance(1min);
    pumpEvents();

    EXPECT_EQ(types(id), GetParam().types);
    EXPECT_EQ(script.plans.size(), GetParam().submissions);
    const auto done = run(id);
    EXPECT_EQ(done.status, Status::cancelled);
    EXPECT_EQ(done.failureReason, QStringLiteral("cancelled_by_request"));
    EXPECT_EQ(done.failureMessage, QStringLiteral("Task was cancelled."));
    EXPECT_FALSE(coordinator().hasRunningTask(id));
    EXPECT_FALSE(coordinator().activeTaskID());
}

INSTANTIATE_TEST_SUITE_P(
    Points, LongTaskCancels,
    ::testing::Values(
        CancelCase{"duringSubmission", steps(2), 5s, 1s, {"created", "started", "step_started", "cancelled"}, 1},
        CancelCase{"duringCheckpointDelay",
                   {taskStep(QStringLiteral("Step 1"), 5000, true), taskStep(QStringLiteral("Step 2"))},
                   0s,
                   1s,
                   {"created", "started", "step_started", "action_completed", "cancelled", "checkpoint"},
                   1},
        CancelCase{"duringLastDelay",
                   {taskStep(QStringLiteral("Step 1"), 5000)},
                   0s,
                   1s,
                   {"created", "started", "step_started", "action_completed", "cancelled"},
                   1},
        CancelCase{"beforeTheRunBegins", steps(2), 0s, -1ns, {"created", "cancelled"}, 0}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// A checkpoint lists the engine's targets, refreshed after a completed step
// and read as they are once the task is cancelled.
TEST_F(LongTaskTest, ACheckpointRefreshesTheTargetsUnlessTheTaskIsCancelled)
{
    const auto checkpointListings = [this] {
        std::vector<QString> refreshed;
        for (const auto& event : taskLog.events) {
            if (event.name == QLatin1String("targets")) {
                EXPECT_EQ(event.metadata.value(QStringLiteral("reason")), QStringLiteral("local task checkpoint"));
                refreshed.push_back(event.metadata.value(QStringLiteral("refreshed")));
            }
        }
        return refreshed;
    };
    const QString completed = startTask({taskStep(QStringLiteral("Step 1"), 0, true)});
    clock.runDue();
    pumpEvents();
    EXPECT_EQ(run(completed).status, Status::completed);
    EXPECT_EQ(checkpointListings(), (std::vector<QString>{"true"}));

    const QString cancelled = startTask({taskStep(QStringLiteral("Step 1"), 5000, true)});
    clock.runDue();
    clock.advance(1s);
    coordinator().cancel(cancelled);
    pumpEvents();
    clock.runDue();
    pumpEvents();
    EXPECT_EQ(types(cancelled).back(), QStringLiteral("checkpoint"));
    EXPECT_EQ(checkpointListings(), (std::vector<QString>{"true", "false"}));
}

TEST_F(LongTaskTest, CancellingTwiceAndFinishingAFinishedTaskChangeNothing)
{
    const QString id = startTask(steps(1));
    EXPECT_EQ(coordinator().cancel(id).message, QStringLiteral("Cancelled task %1.").arg(id));
    const auto again = coordinator().cancel(id);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.message, QStringLiteral("Task is already cancelled."));
    clock.runDue();
    EXPECT_EQ(types(id), (std::vector<QString>{"created", "cancelled"}));

    const auto before = run(id);
    const std::size_t captionCount = captions.size();
    coordinator().finishTask(id, Status::failed, QStringLiteral("late"), QStringLiteral("Too late."));
    const auto after = run(id);
    EXPECT_EQ(after.status, Status::cancelled);
    EXPECT_EQ(after.events.size(), before.events.size());
    EXPECT_EQ(after.failureMessage, before.failureMessage);
    EXPECT_EQ(captions.size(), captionCount);
}

TEST_F(LongTaskTest, ASecondTaskIsRefusedWhileOneRunsEvenWithoutSteps)
{
    script.duration = 5s;
    const QString id = startTask(steps(1));
    clock.runDue();
    const auto refused = coordinator().start(std::nullopt, QStringLiteral("more"), std::nullopt, {}, std::nullopt);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, QStringLiteral("task_already_running"));
    EXPECT_EQ(refused.message,
              QStringLiteral("Diruzu is already running \"Tidy\". Cancel or wait for that task "
                             "before starting another one."));
    ASSERT_TRUE(refused.task);
    EXPECT_EQ(refused.task->id, id);
    EXPECT_EQ(refused.task->toJson().dump().find("completedAt"), std::string::npos);
    EXPECT_EQ(coordinator().runs().size(), 1u);
}

TEST_F(LongTaskTest, EventsAreCappedAndIdsKeepGrowing)
{
    // 1 + 1 + 149 × 2 + 1 = 301 events.
    const QString first = startTask(steps(149));
    clock.runDue();
    const auto answer = coordinator().events(first);
    ASSERT_EQ(answer.events.size(), 300u);
    EXPECT_EQ(answer.events.front().id, 2);
    EXPECT_EQ(answer.events.back().id, 301);
    EXPECT_EQ(coordinator().status(first).task->eventCount, 300);

    const QString second = startTask(steps(1));
    EXPECT_EQ(run(second).events.front().id, 302);
    // Newest first.
    const auto listed = coordinator().list();
    ASSERT_EQ(listed.tasks.size(), 2u);
    EXPECT_EQ(listed.activeTaskID, second);
}

// Finished tasks are dropped oldest first once 100 are kept; a running one
// stays however many finish around it.
TEST_F(LongTaskTest, TheLastHundredFinishedTasksAreKept)
{
    std::vector<QString> finished;
    for (int index = 0; index < 101; ++index) {
        finished.push_back(startTask(steps(1), QStringLiteral("Task %1").arg(index)));
        // Alternately completed and cancelled: every way of finishing counts.
        if (index % 2 == 1) {
            coordinator().cancel(finished.back());
        }
        clock.runDue();
    }
    EXPECT_EQ(coordinator().runs().size(), 100u);
    EXPECT_EQ(coordinator().status(finished.front()).reason, QStringLiteral("task_not_found"));
    EXPECT_TRUE(coordinator().status(finished[1]).ok);
    EXPECT_TRUE(coordinator().status(finished.back()).ok);
    EXPECT_EQ(coordinator().list().tasks.size(), 100u);

    script.duration = 5s;
    const QString running = startTask(steps(1), QStringLiteral("Long"));
    clock.runDue();
    EXPECT_EQ(coordinator().runs().size(), 101u);
    EXPECT_EQ(run(running).status, Status::running);
    clock.advance(5s);
    EXPECT_EQ(run(running).status, Status::completed);
    EXPECT_EQ(coordinator().runs().size(), 100u);
    EXPECT_EQ(coordinator().status(finished[1]).reason, QStringLiteral("task_not_found"));
}

TEST_F(LongTaskTest, ACollidingIdIsDrawnAgain)
{
    std::deque<QString> digits{"0000beef", "0000beef", "0000beef", "0000cafe"};
    coordinator().setTaskIDDigits([&] {
        const QString next = digits.front();
        digits.pop_front();
        return next;
    });
    const QString first = startTask(steps(1), QStringLiteral("First"));
    clock.runDue();
    const QString second = startTask(steps(1), QStringLiteral("Second"));
    EXPECT_EQ(first, QStringLiteral("task_0000beef"));
    EXPECT_EQ(second, QStringLiteral("task_0000cafe"));
    EXPECT_TRUE(digits.empty());
    EXPECT_EQ(run(first).title, QStringLiteral("First"));
    EXPECT_EQ(run(first).status, Status::completed);
}

TEST_F(LongTaskTest, AnUnknownIdIsNotFound)
{
    const QString expected = QStringLiteral("No Diruzu task exists with id task_nope.");
    EXPECT_EQ(coordinator().status(QStringLiteral("task_nope")).message, expected);
    EXPECT_EQ(coordinator().cancel(QStringLiteral("task_nope")).reason, QStringLiteral("task_not_found"));
    EXPECT_EQ(coordinator().events(QStringLiteral("task_nope")).toJson().dump(),
              R"({"ok":false,"reason":"task_not_found","message":"No Diruzu task exists with id task_nope.",)"
              R"("taskID":"task_nope","events":[]})");
    EXPECT_EQ(coordinator().list().toJson().dump(), R"({"ok":true,"tasks":[]})");
    EXPECT_TRUE(taskLog.events.empty());
}

TEST_F(LongTaskTest, AHugeSettleDelayIsClampedToTheClock)
{
    const QString id = startTask({taskStep(QStringLiteral("Step 1"), std::numeric_limits<std::int64_t>::max())});
    clock.runDue();
    EXPECT_EQ(run(id).completedStepCount, 1);
    const auto deadline = clock.nextDeadline();
    ASSERT_TRUE(deadline);
    EXPECT_GT(*deadline, clock.now());
    coordinator().cancel(id);
    pumpEvents();
    EXPECT_EQ(types(id).back(), QStringLiteral("cancelled"));
}

TEST_F(LongTaskTest, ACancelStopsTheRunnerOnlyForTheTasksOwnPlan)
{
    // Another client's plan holds the runner, under the task's trace id.
    perception.resolveAnswers.push_back({std::nullopt, 60s});
    WorkflowPlan other = makePlan({makeStep(StepType::click, QStringLiteral("Save"))}, std::nullopt, "other client");
    other.traceID = QStringLiteral("trace_shared");
    const auto otherToken = start(other);
    ASSERT_TRUE(otherToken);
    script.duration = 5s;
    script.token = QUuid::createUuid();
    const QString id = startTask(steps(1));
    clock.runDue();
    coordinator().cancel(id);
    EXPECT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->currentOperationToken(), otherToken);

    // A submission whose plan is the runner's own is stopped.
    script.token = otherToken;
    const QString second = startTask(steps(1));
    clock.runDue();
    coordinator().cancel(second);
    EXPECT_FALSE(runner->activePlan());
}

TEST_F(LongTaskTest, TypedTextIsMaskedInTheLogAndKeptInTheAnswer)
{
    DiruzuLongTaskStep password = taskStep(QStringLiteral("Enter the password"));
    password.workflowStep.type = WorkflowStep::StepType::type;
    password.workflowStep.label = QStringLiteral("Password");
    password.workflowStep.value = QStringLiteral("hunter2-secret");
    password.actionLabel = QStringLiteral("hunter2-secret");
    DiruzuLongTaskStep labelOnly = taskStep(QStringLiteral("Type the code"));
    labelOnly.workflowStep.type = WorkflowStep::StepType::setValue;
    labelOnly.workflowStep.label = QStringLiteral("code-4471");
    labelOnly.actionLabel = QStringLiteral("code-4471");
    const QString id = startTask({password, labelOnly});
    clock.runDue();
    ASSERT_EQ(run(id).status, Status::completed);

    for (const auto& event : taskLog.events) {
        for (const QString& value : event.metadata) {
            EXPECT_FALSE(value.contains(QStringLiteral("hunter2"))) << event.name.toStdString();
            EXPECT_FALSE(value.contains(QStringLiteral("4471"))) << event.name.toStdString();
        }
    }
    EXPECT_EQ(taskLog.events[2].metadata.value("action_label"), maskedTypedText(QStringLiteral("hunter2-secret")));
    const auto answered = coordinator().events(id).toJson().dump();
    EXPECT_NE(answered.find("hunter2-secret"), std::string::npos);
    EXPECT_NE(answered.find("code-4471"), std::string::npos);
}

}  // namespace
}  // namespace diruzu::testing
