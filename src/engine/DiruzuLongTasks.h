#pragma once

// Long tasks: short explicit sequences of UI steps that another agent hands
// over in one request and that run one action at a time in the background,
// while the client polls their status and events or cancels them. The
// coordinator keeps the tasks of the process in memory (never persisted):
// every unfinished one and the 100 that finished last. It allows one task in
// progress at a time, and records each task's progress as events (at most
// 300 per task) mirrored into the pipeline log.
//
// Main thread only. A run is a plain value: every change reads the stored
// record, changes it and stores it back in one step, never across a wait,
// so a cancel made while the runner waits is never overwritten.

#include "core/Json.h"
#include "core/TaskScope.h"
#include "engine/DiruzuEngineRecords.h"
#include "workflowplan/WorkflowPlan.h"
#include "workflowplan/WorkflowStep.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace diruzu {

class DiruzuEngine;

enum class DiruzuLongTaskStatus { queued, running, completed, failed, cancelled };

QString longTaskStatusRawValue(DiruzuLongTaskStatus status);
// Exactly the five raw values.
std::optional<DiruzuLongTaskStatus> longTaskStatusFromRawValue(const QString& rawValue);
bool isLongTaskFinished(DiruzuLongTaskStatus status);

// ISO 8601 in UTC with milliseconds ("2026-03-01T09:41:07.123Z").
QString longTaskTimestamp(const QDateTime& date);

struct DiruzuLongTaskStep {
    QString title;
    QString goal;
    QString actionLabel;
    WorkflowStep workflowStep;
    std::int64_t settleDelayMilliseconds = 0;
    bool refreshTargetsAfter = false;
};

struct DiruzuLongTaskEvent {
    std::int64_t id = 0;
    QString taskID;
    QString traceID;
    QString type;
    QString timestamp;
    std::optional<std::int64_t> stepIndex;
    std::int64_t totalSteps = 0;
    QString message;
    std::optional<QString> actionType;
    std::optional<QString> actionLabel;
    std::optional<DiruzuEngineSubmissionResult> submission;
    std::optional<DiruzuEngineWorkflowOutcome> workflowOutcome;

    json::OrderedJson toJson() const;
};

struct DiruzuLongTaskRun {
    QString id;
    QString traceID;
    QString title;
    QString prompt;
    std::optional<QString> app;
    std::vector<DiruzuLongTaskStep> steps;
    DiruzuLongTaskStatus status = DiruzuLongTaskStatus::queued;
    std::int64_t currentStepIndex = 0;
    std::int64_t completedStepCount = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> completedAt;
    std::optional<QString> failureReason;
    std::optional<QString> failureMessage;
    std::vector<DiruzuLongTaskEvent> events;

    // Ends the run; the failure fields only for failed and cancelled.
    void finish(DiruzuLongTaskStatus finalStatus, const std::optional<QString>& reason, const QString& message,
                const QDateTime& now);
};

struct DiruzuLongTaskRunSnapshot {
    QString id;
    QString traceID;
    QString title;
    QString prompt;
    std::optional<QString> app;
    DiruzuLongTaskStatus status = DiruzuLongTaskStatus::queued;
    std::int64_t currentStepIndex = 0;
    std::int64_t completedStepCount = 0;
    std::int64_t totalSteps = 0;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> completedAt;
    std::optional<QString> failureReason;
    std::optional<QString> failureMessage;
    std::int64_t eventCount = 0;

    static DiruzuLongTaskRunSnapshot of(const DiruzuLongTaskRun& run);
    json::OrderedJson toJson() const;
};

// The start, status and cancel answers share one shape.
struct DiruzuLongTaskResponse {
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<DiruzuLongTaskRunSnapshot> task;

    json::OrderedJson toJson() const;
};
using DiruzuLongTaskStartResponse = DiruzuLongTaskResponse;
using DiruzuLongTaskStatusResponse = DiruzuLongTaskResponse;
using DiruzuLongTaskCancelResponse = DiruzuLongTaskResponse;

struct DiruzuLongTaskListResponse {
    bool ok = true;
    std::optional<QString> activeTaskID;
    std::vector<DiruzuLongTaskRunSnapshot> tasks;

    json::OrderedJson toJson() const;
};

struct DiruzuLongTaskEventsResponse {
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<QString> taskID;
    std::vector<DiruzuLongTaskEvent> events;

    json::OrderedJson toJson() const;
};

// The pipeline status of an event: a failed submission, then an outcome that
// did not complete (its own status), then by type.
QString longTaskEventPipelineStatus(const QString& type, const std::optional<DiruzuEngineSubmissionResult>& submission,
                                    const std::optional<DiruzuEngineWorkflowOutcome>& workflowOutcome);

// What an event carries beyond its type and message.
struct DiruzuLongTaskEventFields {
    std::optional<std::int64_t> stepIndex;
    std::optional<QString> actionType;
    std::optional<QString> actionLabel;
    std::optional<DiruzuEngineSubmissionResult> submission;
    std::optional<DiruzuEngineWorkflowOutcome> workflowOutcome;
    // The step, to keep its typed text out of the pipeline log.
    const WorkflowStep* step = nullptr;
};

class DiruzuLongTaskCoordinator final : public QObject {
    Q_OBJECT

public:
    static constexpr int maximumEventsPerRun = 300;
    // Finished tasks kept; an older one is dropped with its events.
    static constexpr std::size_t maximumFinishedRuns = 100;
    static constexpr const char* kEventCategory = "task";

    explicit DiruzuLongTaskCoordinator(DiruzuEngine& engine, QObject* parent = nullptr);
    ~DiruzuLongTaskCoordinator() override;

    DiruzuLongTaskStartResponse start(const std::optional<QString>& title, const QString& prompt,
                                      const std::optional<QString>& app, std::vector<DiruzuLongTaskStep> steps,
                                      const std::optional<QString>& traceID);
    DiruzuLongTaskListResponse list() const;
    DiruzuLongTaskStatusResponse status(const QString& taskID) const;
    DiruzuLongTaskEventsResponse events(const QString& taskID) const;
    DiruzuLongTaskCancelResponse cancel(const QString& taskID);

    // The background run of one task (started by `start`, after it returns).
    Task<void> runTask(QString taskID);
    // Ends a task; a finished one keeps its record, events and caption and
    // only loses its bookkeeping.
    void finishTask(const QString& taskID, DiruzuLongTaskStatus finalStatus, const std::optional<QString>& reason,
                    const QString& message);

    // How each step is submitted: the engine's workflow-plan submission,
    // unless replaced (tests script it).
    using Submitter =
        std::function<Task<DiruzuEngineSubmissionResult>(WorkflowPlan plan, std::optional<QUuid>* startedToken)>;
    void setSubmitter(Submitter submitter) { m_submitter = std::move(submitter); }
    // Where the eight hex digits of a new task id come from: random, unless
    // replaced (tests force collisions). An id in use is drawn again.
    using TaskIDDigits = std::function<QString()>;
    void setTaskIDDigits(TaskIDDigits digits) { m_taskIDDigits = std::move(digits); }

    const std::map<QString, DiruzuLongTaskRun>& runs() const { return m_runs; }
    const std::optional<QString>& activeTaskID() const { return m_activeTaskID; }
    bool hasRunningTask(const QString& taskID) const { return m_runningTasks.contains(taskID); }

private:
    Task<void> beginRun(QString taskID);
    void appendEvent(const QString& taskID, const QString& type, const QString& message,
                     DiruzuLongTaskEventFields fields = {});
    // Reads the stored run, changes it and stores it back (skipped when the
    // task is gone).
    template <typename Change>
    void changeRun(const QString& taskID, Change change);
    bool isCancelledNow(const QString& taskID) const;
    QString newTaskID() const;
    // Drops the oldest finished runs beyond `maximumFinishedRuns`.
    void dropOldFinishedRuns();
    std::int64_t checkpointTargetCount() const;
    QDateTime now() const;
    void report(const QString& caption) const;

    DiruzuEngine& m_engine;
    std::map<QString, DiruzuLongTaskRun> m_runs;
    std::map<QString, TaskRef> m_runningTasks;
    // The runner's token of the plan each task's current submission started.
    std::map<QString, std::shared_ptr<std::optional<QUuid>>> m_submittedPlanTokens;
    std::optional<QString> m_activeTaskID;
    std::int64_t m_nextEventID = 1;
    // Ids of the finished runs kept, in the order they finished.
    std::deque<QString> m_finishedOrder;
    Submitter m_submitter;
    TaskIDDigits m_taskIDDigits;
    TaskScope m_scope;
};

}  // namespace diruzu
