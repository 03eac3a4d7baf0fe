#include "harness/EngineHarnessBackend.h"

#include "engine/DiruzuEngine.h"
#include "engine/DiruzuLongTasks.h"

namespace diruzu {

namespace {

// Coroutines of their own rather than capturing lambdas: each takes the
// engine by pointer and its arguments by value, so nothing dangles while the
// engine waits.
Task<json::OrderedJson> visualContextJson(DiruzuEngine* engine, HarnessVisualContextParameters p)
{
    const DiruzuEngineVisualContextSnapshot snapshot = co_await engine->visualContext(
        p.intent, p.app, p.requestedMode, p.reason, p.targetLabel, p.targetID, p.targetMark, p.refresh, p.traceID);
    co_return snapshot.toJson();
}

Task<json::OrderedJson> screenshotsJson(DiruzuEngine* engine)
{
    co_return (co_await engine->screenshots()).toJson();
}

Task<json::OrderedJson> targetsJson(DiruzuEngine* engine, bool refresh, QString reason)
{
    co_return (co_await engine->targets(refresh, reason)).toJson();
}

Task<json::OrderedJson> groundTargetJson(DiruzuEngine* engine, HarnessGroundTargetParameters p)
{
    const DiruzuEngineGroundTargetResult result = co_await engine->groundTarget(
        p.goal, p.app, p.actionType, p.query, p.targetID, p.targetMark, p.refresh, p.allowScreenshotPlanning);
    co_return result.toJson();
}

Task<json::OrderedJson> planNextActionJson(DiruzuEngine* engine, PointerActionRequest request)
{
    co_return (co_await engine->planNextAction(std::move(request))).toJson();
}

Task<json::OrderedJson> submitWorkflowPlanJson(DiruzuEngine* engine, WorkflowPlan plan)
{
    co_return (co_await engine->submitWorkflowPlan(std::move(plan))).toJson();
}

DiruzuLongTaskStep longTaskStep(HarnessLongTaskStep step)
{
    return {std::move(step.title),        std::move(step.goal),         std::move(step.actionLabel),
            std::move(step.workflowStep), step.settleDelayMilliseconds, step.refreshTargetsAfter};
}

}  // namespace

json::OrderedJson EngineHarnessBackend::observe()
{
    return m_engine.observe().toJson();
}
Task<json::OrderedJson> EngineHarnessBackend::visualContext(HarnessVisualContextParameters parameters)
{
    return visualContextJson(&m_engine, std::move(parameters));
}
json::OrderedJson EngineHarnessBackend::resolveHighlightSource(HarnessHighlightSourceRequest request)
{
    DiruzuHighlightSourceRequest engineRequest;
    engineRequest.sourceFilePath = std::move(request.sourceFilePath);
    engineRequest.source_file_path = std::move(request.source_file_path);
    engineRequest.traceID = std::move(request.traceID);
    engineRequest.trace_id = std::move(request.trace_id);
    return m_engine.resolveHighlightSource(engineRequest).toJson();
}
Task<json::OrderedJson> EngineHarnessBackend::screenshots()
{
    return screenshotsJson(&m_engine);
}
json::OrderedJson EngineHarnessBackend::skills()
{
    return m_engine.skills().toJson();
}
json::OrderedJson EngineHarnessBackend::activeSkill()
{
    return m_engine.activeSkill().toJson();
}
Task<json::OrderedJson> EngineHarnessBackend::targets(bool refresh, QString reason)
{
    return targetsJson(&m_engine, refresh, std::move(reason));
}
Task<json::OrderedJson> EngineHarnessBackend::groundTarget(HarnessGroundTargetParameters parameters)
{
    return groundTargetJson(&m_engine, std::move(parameters));
}
json::OrderedJson EngineHarnessBackend::actionHistory()
{
    DiruzuEngineActionHistory history;
    history.ok = true;
    history.attempts = m_engine.recentActionAttempts();
    return history.toJson();
}
Task<json::OrderedJson> EngineHarnessBackend::planNextAction(PointerActionRequest request)
{
    return planNextActionJson(&m_engine, std::move(request));
}
Task<json::OrderedJson> EngineHarnessBackend::submitWorkflowPlan(WorkflowPlan plan)
{
    return submitWorkflowPlanJson(&m_engine, std::move(plan));
}
json::OrderedJson EngineHarnessBackend::listTasks()
{
    return m_engine.longTaskCoordinator().list().toJson();
}
json::OrderedJson EngineHarnessBackend::startTask(std::optional<QString> title, QString prompt,
                                                  std::optional<QString> app, std::vector<HarnessLongTaskStep> steps,
                                                  std::optional<QString> traceID)
{
    std::vector<DiruzuLongTaskStep> taskSteps;
    taskSteps.reserve(steps.size());
    for (HarnessLongTaskStep& step : steps) {
        taskSteps.push_back(longTaskStep(std::move(step)));
    }
    return m_engine.longTaskCoordinator().start(title, prompt, app, std::move(taskSteps), traceID).toJson();
}
json::OrderedJson EngineHarnessBackend::taskStatus(QString taskID)
{
    return m_engine.longTaskCoordinator().status(taskID).toJson();
}
json::OrderedJson EngineHarnessBackend::taskEvents(QString taskID)
{
    return m_engine.longTaskCoordinator().events(taskID).toJson();
}
json::OrderedJson EngineHarnessBackend::cancelTask(QString taskID)
{
    return m_engine.longTaskCoordinator().cancel(taskID).toJson();
}

}  // namespace diruzu
