// The coordinator's side of the live voice session: the session itself and
// its callbacks, the voice state that follows it, the context sent with each
// utterance, the start of a session for a spoken turn or a typed request,
// the idle close, the push-to-talk and Escape handling, and the stop of the
// whole voice side.

#include "companion/CompanionManager.h"

#include "companion/ModelContextTexts.h"
#include "companion/VoiceSystemPrompt.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/EventRecorder.h"
#include "engine/DiruzuEngine.h"
#include "perception/ScreenStabilityMonitor.h"
#include "voice/GeminiLiveSession.h"
#include "voice/VoiceTaskLoop.h"
#include "workflow/WorkflowRunner.h"

#include <utility>

namespace diruzu {

namespace {

json::OrderedJson failedToolAnswer()
{
    json::OrderedJson answer = json::OrderedJson::object();
    answer["ok"] = false;
    return answer;
}

QString trimmedText(const QString& text)
{
    return text.trimmed();
}

}  // namespace

// ---------------------------------------------------------------- the session

GeminiLiveSession* CompanionManager::voiceBackend()
{
    if (!m_voiceBackend && m_environment.makeVoiceBackend) {
        std::unique_ptr<GeminiLiveSession> made = m_environment.makeVoiceBackend(voiceSystemPrompt());
        if (!made) {
            return nullptr;
        }
        made->setScreenshotStreamingEnabled(m_isScreenshotStreamingEnabled);
        wireVoiceBackendCallbacks(*made);
        m_voiceBackend = std::move(made);
        subscribeToVoiceBackend(*m_voiceBackend);
    }
    return m_voiceBackend.get();
}

void CompanionManager::wireVoiceBackendCallbacks(GeminiLiveSession& session)
{
    using Kind = VoiceToolCall::Kind;
    using Result = GeminiLiveSession::ToolResult;
    QPointer<CompanionManager> weakSelf(this);
    GeminiLiveSession::Callbacks& callbacks = session.callbacks;
    callbacks.onPointAtElement = [weakSelf](QString id, QString label, std::optional<std::vector<std::int64_t>>,
                                            std::optional<QByteArray>) -> Task<Result> {
        VoiceToolCall call;
        call.kind = Kind::pointAtElement;
        call.id = std::move(id);
        call.label = std::move(label);
        return answerVoiceToolCall(weakSelf, std::move(call));
    };
    callbacks.onSubmitWorkflowPlan = [weakSelf](QString id, QString goal, QString app,
                                                std::vector<json::Json> steps) -> Task<Result> {
        VoiceToolCall call;
        call.kind = Kind::submitWorkflowPlan;
        call.id = std::move(id);
        call.goal = std::move(goal);
        call.app = std::move(app);
        call.steps = std::move(steps);
        return answerVoiceToolCall(weakSelf, std::move(call));
    };
    callbacks.onCreateNote = [weakSelf](QString id, std::optional<QString> title, QString body) -> Task<Result> {
        VoiceToolCall call;
        call.kind = Kind::createNote;
        call.id = std::move(id);
        call.title = std::move(title);
        call.body = std::move(body);
        return answerVoiceToolCall(weakSelf, std::move(call));
    };
    callbacks.onFinishTask = [weakSelf](QString id, QString summary, QString evidence) -> Task<Result> {
        VoiceToolCall call;
        call.kind = Kind::finishTask;
        call.id = std::move(id);
        call.summary = std::move(summary);
        call.evidence = std::move(evidence);
        return answerVoiceToolCall(weakSelf, std::move(call));
    };
    callbacks.onAskUser = [weakSelf](QString id, QString question) -> Task<Result> {
        VoiceToolCall call;
        call.kind = Kind::askUser;
        call.id = std::move(id);
        call.question = std::move(question);
        return answerVoiceToolCall(weakSelf, std::move(call));
    };
    callbacks.onReconnected = [weakSelf] {
        if (weakSelf && weakSelf->m_voiceTaskLoop) {
            const std::shared_ptr<VoiceTaskLoop> loop = weakSelf->m_voiceTaskLoop;
            loop->handleReconnected();
        }
    };
    // The runner is process-wide: it is stopped even once this object is gone.
    WorkflowRunner* runner = m_environment.workflowRunner;
    callbacks.onToolCallsCancelled = [weakSelf, runner](const QStringList& ids) {
        handleToolCallsCancelled(weakSelf, runner, ids);
    };
    callbacks.onInputTranscriptUpdate = [weakSelf](const QString& text) {
        if (weakSelf) {
            weakSelf->handleInputTranscriptUpdate(text);
        }
    };
    callbacks.onModelActivity = [weakSelf] {
        if (weakSelf && weakSelf->m_voiceTaskLoop) {
            weakSelf->m_voiceTaskLoop->setHasModelRespondedSinceLastPrompt(true);
        }
    };
    callbacks.onMalformedToolCall = [weakSelf](const QString& reason) {
        if (weakSelf && weakSelf->m_voiceTaskLoop) {
            const std::shared_ptr<VoiceTaskLoop> loop = weakSelf->m_voiceTaskLoop;
            loop->handleMalformedToolCall(reason);
        }
    };
    callbacks.onTurnComplete = [weakSelf](bool wasInterrupted) {
        if (weakSelf) {
            weakSelf->handleModelTurnComplete(wasInterrupted);
        }
    };
    callbacks.waitForDetectionsOfCurrentScreen = [weakSelf] { return waitForDetectionsOfCurrentScreen(weakSelf); };
    callbacks.onUserTurnFinished = [weakSelf] {
        if (weakSelf) {
            weakSelf->handleUserTurnFinished();
        }
    };
    callbacks.onError = [weakSelf](std::exception_ptr error) {
        if (weakSelf) {
            weakSelf->handleVoiceBackendError(error);
        }
    };
    // `onInterrupted` stays unset: an interruption needs nothing of the
    // coordinator beyond the turn's end.
}

void CompanionManager::subscribeToVoiceBackend(GeminiLiveSession& session)
{
    // Delivered a turn later on the main thread, like every published value,
    // and not at all once this object is gone.
    m_voiceAudioPowerCancellable = connect(
        &session, &GeminiLiveSession::publishedStateChanged, this,
        [this] {
            if (m_voiceBackend && m_voiceBackend->currentAudioPowerLevel() != m_currentAudioPowerLevel) {
                publish(Published::currentAudioPowerLevel, m_currentAudioPowerLevel,
                        m_voiceBackend->currentAudioPowerLevel());
            }
        },
        Qt::QueuedConnection);
    m_voiceSessionStateCancellable = connect(
        &session, &GeminiLiveSession::publishedStateChanged, this, [this] { followVoiceSessionFlags(); },
        Qt::QueuedConnection);
}

void CompanionManager::followVoiceSessionFlags()
{
    if (!m_voiceBackend) {
        return;
    }
    const GeminiLiveSession& session = *m_voiceBackend;
    const std::array<bool, 3> flags{session.isModelSpeaking(), session.isMicrophoneStreamingToGemini(),
                                    session.isUserTurnInProgress()};
    // Other published values of the session change nothing here.
    if (m_followedVoiceSessionFlags == flags) {
        return;
    }
    m_followedVoiceSessionFlags = flags;
    // A start in progress owns the voice state until it ends.
    if (m_voiceSession.isStartInProgress()) {
        return;
    }
    CompanionVoiceState state = CompanionVoiceState::idle;
    if (flags[0]) {
        state = CompanionVoiceState::responding;
    } else if (flags[1]) {
        state = CompanionVoiceState::listening;
    } else if (flags[2]) {
        state = CompanionVoiceState::processing;
    }
    setVoiceState(state);
}

// ---------------------------------------------------------------- tool calls

VoiceToolHandlers::Environment CompanionManager::voiceToolHandlersEnvironment()
{
    VoiceToolHandlers::Environment result;
    result.clock = m_environment.clock;
    result.recorder = m_environment.engineRecorder;
    result.workflowRunner = m_environment.workflowRunner;
    result.jevVoiceAssist = m_environment.jevVoiceAssist;
    result.session = [this] { return m_voiceBackend.get(); };
    result.taskLoop = [this] { return m_voiceTaskLoop; };
    result.isRidiruzarEnabled = [this] { return m_isRidiruzarEnabled; };
    result.detectionImageSize = [this] {
        const std::vector<int>& size = m_detectionOverlayImageSize;
        return size.size() >= 2 ? Size{double(size[0]), double(size[1])} : Size{1512, 982};
    };
    result.normalizeSteps = [this](std::vector<WorkflowStep> steps, const QString& appName) {
        return normalizeWorkflowSteps(std::move(steps), appName);
    };
    result.startWorkflow = [this](WorkflowPlan plan) { startWorkflow(std::move(plan)); };
    result.waitForWorkflowSettlement = [this] { return engineFacade().waitForWorkflowSettlement(); };
    return result;
}


Task<json::OrderedJson> CompanionManager::answerVoiceToolCall(QPointer<CompanionManager> coordinator,
                                                              VoiceToolCall call)
{
    if (!coordinator) {
        co_return failedToolAnswer();
    }
    Task<json::OrderedJson> answering = coordinator->handleVoiceToolCall(std::move(call));
    co_return co_await answering;
}

Task<json::OrderedJson> CompanionManager::handleVoiceToolCall(VoiceToolCall call)
{
    // The tool handlers (CompanionVoiceTools.cpp), one per kind.
    using Kind = VoiceToolCall::Kind;
    switch (call.kind) {
    case Kind::pointAtElement: co_return handlePointAtElement(call.id, call.label);
    case Kind::submitWorkflowPlan:
        co_return co_await handleSubmitWorkflowPlan(std::move(call.id), std::move(call.goal), std::move(call.app),
                                                    std::move(call.steps));
    case Kind::createNote:
        co_return co_await handleCreateNote(std::move(call.id), std::move(call.title), std::move(call.body));
    case Kind::finishTask:
        co_return co_await handleFinishTask(std::move(call.id), std::move(call.summary), std::move(call.evidence));
    case Kind::askUser: co_return handleAskUser(call.id, call.question);
    }
    co_return failedToolAnswer();
}

Task<void> CompanionManager::waitForDetectionsOfCurrentScreen(QPointer<CompanionManager> coordinator)
{
    // Gone: no detection will come.
    if (!coordinator) {
        co_return;
    }
    co_await coordinator->waitForDetectionsOfCurrentScreen();
}

void CompanionManager::handleToolCallsCancelled(QPointer<CompanionManager> coordinator, WorkflowRunner* runner,
                                                const QStringList& ids)
{
    if (coordinator) {
        // Which calls, and whether their steps had started and finished: a
        // step that had not started will not start (`runSubmittedStep`).
        const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        for (const QString& id : ids) {
            const VoiceToolHandlers::StepProgress progress = coordinator->m_voiceToolHandlers.stepProgressOfCall(id);
            coordinator->m_voiceToolHandlers.recordVoiceTool(
                QStringLiteral("tool_call_cancellation"), QStringLiteral("received"), std::nullopt,
                {{QStringLiteral("tool_call_id"), id},
                 {QStringLiteral("step_started"), flag(progress.didStart)},
                 {QStringLiteral("step_finished"), flag(progress.didFinish)}});
        }
    }
    if (runner) {
        runner->stop();
    }
    if (!coordinator || !coordinator->m_voiceTaskLoop) {
        return;
    }
    VoiceTaskLoop& loop = *coordinator->m_voiceTaskLoop;
    if (loop.phase().kind == VoiceTaskLoop::Phase::Kind::executingAction) {
        loop.setWasCurrentActionCancelledByModel(true);
    }
}

// ---------------------------------------------------------------- utterances and turns

void CompanionManager::handleInputTranscriptUpdate(const QString& text)
{
    publish(Published::lastTranscript, m_lastTranscript, text);
    const QString trimmed = trimmedText(text);
    if (!trimmed.isEmpty()) {
        m_userRequestTextForCurrentTask = text;
    }
    if (!trimmed.isEmpty() && m_previousInputTranscriptLength == 0) {
        // The first words of a new utterance: its tool calls start afresh,
        // and the model learns once where the user is looking.
        m_voiceToolHandlers.forgetHandledToolCalls();
        m_tasks.spawn(&CompanionManager::sendUtteranceContext, QPointer<CompanionManager>(this));
    }
    m_previousInputTranscriptLength = text::graphemeCount(text);
}

Task<void> CompanionManager::sendUtteranceContext(QPointer<CompanionManager> coordinator)
{
    if (!coordinator) {
        co_return;
    }
    Task<bool> sending = coordinator->sendFocusHighlightContext(false, false);
    const bool sent = co_await sending;
    if (coordinator && !sent) {
        coordinator->sendHoverContext();
    }
}

void CompanionManager::handleModelTurnComplete(bool wasInterrupted)
{
    m_previousInputTranscriptLength = 0;
    // During a task the transcript stays up as the task's request.
    if (!m_voiceBackend || !m_voiceBackend->isTaskInProgress()) {
        publish(Published::lastTranscript, m_lastTranscript, std::nullopt);
    }
    if (m_voiceTaskLoop) {
        const std::shared_ptr<VoiceTaskLoop> loop = m_voiceTaskLoop;
        loop->handleTurnEndedWithoutDecision(wasInterrupted);
    }
}

void CompanionManager::handleUserTurnFinished()
{
    if (m_isTextCommandRunning) {
        std::optional<QString> utterance = m_voiceBackend ? m_voiceBackend->lastModelUtterance() : std::nullopt;
        finishTextCommand(utterance.value_or(QStringLiteral("Done")));
    }
    scheduleIdleVoiceSessionDisconnect();
}

void CompanionManager::handleVoiceBackendError(const std::exception_ptr& error)
{
    const QString description = localizedDescription(error);
    console::writeLine(QStringLiteral("[VoiceBackend] Error: ") + description);
    if (m_isTextCommandRunning) {
        finishTextCommand(description);
    }
    stopVoiceSession();
    setVoiceState(CompanionVoiceState::idle);
    publish(Published::lastTranscript, m_lastTranscript, description);
    showNotice(description);
}

// ---------------------------------------------------------------- context sent to the model

Task<bool> CompanionManager::sendFocusHighlightContext(bool captureFreshScreenshot, bool asksForAcknowledgement)
{
    emit focusHighlightContextSendRequested(captureFreshScreenshot, asksForAcknowledgement);
    QPointer<CompanionManager> self(this);
    QPointer<GeminiLiveSession> session(m_voiceBackend.get());
    if (!session || !session->isActive() || !m_lastFocusHighlightContext) {
        co_return false;
    }
    std::optional<CompanionScreenCapture> capture;
    if (captureFreshScreenshot) {
        Task<std::optional<CompanionScreenCapture>> capturing = session->captureAndSendScreenshotIfStreaming();
        capture = co_await capturing;
        if (!self || !session) {
            co_return false;
        }
    }
    if (!capture) {
        capture = session->latestCapture();
    }
    // The highlight may have been replaced or dropped during the capture.
    if (!self->m_lastFocusHighlightContext) {
        co_return false;
    }
    const QString text = focusHighlightContextText(*self->m_lastFocusHighlightContext, capture, asksForAcknowledgement);
    if (session->isActive()) {
        session->geminiClient().sendRealtimeText(text);
    }
    session->forgetSentScreenshotHashes();
    co_return true;
}

void CompanionManager::sendHoverContext()
{
    GeminiLiveSession* session = m_voiceBackend.get();
    if (!session || !session->isActive() || !m_lastHoverWindowContext) {
        return;
    }
    session->geminiClient().sendRealtimeText(
        hoverContextText(*m_lastHoverWindowContext, m_lastHoverTextSelectionContext));
    session->forgetSentScreenshotHashes();
}

// ---------------------------------------------------------------- the session's life

VoiceSessionController::Environment CompanionManager::voiceSessionEnvironment()
{
    VoiceSessionController::Environment result;
    result.clock = m_environment.clock;
    result.workflowRunner = m_environment.workflowRunner;
    result.stabilityMonitor = m_environment.stabilityMonitor;
    result.session = [this] { return voiceBackend(); };
    result.existingSession = [this] { return m_voiceBackend.get(); };
    result.hasCompletedOnboarding = [this] { return m_hasCompletedOnboarding; };
    result.isQuestionAwaitingAnswer = [this] { return m_voiceQuestionAwaitingAnswer.has_value(); };
    result.prepareStart = [this] {
        prewarmPerception();
        if (m_isAccurateGroundingEnabled || m_isDetectionOverlayEnabled) {
            scheduleNativeDetectionRefresh(QStringLiteral("voice session started"), Nanoseconds(0), false);
        }
    };
    result.warmUpAccessibility = [this] { m_tasks.spawn(&CompanionManager::warmUpAccessibility, this); };
    result.scheduleDetectorIdleRelease = m_environment.detector.scheduleIdleRelease;
    result.setVoiceState = [this](CompanionVoiceState state) { setVoiceState(state); };
    result.finishTextCommand = [this](const std::optional<QString>& status) { finishTextCommand(status); };
    result.showNotice = [this](const QString& text) { showNotice(text); };
    result.startFailed = [this](const QString& description) {
        publish(Published::lastTranscript, m_lastTranscript, description);
        showNotice(description);
    };
    result.endVoiceTask = [this] {
        if (const std::shared_ptr<VoiceTaskLoop> loop = m_voiceTaskLoop) {
            if (!loop->phase().isFinished()) {
                loop->finish(VoiceTaskLoop::Outcome::cancelled(), false);
            }
        }
        m_voiceTaskLoop.reset();
        publish(Published::voiceTaskStatusText, m_voiceTaskStatusText, std::nullopt);
        publish(Published::voiceQuestionAwaitingAnswer, m_voiceQuestionAwaitingAnswer, std::nullopt);
    };
    return result;
}

// ---------------------------------------------------------------- starting the session

void CompanionManager::prewarmPerception()
{
    if ((m_isAccurateGroundingEnabled || m_isDetectionOverlayEnabled) && m_environment.detector.prewarm) {
        m_environment.detector.prewarm();
    }
    if (JevClient::isSharedConfigured()) {
        m_tasks.spawn([] { return JevClient::shared().prewarmConnectionIfNeeded(); });
    }
}

// ---------------------------------------------------------------- typed requests

void CompanionManager::clearForNewRequest()
{
    clearDetectedElement();
    if (m_environment.workflowRunner) {
        m_environment.workflowRunner->stop();
    }
    m_bubble.hide();
}

bool CompanionManager::submitTextCommand(const QString& text)
{
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty()) {
        return false;
    }
    if (!m_hasCompletedOnboarding) {
        publish(Published::textCommandActivityText, m_textCommandActivityText,
                QStringLiteral("Finish setup from the Diruzu menu bar icon"));
        return false;
    }
    refreshKeyState();
    if (!m_hasGeminiKey || !m_hasJevKey) {
        publish(Published::textCommandActivityText, m_textCommandActivityText,
                QStringLiteral("Add your Gemini and JEV keys in Settings → General"));
        return false;
    }
    if (m_environment.engineRecorder) {
        // The request itself, not text typed into an app: kept as written.
        m_environment.engineRecorder->record(QStringLiteral("text_command"), QStringLiteral("submitted"),
                                             QStringLiteral("received"), trimmed, {});
    }
    m_voiceSession.forgetWaitingTurn();
    clearForNewRequest();
    m_voiceToolHandlers.forgetHandledToolCalls();
    m_previousInputTranscriptLength = 0;
    publish(Published::isTextCommandRunning, m_isTextCommandRunning, true);
    publish(Published::textCommandActivityText, m_textCommandActivityText,
            QStringLiteral("Gemini is looking at the screen"));
    // The panel stays where it is while the request runs.
    TextCommandPanelManager& panel = textCommandPanelManager();
    panel.setTrackingFrozen(true);
    panel.stopMouseTracking();
    publish(Published::lastTranscript, m_lastTranscript, trimmed);
    setVoiceState(CompanionVoiceState::processing);
    m_voiceSession.cancelIdleDisconnect();
    makeVoiceTaskLoop();
    m_userRequestTextForCurrentTask = trimmed;
    m_voiceSession.sendTypedRequest(trimmed);
    return true;
}

// ---------------------------------------------------------------- voice turns

void CompanionManager::startVoiceTurn(const QString& reason, VoiceTurnInputStyle style)
{
    if (!m_hasCompletedOnboarding) {
        showNotice(QStringLiteral("Finish setup from the Diruzu menu bar icon."));
        return;
    }
    if (m_isTextCommandRunning) {
        finishTextCommand(std::nullopt);
    }
    captureHoverWindowContext(reason);
    if (m_environment.notificationCenter) {
        m_environment.notificationCenter->post(companionnotification::diruzuDismissPanel);
    }
    clearForNewRequest();
    if (style == VoiceTurnInputStyle::handsFree) {
        // A second hands-free request ends the turn it started.
        if (isVoiceTurnActive()) {
            stopVoiceSession();
            setVoiceState(CompanionVoiceState::idle);
            return;
        }
        launchVoiceTurn(VoiceTurnInputStyle::handsFree);
        return;
    }
    m_voiceSession.notePushToTalkPressed();
    launchVoiceTurn(VoiceTurnInputStyle::holdingHotkey);
}

void CompanionManager::launchVoiceTurn(VoiceTurnInputStyle style)
{
    m_voiceSession.cancelIdleDisconnect();
    makeVoiceTaskLoop();
    m_voiceSession.beginTurn(style);
}

void CompanionManager::handlePushToTalkTransition(PushToTalkShortcutTransition transition)
{
    switch (transition) {
    case PushToTalkShortcutTransition::pressed:
        startVoiceTurn(QStringLiteral("hotkey press"), VoiceTurnInputStyle::holdingHotkey);
        break;
    case PushToTalkShortcutTransition::released: endPushToTalkTurn(); break;
    case PushToTalkShortcutTransition::none: break;
    }
}

void CompanionManager::handleEscapeKey()
{
    GeminiLiveSession* session = m_voiceBackend.get();
    const bool planRuns =
        session && session->isActive() && m_environment.workflowRunner && m_environment.workflowRunner->activePlan();
    const bool userTurn = session && session->isUserTurnInProgress();
    if (!m_voiceSession.turnWaitingForSessionStart() && !planRuns && !userTurn) {
        return;
    }
    stopVoiceSession();
    setVoiceState(CompanionVoiceState::idle);
}

// ---------------------------------------------------------------- stopping

void CompanionManager::stopVoiceSession()
{
    m_voiceSession.stop();
}

}  // namespace diruzu
