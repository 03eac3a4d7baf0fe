#include "engine/DiruzuLongTasks.h"

#include "actions/TypedTextMask.h"
#include "core/Error.h"
#include "core/Text.h"
#include "engine/RecordJsonWriting.h"
#include "engine/DiruzuEngine.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "workflow/WorkflowRunner.h"
#include "workflowplan/WorkflowPlan.h"

#include <algorithm>
#include <limits>

namespace diruzu {

namespace {

using json::OrderedJson;
using recordjson::putText;
using Status = DiruzuLongTaskStatus;

const QString kCheckpointReason = QStringLiteral("local task checkpoint");

using text::quoted;

DiruzuLongTaskResponse notFound(const QString& taskID)
{
    return {false, QStringLiteral("task_not_found"), QStringLiteral("No Diruzu task exists with id %1.").arg(taskID),
            std::nullopt};
}

// A step's text as a type or set-value action enters it: its value, else its
// label while it has no value.
bool isTypedText(const WorkflowStep& step, const QString& label)
{
    if (step.type != WorkflowStep::StepType::type && step.type != WorkflowStep::StepType::setValue)
        return false;
    const std::optional<QString> typed = step.value ? step.value : step.label;
    return typed && !typed->isEmpty() && *typed == label;
}

// A settle delay as the clock can hold it: at most what is left before the
// clock's end, never an overflow.
Nanoseconds settleDelay(std::int64_t milliseconds, MonotonicTime now)
{
    const std::int64_t left = std::numeric_limits<std::int64_t>::max() - now.count();
    const std::int64_t wanted = milliseconds > left / 1'000'000 ? left : milliseconds * 1'000'000;
    return Nanoseconds(std::max<std::int64_t>(wanted, 0));
}

}  // namespace

// ---------------------------------------------------------------- records

QString longTaskStatusRawValue(DiruzuLongTaskStatus status)
{
    switch (status) {
    case Status::queued: return QStringLiteral("queued");
    case Status::running: return QStringLiteral("running");
    case Status::completed: return QStringLiteral("completed");
    case Status::failed: return QStringLiteral("failed");
    case Status::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<DiruzuLongTaskStatus> longTaskStatusFromRawValue(const QString& rawValue)
{
    for (Status status : {Status::queued, Status::running, Status::completed, Status::failed, Status::cancelled}) {
        if (longTaskStatusRawValue(status) == rawValue)
            return status;
    }
    return std::nullopt;
}

bool isLongTaskFinished(DiruzuLongTaskStatus status)
{
    return status == Status::completed || status == Status::failed || status == Status::cancelled;
}

QString longTaskTimestamp(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

void DiruzuLongTaskRun::finish(DiruzuLongTaskStatus finalStatus, const std::optional<QString>& reason,
                               const QString& message, const QDateTime& now)
{
    status = finalStatus;
    completedAt = now;
    const bool failedOrCancelled = finalStatus == Status::failed || finalStatus == Status::cancelled;
    failureReason = failedOrCancelled ? reason : std::nullopt;
    failureMessage = failedOrCancelled ? std::optional<QString>(message) : std::nullopt;
}

OrderedJson DiruzuLongTaskEvent::toJson() const
{
    OrderedJson object;
    object["id"] = id;
    object["taskID"] = json::toStd(taskID);
    object["trace_id"] = json::toStd(traceID);
    object["type"] = json::toStd(type);
    object["timestamp"] = json::toStd(timestamp);
    if (stepIndex)
        object["stepIndex"] = *stepIndex;
    object["totalSteps"] = totalSteps;
    object["message"] = json::toStd(message);
    putText(object, "actionType", actionType);
    putText(object, "actionLabel", actionLabel);
    if (submission)
        object["submission"] = submission->toJson();
    if (workflowOutcome)
        object["workflowOutcome"] = workflowOutcome->toJson();
    return object;
}

DiruzuLongTaskRunSnapshot DiruzuLongTaskRunSnapshot::of(const DiruzuLongTaskRun& run)
{
    DiruzuLongTaskRunSnapshot snapshot;
    snapshot.id = run.id;
    snapshot.traceID = run.traceID;
    snapshot.title = run.title;
    snapshot.prompt = run.prompt;
    snapshot.app = run.app;
    snapshot.status = run.status;
    snapshot.currentStepIndex = run.currentStepIndex;
    snapshot.completedStepCount = run.completedStepCount;
    snapshot.totalSteps = static_cast<std::int64_t>(run.steps.size());
    snapshot.createdAt = longTaskTimestamp(run.createdAt);
    snapshot.updatedAt = longTaskTimestamp(run.updatedAt);
    if (run.completedAt)
        snapshot.completedAt = longTaskTimestamp(*run.completedAt);
    snapshot.failureReason = run.failureReason;
    snapshot.failureMessage = run.failureMessage;
    snapshot.eventCount = static_cast<std::int64_t>(run.events.size());
    return snapshot;
}

OrderedJson DiruzuLongTaskRunSnapshot::toJson() const
{
    OrderedJson object;
    object["id"] = json::toStd(id);
    object["trace_id"] = json::toStd(traceID);
    object["title"] = json::toStd(title);
    object["prompt"] = json::toStd(prompt);
    putText(object, "app", app);
    object["status"] = json::toStd(longTaskStatusRawValue(status));
    object["currentStepIndex"] = currentStepIndex;
    object["completedStepCount"] = completedStepCount;
    object["totalSteps"] = totalSteps;
    object["createdAt"] = json::toStd(createdAt);
    object["updatedAt"] = json::toStd(updatedAt);
    putText(object, "completedAt", completedAt);
    putText(object, "failureReason", failureReason);
    putText(object, "failureMessage", failureMessage);
    object["eventCount"] = eventCount;
    return object;
}

OrderedJson DiruzuLongTaskResponse::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putText(object, "reason", reason);
    putText(object, "message", message);
    if (task)
        object["task"] = task->toJson();
    return object;
}

OrderedJson DiruzuLongTaskListResponse::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putText(object, "activeTaskID", activeTaskID);
    object["tasks"] = recordjson::list(tasks);
    return object;
}

OrderedJson DiruzuLongTaskEventsResponse::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putText(object, "reason", reason);
    putText(object, "message", message);
    putText(object, "taskID", taskID);
    object["events"] = recordjson::list(events);
    return object;
}

QString longTaskEventPipelineStatus(const QString& type, const std::optional<DiruzuEngineSubmissionResult>& submission,
                                    const std::optional<DiruzuEngineWorkflowOutcome>& workflowOutcome)
{
    if (submission && !submission->ok)
        return QStringLiteral("failed");
    if (workflowOutcome && workflowOutcome->status != QLatin1String("completed"))
        return workflowOutcome->status;
    if (type == QLatin1String("completed") || type == QLatin1String("action_completed")
        || type == QLatin1String("checkpoint"))
        return QStringLiteral("ok");
    if (type == QLatin1String("failed") || type == QLatin1String("action_failed"))
        return QStringLiteral("failed");
    if (type == QLatin1String("cancelled"))
        return QStringLiteral("cancelled");
    return QStringLiteral("info");
}

// ---------------------------------------------------------------- coordinator

DiruzuLongTaskCoordinator& DiruzuEngine::longTaskCoordinator()
{
    if (!m_longTaskCoordinator)
        m_longTaskCoordinator = new DiruzuLongTaskCoordinator(*this, this);
    return *m_longTaskCoordinator;
}

DiruzuLongTaskCoordinator::DiruzuLongTaskCoordinator(DiruzuEngine& engine, QObject* parent)
    : QObject(parent), m_engine(engine)
{
}

// The scope goes first: no run resumes once the records are gone.
DiruzuLongTaskCoordinator::~DiruzuLongTaskCoordinator()
{
    m_scope.clear();
}

QDateTime DiruzuLongTaskCoordinator::now() const
{
    return m_engine.services().clock->wallNow();
}

void DiruzuLongTaskCoordinator::report(const QString& caption) const
{
    if (m_engine.providers().activityReporter)
        m_engine.providers().activityReporter(caption);
}

template <typename Change>
void DiruzuLongTaskCoordinator::changeRun(const QString& taskID, Change change)
{
    auto stored = m_runs.find(taskID);
    if (stored == m_runs.end())
        return;
    DiruzuLongTaskRun run = stored->second;
    change(run);
    run.updatedAt = now();
    stored->second = std::move(run);
}

DiruzuLongTaskStartResponse DiruzuLongTaskCoordinator::start(const std::optional<QString>& title, const QString& prompt,
                                                             const std::optional<QString>& app,
                                                             std::vector<DiruzuLongTaskStep> steps,
                                                             const std::optional<QString>& traceID)
{
    if (m_activeTaskID) {
        auto active = m_runs.find(*m_activeTaskID);
        if (active != m_runs.end() && !isLongTaskFinished(active->second.status)) {
            return {false, QStringLiteral("task_already_running"),
                    QStringLiteral("Diruzu is already running %1. Cancel or wait for that task before starting "
                                   "another one.")
                        .arg(quoted(active->second.title)),
                    DiruzuLongTaskRunSnapshot::of(active->second)};
        }
    }
    if (steps.empty()) {
        return {false, QStringLiteral("workflow_steps_required"),
                QStringLiteral("Diruzu local tasks need explicit workflow steps. Provide concrete actions through "
                               "the local harness."),
                std::nullopt};
    }

    DiruzuLongTaskRun run;
    run.id = newTaskID();
    run.traceID = traceID.value_or(WorkflowStep::makeID(QStringLiteral("task")));
    const QString trimmedTitle = text::trimmingWhitespaceAndNewlines(title.value_or(QString()));
    run.title = trimmedTitle.isEmpty() ? prompt : trimmedTitle;
    run.prompt = prompt;
    run.app = app;
    run.steps = std::move(steps);
    run.createdAt = now();
    run.updatedAt = run.createdAt;
    const QString taskID = run.id;
    const QString runTitle = run.title;
    m_runs[taskID] = std::move(run);
    m_activeTaskID = taskID;

    appendEvent(taskID, QStringLiteral("created"), QStringLiteral("Created local task %1.").arg(quoted(runTitle)));
    m_runningTasks[taskID] = m_scope.spawn(&DiruzuLongTaskCoordinator::beginRun, this, taskID);
    return {true, std::nullopt, QStringLiteral("Started local Diruzu task %1.").arg(quoted(runTitle)),
            DiruzuLongTaskRunSnapshot::of(m_runs.at(taskID))};
}

QString DiruzuLongTaskCoordinator::newTaskID() const
{
    // Eight hex digits collide now and then: a kept task is never replaced.
    for (;;) {
        const QString digits =
            m_taskIDDigits ? m_taskIDDigits() : QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
        QString id = QStringLiteral("task_") + digits;
        if (!m_runs.contains(id))
            return id;
    }
}

void DiruzuLongTaskCoordinator::dropOldFinishedRuns()
{
    while (m_finishedOrder.size() > maximumFinishedRuns) {
        const QString oldest = m_finishedOrder.front();
        m_finishedOrder.pop_front();
        m_runs.erase(oldest);
    }
}

DiruzuLongTaskListResponse DiruzuLongTaskCoordinator::list() const
{
    std::vector<const DiruzuLongTaskRun*> ordered;
    for (const auto& [id, run] : m_runs)
        ordered.push_back(&run);
    std::stable_sort(ordered.begin(), ordered.end(), [](const DiruzuLongTaskRun* a, const DiruzuLongTaskRun* b) {
        return a->createdAt > b->createdAt;
    });
    DiruzuLongTaskListResponse response;
    response.activeTaskID = m_activeTaskID;
    for (const DiruzuLongTaskRun* run : ordered)
        response.tasks.push_back(DiruzuLongTaskRunSnapshot::of(*run));
    return response;
}

DiruzuLongTaskStatusResponse DiruzuLongTaskCoordinator::status(const QString& taskID) const
{
    auto stored = m_runs.find(taskID);
    if (stored == m_runs.end())
        return notFound(taskID);
    return {true, std::nullopt, std::nullopt, DiruzuLongTaskRunSnapshot::of(stored->second)};
}

DiruzuLongTaskEventsResponse DiruzuLongTaskCoordinator::events(const QString& taskID) const
{
    auto stored = m_runs.find(taskID);
    if (stored == m_runs.end()) {
        const auto refusal = notFound(taskID);
        return {false, refusal.reason, refusal.message, taskID, {}};
    }
    return {true, std::nullopt, std::nullopt, taskID, stored->second.events};
}

DiruzuLongTaskCancelResponse DiruzuLongTaskCoordinator::cancel(const QString& taskID)
{
    auto stored = m_runs.find(taskID);
    if (stored == m_runs.end())
        return notFound(taskID);
    if (isLongTaskFinished(stored->second.status)) {
        return {true, std::nullopt,
                QStringLiteral("Task is already %1.").arg(longTaskStatusRawValue(stored->second.status)),
                DiruzuLongTaskRunSnapshot::of(stored->second)};
    }
    if (auto running = m_runningTasks.find(taskID); running != m_runningTasks.end())
        running->second.cancel();
    // Stop the shared runner only while it still performs this task's own
    // plan: a trace id may be shared with another client's plan.
    WorkflowRunner* runner = m_engine.services().workflowRunner;
    if (auto submitted = m_submittedPlanTokens.find(taskID); runner && submitted != m_submittedPlanTokens.end()) {
        const std::optional<QUuid>& token = *submitted->second;
        if (token && runner->currentOperationToken() == token)
            runner->stop();
    }
    finishTask(taskID, Status::cancelled, QStringLiteral("cancelled_by_request"),
               QStringLiteral("Task was cancelled."));
    auto after = m_runs.find(taskID);
    return {true, std::nullopt, QStringLiteral("Cancelled task %1.").arg(taskID),
            after == m_runs.end()
                ? std::nullopt
                : std::optional<DiruzuLongTaskRunSnapshot>(DiruzuLongTaskRunSnapshot::of(after->second))};
}

void DiruzuLongTaskCoordinator::finishTask(const QString& taskID, DiruzuLongTaskStatus finalStatus,
                                           const std::optional<QString>& reason, const QString& message)
{
    auto stored = m_runs.find(taskID);
    if (stored == m_runs.end() || !isLongTaskFinished(stored->second.status)) {
        changeRun(taskID, [&](DiruzuLongTaskRun& run) { run.finish(finalStatus, reason, message, now()); });
        appendEvent(taskID, longTaskStatusRawValue(finalStatus), message);
        report(message);
        if (stored != m_runs.end())
            m_finishedOrder.push_back(taskID);
    }
    m_runningTasks.erase(taskID);
    if (m_activeTaskID == taskID)
        m_activeTaskID.reset();
    dropOldFinishedRuns();
}

void DiruzuLongTaskCoordinator::appendEvent(const QString& taskID, const QString& type, const QString& message,
                                            DiruzuLongTaskEventFields fields)
{
    auto stored = m_runs.find(taskID);
    if (stored == m_runs.end())
        return;
    DiruzuLongTaskEvent event;
    event.id = m_nextEventID++;
    event.taskID = taskID;
    event.traceID = stored->second.traceID;
    event.type = type;
    event.timestamp = longTaskTimestamp(now());
    event.stepIndex = fields.stepIndex;
    event.totalSteps = static_cast<std::int64_t>(stored->second.steps.size());
    event.message = message;
    event.actionType = fields.actionType;
    event.actionLabel = fields.actionLabel;
    event.submission = fields.submission;
    event.workflowOutcome = fields.workflowOutcome;
    const QString title = stored->second.title;
    const QString traceID = stored->second.traceID;
    changeRun(taskID, [&](DiruzuLongTaskRun& run) {
        run.events.push_back(event);
        if (run.events.size() > static_cast<std::size_t>(maximumEventsPerRun))
            run.events.erase(run.events.begin(), run.events.end() - maximumEventsPerRun);
    });

    EventRecorder* recorder = m_engine.services().recorder;
    if (!recorder)
        return;
    const QString none = QStringLiteral("none");
    // Typed text stays out of the log: the label that is the step's text
    // is written masked.
    QString label = event.actionLabel.value_or(none);
    if (event.actionLabel && fields.step && isTypedText(*fields.step, *event.actionLabel))
        label = maskedTypedText(*event.actionLabel);
    QString reason = none;
    if (event.submission && event.submission->reason)
        reason = *event.submission->reason;
    else if (event.workflowOutcome && event.workflowOutcome->reason)
        reason = *event.workflowOutcome->reason;
    const EventMetadata metadata{
        {QStringLiteral("trace_id"), traceID},
        {QStringLiteral("task_id"), taskID},
        {QStringLiteral("task_title"), title},
        {QStringLiteral("step_index"), event.stepIndex ? QString::number(*event.stepIndex) : none},
        {QStringLiteral("total_steps"), QString::number(event.totalSteps)},
        {QStringLiteral("action_type"), event.actionType.value_or(none)},
        {QStringLiteral("action_label"), label},
        {QStringLiteral("submission_ok"),
         event.submission ? (event.submission->ok ? QStringLiteral("true") : QStringLiteral("false")) : none},
        {QStringLiteral("workflow_status"), event.workflowOutcome ? event.workflowOutcome->status : none},
        {QStringLiteral("reason"), reason},
    };
    recorder->record(QString::fromLatin1(kEventCategory), type,
                     longTaskEventPipelineStatus(type, event.submission, event.workflowOutcome), message, metadata);
}

bool DiruzuLongTaskCoordinator::isCancelledNow(const QString& taskID) const
{
    if (isTaskCancelled())
        return true;
    auto stored = m_runs.find(taskID);
    return stored != m_runs.end() && stored->second.status == Status::cancelled;
}

Task<void> DiruzuLongTaskCoordinator::beginRun(QString taskID)
{
    // The run begins after `start` has answered.
    try {
        co_await m_engine.services().clock->sleepFor(Nanoseconds::zero());
    } catch (const CancelledError&) {
        // Cancelled before it began: `runTask` sees the finished record.
    }
    co_await runTask(taskID);
}

std::int64_t DiruzuLongTaskCoordinator::checkpointTargetCount() const
{
    LocalPerceptionTargetCache* cache = m_engine.services().targetCache;
    return cache ? static_cast<std::int64_t>(cache->snapshotTargets(DiruzuEngine::kTargetLimit).size()) : 0;
}

Task<void> DiruzuLongTaskCoordinator::runTask(QString taskID)
{
    auto stored = m_runs.find(taskID);
    // A task cancelled before its run began stays as the cancel left it.
    if (stored == m_runs.end() || isLongTaskFinished(stored->second.status))
        co_return;
    const DiruzuLongTaskRun snapshot = stored->second;
    changeRun(taskID, [](DiruzuLongTaskRun& run) { run.status = Status::running; });
    appendEvent(taskID, QStringLiteral("started"),
                QStringLiteral("Running %1 local action(s).").arg(snapshot.steps.size()));
    report(QStringLiteral("Local task - ") + snapshot.title);
    Clock& clock = *m_engine.services().clock;

    for (std::size_t index = 0; index < snapshot.steps.size(); ++index) {
        const DiruzuLongTaskStep& step = snapshot.steps[index];
        const auto k = static_cast<std::int64_t>(index + 1);
        if (isCancelledNow(taskID)) {
            finishTask(taskID, Status::cancelled, QStringLiteral("task_cancelled"),
                       QStringLiteral("Task was cancelled before step %1.").arg(k));
            co_return;
        }
        changeRun(taskID, [k](DiruzuLongTaskRun& run) { run.currentStepIndex = k; });
        const QString actionType = WorkflowStep::rawValue(step.workflowStep.type);
        appendEvent(taskID, QStringLiteral("step_started"), step.title,
                    {k, actionType, step.actionLabel, std::nullopt, std::nullopt, &step.workflowStep});
        report(QStringLiteral("Local task - ") + step.title);

        WorkflowPlan plan;
        plan.goal = step.goal;
        plan.app = snapshot.app;
        plan.steps = {step.workflowStep};
        plan.traceID = snapshot.traceID;
        auto token = std::make_shared<std::optional<QUuid>>();
        m_submittedPlanTokens[taskID] = token;
        std::optional<DiruzuEngineSubmissionResult> result;
        Task<DiruzuEngineSubmissionResult> submission;
        if (m_submitter)
            submission = m_submitter(plan, token.get());
        else
            submission = m_engine.submitWorkflowPlan(plan, token.get());
        try {
            result = co_await std::move(submission);
        } catch (const CancelledError&) {
        }
        m_submittedPlanTokens.erase(taskID);
        if (!result || isCancelledNow(taskID)) {
            finishTask(taskID, Status::cancelled, QStringLiteral("task_cancelled"),
                       QStringLiteral("Task was cancelled during %1.").arg(step.title));
            co_return;
        }

        const bool ok = result->ok;
        const QString message =
            result->message.value_or(ok ? QStringLiteral("Action completed.") : QStringLiteral("Action failed."));
        appendEvent(taskID, ok ? QStringLiteral("action_completed") : QStringLiteral("action_failed"), message,
                    {k, actionType, step.actionLabel, result, result->workflowOutcome, &step.workflowStep});
        if (!ok) {
            finishTask(taskID, Status::failed, result->reason.value_or(QStringLiteral("action_failed")),
                       result->message.value_or(QStringLiteral("Diruzu action failed during %1.").arg(step.title)));
            co_return;
        }
        changeRun(taskID, [k](DiruzuLongTaskRun& run) { run.completedStepCount = k; });

        if (step.settleDelayMilliseconds >= 1) {
            // A cancel ends the delay early; the checkpoint still follows.
            try {
                co_await clock.sleepFor(settleDelay(step.settleDelayMilliseconds, clock.now()));
            } catch (const CancelledError&) {
            }
        }
        if (step.refreshTargetsAfter) {
            // The engine's target listing, refreshed unless the task is
            // cancelled; a cancel during the refresh cuts it short and the
            // checkpoint still reads what the cache holds.
            std::optional<std::int64_t> listed;
            try {
                listed = (co_await m_engine.targets(!isTaskCancelled(), kCheckpointReason)).targetCount;
            } catch (const CancelledError&) {
            }
            const std::int64_t count = listed.value_or(checkpointTargetCount());
            DiruzuLongTaskEventFields fields;
            fields.stepIndex = k;
            appendEvent(taskID, QStringLiteral("checkpoint"),
                        QStringLiteral("Checkpoint captured %1 visible target(s).").arg(count), fields);
        }
    }
    finishTask(taskID, Status::completed, std::nullopt,
               QStringLiteral("Completed local task %1.").arg(quoted(snapshot.title)));
}

}  // namespace diruzu
