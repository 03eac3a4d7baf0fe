// The voice tool handlers. `submit_workflow_plan` runs its checks from one
// table, in the order the model's calls are judged: the first check that
// answers ends the call, and a call that passes them all is handed to the
// voice task loop.

#include "companion/VoiceToolHandlers.h"

#include "actions/ActionExecutor.h"
#include "actions/TypedTextMask.h"
#include "companion/CompanionVoiceTools.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "grounding/JevVoiceAssist.h"
#include "voice/GeminiLiveSession.h"
#include "voice/VoiceStepSignature.h"
#include "voice/VoiceTaskLoop.h"
#include "workflow/WorkflowRunner.h"

namespace diruzu {

namespace {

using namespace CompanionVoiceTools;

const QString kSubmitWorkflowPlan = QStringLiteral("submit_workflow_plan");

QString quotedText(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Built outside the coroutine: a braced list inside one is a known
// miscompilation.
EventMetadata withdrawnStepMetadata(const WorkflowPlan& plan, const QString& toolCallID)
{
    return {{QStringLiteral("trace_id"), plan.traceID.value_or(QString())},
            {QStringLiteral("tool_call_id"), toolCallID},
            {QStringLiteral("step_started"), QStringLiteral("false")},
            {QStringLiteral("step_finished"), QStringLiteral("false")}};
}

DiruzuEngineWorkflowOutcome stoppedOutcome()
{
    return DiruzuEngineWorkflowOutcome{QStringLiteral("cancelled"), QStringLiteral("cancelled"),
                                       QStringLiteral("Stopped."), 0};
}

Task<DiruzuEngineWorkflowOutcome> runSubmittedStepThrough(QPointer<VoiceToolHandlers> handlers, WorkflowPlan plan,
                                                          QString toolCallID)
{
    if (!handlers) {
        co_return stoppedOutcome();
    }
    co_return co_await handlers->runSubmittedStep(std::move(plan), std::move(toolCallID));
}

}  // namespace

struct VoiceToolHandlers::SubmittedPlanCall {
    QString toolCallID;
    QString goal;
    QString app;
    std::vector<json::Json> steps;
    QString traceID;
    // The call's own keys of every event after the first.
    EventMetadata metadata;
    // Filled as the checks pass.
    std::vector<WorkflowStep> parsed;
    WorkflowPlan plan;
};

VoiceToolHandlers::VoiceToolHandlers(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

VoiceToolHandlers::~VoiceToolHandlers() = default;

GeminiLiveSession* VoiceToolHandlers::session() const
{
    return m_environment.session ? m_environment.session() : nullptr;
}

std::shared_ptr<VoiceTaskLoop> VoiceToolHandlers::taskLoop() const
{
    return m_environment.taskLoop ? m_environment.taskLoop() : nullptr;
}

const VoiceToolHandlers::ToolResponse& VoiceToolHandlers::noActiveRequestResponse()
{
    static const ToolResponse response = {
        {"ok", false},
        {"reason", "no_active_request"},
        {"stop_task", true},
        {"message", "The user has not asked for anything. Do not call tools; wait for the user to speak."},
    };
    return response;
}

void VoiceToolHandlers::recordVoiceTool(const QString& name, const QString& status,
                                        const std::optional<QString>& message, const EventMetadata& metadata) const
{
    if (m_environment.recorder) {
        m_environment.recorder->record(QStringLiteral("voice_tool"), name, status, message, metadata);
    }
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::isDuplicateToolCall(const QString& toolCallID,
                                                                                      const QString& toolName)
{
    if (m_handledToolCallIDsThisUtterance.contains(toolCallID)) {
        console::writeLine(QStringLiteral("[Tool] ⏭️  ignoring duplicate ") + toolName + QStringLiteral(" id=")
                           + toolCallID);
        return duplicateResponse();
    }
    m_handledToolCallIDsThisUtterance.insert(toolCallID);
    return std::nullopt;
}

WorkflowStep VoiceToolHandlers::parseWorkflowStep(int position, const json::Json& step) const
{
    const Size fallback = m_environment.detectionImageSize ? m_environment.detectionImageSize() : Size{1512, 982};
    GeminiLiveSession* live = session();
    const std::optional<CompanionScreenCapture> capture = live ? live->latestCapture() : std::nullopt;
    return CompanionVoiceTools::parseWorkflowStep(position, step, capture, fallback);
}

// ---------------------------------------------------------------- submit_workflow_plan

const std::vector<VoiceToolHandlers::SubmitCheck>& VoiceToolHandlers::submitChecks()
{
    static const std::vector<SubmitCheck> checks = {
        &VoiceToolHandlers::refuseDuplicateSubmission, &VoiceToolHandlers::refuseSameGoalOrSupersede,
        &VoiceToolHandlers::announceSubmission,        &VoiceToolHandlers::refuseUnrunnableFirstStep,
        &VoiceToolHandlers::readAndRewriteSteps,       &VoiceToolHandlers::refuseEmptySteps,
        &VoiceToolHandlers::refuseWhileRidiruzarOff,   &VoiceToolHandlers::acceptFirstStep,
        &VoiceToolHandlers::refuseWithoutTask,
    };
    return checks;
}

Task<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::handleSubmitWorkflowPlan(QString toolCallID, QString goal,
                                                                                  QString app,
                                                                                  std::vector<json::Json> steps)
{
    SubmittedPlanCall call{std::move(toolCallID),
                           std::move(goal),
                           std::move(app),
                           std::move(steps),
                           WorkflowStep::makeID(QStringLiteral("voice")),
                           {},
                           {},
                           {}};
    recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("received"), call.goal,
                    {{QStringLiteral("trace_id"), call.traceID},
                     {QStringLiteral("tool_call_id"), call.toolCallID},
                     {QStringLiteral("app"), call.app},
                     {QStringLiteral("step_count"), QString::number(call.steps.size())}});
    call.metadata = {{QStringLiteral("trace_id"), call.traceID}, {QStringLiteral("tool_call_id"), call.toolCallID}};
    for (const SubmitCheck check : submitChecks()) {
        if (std::optional<ToolResponse> answer = (this->*check)(call)) {
            co_return std::move(*answer);
        }
    }
    // The loop is held by this call until it answers, even when a new
    // request replaces it meanwhile.
    const std::shared_ptr<VoiceTaskLoop> loop = taskLoop();
    const WorkflowStep step = call.plan.steps.front();
    const bool isScroll = step.type == WorkflowStep::StepType::scroll;
    const bool isObserve =
        step.type == WorkflowStep::StepType::waitForState || step.type == WorkflowStep::StepType::observe;
    VoiceTaskLoop::ExecuteStep execute = [handlers = QPointer<VoiceToolHandlers>(this), plan = call.plan,
                                          id = call.toolCallID] { return runSubmittedStepThrough(handlers, plan, id); };
    co_return co_await loop->handleSubmittedStep(call.goal, call.plan.app, step, voiceStepSignature(step),
                                                 voiceStepDescription(step), isScroll, isObserve, std::move(execute));
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::refuseDuplicateSubmission(SubmittedPlanCall& call)
{
    auto duplicate = isDuplicateToolCall(call.toolCallID, kSubmitWorkflowPlan);
    if (duplicate) {
        recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), std::nullopt, call.metadata);
    }
    return duplicate;
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::refuseSameGoalOrSupersede(SubmittedPlanCall& call)
{
    WorkflowRunner* runner = m_environment.workflowRunner;
    if (!runner || !runner->activePlan()) {
        return std::nullopt;
    }
    const WorkflowPlan& active = *runner->activePlan();
    if (text::lowercased(active.goal) == text::lowercased(call.goal)) {
        console::writeLine(QStringLiteral("[Tool] ⏭️  rejecting submit_workflow_plan — same-goal re-submit of ")
                           + quotedText(active.goal) + QStringLiteral(" (already on step ")
                           + QString::number(runner->activeStepIndex() + 1) + QLatin1Char('/')
                           + QString::number(active.steps.size()) + QLatin1Char(')'));
        EventMetadata metadata = call.metadata;
        metadata.insert(QStringLiteral("reason"), QStringLiteral("plan_already_running"));
        metadata.insert(QStringLiteral("active_goal"), active.goal);
        recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), QStringLiteral("Same goal already running."),
                        metadata);
        return refusal(QStringLiteral("plan_already_running"),
                       QStringLiteral("An action for this request is still running on the user's machine. Do "
                                      "not re-submit it. Wait for its result before submitting the next step."));
    }
    console::writeLine(QStringLiteral("[Tool] 🔄 superseding active plan ") + quotedText(active.goal)
                       + QStringLiteral(" with new request ") + quotedText(call.goal));
    if (m_environment.recorder) {
        m_environment.recorder->record(
            QStringLiteral("workflow"), QStringLiteral("supersede_active_plan"), QStringLiteral("warning"), call.goal,
            {{QStringLiteral("trace_id"), call.traceID}, {QStringLiteral("previous_goal"), active.goal}});
    }
    runner->stop();
    return std::nullopt;
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::announceSubmission(SubmittedPlanCall& call)
{
    console::writeLine(QStringLiteral("[Tool] 🔧 submit_workflow_plan(goal=") + quotedText(call.goal)
                       + QStringLiteral(", app=") + quotedText(call.app) + QStringLiteral(", ")
                       + QString::number(call.steps.size()) + QStringLiteral(" steps)"));
    // The assist learns whether the model followed its last advice.
    if (JevVoiceAssist* assist = m_environment.jevVoiceAssist) {
        assist->recordAdviceOutcome(firstStepLabel(call.steps));
    }
    return std::nullopt;
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::refuseUnrunnableFirstStep(SubmittedPlanCall& call)
{
    if (call.steps.empty()) {
        return std::nullopt;
    }
    const std::optional<StepRefusal> refused = firstStepRefusal(call.steps.front());
    if (!refused) {
        return std::nullopt;
    }
    console::writeLine(QStringLiteral("[Tool] ✗ submit_workflow_plan — ") + refused->reason + QStringLiteral(": ")
                       + refused->message);
    EventMetadata metadata = call.metadata;
    metadata.insert(QStringLiteral("reason"), refused->reason);
    recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), refused->message, metadata);
    if (const std::shared_ptr<VoiceTaskLoop> loop = taskLoop()) {
        loop->awaitNextDecision();
    }
    return refusal(refused->reason, refused->message);
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::readAndRewriteSteps(SubmittedPlanCall& call)
{
    call.parsed.reserve(call.steps.size());
    for (std::size_t index = 0; index < call.steps.size(); ++index) {
        call.parsed.push_back(parseWorkflowStep(int(index), call.steps[index]));
    }
    if (m_environment.normalizeSteps) {
        call.parsed = m_environment.normalizeSteps(std::move(call.parsed), call.app);
    }
    return std::nullopt;
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::refuseEmptySteps(SubmittedPlanCall& call)
{
    if (!call.parsed.empty()) {
        return std::nullopt;
    }
    console::writeLine(QStringLiteral("[Tool] ✗ submit_workflow_plan — zero steps"));
    EventMetadata metadata = call.metadata;
    metadata.insert(QStringLiteral("reason"), QStringLiteral("empty_steps"));
    recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), QStringLiteral("No workflow steps were provided."),
                    metadata);
    return refusal(QStringLiteral("empty_steps"), std::nullopt);
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::refuseWhileRidiruzarOff(SubmittedPlanCall& call)
{
    if (!m_environment.isRidiruzarEnabled || m_environment.isRidiruzarEnabled()) {
        return std::nullopt;
    }
    console::writeLine(QStringLiteral("[Tool] ✗ submit_workflow_plan — Ridiruzar off"));
    // The next periodic frames of every display are sent again.
    if (GeminiLiveSession* live = session()) {
        live->forgetSentScreenshotHashes();
    }
    EventMetadata metadata = call.metadata;
    metadata.insert(QStringLiteral("reason"), QStringLiteral("ridiruzar_disabled"));
    recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), QStringLiteral("Ridiruzar is off."), metadata);
    return refusal(QStringLiteral("ridiruzar_disabled"),
                   QStringLiteral("Diruzu Ridiruzar is off. Ask the user to turn Ridiruzar on before "
                                  "submitting a workflow plan."));
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::acceptFirstStep(SubmittedPlanCall& call)
{
    const std::size_t ignored = call.parsed.size() - 1;
    call.parsed.resize(1);
    if (ignored > 0) {
        console::writeLine(QStringLiteral("[Tool] ✂️ single-action mode: ignoring ") + QString::number(ignored)
                           + QStringLiteral(" extra step(s)"));
    }
    WorkflowPlan& plan = call.plan;
    plan.goal = call.goal;
    if (!call.app.isEmpty()) {
        plan.app = call.app;
    }
    plan.steps = call.parsed;
    plan.traceID = call.traceID;

    const QString labels = loggedStepLabels(plan.steps);
    console::writeLine(QStringLiteral("[Tool] ✓ submit_workflow_plan → ") + plan.app.value_or(QStringLiteral("?"))
                       + QStringLiteral(": ") + labels);
    EventMetadata accepted = call.metadata;
    accepted.insert(QStringLiteral("app"), plan.app.value_or(QString()));
    accepted.insert(QStringLiteral("accepted_steps"), QStringLiteral("1"));
    accepted.insert(QStringLiteral("ignored_steps"), QString::number(ignored));
    accepted.insert(QStringLiteral("first_step"), loggedStepLabel(plan.steps.front()));
    recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("accepted"), call.goal, accepted);
    return std::nullopt;
}

std::optional<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::refuseWithoutTask(SubmittedPlanCall&)
{
    if (taskLoop()) {
        return std::nullopt;
    }
    return noActiveRequestResponse();
}

// ---------------------------------------------------------------- the accepted step's run

Task<DiruzuEngineWorkflowOutcome> VoiceToolHandlers::runSubmittedStep(WorkflowPlan plan, QString toolCallID)
{
    // The model may withdraw a call between its intake and the start of its
    // step; a withdrawn step is never carried out.
    GeminiLiveSession* live = session();
    if (!toolCallID.isEmpty() && live && live->cancelledToolCallIDs().contains(toolCallID)) {
        console::writeLine(QStringLiteral("[Tool] ⏭️  not starting submit_workflow_plan id=") + toolCallID
                           + QStringLiteral(" — Gemini cancelled the call before its step started"));
        recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("cancelled"),
                        QStringLiteral("Gemini cancelled the call before its step started."),
                        withdrawnStepMetadata(plan, toolCallID));
        const std::shared_ptr<VoiceTaskLoop> loop = taskLoop();
        if (loop && loop->phase().kind == VoiceTaskLoop::Phase::Kind::executingAction) {
            loop->setWasCurrentActionCancelledByModel(true);
        }
        co_return stoppedOutcome();
    }
    WorkflowRunner* runner = m_environment.workflowRunner;
    const std::optional<WorkflowRunner::OperationToken> before =
        runner ? runner->currentOperationToken() : std::nullopt;
    if (!toolCallID.isEmpty()) {
        m_stepsOfRecentCalls.push_back({toolCallID, false});
        if (m_stepsOfRecentCalls.size() > rememberedStepCount) {
            m_stepsOfRecentCalls.pop_front();
        }
    }
    if (m_environment.startWorkflow) {
        m_environment.startWorkflow(std::move(plan));
    }
    // The start's own token, read before anything can suspend: the settlement
    // wait judges this plan alone, and only this plan may be stopped here.
    std::optional<WorkflowRunner::OperationToken> own = runner ? runner->currentOperationToken() : std::nullopt;
    if (own == before) {
        own.reset();
    }
    QPointer<VoiceToolHandlers> self(this);
    const DiruzuEngineWorkflowOutcome outcome = co_await m_environment.waitForWorkflowSettlement();
    if (self && runner && own && outcome.status != QLatin1String("completed")) {
        runner->stopIfCurrent(*own);
    }
    if (self && !toolCallID.isEmpty()) {
        for (StepOfCall& step : self->m_stepsOfRecentCalls) {
            if (step.toolCallID == toolCallID) {
                step.didFinish = true;
            }
        }
    }
    co_return outcome;
}

VoiceToolHandlers::StepProgress VoiceToolHandlers::stepProgressOfCall(const QString& toolCallID) const
{
    for (const StepOfCall& step : m_stepsOfRecentCalls) {
        if (step.toolCallID == toolCallID) {
            return {true, step.didFinish};
        }
    }
    return {};
}

Task<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::handleCreateNote(QString toolCallID,
                                                                          std::optional<QString> title, QString body)
{
    const QString traceID = WorkflowStep::makeID(QStringLiteral("voice_note"));
    const QString trimmedTitle = title ? text::trimmingWhitespaceAndNewlines(*title) : QString();
    const QString trimmedBody = text::trimmingWhitespaceAndNewlines(body);
    const QString logTitle =
        !trimmedTitle.isEmpty() ? trimmedTitle : text::graphemePrefix(trimmedBody, kCreateNoteLogTitleGraphemes);
    const QString name = QStringLiteral("create_note");
    // The title is text the model asks to type: the log shows its mask.
    recordVoiceTool(name, QStringLiteral("received"), maskedTypedText(logTitle),
                    {{QStringLiteral("trace_id"), traceID},
                     {QStringLiteral("tool_call_id"), toolCallID},
                     {QStringLiteral("body_characters"), QString::number(text::graphemeCount(trimmedBody))}});
    if (auto duplicate = isDuplicateToolCall(toolCallID, name)) {
        recordVoiceTool(name, QStringLiteral("rejected"), std::nullopt,
                        {{QStringLiteral("trace_id"), traceID}, {QStringLiteral("tool_call_id"), toolCallID}});
        co_return *duplicate;
    }
    if (trimmedBody.isEmpty()) {
        co_return refusal(QStringLiteral("empty_note_body"), QStringLiteral("No note text was provided."));
    }
    co_return co_await createNote(traceID, toolCallID, trimmedTitle, trimmedBody);
}

Task<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::createNote(QString traceID, QString toolCallID, QString title,
                                                                    QString body)
{
    QPointer<VoiceToolHandlers> self(this);
    const QString name = QStringLiteral("create_note");
    if (GeminiLiveSession* live = session()) {
        live->suppressScreenshotsUntilUserSpeaks();
    }
    const QString typed = noteText(title, body);
    std::exception_ptr failure;
    try {
        ActionExecutor& executor = ActionExecutor::shared();
        Clock* clock = m_environment.clock;
        // Keys and text go only to the application the opening brought up,
        // never to whatever happens to be in front.
        const std::optional<RunningApplication> notes = co_await executor.openApplication(kNotesApplicationName);
        if (!notes) {
            throw GenericError(QStringLiteral("CompanionManager"),
                               QStringLiteral("Notes was opened but is not among the running applications."));
        }
        co_await executor.pressKeyboardShortcut(kNewNoteShortcut, notes);
        co_await clock->sleepFor(std::chrono::milliseconds(350));
        // Named before the await: GCC 12 destroys a braced list's temporary made inside one twice.
        const TextEntryMethodSet noneForbidden;
        (void)co_await executor.typeText(typed, notes, noneForbidden);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return json::OrderedJson{{"ok", false}};
    }
    const std::shared_ptr<VoiceTaskLoop> loop = taskLoop();
    if (failure) {
        const QString description = withQuotedTypedTextMasked(localizedDescription(failure), typed);
        if (loop) {
            loop->recordStepResult(kCreateNoteStepDescription, false);
        }
        recordVoiceTool(name, QStringLiteral("failed"), description,
                        {{QStringLiteral("trace_id"), traceID}, {QStringLiteral("tool_call_id"), toolCallID}});
        co_return json::OrderedJson{{"ok", false},
                                    {"trace_id", json::toStd(traceID)},
                                    {"reason", "create_note_failed"},
                                    {"message", json::toStd(description)}};
    }
    const int typedCharacters = text::graphemeCount(typed);
    recordVoiceTool(name, QStringLiteral("completed"), QStringLiteral("Created and filled a new note."),
                    {{QStringLiteral("trace_id"), traceID},
                     {QStringLiteral("tool_call_id"), toolCallID},
                     {QStringLiteral("body_characters"), QString::number(typedCharacters)}});
    if (loop) {
        loop->recordStepResult(kCreateNoteStepDescription, true);
    }
    co_return json::OrderedJson{
        {"ok", true},
        {"trace_id", json::toStd(traceID)},
        {"message",
         "Created and filled a new note. If that was the whole request, call finish_task; otherwise continue with the "
         "next step."},
        {"app", json::toStd(kNotesApplicationName)},
        {"character_count", typedCharacters},
    };
}

Task<VoiceToolHandlers::ToolResponse> VoiceToolHandlers::handleFinishTask(QString toolCallID, QString summary,
                                                                          QString evidence)
{
    recordVoiceTool(QStringLiteral("finish_task"), QStringLiteral("received"), summary,
                    {{QStringLiteral("tool_call_id"), toolCallID}, {QStringLiteral("evidence"), evidence}});
    if (auto duplicate = isDuplicateToolCall(toolCallID, QStringLiteral("finish_task"))) {
        co_return *duplicate;
    }
    const std::shared_ptr<VoiceTaskLoop> loop = taskLoop();
    if (!loop) {
        co_return noActiveRequestResponse();
    }
    const json::Json answer = co_await loop->handleFinishTask(std::move(summary), std::move(evidence));
    co_return ToolResponse(answer);
}

VoiceToolHandlers::ToolResponse VoiceToolHandlers::handleAskUser(const QString& toolCallID, const QString& question)
{
    recordVoiceTool(QStringLiteral("ask_user"), QStringLiteral("received"), question,
                    {{QStringLiteral("tool_call_id"), toolCallID}});
    if (auto duplicate = isDuplicateToolCall(toolCallID, QStringLiteral("ask_user"))) {
        return *duplicate;
    }
    const std::shared_ptr<VoiceTaskLoop> loop = taskLoop();
    if (!loop) {
        return noActiveRequestResponse();
    }
    return ToolResponse(loop->handleAskUser(question));
}

VoiceToolHandlers::ToolResponse VoiceToolHandlers::handlePointAtElement(const QString& toolCallID, const QString& label)
{
    m_handledToolCallIDsThisUtterance.insert(toolCallID);
    if (GeminiLiveSession* live = session()) {
        live->forgetSentScreenshotHashes();
    }
    console::writeLine(QStringLiteral("[Tool] ⏭️  point_at_element disabled — rejected ") + quotedText(label));
    return pointAtElementDisabledResponse();
}

}  // namespace diruzu
