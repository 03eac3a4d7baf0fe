#include "engine/WorkflowSettlement.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "workflow/WorkflowRunner.h"

#include <chrono>

namespace diruzu {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

DiruzuEngineWorkflowOutcome outcome(const char* status, std::optional<QString> reason, std::optional<QString> message)
{
    DiruzuEngineWorkflowOutcome result;
    result.status = QString::fromLatin1(status);
    result.reason = std::move(reason);
    result.message = std::move(message);
    return result;
}

DiruzuEngineWorkflowOutcome cancelledOutcome()
{
    return outcome("cancelled", QStringLiteral("cancelled"), QStringLiteral("Stopped."));
}

// Where the runner stands on its current plan: paused, failed, completed
// (nothing active any more), or none while the step is still going.
std::optional<DiruzuEngineWorkflowOutcome> currentPlanOutcome(const WorkflowRunner& runner)
{
    if (const auto& pause = runner.pausedReason()) {
        return outcome("paused", QStringLiteral("workflow_paused"), pause->summary());
    }
    if (const auto& label = runner.currentStepResolutionFailureLabel()) {
        const QString reason = runner.currentStepFailureReason().value_or(QStringLiteral("target_not_resolved"));
        // A blank message would leave the agent nothing to read: the
        // fallback stands in for it as for a missing one.
        const auto& failureMessage = runner.currentStepFailureMessage();
        const QString message = failureMessage && !failureMessage->trimmed().isEmpty()
            ? *failureMessage
            : QStringLiteral("Could not resolve \"%1\" within WorkflowRunner's retry budget.").arg(*label);
        const bool unresolved = reason == QLatin1String("target_not_resolved");
        return outcome(unresolved ? "resolution_failed" : "action_failed", reason, message);
    }
    if (!runner.activePlan()) {
        return outcome("completed", std::nullopt, QStringLiteral("WorkflowRunner completed the single action."));
    }
    return std::nullopt;
}

std::optional<DiruzuEngineWorkflowOutcome> poll(WorkflowRunner& runner,
                                                const std::optional<WorkflowRunner::OperationToken>& ownToken)
{
    if (isTaskCancelled()) {
        if (ownToken) {
            runner.stopIfCurrent(*ownToken);
        }
        return cancelledOutcome();
    }
    // No token at entry: nothing was started, and the runner is judged as
    // it stands until a plan of someone else's appears.
    if (runner.currentOperationToken() == ownToken) {
        return currentPlanOutcome(runner);
    }
    if (ownToken && runner.lastCompletedOperationToken() == ownToken) {
        return outcome("completed", std::nullopt, QStringLiteral("WorkflowRunner completed the single action."));
    }
    return cancelledOutcome();
}

}  // namespace

Task<DiruzuEngineWorkflowOutcome> waitForWorkflowSettlement(WorkflowRunner* runner, Clock* clock)
{
    const std::optional<WorkflowRunner::OperationToken> ownToken = runner->currentOperationToken();
    const MonotonicTime start = clock->now();
    const auto deadline = start
        + std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(kWorkflowSettlementTimeoutSeconds));
    const auto elapsedMs = [clock, start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
    };
    for (int pollIndex = 1;; ++pollIndex) {
        std::optional<DiruzuEngineWorkflowOutcome> result;
        if (clock->now() >= deadline) {
            result = outcome("timed_out", QStringLiteral("workflow_settlement_timeout"),
                             QStringLiteral("WorkflowRunner did not complete or pause within 7.0s."));
        } else {
            result = poll(*runner, ownToken);
        }
        if (result) {
            result->waitMs = elapsedMs();
            co_return *result;
        }
        // A sleep cut short by cancellation is no error: the next poll
        // notices it (unless the deadline has passed by then).
        try {
            co_await clock->sleepUntil(start + pollIndex * kPollInterval);
        } catch (const CancelledError&) {
        }
    }
}

}  // namespace diruzu
