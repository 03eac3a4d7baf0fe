// The settlement wait on a real runner with scripted perception and the
// manual clock: each way a step can end, the deadline, and how the wait
// tells its own plan from one that stopped or replaced it.

#include "engine/WorkflowSettlement.h"

#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;

class SettlementTest : public RunnerTest {
protected:
    // A click whose target takes a minute to resolve: the runner stays busy.
    void startBusyClick(const QString& goal = QStringLiteral("Save it"))
    {
        perception.resolveAnswers.push_back({std::nullopt, 60s});
        start(makePlan({makeStep(StepType::click, QStringLiteral("Save"))}, std::nullopt, goal));
    }

    Task<DiruzuEngineWorkflowOutcome> waitNow() { return waitForWorkflowSettlement(runner.get(), &clock); }

    DiruzuEngineWorkflowOutcome finish(Task<DiruzuEngineWorkflowOutcome>& wait, Nanoseconds limit = 10s)
    {
        EXPECT_TRUE(advanceUntilDone(clock, wait, 10ms, limit));
        return wait.result();
    }
};

TEST_F(SettlementTest, NothingRunningIsCompletedAtTheFirstPoll)
{
    auto wait = waitNow();
    ASSERT_TRUE(wait.isDone());
    const auto outcome = wait.result();
    EXPECT_EQ(outcome.status, "completed");
    EXPECT_FALSE(outcome.reason);
    EXPECT_EQ(outcome.message, "WorkflowRunner completed the single action.");
    EXPECT_EQ(outcome.waitMs, 0);
}

TEST_F(SettlementTest, AStepThatCompletesIsSeenAtTheNextPoll)
{
    start(makePlan({makeStep(StepType::waitForState, std::nullopt, QStringLiteral("Wait"))}));
    auto wait = waitNow();
    EXPECT_FALSE(wait.isDone()) << "the step has not run yet";
    const auto outcome = finish(wait);
    EXPECT_EQ(outcome.status, "completed");
    EXPECT_EQ(outcome.waitMs, 100) << "polls every 100 ms from the start";
}

TEST_F(SettlementTest, PausesAndFailuresEndTheWaitWithTheRunnersWords)
{
    struct Case {
        const char* name;
        std::function<void(WorkflowRunner&)> settle;
        const char* status;
        const char* reason;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"paused",
         [](WorkflowRunner& r) { r.pause(WorkflowRunner::PauseReason::modalDialogPresented(QStringLiteral("Quit?"))); },
         "paused", "workflow_paused", nullptr},
        {"unresolved without a message",
         [](WorkflowRunner& r) {
             r.failStep(QStringLiteral("Save"), QStringLiteral("target_not_resolved"), {}, false);
         },
         "resolution_failed", "target_not_resolved",
         "Could not resolve \"Save\" within WorkflowRunner's retry budget."},
        {"unresolved with a message",
         [](WorkflowRunner& r) { r.failTargetNotResolved(QStringLiteral("Save"), QStringLiteral("it is greyed out")); },
         "resolution_failed", "target_not_resolved", "Could not find \"Save\": it is greyed out."},
        {"action failed",
         [](WorkflowRunner& r) {
             r.failStep(QStringLiteral("Name"), QStringLiteral("typed_text_not_in_field"), QStringLiteral("Not there."),
                        false);
         },
         "action_failed", "typed_text_not_in_field", "Not there."},
        // A pause outranks a failure label.
        {"paused and failed",
         [](WorkflowRunner& r) {
             r.failStep(QStringLiteral("Save"), QStringLiteral("action_failed"), QStringLiteral("No."), false);
             r.pause(WorkflowRunner::PauseReason::postClickStateUnchanged(QStringLiteral("Save")));
         },
         "paused", "workflow_paused", nullptr},
    };
    for (const Case& c : cases) {
        startBusyClick();
        auto wait = waitNow();
        advanceClock(clock, 250ms);
        c.settle(*runner);
        const auto outcome = finish(wait);
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
        const QString message = c.message ? QString::fromUtf8(c.message) : runner->pausedReason()->summary();
        EXPECT_EQ(outcome.message, message) << c.name;
        EXPECT_EQ(outcome.waitMs, 300) << c.name;
        runner->stop();
        runFor(60s);
    }
}

TEST_F(SettlementTest, ABusyRunnerTimesOutAtSevenSecondsAndKeepsItsPlan)
{
    startBusyClick();
    auto wait = waitNow();
    advanceClock(clock, 6990ms);
    EXPECT_FALSE(wait.isDone());
    const auto outcome = finish(wait);
    EXPECT_EQ(outcome.status, "timed_out");
    EXPECT_EQ(outcome.reason, "workflow_settlement_timeout");
    EXPECT_EQ(outcome.message, "WorkflowRunner did not complete or pause within 7.0s.");
    EXPECT_EQ(outcome.waitMs, 7000);
    ASSERT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->activePlan()->goal, "Save it");
}

TEST_F(SettlementTest, ACancelledWaitStopsItsOwnPlan)
{
    startBusyClick();
    auto wait = waitNow();
    advanceClock(clock, 150ms);
    wait.cancel();
    const auto outcome = finish(wait, 100ms);
    EXPECT_EQ(outcome.status, "cancelled");
    EXPECT_EQ(outcome.reason, "cancelled");
    EXPECT_EQ(outcome.message, "Stopped.");
    EXPECT_FALSE(runner->activePlan());
    EXPECT_EQ(events.named("stop").size(), 1u);
}

TEST_F(SettlementTest, APlanStoppedOrReplacedMidWaitIsCancelledAndTheNewPlanIsLeftAlone)
{
    // Stopped by someone else, with nothing left behind: not "completed".
    startBusyClick();
    auto stopped = waitNow();
    advanceClock(clock, 200ms);
    runner->stop();
    EXPECT_EQ(finish(stopped).status, "cancelled");

    // Replaced: the new plan runs on; cancelling the old wait leaves it be.
    startBusyClick(QStringLiteral("first"));
    auto replaced = waitNow();
    auto cancelledLater = waitNow();
    advanceClock(clock, 200ms);
    startBusyClick(QStringLiteral("second"));
    const auto newToken = runner->currentOperationToken();
    const auto outcome = finish(replaced);
    EXPECT_EQ(outcome.status, "cancelled");
    EXPECT_EQ(outcome.message, "Stopped.");
    cancelledLater.cancel();
    EXPECT_EQ(finish(cancelledLater, 100ms).status, "cancelled");
    ASSERT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->activePlan()->goal, "second");
    EXPECT_EQ(runner->currentOperationToken(), newToken);
}

}  // namespace
}  // namespace diruzu::testing
