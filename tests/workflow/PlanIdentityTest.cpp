// A waiter captures the token `start` returns and later asks how its plan
// stands: still current, completed, or ended without completing. Only the
// token says so; trace ids never do.

#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

using Standing = WorkflowRunner::PlanStanding;

WorkflowPlan waitPlan(std::optional<QString> traceID = std::nullopt)
{
    WorkflowPlan plan = makePlan({makeStep(StepType::waitForState)});
    plan.traceID = std::move(traceID);
    return plan;
}

WorkflowPlan hoverPlan(std::optional<QString> traceID = std::nullopt)
{
    WorkflowPlan plan = makePlan({makeStep(StepType::hover, "Help")});
    plan.traceID = std::move(traceID);
    return plan;
}

TEST_F(RunnerTest, ACompletedPlanIsKnownByTheTokenItWasStartedWith)
{
    const auto token = start(waitPlan("shared-trace"));
    ASSERT_TRUE(token);
    EXPECT_EQ(runner->standingOf(*token), Standing::current);
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(runner->standingOf(*token), Standing::completed);
    EXPECT_EQ(runner->lastCompletedOperationToken(), token);
    EXPECT_EQ(runner->lastEndedOperationToken(), token);
    EXPECT_EQ(runner->lastEndedReason(), "stopped");
    EXPECT_FALSE(runner->currentOperationToken());

    // A later plan with the same trace id is another plan.
    const auto later = start(hoverPlan("shared-trace"));
    runFor(std::chrono::milliseconds(50));
    runner->stop();
    EXPECT_EQ(runner->standingOf(*later), Standing::cancelled);
    EXPECT_EQ(runner->standingOf(*token), Standing::completed);
}

TEST_F(RunnerTest, AStoppedPlanIsCancelledAndAPausedOrFailedOneStaysCurrent)
{
    const auto paused = start(hoverPlan());
    runFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(runner->pausedReason());
    EXPECT_EQ(runner->standingOf(*paused), Standing::current);
    EXPECT_FALSE(runner->lastEndedOperationToken());

    runner->stop();
    EXPECT_EQ(runner->standingOf(*paused), Standing::cancelled);
    EXPECT_EQ(runner->lastEndedOperationToken(), paused);
    EXPECT_EQ(runner->lastEndedReason(), "stopped");
    EXPECT_FALSE(runner->lastCompletedOperationToken());

    WorkflowStep unknownMark = makeStep(StepType::click);
    unknownMark.accessibilityMarkNumber = 9;
    const auto failed = start(makePlan({unknownMark}));
    runFor(std::chrono::milliseconds(50));
    ASSERT_EQ(runner->currentStepFailureReason(), "missing_label");
    EXPECT_EQ(runner->standingOf(*failed), Standing::current);
}

TEST_F(RunnerTest, AReplacedPlanIsCancelledAndItsWaiterCannotStopTheNewOne)
{
    const auto first = start(hoverPlan());
    runFor(std::chrono::milliseconds(50));
    const auto second = start(hoverPlan());
    EXPECT_EQ(runner->lastEndedOperationToken(), first);
    EXPECT_EQ(runner->lastEndedReason(), "replaced");
    EXPECT_EQ(runner->standingOf(*first), Standing::cancelled);
    EXPECT_EQ(runner->standingOf(*second), Standing::current);
    EXPECT_TRUE(events.named("stop").empty()) << "a replaced plan writes no stop event";
    EXPECT_FALSE(runner->isResolvingCurrentStep());

    // The first plan's waiter gives up: the second plan goes on.
    EXPECT_FALSE(runner->stopIfCurrent(*first));
    EXPECT_EQ(runner->currentOperationToken(), second);
    EXPECT_TRUE(runner->stopIfCurrent(*second));
    EXPECT_EQ(runner->lastEndedReason(), "stopped");
    EXPECT_EQ(runner->lastEndedOperationToken(), second);
}

TEST_F(RunnerTest, ARefusedEmptyPlanLeavesTheRunningPlanUntouched)
{
    const auto running = start(hoverPlan());
    WorkflowPlan empty = makePlan({});
    EXPECT_FALSE(start(empty));
    EXPECT_EQ(runner->currentOperationToken(), running);
    const auto rejected = events.named("start");
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected[1].status, "rejected");
    EXPECT_TRUE(rejected[1].metadata.value("trace_id").startsWith("workflow_"));
    EXPECT_EQ(rejected[1].metadata.value("step_count"), "0");
    EXPECT_TRUE(console.contains("[Workflow] ignoring plan with no steps"));

    // Its task still runs to its pause.
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(runner->pausedReason()->summary(), "\"Help\" needs Ridiruzar");
}

}  // namespace
}  // namespace diruzu::testing
