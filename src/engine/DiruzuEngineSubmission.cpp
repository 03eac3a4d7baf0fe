// Workflow plan submission: the engine's one road for performing a single
// step for an outside agent. Acceptance checks the plan and starts it on the
// shared runner; submission then waits for it to settle and refreshes
// perception after a targeted action.

#include "engine/DiruzuEngine.h"

#include "actions/ActionExecutor.h"
#include "core/Console.h"
#include "core/Text.h"
#include "engine/TargetlessStepInterpretation.h"
#include "engine/WorkflowSettlement.h"
#include "engine/WorkflowStepTraceMetadata.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "workflow/WorkflowRunner.h"

namespace diruzu {

namespace {

using text::quoted;

// Later maps never replace a key already present.
EventMetadata joined(EventMetadata metadata, const EventMetadata& more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        if (!metadata.contains(it.key())) {
            metadata.insert(it.key(), it.value());
        }
    }
    return metadata;
}

EventMetadata withReason(EventMetadata metadata, const QString& reason)
{
    return joined(std::move(metadata), {{QStringLiteral("reason"), reason}});
}

void giveTraceID(WorkflowPlan& plan)
{
    if (!plan.traceID) {
        plan.traceID = WorkflowStep::makeID(QStringLiteral("workflow"));
    }
}

// What the console and the caption show for the accepted step: its label,
// else its value, typed text masked.
QString displayLabel(const WorkflowStep& step)
{
    if (step.label) {
        return step.value ? *step.label : displayedStepText(step, *step.label);
    }
    if (step.value) {
        return displayedStepText(step, *step.value);
    }
    return QStringLiteral("<unlabeled>");
}

}  // namespace

void DiruzuEngine::activatePlanApp(const std::optional<QString>& app)
{
    if (!app || !m_services.workspace) {
        return;
    }
    const QString name = text::trimmingWhitespaceAndNewlines(*app);
    if (name.isEmpty()) {
        return;
    }
    Workspace& workspace = *m_services.workspace;
    if (const auto front = workspace.frontmostApplication(); front && runningApplicationMatches(*front, name)) {
        return;
    }
    for (const RunningApplication& application : workspace.runningApplications()) {
        // Diruzu does not operate itself: a plan for it does not bring it
        // forward (its steps are refused).
        if (runningApplicationMatches(application, name) && !ActionExecutor::isOwnApplication(workspace, application)) {
            // All windows forward, regardless of the current frontmost app.
            workspace.activate(application.pid, 3);
            return;
        }
    }
}

DiruzuEngineSubmissionResult DiruzuEngine::acceptWorkflowPlan(WorkflowPlan plan, std::optional<QUuid>* startedToken)
{
    const auto submittedCount = static_cast<std::int64_t>(plan.steps.size());
    const auto rejection = [this](const WorkflowPlan& rejected, const QString& reason, const QString& message,
                                  std::int64_t ignored) {
        DiruzuEngineSubmissionResult result;
        result.ok = false;
        result.reason = reason;
        result.message = message;
        result.traceID = rejected.traceID;
        result.ignoredSteps = ignored;
        const auto front = frontmostApplication();
        result.activeApp = front ? front->localizedName : std::nullopt;
        return result;
    };

    if (isTaskCancelled()) {
        DiruzuEngineSubmissionResult result;
        result.ok = false;
        result.reason = QStringLiteral("cancelled");
        result.message = QStringLiteral("Stopped.");
        result.ignoredSteps = submittedCount;
        result.activeApp = plan.app;
        return result;
    }
    giveTraceID(plan);
    const EventMetadata planMetadata = plan.traceMetadata();
    record(QStringLiteral("workflow_plan"), QStringLiteral("received"), std::nullopt, planMetadata);

    const auto reject = [&](const QString& reason, const QString& eventMessage, const QString& message,
                            std::int64_t ignored, const EventMetadata& metadata) {
        record(QStringLiteral("workflow_plan"), QStringLiteral("rejected"), eventMessage, withReason(metadata, reason));
        return rejection(plan, reason, message, ignored);
    };
    if (!m_providers.isRidiruzarEnabled || !m_providers.isRidiruzarEnabled()) {
        return reject(QStringLiteral("ridiruzar_disabled"), QStringLiteral("Ridiruzar is disabled."),
                      QStringLiteral("Diruzu Ridiruzar is off. Turn it on before external harnesses can execute "
                                     "actions."),
                      submittedCount, planMetadata);
    }
    if (!m_providers.isRazovaActionDriverEnabled || !m_providers.isRazovaActionDriverEnabled()) {
        return reject(QStringLiteral("action_driver_disabled"), QStringLiteral("Razova Driver is disabled."),
                      QStringLiteral("Razova Driver is off. Turn it on before Diruzu can execute desktop actions."),
                      submittedCount, planMetadata);
    }

    activatePlanApp(plan.app);
    // A running plan is stopped before the steps are counted: a plan refused
    // below for its steps has still superseded it.
    WorkflowRunner* runner = m_services.workflowRunner;
    if (runner && runner->activePlan()) {
        console::writeLine(QStringLiteral("[Engine] superseding active plan ") + quoted(runner->activePlan()->goal)
                           + QStringLiteral(" with ") + quoted(plan.goal));
        record(QStringLiteral("workflow_plan_superseded"), QStringLiteral("warning"), std::nullopt,
               {{QStringLiteral("trace_id"), *plan.traceID},
                {QStringLiteral("old_goal"), runner->activePlan()->goal},
                {QStringLiteral("new_goal"), plan.goal}});
        runner->stop();
    }

    std::vector<WorkflowStep> steps = m_providers.normalizeWorkflowSteps
        ? m_providers.normalizeWorkflowSteps(plan.steps, plan.app.value_or(QString()))
        : plan.steps;
    const TargetlessContext targetless{skillRegistry(), m_services.workspace};
    for (WorkflowStep& step : steps) {
        step = fillTargetlessPayload(targetless, step, plan.goal, plan.app);
    }
    if (steps.empty()) {
        return reject(QStringLiteral("empty_steps"), QStringLiteral("Workflow plan had no steps."),
                      QStringLiteral("Workflow plan must contain at least one step."), 0, planMetadata);
    }
    const auto normalizedCount = static_cast<std::int64_t>(steps.size());
    if (normalizedCount > 1) {
        console::writeLine(QStringLiteral("[Engine] rejecting multi-step external workflow plan ") + quoted(plan.goal)
                           + QStringLiteral(" - received %1 step(s)").arg(normalizedCount));
        return reject(QStringLiteral("single_action_required"),
                      QStringLiteral("External harness plans must contain exactly one action."),
                      QStringLiteral("Diruzu external harness mode accepts exactly one action per /v1/workflow-plan "
                                     "request. Send only the next action, or use POST /v1/tasks for a concrete "
                                     "deterministic mini-sequence such as S, Z, type value, Return."),
                      normalizedCount,
                      joined(planMetadata,
                             {{QStringLiteral("normalized_step_count"), QString::number(normalizedCount)},
                              {QStringLiteral("suggested_endpoint"), QStringLiteral("/v1/tasks")}}));
    }
    const WorkflowStep& step = steps.front();
    if (const auto code = validateWorkflowStepPayload(step)) {
        return reject(*code, QStringLiteral("Workflow step payload is invalid."),
                      QStringLiteral("Workflow step is missing the required payload for ")
                          + WorkflowStep::rawValue(step.type) + QStringLiteral("."),
                      1, joined(planMetadata, workflowStepTraceMetadata(step)));
    }

    WorkflowPlan started{plan.goal, plan.app, {step}, plan.traceID};
    const QString label = displayLabel(step);
    console::writeLine(QStringLiteral("[Engine] accepted workflow plan ") + quoted(plan.goal) + QStringLiteral(" -> ")
                       + label);
    report(QStringLiteral("Diruzu action - ") + plan.goal + QStringLiteral(" -> ") + label);
    record(QStringLiteral("workflow_plan"), QStringLiteral("accepted"), std::nullopt,
           joined(started.traceMetadata(), workflowStepTraceMetadata(step)));
    if (m_providers.startWorkflowPlan) {
        m_providers.startWorkflowPlan(started);
    }
    if (startedToken) {
        *startedToken = runner ? runner->currentOperationToken() : std::nullopt;
    }

    DiruzuEngineSubmissionResult result;
    result.ok = true;
    result.message = QStringLiteral("Accepted one Diruzu action.");
    result.traceID = plan.traceID;
    result.acceptedSteps = 1;
    result.ignoredSteps = 0;
    const auto front = frontmostApplication();
    result.activeApp = front ? front->localizedName : std::nullopt;
    return result;
}

Task<DiruzuEngineSubmissionResult> DiruzuEngine::submitWorkflowPlan(WorkflowPlan plan,
                                                                    std::optional<QUuid>* startedToken)
{
    giveTraceID(plan);
    const EventMetadata planMetadata = plan.traceMetadata();
    DiruzuEngineSubmissionResult accepted = acceptWorkflowPlan(plan, startedToken);
    if (!accepted.ok) {
        record(QStringLiteral("workflow_plan_result"), QStringLiteral("rejected"), accepted.message,
               withReason(planMetadata, accepted.reason.value_or(QStringLiteral("unknown"))));
        co_return accepted;
    }

    const DiruzuEngineWorkflowOutcome outcome = co_await waitForWorkflowSettlement();
    // Keyboard and observe steps change no targets worth a new pass.
    const bool refreshes = !plan.steps.empty() && !isTargetlessKeyboardStep(plan.steps.front())
        && plan.steps.front().type != WorkflowStep::StepType::observe;
    if (refreshes && m_providers.refreshLocalPerception) {
        co_await m_providers.refreshLocalPerception(QStringLiteral("harness workflow-plan post-action"));
    }

    const bool completed = outcome.status == QLatin1String("completed");
    const auto targetCount = [this] {
        return static_cast<std::int64_t>(
            m_services.targetCache ? m_services.targetCache->snapshotTargets(kTargetLimit).size() : 0);
    };
    record(QStringLiteral("workflow_plan_result"), completed ? QStringLiteral("completed") : QStringLiteral("failed"),
           completed ? std::optional<QString>(QStringLiteral("WorkflowRunner completed the action.")) : outcome.message,
           joined(planMetadata,
                  {{QStringLiteral("workflow_status"), outcome.status},
                   {QStringLiteral("reason"), outcome.reason.value_or(QStringLiteral("none"))},
                   {QStringLiteral("wait_ms"), QString::number(outcome.waitMs)},
                   {QStringLiteral("target_count_after_action"), QString::number(targetCount())}}));

    DiruzuEngineSubmissionResult result = accepted;
    result.ok = completed;
    result.reason = completed ? std::nullopt : outcome.reason;
    result.message = completed ? QStringLiteral("Executed one Diruzu action.") : outcome.message;
    const auto front = frontmostApplication();
    result.activeApp = front ? front->localizedName : std::nullopt;
    result.workflowOutcome = outcome;
    result.targetCountAfterAction = targetCount();
    co_return result;
}

Task<DiruzuEngineWorkflowOutcome> DiruzuEngine::waitForWorkflowSettlement()
{
    if (!m_services.workflowRunner) {
        DiruzuEngineWorkflowOutcome outcome;
        outcome.status = QStringLiteral("completed");
        outcome.message = QStringLiteral("WorkflowRunner completed the single action.");
        co_return outcome;
    }
    co_return co_await diruzu::waitForWorkflowSettlement(m_services.workflowRunner, m_services.clock);
}

}  // namespace diruzu
