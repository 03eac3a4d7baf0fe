// The voice session's life. Every task here holds the controller weakly and
// re-checks it after each suspension; a start that a stop cancelled clears
// its own field once it has unwound, and starts again for a turn or a typed
// request that arrived meanwhile.

#include "companion/VoiceSessionController.h"

#include "core/Console.h"
#include "core/Error.h"
#include "perception/ScreenStabilityMonitor.h"
#include "voice/GeminiLiveSession.h"
#include "workflow/WorkflowRunner.h"

#include <utility>

namespace diruzu {

VoiceSessionController::VoiceSessionController(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

VoiceSessionController::~VoiceSessionController()
{
    // No task of this object resumes while its members go.
    m_tasks.clear();
}

GeminiLiveSession* VoiceSessionController::existingSession() const
{
    return m_environment.existingSession ? m_environment.existingSession() : nullptr;
}

void VoiceSessionController::endScreenWatch()
{
    if (m_environment.stabilityMonitor) {
        m_environment.stabilityMonitor->endWatching(kVoiceSessionWatchReason);
    }
}

// ---------------------------------------------------------------- the idle close

void VoiceSessionController::cancelIdleDisconnect()
{
    if (m_voiceSessionIdleDisconnectTask) {
        m_voiceSessionIdleDisconnectTask->cancel();
        m_voiceSessionIdleDisconnectTask.reset();
    }
}

void VoiceSessionController::scheduleIdleDisconnect()
{
    cancelIdleDisconnect();
    const bool questionWaits = m_environment.isQuestionAwaitingAnswer && m_environment.isQuestionAwaitingAnswer();
    const Nanoseconds delay = questionWaits ? kIdleDisconnectDelayWhileQuestionWaits : kIdleDisconnectDelay;
    m_voiceSessionIdleDisconnectTask =
        m_tasks.spawn(&VoiceSessionController::closeIdleSession, QPointer<VoiceSessionController>(this), delay);
}

Task<void> VoiceSessionController::closeIdleSession(QPointer<VoiceSessionController> controller, Nanoseconds delay)
{
    if (!controller) {
        co_return;
    }
    // A cancelled sleep throws: the task ends without closing anything.
    co_await controller->m_environment.clock->sleepFor(delay);
    if (!controller || isTaskCancelled()) {
        co_return;
    }
    VoiceSessionController& self = *controller;
    self.m_voiceSessionIdleDisconnectTask.reset();
    GeminiLiveSession* session = self.existingSession();
    if (!session || !session->isActive()) {
        co_return;
    }
    const bool planRuns = self.m_environment.workflowRunner && self.m_environment.workflowRunner->activePlan();
    if (session->isUserTurnInProgress() || planRuns) {
        self.scheduleIdleDisconnect();
        co_return;
    }
    console::writeLine(QStringLiteral("[GeminiLive] Closing idle voice session"));
    session->stop();
    self.endScreenWatch();
    if (self.m_environment.scheduleDetectorIdleRelease) {
        self.m_environment.scheduleDetectorIdleRelease();
    }
}

// ---------------------------------------------------------------- starting the session

void VoiceSessionController::start()
{
    const bool onboarded = m_environment.hasCompletedOnboarding && m_environment.hasCompletedOnboarding();
    if (!onboarded || m_voiceStartTask) {
        return;
    }
    if (m_environment.prepareStart) {
        m_environment.prepareStart();
    }
    if (m_environment.stabilityMonitor) {
        m_environment.stabilityMonitor->beginWatching(kVoiceSessionWatchReason);
    }
    if (m_environment.warmUpAccessibility) {
        m_environment.warmUpAccessibility();
    }
    // A start that ended before its first wait has already cleaned up after
    // itself: there is nothing to keep.
    const TaskRef started =
        m_tasks.spawn(&VoiceSessionController::startSession, QPointer<VoiceSessionController>(this));
    if (started.isRunning()) {
        m_voiceStartTask = started;
    }
}

Task<void> VoiceSessionController::startSession(QPointer<VoiceSessionController> controller)
{
    if (!controller) {
        co_return;
    }
    QPointer<GeminiLiveSession> session(controller->m_environment.session ? controller->m_environment.session()
                                                                          : nullptr);
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        if (!session) {
            throw GenericError(QStringLiteral("CompanionManager"), QStringLiteral("The voice session is unavailable."));
        }
        Task<void> starting = session->start(controller->m_typedRequestWaitingForSessionStart.has_value());
        co_await starting;
        if (!controller || !session) {
            co_return;
        }
        if (auto typed = std::exchange(controller->m_typedRequestWaitingForSessionStart, std::nullopt)) {
            Task<void> sending = session->sendTypedUserTurn(*typed);
            co_await sending;
        } else if (auto style = std::exchange(controller->m_voiceTurnInputStyleWaitingForSessionStart, std::nullopt)) {
            session->beginUserTurn(*style == VoiceTurnInputStyle::handsFree);
        } else {
            // The waiting turn was released meanwhile.
            controller->scheduleIdleDisconnect();
        }
    } catch (const CancelledError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!controller) {
        co_return;
    }
    VoiceSessionController& self = *controller;
    if (failure && !isTaskCancelled()) {
        const QString description = localizedDescription(failure);
        self.m_voiceTurnInputStyleWaitingForSessionStart.reset();
        if (self.m_typedRequestWaitingForSessionStart) {
            self.m_typedRequestWaitingForSessionStart.reset();
            self.m_environment.finishTextCommand(description);
        }
        self.endScreenWatch();
        self.m_environment.setVoiceState(CompanionVoiceState::idle);
        self.m_environment.startFailed(description);
        console::writeLine(QStringLiteral("[GeminiLive] Failed to start session: ") + description);
    }
    cancelled = cancelled || (failure && isTaskCancelled());
    self.m_voiceStartTask.reset();
    // A stop cancelled this start and cleared what waited for it; a turn or
    // typed request made since then found this start still unwinding and
    // was refused a start of its own. It gets one now.
    if (cancelled && (self.m_voiceTurnInputStyleWaitingForSessionStart || self.m_typedRequestWaitingForSessionStart)) {
        self.start();
    }
}

// ---------------------------------------------------------------- turns and typed requests

void VoiceSessionController::beginTurn(VoiceTurnInputStyle style)
{
    GeminiLiveSession* session = m_environment.session ? m_environment.session() : nullptr;
    if (session && session->isActive()) {
        session->beginUserTurn(style == VoiceTurnInputStyle::handsFree);
        return;
    }
    m_voiceTurnInputStyleWaitingForSessionStart = style;
    start();
    m_environment.setVoiceState(CompanionVoiceState::listening);
}

void VoiceSessionController::notePushToTalkPressed()
{
    m_voiceHotkeyPressedDate = m_environment.clock->now();
}

void VoiceSessionController::endPushToTalkTurn()
{
    const bool quickTap =
        !m_voiceHotkeyPressedDate || m_environment.clock->now() - *m_voiceHotkeyPressedDate < kQuickTapDuration;
    m_voiceHotkeyPressedDate.reset();
    if (m_voiceTurnInputStyleWaitingForSessionStart == VoiceTurnInputStyle::holdingHotkey) {
        // The start goes on; it begins no turn when it completes.
        m_voiceTurnInputStyleWaitingForSessionStart.reset();
        m_environment.setVoiceState(CompanionVoiceState::idle);
        if (!quickTap) {
            m_environment.showNotice(QStringLiteral("Still connecting — hold Ctrl+Option until the waveform appears."));
        }
        return;
    }
    GeminiLiveSession* session = existingSession();
    if (session && session->isMicrophoneStreamingToGemini()) {
        session->endUserTurn(quickTap);
        if (quickTap) {
            m_environment.showNotice(QStringLiteral("Hold Ctrl+Option while you speak"));
        }
    }
}

void VoiceSessionController::forgetWaitingTurn()
{
    m_voiceTurnInputStyleWaitingForSessionStart.reset();
    m_voiceHotkeyPressedDate.reset();
}

void VoiceSessionController::sendTypedRequest(const QString& text)
{
    GeminiLiveSession* session = m_environment.session ? m_environment.session() : nullptr;
    if (session && session->isActive()) {
        m_tasks.spawn(&VoiceSessionController::deliverTypedUserTurn, QPointer<GeminiLiveSession>(session), text);
    } else {
        // The start sends it once the session is connected.
        m_typedRequestWaitingForSessionStart = text;
        start();
    }
}

Task<void> VoiceSessionController::deliverTypedUserTurn(QPointer<GeminiLiveSession> session, QString text)
{
    if (!session) {
        co_return;
    }
    Task<void> sending = session->sendTypedUserTurn(std::move(text));
    co_await sending;
}

bool VoiceSessionController::isTurnActive() const
{
    const GeminiLiveSession* session = existingSession();
    return m_voiceTurnInputStyleWaitingForSessionStart.has_value() || (session && session->isUserTurnInProgress());
}

// ---------------------------------------------------------------- stopping

void VoiceSessionController::stop()
{
    if (m_environment.scheduleDetectorIdleRelease) {
        m_environment.scheduleDetectorIdleRelease();
    }
    // The start task clears its own field when it has unwound.
    if (m_voiceStartTask) {
        m_voiceStartTask->cancel();
    }
    m_voiceTurnInputStyleWaitingForSessionStart.reset();
    if (m_environment.endVoiceTask) {
        m_environment.endVoiceTask();
    }
    cancelIdleDisconnect();
    if (m_environment.workflowRunner) {
        m_environment.workflowRunner->stop();
    }
    if (GeminiLiveSession* session = existingSession()) {
        session->stop();
    }
    endScreenWatch();
    m_environment.finishTextCommand(QStringLiteral("Stopped"));
}

}  // namespace diruzu
