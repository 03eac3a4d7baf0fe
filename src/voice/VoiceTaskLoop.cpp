#include "voice/VoiceTaskLoop.h"

#include "core/Console.h"
#include "core/Numeric.h"
#include "core/Text.h"

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

constexpr const char* kLogTag = "[VoiceTaskLoop] ";
constexpr const char* kEventCategory = "voice_task";

void writeConsoleLine(const QString& text)
{
    console::writeLine(QLatin1String(kLogTag) + text);
}

QString wholeSeconds(double seconds)
{
    return QString::number(numeric::clampedInteger<std::int64_t>(seconds));
}

// A fetch whose closure failed counts as nothing fetched: the prompt still
// goes out without it. A cancellation ends the prompt.
template <typename T>
Task<std::optional<T>> valueOrNothing(Task<std::optional<T>> fetch)
{
    try {
        co_return co_await fetch;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        writeConsoleLine(QStringLiteral("a prompt's context could not be read: ") + describeError(error));
    }
    co_return std::nullopt;
}

}  // namespace

QString VoiceTaskLoop::Outcome::description() const
{
    const auto withPayload = [this](const char* name, const char* label) {
        return QLatin1String(name) + QLatin1Char('(') + QLatin1String(label) + QStringLiteral(": \"") + text
            + QStringLiteral("\")");
    };
    switch (kind) {
    case Kind::completed: return withPayload("completed", "summary");
    case Kind::needsUser: return withPayload("needsUser", "question");
    case Kind::stopped: return withPayload("stopped", "reason");
    case Kind::cancelled: break;
    }
    return QStringLiteral("cancelled");
}

VoiceTaskLoop::VoiceTaskLoop(VoiceTaskContinuation continuation, Dependencies dependencies, Environment environment)
    : m_goal(continuation.goal), m_completedStepDescriptions(continuation.completedStepDescriptions),
      m_typedValues(continuation.typedValues), m_continuation(std::move(continuation)),
      m_dependencies(std::move(dependencies)), m_environment(environment)
{
}

VoiceTaskLoop::~VoiceTaskLoop()
{
    // Pending prompts and the watchdog end here, before any state they read.
    m_decisionWatchdogTask.cancel();
    m_promptTasks.clear();
}

json::Json VoiceTaskLoop::responseForToolCallWhenNotAwaiting(const Outcome& outcome)
{
    const auto response = [](const char* reason, const QString& message) {
        return json::Json{{"ok", false}, {"reason", reason}, {"stop_task", true}, {"message", message.toStdString()}};
    };
    switch (outcome.kind) {
    case Outcome::Kind::completed:
        return response("task_finished",
                        QStringLiteral("This task is already finished. Do not call more tools; wait for the user."));
    case Outcome::Kind::needsUser:
        return response("waiting_for_user",
                        QStringLiteral("You already asked the user a question. Wait for their answer."));
    case Outcome::Kind::stopped:
        return response("task_stopped",
                        QStringLiteral("This task was stopped because ") + outcome.text
                            + QStringLiteral(". Do not call more tools; tell the user in one "
                                             "sentence and wait."));
    case Outcome::Kind::cancelled: break;
    }
    return response("cancelled",
                    QStringLiteral("The user cancelled or started a new request. Do not call more "
                                   "tools; listen to the user."));
}

// ================= Texts =================

std::optional<QString> VoiceTaskLoop::userRequestWords() const
{
    std::optional<QString> latest = m_dependencies.userRequestText();
    if (latest) {
        latest = text::trimmingWhitespaceAndNewlines(*latest);
    }
    if (!m_continuation.questionAskedOfUser) {
        return latest;
    }
    const QString& question = *m_continuation.questionAskedOfUser;
    const QString answer = latest && !latest->isEmpty()
        ? QStringLiteral("Asked \"") + question + QStringLiteral("\", the user answered: ") + *latest
        : QStringLiteral("The user was asked \"") + question
            + QStringLiteral("\" and has answered in their latest turn");
    QStringList parts;
    if (m_continuation.userRequestText && !m_continuation.userRequestText->isEmpty()) {
        parts.append(*m_continuation.userRequestText);
    }
    parts.append(answer);
    return parts.join(QStringLiteral(". "));
}

QString VoiceTaskLoop::requestLine() const
{
    return VoiceTaskContinuation::requestText(m_goal, userRequestWords());
}

QString VoiceTaskLoop::standardReminder() const
{
    return QStringLiteral("Now call exactly one tool: submit_workflow_plan with the next single step, finish_task if "
                          "the request ")
        + requestLine() + QStringLiteral(" is complete, or ask_user if you need the user.");
}

QString VoiceTaskLoop::nudgePrompt(int k) const
{
    if (k != 1) {
        return secondNudgeText;
    }
    return m_lastStepResultText.value_or(QStringLiteral("No step has run yet."))
        + QStringLiteral(" The current screenshot is attached. The request ") + requestLine()
        + QStringLiteral(" is not finished unless the screenshot shows it is. ") + standardReminder();
}

QString VoiceTaskLoop::reconnectRecoveryPrompt() const
{
    QString steps;
    if (m_completedStepDescriptions.isEmpty()) {
        steps = QStringLiteral("No steps have completed yet.");
    } else {
        QStringList numbered;
        for (qsizetype i = 0; i < m_completedStepDescriptions.size(); ++i) {
            numbered.append(QString::number(i + 1) + QStringLiteral(". ") + m_completedStepDescriptions[i]);
        }
        steps = QStringLiteral("Completed steps: ") + numbered.join(QLatin1Char(' ')) + QLatin1Char('.');
    }
    return QStringLiteral("The connection was restored. Task in progress: ") + requestLine() + QStringLiteral(". ")
        + steps + QLatin1Char(' ') + m_lastStepResultText.value_or(QString())
        + QStringLiteral(" The current screenshot is attached. ") + standardReminder();
}

QString VoiceTaskLoop::promptContextSuffix(const std::optional<QString>& setOfMarksText,
                                           const std::optional<QString>& advice)
{
    QString suffix;
    if (setOfMarksText && !setOfMarksText->isEmpty()) {
        QString marks = *setOfMarksText;
        // A text of at most 6000 code units has at most 6000 clusters.
        if (marks.size() > setOfMarksTextLimit && text::graphemeCount(marks) > setOfMarksTextLimit) {
            marks = text::graphemePrefix(marks, setOfMarksTextLimit) + QStringLiteral("…");
        }
        suffix += QStringLiteral("\n\n") + marks;
    }
    if (advice && !advice->isEmpty()) {
        suffix += QStringLiteral("\n\n") + *advice;
    }
    return suffix;
}

// ================= Waiting for a decision =================

void VoiceTaskLoop::resumeAwaitingDecision()
{
    if (m_phase.isFinished()) {
        return;
    }
    m_phase = Phase::awaitingDecision(0);
    m_hasModelRespondedSinceLastPrompt = false;
    m_hasReconnectedForStallThisRound = false;
    m_dependencies.statusChanged(thinkingStatus);
    armDecisionWatchdog();
}

void VoiceTaskLoop::awaitNextDecision()
{
    if (m_phase.isAwaitingDecision()) {
        resumeAwaitingDecision();
    }
}

void VoiceTaskLoop::armDecisionWatchdog()
{
    m_decisionWatchdogTask.cancel();
    double allowance = m_dependencies.modelSilenceAllowanceSeconds();
    if (std::isnan(allowance)) {
        allowance = 0;
    }
    const double silenceSeconds = std::max(allowance, minimumSilenceSeconds);
    const double decisionSeconds = std::max(allowance + decisionAllowanceExtraSeconds, minimumDecisionSeconds);
    m_decisionWatchdogTask.start(&VoiceTaskLoop::watchForDecision, this, secondsToNanoseconds(silenceSeconds),
                                 secondsToNanoseconds(decisionSeconds));
}

Task<void> VoiceTaskLoop::watchForDecision(Nanoseconds silence, Nanoseconds decision)
{
    Clock& clock = *m_environment.clock;
    co_await clock.sleepFor(silence);
    if (isTaskCancelled() || !m_phase.isAwaitingDecision()) {
        co_return;
    }
    if (!m_hasModelRespondedSinceLastPrompt && !m_hasReconnectedForStallThisRound) {
        m_hasReconnectedForStallThisRound = true;
        writeConsoleLine(QStringLiteral("Gemini produced nothing in ")
                         + wholeSeconds(std::chrono::duration<double>(silence).count())
                         + QStringLiteral("s — reconnecting to recover a stalled session"));
        m_dependencies.statusChanged(reconnectingStatus);
        // The session owns the reconnection; the watchdog does not wait for it.
        m_dependencies.reconnectAfterModelStall();
    }
    co_await clock.sleepFor(decision - silence);
    if (isTaskCancelled() || !m_phase.isAwaitingDecision()) {
        co_return;
    }
    writeConsoleLine(QStringLiteral("No decision from Gemini in ")
                     + wholeSeconds(std::chrono::duration<double>(decision).count())
                     + QStringLiteral("s — treating the turn as ended"));
    handleTurnEndedWithoutDecision(false);
}

void VoiceTaskLoop::handleTurnEndedWithoutDecision(bool wasInterrupted)
{
    if (!m_phase.isAwaitingDecision()) {
        return;
    }
    if (wasInterrupted) {
        writeConsoleLine(QStringLiteral("Gemini's turn was cut off, not answered — still waiting for its decision"));
        return;
    }
    const int sent = m_phase.nudgesSent;
    if (sent < maximumNudges) {
        m_phase = Phase::awaitingDecision(sent + 1);
        m_promptTasks.spawn(&VoiceTaskLoop::nudge, this, sent + 1);
        return;
    }
    finish(Outcome::stopped(QStringLiteral("Gemini did not choose a next step after ")
                            + QString::number(m_completedStepDescriptions.size()) + QStringLiteral(" step(s)")),
           true);
}

Task<VoiceTaskLoop::PromptContext> VoiceTaskLoop::fetchPromptContext()
{
    // Both start before either is awaited.
    Task<Capture> screenshot = valueOrNothing(m_dependencies.sendScreenshot());
    Task<std::optional<QString>> marks = valueOrNothing(m_dependencies.setOfMarksTextIfChanged());
    PromptContext context;
    context.screenshot = co_await screenshot;
    context.setOfMarksText = co_await marks;
    if (context.screenshot) {
        m_frameSentWithLastPrompt = context.screenshot;
    }
    context.advice = co_await valueOrNothing(m_dependencies.nextStepAdvice());
    co_return context;
}

Task<void> VoiceTaskLoop::nudge(int k)
{
    const PromptContext context = co_await fetchPromptContext();
    if (!m_phase.isAwaitingDecision()) {
        co_return;
    }
    writeConsoleLine(QStringLiteral("nudge ") + QString::number(k) + QLatin1Char('/') + QString::number(maximumNudges)
                     + QStringLiteral(": asking Gemini for the next step"));
    m_hasModelRespondedSinceLastPrompt = false;
    m_dependencies.sendClientTurnWithFrame(nudgePrompt(k) + promptContextSuffix(context.setOfMarksText, context.advice),
                                           m_frameSentWithLastPrompt);
    armDecisionWatchdog();
}

void VoiceTaskLoop::handleReconnected()
{
    switch (m_phase.kind) {
    case Phase::Kind::executingAction:
        // The step's report tells the model what happened.
        m_didReconnectDuringAction = true;
        return;
    case Phase::Kind::awaitingDecision: m_promptTasks.spawn(&VoiceTaskLoop::reconnectReprompt, this); return;
    case Phase::Kind::awaitingFirstDecision:
    case Phase::Kind::finished: return;
    }
}

Task<void> VoiceTaskLoop::reconnectReprompt()
{
    const PromptContext context = co_await fetchPromptContext();
    if (!m_phase.isAwaitingDecision()) {
        co_return;
    }
    m_hasModelRespondedSinceLastPrompt = false;
    m_dependencies.statusChanged(thinkingStatus);
    m_dependencies.sendClientTurnWithFrame(reconnectRecoveryPrompt()
                                               + promptContextSuffix(context.setOfMarksText, context.advice),
                                           m_frameSentWithLastPrompt);
    armDecisionWatchdog();
}

void VoiceTaskLoop::handleMalformedToolCall(const QString& description)
{
    if (m_phase.isFinished() || m_phase.kind == Phase::Kind::executingAction
        || m_malformedToolCallReminderCount >= maximumMalformedToolCallReminders) {
        return;
    }
    ++m_malformedToolCallReminderCount;
    writeConsoleLine(QStringLiteral("tool call could not be read (") + description
                     + QStringLiteral(") — asking Gemini to call it again"));
    m_hasModelRespondedSinceLastPrompt = false;
    const QString reminder =
        m_phase.kind == Phase::Kind::awaitingFirstDecision ? firstDecisionReminder : standardReminder();
    m_dependencies.sendClientTurn(QStringLiteral("Your last tool call could not be read: ") + description
                                  + QStringLiteral(". Call the tool again with valid arguments. ") + reminder);
    if (m_phase.isAwaitingDecision()) {
        armDecisionWatchdog();
    }
}

void VoiceTaskLoop::recordStepResult(const QString& description, bool succeeded)
{
    if (m_phase.isFinished()) {
        return;
    }
    // A step of the model's is running: its own report moves the phase on and
    // arms the watchdog; starting the wait here would let a second step start
    // beside it.
    const bool isStepRunning = m_phase.kind == Phase::Kind::executingAction;
    if (m_phase.kind == Phase::Kind::awaitingFirstDecision) {
        m_dependencies.taskStarted();
    }
    if (!isStepRunning) {
        m_decisionWatchdogTask.cancel();
    }
    if (succeeded) {
        m_completedStepDescriptions.append(description);
        m_lastStepResultText = description + QStringLiteral(" done.");
    } else {
        m_lastStepResultText = description + QStringLiteral(" failed.");
    }
    if (!isStepRunning) {
        resumeAwaitingDecision();
    }
}

json::Json VoiceTaskLoop::finish(Outcome outcome, bool tellsModel)
{
    if (m_phase.isFinished()) {
        return responseForToolCallWhenNotAwaiting(*m_phase.outcome);
    }
    m_decisionWatchdogTask.cancel();
    m_phase = Phase::finished(outcome);
    m_dependencies.statusChanged(std::nullopt);
    writeConsoleLine(QStringLiteral("finished: ") + outcome.description());
    if (outcome.kind == Outcome::Kind::stopped) {
        record(QStringLiteral("stopped"), QStringLiteral("stopped"), outcome.text);
    }
    m_dependencies.finished(outcome);
    if (outcome.kind == Outcome::Kind::stopped && tellsModel) {
        m_dependencies.sendClientTurn(QStringLiteral("Diruzu stopped this task because ") + outcome.text
                                      + QStringLiteral(". Do not call any tool. Tell the user in one short sentence "
                                                       "that you stopped and why, then wait for them."));
    }
    return responseForToolCallWhenNotAwaiting(outcome);
}

void VoiceTaskLoop::record(const QString& name, const QString& status, const QString& message,
                           const EventMetadata& metadata)
{
    if (m_environment.recorder) {
        m_environment.recorder->record(QLatin1String(kEventCategory), name, status, message, metadata);
    }
}

}  // namespace diruzu
