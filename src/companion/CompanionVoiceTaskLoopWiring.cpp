// The coordinator's side of the voice task loop: a fresh loop per request,
// the thirty closures through which it reaches the live session, the screen,
// the runner and the coordinator's state, and the task snapshot JEV's advice
// reads. Every closure holds the coordinator weakly; once the coordinator or
// the session it needs is gone it gives its neutral answer and does nothing.

#include "companion/CompanionManager.h"
#include "companion/LastExternalApplication.h"
#include "companion/ModelContextTexts.h"
#include "actions/ActionExecutor.h"
#include "perception/AccessibilityStateSnapshot.h"
#include "perception/ForegroundContentLoadWaiter.h"
#include "perception/ScreenChangeMetrics.h"
#include "voice/GeminiLiveSession.h"
#include "voice/GeminiLiveSetupProfile.h"
#include "voice/VoiceTaskLoop.h"
#include "workflow/WorkflowRunner.h"

#include <QPointer>

namespace diruzu {

namespace {

using Capture = VoiceTaskLoop::Capture;
using Session = std::shared_ptr<GeminiLiveSession>;

const QString kStoppedPrefix = QStringLiteral("Stopped: ");

// The asynchronous closures are plain lambdas that pick what they need while
// the coordinator is known to exist and hand it to one of these by value: the
// session stays alive for the length of its call.

Task<Capture> sendScreenshotThrough(Session session)
{
    if (!session) {
        co_return std::nullopt;
    }
    co_return co_await session->sendScreenshot();
}

Task<std::optional<QString>> setOfMarksTextThrough(Session session)
{
    if (!session) {
        co_return std::nullopt;
    }
    co_return co_await session->setOfMarksTextIfChanged(false);
}

Task<void> restartAfterModelStallThrough(Session session)
{
    co_await session->restartAfterModelStall();
}

Task<Capture> cursorScreenCaptureThrough(CompanionScreenCapturer* capturer)
{
    if (!capturer) {
        co_return std::nullopt;
    }
    try {
        co_return WorkflowRunner::cursorScreenCapture(co_await capturer->captureAllScreens());
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // A screen that cannot be captured gives no capture.
        co_return std::nullopt;
    }
}

Task<Capture> comparisonCaptureThrough(CompanionScreenCapturer* capturer)
{
    if (!capturer) {
        co_return std::nullopt;
    }
    try {
        co_return co_await capturer->captureCursorScreenForComparison();
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<std::optional<QString>> nextStepAdviceThrough(JevVoiceAssist* assist, std::vector<JevNextStepAdvice::Mark> marks,
                                                   std::optional<QString> applicationName)
{
    if (!assist) {
        co_return std::nullopt;
    }
    co_return co_await assist->nextStepAdvice(std::move(marks), std::move(applicationName));
}

// The waiter keeps no state of its own: one per wait over the coordinator's
// web-area cache, which the frame holds until the wait ends.
Task<ForegroundContentLoadWaiter::Result>
waitForContentThrough(std::shared_ptr<ForegroundContentLoadWaiter::WebAreaCache> cache, DriverEnvironment driver,
                      std::optional<RunningApplication> application, bool settlesOnFirstQuiet, double timeoutSeconds,
                      std::optional<QString> expectedHost)
{
    ForegroundContentLoadWaiter waiter({std::move(driver), cache.get()});
    co_return co_await waiter.waitForForegroundContent(std::move(application), settlesOnFirstQuiet,
                                                       std::move(expectedHost), timeoutSeconds);
}

Task<QString> screenTextThrough(QPointer<CompanionManager> coordinator)
{
    if (!coordinator) {
        co_return QString();
    }
    co_return co_await coordinator->screenTextContext();
}

template <typename T>
Task<T> ready(T value)
{
    co_return value;
}

}  // namespace

// ---------------------------------------------------------------- making a loop

void CompanionManager::makeVoiceTaskLoop()
{
    // A loop that ended with a question carries its task into the answer's turn.
    VoiceTaskContinuation continuation = VoiceTaskContinuation::empty();
    if (m_voiceTaskLoop) {
        const VoiceTaskLoop& previous = *m_voiceTaskLoop;
        const auto& outcome = previous.phase().outcome;
        if (previous.phase().isFinished() && outcome && outcome->kind == VoiceTaskLoop::Outcome::Kind::needsUser) {
            continuation.goal = previous.goal();
            continuation.userRequestText = previous.userRequestWords();
            continuation.completedStepDescriptions = previous.completedStepDescriptions();
            continuation.typedValues = previous.typedValues();
            continuation.questionAskedOfUser = outcome->text;
        }
    }
    if (m_voiceTaskLoop && !m_voiceTaskLoop->phase().isFinished()) {
        m_voiceTaskLoop->finish(VoiceTaskLoop::Outcome::cancelled(), false);
    }
    publish(Published::voiceTaskStatusText, m_voiceTaskStatusText, std::nullopt);
    m_userRequestTextForCurrentTask.reset();
    publish(Published::voiceQuestionAwaitingAnswer, m_voiceQuestionAwaitingAnswer, std::nullopt);

    if (JevVoiceAssist* assist = m_environment.jevVoiceAssist) {
        QPointer<CompanionManager> weakSelf(this);
        assist->voiceTaskSnapshotProvider = [weakSelf]() -> std::optional<JevVoiceAssist::VoiceTaskSnapshot> {
            return weakSelf ? weakSelf->voiceTaskSnapshot() : std::nullopt;
        };
    }
    // The previous loop goes here, after the new one took its place.
    m_voiceTaskLoop =
        std::make_shared<VoiceTaskLoop>(std::move(continuation), voiceTaskLoopDependencies(),
                                        VoiceTaskLoop::Environment{m_environment.clock, m_environment.engineRecorder});
}

std::optional<JevVoiceAssist::VoiceTaskSnapshot> CompanionManager::voiceTaskSnapshot() const
{
    if (!m_voiceTaskLoop || !m_voiceTaskLoop->goal() || m_voiceTaskLoop->phase().isFinished()) {
        return std::nullopt;
    }
    const VoiceTaskLoop& loop = *m_voiceTaskLoop;
    return JevVoiceAssist::VoiceTaskSnapshot{VoiceTaskContinuation::requestText(loop.goal(), loop.userRequestWords()),
                                             loop.completedStepDescriptions(), loop.lastStepResultText()};
}

// ---------------------------------------------------------------- the closures

VoiceTaskLoop::Dependencies CompanionManager::voiceTaskLoopDependencies()
{
    // Lambdas of a member function may read the coordinator's private
    // fields; none of them is a coroutine.
    const QPointer<CompanionManager> weakSelf(this);
    const auto session = [weakSelf]() -> Session { return weakSelf ? weakSelf->m_voiceBackend : nullptr; };
    const auto runner = [weakSelf]() -> WorkflowRunner* {
        return weakSelf ? weakSelf->m_environment.workflowRunner : nullptr;
    };

    VoiceTaskLoop::Dependencies d;
    d.sendClientTurn = [session](QString text) {
        if (const Session s = session()) {
            s->sendClientTurnWithFrame(std::move(text), std::nullopt);
        }
    };
    d.sendClientTurnWithFrame = [session](QString text, Capture frame) {
        if (const Session s = session()) {
            s->sendClientTurnWithFrame(std::move(text), std::move(frame));
        }
    };
    d.deliversStepResultsAsOrderedTurns = [session] {
        const Session s = session();
        return s && s->deliversStepResultsAsOrderedTurns();
    };
    d.sendResultTurnAfterToolResponse = [session](QString text, Capture frame) {
        if (const Session s = session()) {
            s->setTurnToSendAfterCurrentToolResponse(GeminiLiveSession::HeldTurn{std::move(text), std::move(frame)});
        }
    };
    d.sendScreenshot = [session] { return sendScreenshotThrough(session()); };
    d.sendCapturedScreenshot = [session](Capture capture) -> Capture {
        const Session s = session();
        if (!s || !capture) {
            return std::nullopt;
        }
        return s->sendCapturedScreenshot(std::move(*capture));
    };
    d.latestCapture = [session]() -> Capture {
        const Session s = session();
        return s ? s->latestCapture() : std::nullopt;
    };
    d.lastFrameSentToGemini = [session]() -> Capture {
        const Session s = session();
        return s ? s->lastFrameSentToGemini() : std::nullopt;
    };
    d.captureScreenWithoutSending = [weakSelf] {
        return cursorScreenCaptureThrough(weakSelf ? weakSelf->m_environment.screenCapture : nullptr);
    };
    d.captureScreenForComparison = [weakSelf] {
        return comparisonCaptureThrough(weakSelf ? weakSelf->m_environment.screenCapture : nullptr);
    };
    d.lastClickedElementDescription = [runner]() -> std::optional<QString> {
        WorkflowRunner* r = runner();
        return r ? r->lastClickedElementDescription() : std::nullopt;
    };
    d.didLastClickTargetChange = [runner]() -> std::optional<bool> {
        WorkflowRunner* r = runner();
        if (!r || !r->lastClickPointInGlobalScreen() || !r->stateOfClickTargetBeforeClick()) {
            return std::nullopt;
        }
        const std::optional<QString> now = r->clickTargetStateDescription(*r->lastClickPointInGlobalScreen());
        if (!now) {
            return std::nullopt;
        }
        return *now != *r->stateOfClickTargetBeforeClick();
    };
    d.setOfMarksTextIfChanged = [session] { return setOfMarksTextThrough(session()); };
    d.nextStepAdvice = [weakSelf, session]() -> Task<std::optional<QString>> {
        if (!weakSelf) {
            return ready(std::optional<QString>());
        }
        const Session s = session();
        std::optional<QString> applicationName;
        if (const auto application = LastExternalApplication::current()) {
            applicationName = application->localizedName;
        }
        return nextStepAdviceThrough(weakSelf->m_environment.jevVoiceAssist,
                                     s ? s->latestMarksForJevAdvice() : std::vector<JevNextStepAdvice::Mark>(),
                                     std::move(applicationName));
    };
    d.screenHash = [](const CompanionScreenCapture& capture) {
        return encodedScreenshotDifferenceHash(capture.imageData);
    };
    d.focusPointAfterAction = [weakSelf, runner](const WorkflowStep& step,
                                                 const Capture& capture) -> std::optional<Point> {
        if (!weakSelf) {
            return std::nullopt;
        }
        // The runner's point counts only on the display the capture shows;
        // elsewhere the model's own point in that capture stands in.
        WorkflowRunner* r = runner();
        if (r && capture && r->lastResolvedGlobalScreenPoint()) {
            if (auto pixel = screenshotPixelPoint(*capture, *r->lastResolvedGlobalScreenPoint())) {
                return pixel;
            }
        }
        return WorkflowRunner::modelPointFor(step, capture);
    };
    d.typedTextIsInFocusedField = [weakSelf](std::optional<QString> applicationName, QString text) {
        return weakSelf ? weakSelf->typedTextIsInFocusedField(applicationName, text) : std::nullopt;
    };
    d.waitForContentToLoad =
        [weakSelf](std::optional<QString> applicationName, bool settlesOnFirstQuiet, double timeoutSeconds,
                   std::optional<QString> expectedHost) -> Task<ForegroundContentLoadWaiter::Result> {
        if (!weakSelf) {
            return ready(ForegroundContentLoadWaiter::Result{true, QString()});
        }
        return waitForContentThrough(weakSelf->webAreaCache(),
                                     DriverEnvironment{weakSelf->m_environment.desktop, weakSelf->m_environment.clock},
                                     weakSelf->voiceTaskTargetApplication(applicationName), settlesOnFirstQuiet,
                                     timeoutSeconds, std::move(expectedHost));
    };
    d.webPageIdentity = [weakSelf](std::optional<QString> applicationName) -> Task<std::optional<QString>> {
        if (!weakSelf) {
            return ready(std::optional<QString>());
        }
        const auto application = weakSelf->voiceTaskTargetApplication(applicationName);
        if (!application || application->isTerminated || !application->isFinishedLaunching) {
            return ready(std::optional<QString>());
        }
        ForegroundContentLoadWaiter waiter(
            {DriverEnvironment{weakSelf->m_environment.desktop, weakSelf->m_environment.clock},
             weakSelf->webAreaCache().get()});
        return ready(waiter.currentPageSignature(application->pid));
    };
    d.reconnectAfterModelStall = [weakSelf, session] {
        // The reconnection belongs to the session: it outlives the loop.
        if (const Session s = session()) {
            weakSelf->m_tasks.spawn(restartAfterModelStallThrough, s);
        }
    };
    d.readScreenTextForVerification = [weakSelf] { return screenTextThrough(weakSelf); };
    d.accessibilityStateSnapshot =
        [weakSelf](std::optional<QString> applicationName) -> Task<std::optional<AccessibilityStateSnapshot>> {
        if (!weakSelf) {
            return ready(std::optional<AccessibilityStateSnapshot>());
        }
        const auto application = weakSelf->voiceTaskTargetApplication(applicationName);
        AccessibilityService* accessibility = weakSelf->m_environment.desktop.accessibility;
        if (!application || application->isTerminated || !accessibility) {
            return ready(std::optional<AccessibilityStateSnapshot>());
        }
        return ready(
            AccessibilityStateSnapshot::capture(*accessibility, *weakSelf->m_environment.clock, application->pid));
    };
    d.stepNotes = [runner] {
        WorkflowRunner* r = runner();
        return r ? r->lastStepNotesForGemini() : QStringList();
    };
    d.userRequestText = [weakSelf]() -> std::optional<QString> {
        return weakSelf ? weakSelf->m_userRequestTextForCurrentTask : std::nullopt;
    };
    d.inputStyleName = [weakSelf] {
        return weakSelf && weakSelf->m_isTextCommandRunning ? QStringLiteral("typed") : QStringLiteral("spoken");
    };
    d.currentApplicationName = []() -> std::optional<QString> {
        const auto application = LastExternalApplication::current();
        return application ? application->localizedName : std::nullopt;
    };
    d.modelSilenceAllowanceSeconds = [session] {
        const Session s = session();
        return s ? modelSilenceAllowanceSeconds(s->activeSetupProfile().thinkingLevel) : 15.0;
    };
    d.taskStarted = [session] {
        if (const Session s = session()) {
            s->setIsTaskInProgress(true);
            s->setIsUserTurnInProgress(true);
            s->scheduleUserTurnQuietTimeout();
        }
    };
    d.statusChanged = [weakSelf](std::optional<QString> status) {
        if (weakSelf) {
            weakSelf->changeVoiceTaskStatus(std::move(status));
        }
    };
    d.finished = [weakSelf](VoiceTaskLoop::Outcome outcome) {
        if (weakSelf) {
            weakSelf->finishVoiceTask(std::move(outcome));
        }
    };
    return d;
}

// ---------------------------------------------------------------- what the closures do

std::optional<RunningApplication>
CompanionManager::voiceTaskTargetApplication(const std::optional<QString>& applicationName)
{
    if (applicationName) {
        if (auto application =
                AccessibilityTreeResolver(treeResolverEnvironment()).runningApplication(*applicationName)) {
            return application;
        }
    }
    if (Workspace* workspace = m_environment.desktop.workspace) {
        if (auto frontmost = workspace->frontmostApplication();
            frontmost && !isOwnApplication(frontmost->bundleIdentifier)) {
            return frontmost;
        }
    }
    return LastExternalApplication::current();
}

std::optional<bool> CompanionManager::typedTextIsInFocusedField(const std::optional<QString>& applicationName,
                                                                const QString& text)
{
    // Only a confirmation is given: a field that does not show the text may
    // still have taken it (a secure field, a field that reformats).
    WorkflowRunner* runner = m_environment.workflowRunner;
    if (runner && runner->lastTypedTextReadback() == InputDeliveryRules::TypedTextReadback::landed) {
        return true;
    }
    std::optional<RunningApplication> application;
    if (applicationName) {
        application = AccessibilityTreeResolver(treeResolverEnvironment()).runningApplication(*applicationName);
    }
    if (!application && m_environment.desktop.workspace) {
        application = m_environment.desktop.workspace->frontmostApplication();
        if (application && isOwnApplication(application->bundleIdentifier)) {
            return std::nullopt;
        }
    }
    AccessibilityService* accessibility = m_environment.desktop.accessibility;
    if (!application || !accessibility) {
        return std::nullopt;
    }
    const std::optional<QString> value = ActionExecutor::focusedElementValue(*accessibility, application->pid);
    if (value && value->contains(text, Qt::CaseInsensitive)) {
        return true;
    }
    return std::nullopt;
}

void CompanionManager::changeVoiceTaskStatus(std::optional<QString> status)
{
    publish(Published::voiceTaskStatusText, m_voiceTaskStatusText, status);
    if (m_isTextCommandRunning && status && !status->isEmpty()) {
        publish(Published::textCommandActivityText, m_textCommandActivityText, std::move(status));
    }
}

void CompanionManager::finishVoiceTask(VoiceTaskLoop::Outcome outcome)
{
    using Kind = VoiceTaskLoop::Outcome::Kind;
    publish(Published::voiceTaskStatusText, m_voiceTaskStatusText, std::nullopt);
    const Session session = m_voiceBackend;
    if (outcome.kind == Kind::cancelled) {
        if (session) {
            session->setIsTaskInProgress(false);
        }
        return;
    }
    const QString stopped = kStoppedPrefix + outcome.text;
    if (m_isTextCommandRunning) {
        finishTextCommand(outcome.kind == Kind::stopped ? stopped : outcome.text);
    }
    if (outcome.kind == Kind::needsUser) {
        publish(Published::voiceQuestionAwaitingAnswer, m_voiceQuestionAwaitingAnswer, outcome.text);
    }
    if (outcome.kind == Kind::stopped) {
        publish(Published::lastTranscript, m_lastTranscript, stopped);
        showNotice(stopped);
    }
    if (session && session->isTaskInProgress()) {
        session->setIsTaskInProgress(false);
        session->finishUserTurn();
    }
}

std::shared_ptr<ForegroundContentLoadWaiter::WebAreaCache> CompanionManager::webAreaCache()
{
    if (!m_webAreaCache) {
        m_webAreaCache = std::make_shared<ForegroundContentLoadWaiter::WebAreaCache>(*m_environment.clock);
    }
    return m_webAreaCache;
}

}  // namespace diruzu
