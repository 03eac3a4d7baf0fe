// Carrying out a submitted step: the refusals, the run itself, the waits for
// loading and a settled screen, and the move to a new web page.

#include "voice/VoiceTaskLoop.h"

#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "perception/ScreenChangeMetrics.h"

#include <QUrl>

#include <bit>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

void writeConsoleLine(const QString& text)
{
    console::writeLine(QStringLiteral("[VoiceTaskLoop] ") + text);
}

bool isClickLike(StepType type)
{
    switch (type) {
    case StepType::click:
    case StepType::doubleClick:
    case StepType::tripleClick:
    case StepType::keyboardShortcut:
    case StepType::pressKey: return true;
    default: return false;
    }
}

bool opensAppOrAddress(StepType type)
{
    return type == StepType::openApp || type == StepType::openURL;
}

// The waits of one step kind.
struct StepTimings {
    Nanoseconds loadTimeout;
    Nanoseconds pause;
    int requiredStableSamples;
    int mostSamples;
};

StepTimings timingsFor(StepType type, bool isObserve)
{
    if (opensAppOrAddress(type)) {
        return {8s, 1s, 3, 12};
    }
    if (isObserve) {
        return {8s, 1500ms, 2, 8};
    }
    return {4s, 400ms, 2, 8};
}

constexpr Nanoseconds kMotionSampleGap = 200ms;
constexpr Nanoseconds kPageIdentityPoll = 150ms;
constexpr Nanoseconds kStabilitySampleInterval = 250ms;
constexpr Nanoseconds kPageMoveLoadTimeout = 4s;
constexpr Nanoseconds kPageMovePause = 1s;
constexpr int kPageMoveRequiredStableSamples = 3;
constexpr int kPageMoveMostSamples = 12;

double inSeconds(Nanoseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Starts `fn(args...)` as a task with a cancellation state of its own.
template <typename T, typename Fn, typename... Args>
VoiceTaskLoop::ChildTask<T> startChild(Fn&& fn, Args&&... args)
{
    VoiceTaskLoop::ChildTask<T> child;
    child.state = std::make_shared<CancelState>();
    const detail::CurrentStateScope scope(child.state.get());
    child.task = std::invoke(std::forward<Fn>(fn), std::forward<Args>(args)...);
    return child;
}

// The answers are built outside the coroutines: a braced list inside a
// coroutine body is a known miscompilation.
json::Json actionInProgressResponse()
{
    return json::Json{{"ok", false},
                      {"reason", "action_in_progress"},
                      {"message", VoiceTaskLoop::actionInProgressMessage.toStdString()}};
}

json::Json actionBlockedResponse(const QString& message)
{
    return json::Json{{"ok", false}, {"reason", "action_blocked"}, {"message", message.toStdString()}};
}

json::Json staleFrameResponse()
{
    return json::Json{
        {"ok", false},
        {"reason", "screen_changed_since_screenshot"},
        {"message",
         "The screen around your point_2d changed after the screenshot it refers to (a window moved or a page "
         "finished loading). A fresh screenshot has just been sent: look at it and resubmit this step with an "
         "updated point_2d or label."}};
}

json::Json stepFailedResponse()
{
    return json::Json{{"ok", false},
                      {"reason", "action_failed"},
                      {"message",
                       "The step failed before it could report. Look at the latest screenshot and decide the next "
                       "step."}};
}

}  // namespace

json::Json VoiceTaskLoop::actionInProgressReply()
{
    return actionInProgressResponse();
}

void VoiceTaskLoop::recordTaskStart(const QString& goal)
{
    m_dependencies.taskStarted();
    record(QStringLiteral("request_started"), QStringLiteral("started"), goal,
           {{QStringLiteral("input_style"), m_dependencies.inputStyleName()},
            {QStringLiteral("continues_after_question"),
             m_continuation.questionAskedOfUser ? QStringLiteral("true") : QStringLiteral("false")}});
}

json::Json VoiceTaskLoop::cancelledByModelResponse()
{
    m_wasCurrentActionCancelledByModel = false;
    resumeAwaitingDecision();
    return json::Json{{"ok", false}, {"reason", "cancelled_by_model"}};
}

Task<json::Json> VoiceTaskLoop::handleSubmittedStep(QString goal, std::optional<QString> applicationName,
                                                    WorkflowStep step, QString signature, QString stepDescription,
                                                    bool isScroll, bool isObserve, ExecuteStep execute)
{
    // The step path sets the phase to executing and stops the decision
    // watchdog before a dozen awaits; one that throws must not leave it so,
    // or every later call of the task would be refused as in progress.
    try {
        co_return co_await carryOutSubmittedStep(std::move(goal), std::move(applicationName), std::move(step),
                                                 std::move(signature), std::move(stepDescription), isScroll, isObserve,
                                                 std::move(execute));
    } catch (const CancelledError&) {
        recoverFromFailedStep();
        throw;
    } catch (...) {
        // The description may quote text the step was to type: it stays out
        // of the console and the answer.
        recoverFromFailedStep();
    }
    co_return stepFailedResponse();
}

void VoiceTaskLoop::recoverFromFailedStep()
{
    if (m_phase.kind != Phase::Kind::executingAction) {
        return;
    }
    writeConsoleLine(QStringLiteral("the step failed before it could report — waiting for the next decision"));
    m_wasCurrentActionCancelledByModel = false;
    resumeAwaitingDecision();
}

Task<json::Json> VoiceTaskLoop::carryOutSubmittedStep(QString goal, std::optional<QString> applicationName,
                                                      WorkflowStep step, QString signature, QString stepDescription,
                                                      bool isScroll, bool isObserve, ExecuteStep execute)
{
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    if (m_phase.kind == Phase::Kind::executingAction) {
        co_return actionInProgressResponse();
    }
    if (m_phase.kind == Phase::Kind::awaitingFirstDecision && m_continuation.questionAskedOfUser) {
        if (!m_continuation.isSameRequest(goal)) {
            writeConsoleLine(
                QStringLiteral("the first step after the question is for a different request — starting fresh"));
            m_continuation = VoiceTaskContinuation::empty();
            m_completedStepDescriptions.clear();
            m_typedValues.clear();
        }
        m_goal = goal;
    } else if (!m_goal) {
        m_goal = goal;
    }

    const VoiceTaskProgressMonitor::Verdict blocked = m_monitor.blockedMessage(signature);
    switch (blocked.kind) {
    case VoiceTaskProgressMonitor::Verdict::Kind::redirect:
        awaitNextDecision();
        co_return actionBlockedResponse(blocked.text + QLatin1Char(' ') + standardReminder());
    case VoiceTaskProgressMonitor::Verdict::Kind::stop: co_return finish(Outcome::stopped(blocked.text), true);
    case VoiceTaskProgressMonitor::Verdict::Kind::proceed: break;
    }

    // From here on a further submission is refused until this one reports.
    m_decisionWatchdogTask.cancel();
    const Phase phaseBefore = m_phase;
    m_phase = Phase::executingAction();
    m_wasCurrentActionCancelledByModel = false;

    const bool refused = co_await refuseIfFrameIsStale(step, signature);
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    if (refused) {
        m_phase = phaseBefore;
        if (phaseBefore.isAwaitingDecision()) {
            resumeAwaitingDecision();
        }
        co_return staleFrameResponse();
    }
    if (m_wasCurrentActionCancelledByModel) {
        co_return cancelledByModelResponse();
    }

    if (phaseBefore.kind == Phase::Kind::awaitingFirstDecision) {
        recordTaskStart(goal);
    }
    StepObservations observed;
    observed.stepsBefore = m_completedStepDescriptions.size();
    m_dependencies.statusChanged(QStringLiteral("Step ") + QString::number(observed.stepsBefore + 1)
                                 + QStringLiteral(" · ") + stepDescription);

    const StepType type = step.type;
    observed.frameBefore = m_dependencies.latestCapture();
    std::optional<QString> pageBefore;
    if (isClickLike(type)) {
        pageBefore = co_await m_dependencies.webPageIdentity(applicationName);
    }
    {
        ChildTask<std::optional<MotionSample>> motion =
            startChild<std::optional<MotionSample>>(&VoiceTaskLoop::sampleMotion, this);
        observed.snapshotBefore = co_await m_dependencies.accessibilityStateSnapshot(applicationName);
        observed.motionBefore = co_await motion.task;
    }
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    // Withdrawn while the screen was sampled: the step must not start.
    if (m_wasCurrentActionCancelledByModel) {
        co_return cancelledByModelResponse();
    }
    observed.outcome = co_await execute();
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    if (m_wasCurrentActionCancelledByModel) {
        co_return cancelledByModelResponse();
    }

    // The load wait: an address is waited for by its host in whatever app
    // shows it; an opened app by its own name.
    const StepTimings timings = timingsFor(type, isObserve);
    std::optional<QString> loadApplication = applicationName;
    std::optional<QString> expectedHost;
    if (type == StepType::openURL) {
        loadApplication = std::nullopt;
        expectedHost = step.label ? hostOfAddress(*step.label) : std::nullopt;
    } else if (type == StepType::openApp && step.label) {
        loadApplication = step.label;
    }
    const bool settlesOnFirstQuiet = !opensAppOrAddress(type) && !isObserve;
    observed.loadResult = co_await m_dependencies.waitForContentToLoad(loadApplication, settlesOnFirstQuiet,
                                                                       inSeconds(timings.loadTimeout), expectedHost);
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    std::optional<ChildTask<bool>> watcher;
    if (pageBefore) {
        watcher = startWebPageChangeWatcher(*pageBefore, applicationName);
    }
    co_await m_environment.clock->pauseFor(timings.pause);
    co_await waitForScreenToSettle(timings.requiredStableSamples, timings.mostSamples);

    if (watcher) {
        watcher->cancel();
        const bool sawChange = co_await watcher->task;
        if (m_phase.isFinished()) {
            co_return notAwaitingResponse();
        }
        bool moved = sawChange;
        if (!moved) {
            const std::optional<QString> pageNow = co_await m_dependencies.webPageIdentity(applicationName);
            moved = pageNow && *pageNow != *pageBefore;
        }
        if (moved) {
            writeConsoleLine(QStringLiteral("the page moved to a new address — waiting for its content like a page "
                                            "load"));
            observed.loadResult = co_await m_dependencies.waitForContentToLoad(
                loadApplication, false, inSeconds(kPageMoveLoadTimeout), std::nullopt);
            if (m_phase.isFinished()) {
                co_return notAwaitingResponse();
            }
            co_await m_environment.clock->pauseFor(kPageMovePause);
            co_await waitForScreenToSettle(kPageMoveRequiredStableSamples, kPageMoveMostSamples);
            if (m_phase.isFinished()) {
                co_return notAwaitingResponse();
            }
        }
        observed.pageMoved = moved;
    }

    {
        ChildTask<std::optional<MotionSample>> motion =
            startChild<std::optional<MotionSample>>(&VoiceTaskLoop::sampleMotion, this);
        observed.frameAfter = co_await m_dependencies.sendScreenshot();
        m_frameSentWithLastPrompt = observed.frameAfter;
        observed.setOfMarksText = co_await m_dependencies.setOfMarksTextIfChanged();
        observed.snapshotAfter = co_await m_dependencies.accessibilityStateSnapshot(applicationName);
        observed.motionAfter = co_await motion.task;
    }

    SubmittedStep submitted;
    submitted.goal = std::move(goal);
    submitted.applicationName = std::move(applicationName);
    submitted.step = std::move(step);
    submitted.signature = std::move(signature);
    submitted.description = std::move(stepDescription);
    submitted.isScroll = isScroll;
    submitted.isObserve = isObserve;
    co_return co_await buildStepResult(std::move(submitted), std::move(observed));
}

Task<std::optional<VoiceTaskLoop::MotionSample>> VoiceTaskLoop::sampleMotion()
{
    const Capture earlier = co_await m_dependencies.captureScreenForComparison();
    if (!earlier) {
        co_return std::nullopt;
    }
    co_await m_environment.clock->pauseFor(kMotionSampleGap);
    const Capture later = co_await m_dependencies.captureScreenForComparison();
    if (!later || later->label != earlier->label) {
        co_return std::nullopt;
    }
    std::optional<std::vector<bool>> grid =
        screenChangeGrid(earlier->imageData, later->imageData, motionGridColumns, motionGridRows);
    if (!grid) {
        co_return std::nullopt;
    }
    co_return MotionSample{std::move(*grid), *earlier, *later};
}

VoiceTaskLoop::ChildTask<bool> VoiceTaskLoop::startWebPageChangeWatcher(QString before,
                                                                        std::optional<QString> applicationName)
{
    return startChild<bool>(&VoiceTaskLoop::waitForWebPageIdentityChange, m_dependencies.webPageIdentity,
                            m_environment.clock, std::move(before), std::move(applicationName));
}

Task<bool> VoiceTaskLoop::waitForWebPageIdentityChange(
    std::function<Task<std::optional<QString>>(std::optional<QString>)> webPageIdentity, Clock* clock, QString before,
    std::optional<QString> applicationName)
{
    while (!isTaskCancelled()) {
        std::optional<QString> identity;
        try {
            identity = co_await webPageIdentity(applicationName);
        } catch (const CancelledError&) {
            co_return false;
        }
        if (identity && *identity != before) {
            co_return true;
        }
        // Lasts its full length even when cancelled, so a cancelled watcher
        // never spins; the loop then sees the flag.
        co_await clock->pauseFor(kPageIdentityPoll);
    }
    co_return false;
}

Task<void> VoiceTaskLoop::waitForScreenToSettle(int required, int most)
{
    const auto giveUp = [] {
        writeConsoleLine(QStringLiteral("screen still changing after the stability budget — continuing"));
    };
    if (most <= 0) {
        giveUp();
        co_return;
    }
    std::optional<std::uint64_t> previous;
    int stable = 0;
    for (int k = 1;; ++k) {
        if (m_phase.isFinished()) {
            co_return;
        }
        const Capture capture = co_await m_dependencies.captureScreenForComparison();
        if (!capture) {
            co_return;
        }
        const std::optional<std::uint64_t> hash = m_dependencies.screenHash(*capture);
        if (!hash) {
            co_return;
        }
        if (!previous || std::popcount(*previous ^ *hash) > sameScreenHammingDistance) {
            stable = 1;
        } else if (++stable >= required) {
            co_return;
        }
        previous = hash;
        co_await m_environment.clock->pauseFor(kStabilitySampleInterval);
        if (k >= most) {
            giveUp();
            co_return;
        }
    }
}

std::optional<QString> VoiceTaskLoop::hostOfAddress(const QString& text)
{
    QString address = text::trimmingWhitespaceAndNewlines(text);
    if (address.isEmpty()) {
        return std::nullopt;
    }
    if (!address.contains(QStringLiteral("://"))) {
        address.prepend(QStringLiteral("https://"));
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url.host();
}

}  // namespace diruzu
