#pragma once

// The answers to the live model's tool calls: a submitted step (checked,
// read, rewritten and handed to the voice task loop), a whole note written
// in Notes, the end of a task, a question to the user and the refused
// pointing tool; the duplicate guard of one utterance; and the run of one
// accepted step on the shared runner.
//
// It holds the ids handled in the current utterance and the call whose step
// runs; everything else (the session, the task loop, the switches, the
// rewrites, the runner's start) it reads through its environment. One per
// coordinator, main thread only. The pure readings are CompanionVoiceTools.h.

#include "core/Clock.h"
#include "core/EventRecorder.h"
#include "core/Json.h"
#include "core/Task.h"
#include "perception/CompanionScreenCapture.h"
#include "workflow/DiruzuEngineWorkflowOutcome.h"
#include "workflowplan/WorkflowPlan.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace diruzu {

class GeminiLiveSession;
class JevVoiceAssist;
class VoiceTaskLoop;
class WorkflowRunner;

class VoiceToolHandlers final : public QObject {
    Q_OBJECT

public:
    using ToolResponse = json::OrderedJson;

    struct Environment {
        Clock* clock = nullptr;
        // The pipeline log of the calls; null: no events.
        EventRecorder* recorder = nullptr;
        // Each may be null.
        WorkflowRunner* workflowRunner = nullptr;
        JevVoiceAssist* jevVoiceAssist = nullptr;
        // The live session when one was made (never makes one).
        std::function<GeminiLiveSession*()> session;
        // The current voice task loop; null: no spoken task exists.
        std::function<std::shared_ptr<VoiceTaskLoop>()> taskLoop;
        std::function<bool()> isRidiruzarEnabled;
        // The pixel size of the last detection pass, for points read
        // without a capture.
        std::function<Size()> detectionImageSize;
        // The rewrites of submitted steps for an app.
        std::function<std::vector<WorkflowStep>(std::vector<WorkflowStep> steps, const QString& appName)>
            normalizeSteps;
        // Starts a plan on the shared runner, and waits for it to settle.
        std::function<void(WorkflowPlan plan)> startWorkflow;
        std::function<Task<DiruzuEngineWorkflowOutcome>()> waitForWorkflowSettlement;
    };

    explicit VoiceToolHandlers(Environment environment, QObject* parent = nullptr);
    ~VoiceToolHandlers() override;

    // `submit_workflow_plan`: the checks in a fixed order, the first answer
    // ends the call; an accepted step goes to the voice task loop, which runs
    // it through `runSubmittedStep`.
    Task<ToolResponse> handleSubmitWorkflowPlan(QString toolCallID, QString goal, QString app,
                                                std::vector<json::Json> steps);
    // Writes a whole note in Notes: opens it, a new note, the text.
    Task<ToolResponse> handleCreateNote(QString toolCallID, std::optional<QString> title, QString body);
    Task<ToolResponse> handleFinishTask(QString toolCallID, QString summary, QString evidence);
    ToolResponse handleAskUser(const QString& toolCallID, const QString& question);
    // Always refused; the id counts as handled.
    ToolResponse handlePointAtElement(const QString& toolCallID, const QString& label);
    // The duplicate response when the id was handled in this utterance;
    // otherwise none, after noting the id.
    std::optional<ToolResponse> isDuplicateToolCall(const QString& toolCallID, const QString& toolName);
    // One step dictionary against the session's latest capture, else the
    // detection pass's pixel size.
    WorkflowStep parseWorkflowStep(int position, const json::Json& step) const;
    // Starts the plan on the shared runner and waits for it to settle; a plan
    // of its own that did not complete is stopped, one that replaced it is not.
    // A step whose call (`toolCallID`) the model has withdrawn never starts.
    Task<DiruzuEngineWorkflowOutcome> runSubmittedStep(WorkflowPlan plan, QString toolCallID = QString());
    // The answer to a task tool while no spoken task exists (made once).
    static const ToolResponse& noActiveRequestResponse();

    // A new utterance: its tool calls start afresh.
    void forgetHandledToolCalls() { m_handledToolCallIDsThisUtterance.clear(); }
    const QSet<QString>& handledToolCallIDsThisUtterance() const { return m_handledToolCallIDsThisUtterance; }
    // Whether the step of a call started, and whether it finished, as far
    // as the last few calls' steps are remembered.
    struct StepProgress {
        bool didStart = false;
        bool didFinish = false;
    };
    StepProgress stepProgressOfCall(const QString& toolCallID) const;
    void recordVoiceTool(const QString& name, const QString& status, const std::optional<QString>& message,
                         const EventMetadata& metadata) const;

private:
    // One `submit_workflow_plan` call as its checks read and fill it.
    struct SubmittedPlanCall;
    // One check of the call: an answer ends it, none passes it on.
    using SubmitCheck = std::optional<ToolResponse> (VoiceToolHandlers::*)(SubmittedPlanCall& call);
    static const std::vector<SubmitCheck>& submitChecks();
    std::optional<ToolResponse> refuseDuplicateSubmission(SubmittedPlanCall& call);
    std::optional<ToolResponse> refuseSameGoalOrSupersede(SubmittedPlanCall& call);
    std::optional<ToolResponse> announceSubmission(SubmittedPlanCall& call);
    std::optional<ToolResponse> refuseUnrunnableFirstStep(SubmittedPlanCall& call);
    std::optional<ToolResponse> readAndRewriteSteps(SubmittedPlanCall& call);
    std::optional<ToolResponse> refuseEmptySteps(SubmittedPlanCall& call);
    std::optional<ToolResponse> refuseWhileRidiruzarOff(SubmittedPlanCall& call);
    std::optional<ToolResponse> acceptFirstStep(SubmittedPlanCall& call);
    std::optional<ToolResponse> refuseWithoutTask(SubmittedPlanCall& call);

    Task<ToolResponse> createNote(QString traceID, QString toolCallID, QString title, QString body);
    GeminiLiveSession* session() const;
    std::shared_ptr<VoiceTaskLoop> taskLoop() const;

    Environment m_environment;
    QSet<QString> m_handledToolCallIDsThisUtterance;
    // The steps of the most recent calls, oldest first: a cancellation may
    // name a call whose step has already finished, or an older one.
    struct StepOfCall {
        QString toolCallID;
        bool didFinish = false;
    };
    static constexpr std::size_t rememberedStepCount = 16;
    std::deque<StepOfCall> m_stepsOfRecentCalls;
};

}  // namespace diruzu
