// The runner's state, start and stop, and how a step ends: pause, failure,
// advance and completion.

#include "workflow/WorkflowRunner.h"

#include "actions/ActionExecutor.h"
#include "core/Console.h"
#include "core/Text.h"
#include "perception/AccessibilityFrame.h"
#include "workflow/ClickDetector.h"
#include "workflow/RunnerWaits.h"

#include <cmath>
#include <utility>

namespace diruzu {

namespace {

// Adds the entries of `more` whose keys `into` does not hold yet.
void mergeKeepingExisting(WorkflowRunner::TraceFields& into, const WorkflowRunner::TraceFields& more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        if (!into.contains(it.key())) {
            into.insert(it.key(), it.value());
        }
    }
}

using text::quoted;

}  // namespace

// ---------------------------------------------------------------- pause reasons

WorkflowRunner::PauseReason WorkflowRunner::PauseReason::userSwitchedToUnrelatedApp(QString bundleID)
{
    return {Kind::userSwitchedToUnrelatedApp, std::move(bundleID)};
}

WorkflowRunner::PauseReason WorkflowRunner::PauseReason::modalDialogPresented(std::optional<QString> title)
{
    return {Kind::modalDialogPresented, std::move(title)};
}

WorkflowRunner::PauseReason WorkflowRunner::PauseReason::postClickStateUnchanged(QString label)
{
    return {Kind::postClickStateUnchanged, std::move(label)};
}

WorkflowRunner::PauseReason WorkflowRunner::PauseReason::actionRequiresRidiruzar(QString label)
{
    return {Kind::actionRequiresRidiruzar, std::move(label)};
}

QString WorkflowRunner::PauseReason::summary() const
{
    const QString text = payload.value_or(QString());
    switch (kind) {
    case Kind::userSwitchedToUnrelatedApp: return QStringLiteral("switched to ") + text;
    case Kind::modalDialogPresented:
        return text.isEmpty() ? QStringLiteral("dialog appeared") : QStringLiteral("dialog appeared: ") + text;
    case Kind::postClickStateUnchanged:
        return QStringLiteral("click on ") + quoted(text) + QStringLiteral(" didn't seem to register");
    case Kind::actionRequiresRidiruzar: return quoted(text) + QStringLiteral(" needs Ridiruzar");
    }
    return {};
}

// ---------------------------------------------------------------- life

WorkflowRunner::WorkflowRunner(Environment environment) : m_environment(std::move(environment))
{
}

WorkflowRunner::~WorkflowRunner()
{
    removeAppActivationObserver();
}

void WorkflowRunner::setRidiruzarEnabledProvider(RidiruzarEnabledProvider provider)
{
    m_isRidiruzarEnabledProvider = std::move(provider);
}

bool WorkflowRunner::isRidiruzarEnabled() const
{
    return m_isRidiruzarEnabledProvider && m_isRidiruzarEnabledProvider();
}

bool WorkflowRunner::isCurrent(const OperationToken& token) const
{
    return m_currentOperationToken == token;
}

std::optional<WorkflowStep> WorkflowRunner::currentStep() const
{
    if (!m_activePlan || m_activeStepIndex < 0
        || static_cast<std::size_t>(m_activeStepIndex) >= m_activePlan->steps.size()) {
        return std::nullopt;
    }
    return m_activePlan->steps[static_cast<std::size_t>(m_activeStepIndex)];
}

QString WorkflowRunner::tokenPrefix(const OperationToken& token)
{
    return token.toString(QUuid::WithoutBraces).toUpper().left(8);
}

void WorkflowRunner::record(const QString& name, const QString& status, const std::optional<QString>& message,
                            const TraceFields& metadata)
{
    m_environment.recorder->record(QString::fromLatin1(kEventCategory), name, status, message, metadata);
}

// ---------------------------------------------------------------- start and stop

std::optional<WorkflowRunner::OperationToken> WorkflowRunner::start(WorkflowPlan plan, PointHandler pointHandler,
                                                                    std::optional<CompanionScreenCapture> latestCapture)
{
    const QString traceID = plan.traceID.value_or(WorkflowStep::makeID(QStringLiteral("workflow")));
    if (plan.steps.empty()) {
        console::writeLine(QStringLiteral("[Workflow] ignoring plan with no steps"));
        WorkflowPlan refused = plan;
        refused.traceID = traceID;
        record(QStringLiteral("start"), QStringLiteral("rejected"), QStringLiteral("Ignoring plan with no steps."),
               refused.traceMetadata());
        return std::nullopt;
    }
    if (plan.steps.size() > 1) {
        console::writeLine(QStringLiteral("[Workflow] ✂️ single-action mode: clamping ") + quoted(plan.goal)
                           + QStringLiteral(" from %1 steps to 1").arg(plan.steps.size()));
        WorkflowPlan received = plan;
        received.traceID = traceID;
        record(QStringLiteral("clamped"), QStringLiteral("warning"),
               QStringLiteral("WorkflowRunner accepts one action at a time."), received.traceMetadata());
        plan.steps.resize(1);
    }

    m_activeStepResolutionTask.cancel();
    m_activeStepResolutionTask = {};
    // The old task is stale from here on and never writes this flag again.
    m_isResolvingCurrentStep = false;
    if (m_currentOperationToken) {
        m_lastEndedOperationToken = m_currentOperationToken;
        m_lastEndedReason = QStringLiteral("replaced");
    }
    const OperationToken token = QUuid::createUuid();
    m_currentOperationToken = token;

    plan.traceID = traceID;
    m_activePlan = std::move(plan);
    m_activeStepIndex = 0;
    m_currentStepResolutionFailureLabel.reset();
    m_currentStepFailureMessage.reset();
    m_currentStepFailureReason.reset();
    m_lastStepNotesForGemini.clear();
    m_lastTypedTextReadback.reset();
    m_lastClickPointInGlobalScreen.reset();
    m_stateOfClickTargetBeforeClick.reset();
    perception().clearLastJevNoneFitsExplanation();
    m_resolvedTargetProcessIdentifier.reset();
    m_unrelatedActivationsToleratedThisStep = 0;
    m_pausedReason.reset();
    m_pointHandlerForActivePlan = std::move(pointHandler);
    const bool hasCapture = latestCapture.has_value();
    m_latestCaptureForActivePlan = std::move(latestCapture);
    perception().beginWatching(QString::fromLatin1(kWatchReason));
    m_previousStepResolvedGlobalScreenPoint.reset();
    m_lastResolvedGlobalScreenPoint.reset();
    m_lastClickedElementDescription.reset();
    m_preClickAccessibilityFingerprint.reset();
    m_planTargetAppBundleID = bundleIDForRunningApp(m_activePlan->app);
    installAppActivationObserver();

    console::writeLine(
        QStringLiteral("[Workflow] starting ") + quoted(m_activePlan->goal)
        + QStringLiteral(" — %1 step(s) — token=%2").arg(m_activePlan->steps.size()).arg(tokenPrefix(token)));
    TraceFields metadata = m_activePlan->traceMetadata();
    mergeKeepingExisting(
        metadata,
        {{QStringLiteral("operation_token"), tokenPrefix(token)},
         {QStringLiteral("latest_capture"), hasCapture ? QStringLiteral("provided") : QStringLiteral("none")}});
    record(QStringLiteral("start"), QStringLiteral("started"), std::nullopt, metadata);

    m_activeStepResolutionTask = m_tasks.spawn(&WorkflowRunner::runResolutionTask, this, token);
    return token;
}

Task<void> WorkflowRunner::runResolutionTask(OperationToken token)
{
    // The task begins after the caller of `start` has returned.
    co_await NextEventLoopTurn();
    co_await resolveAndDispatchCurrentStep(false, token);
}

void WorkflowRunner::stop()
{
    m_activeStepResolutionTask.cancel();
    m_activeStepResolutionTask = {};
    if (m_currentOperationToken) {
        m_lastEndedOperationToken = m_currentOperationToken;
        m_lastEndedReason = QStringLiteral("stopped");
    }
    m_currentOperationToken.reset();
    removeAppActivationObserver();
    if (!m_activePlan) {
        disarmClickDetector();
        m_isResolvingCurrentStep = false;
        m_currentStepResolutionFailureLabel.reset();
        m_currentStepFailureMessage.reset();
        m_currentStepFailureReason.reset();
        m_pausedReason.reset();
        return;
    }
    const WorkflowPlan plan = *std::exchange(m_activePlan, std::nullopt);
    m_activeStepIndex = 0;
    m_isResolvingCurrentStep = false;
    m_currentStepResolutionFailureLabel.reset();
    m_currentStepFailureMessage.reset();
    m_currentStepFailureReason.reset();
    m_pausedReason.reset();
    m_pointHandlerForActivePlan = nullptr;
    m_latestCaptureForActivePlan.reset();
    perception().endWatching(QString::fromLatin1(kWatchReason));
    m_previousStepResolvedGlobalScreenPoint.reset();
    m_preClickAccessibilityFingerprint.reset();
    m_planTargetAppBundleID.reset();
    disarmClickDetector();
    console::writeLine(QStringLiteral("[Workflow] stopped"));
    record(QStringLiteral("stop"), QStringLiteral("ok"), std::nullopt, plan.traceMetadata());
}

bool WorkflowRunner::stopIfCurrent(const OperationToken& token)
{
    if (!isCurrent(token)) {
        return false;
    }
    stop();
    return true;
}

WorkflowRunner::PlanStanding WorkflowRunner::standingOf(const OperationToken& token) const
{
    if (m_currentOperationToken == token) {
        return PlanStanding::current;
    }
    if (m_lastCompletedOperationToken == token) {
        return PlanStanding::completed;
    }
    return PlanStanding::cancelled;
}

void WorkflowRunner::installAppActivationObserver()
{
    removeAppActivationObserver();
    m_appActivationObserver = workspace().notificationCenter().addObserver(
        workspacenotification::didActivateApplication, &m_observerContext,
        [this](const QString&, const QVariantMap& userInfo) { onAppActivated(userInfo); });
}

void WorkflowRunner::removeAppActivationObserver()
{
    if (m_appActivationObserver) {
        workspace().notificationCenter().removeObserver(*std::exchange(m_appActivationObserver, std::nullopt));
    }
}

// ---------------------------------------------------------------- small texts

QStringList WorkflowRunner::textEntryMethodNames(const std::set<TextEntryMethod>& methods)
{
    QStringList names;
    for (const TextEntryMethod method : methods) {
        names.append(rawValue(method));
    }
    return names;
}

QString WorkflowRunner::frameText(const Rect& rect)
{
    const double values[] = {rect.minX(), rect.minY(), rect.width(), rect.height()};
    QStringList parts;
    for (const double value : values) {
        if (!isUsableAccessibilityNumber(value)) {
            return {};
        }
        parts.append(QString::number(static_cast<qint64>(std::trunc(value))));
    }
    return parts[0] + QLatin1Char(',') + parts[1] + QLatin1Char(',') + parts[2] + QLatin1Char('x') + parts[3];
}

QStringList WorkflowRunner::canonicalModifiers(const QStringList& modifiers)
{
    QStringList canonical;
    for (const QString& modifier : modifiers) {
        const QString word = InputDeliveryRules::canonicalKeyToken(modifier);
        if (InputDeliveryRules::modifierKeyWords().contains(word) && !canonical.contains(word)) {
            canonical.append(word);
        }
    }
    return canonical;
}

// ---------------------------------------------------------------- how a step ends

WorkflowRunner::TraceFields WorkflowRunner::traceFields() const
{
    TraceFields fields{
        {QStringLiteral("active_step_index"), QString::number(m_activeStepIndex + 1)},
        {QStringLiteral("paused"), m_pausedReason ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("resolving"), m_isResolvingCurrentStep ? QStringLiteral("true") : QStringLiteral("false")},
    };
    if (m_activePlan) {
        mergeKeepingExisting(fields, m_activePlan->traceMetadata());
    }
    if (const auto step = currentStep()) {
        mergeKeepingExisting(fields, stepTraceFields(*step));
    }
    if (m_currentOperationToken) {
        fields.insert(QStringLiteral("operation_token"), tokenPrefix(*m_currentOperationToken));
    }
    return fields;
}

void WorkflowRunner::pause(const PauseReason& reason)
{
    pauseShowing(reason, reason.summary());
}

void WorkflowRunner::pauseShowing(const PauseReason& reason, const QString& shownSummary)
{
    if (!m_activePlan || m_pausedReason == reason) {
        return;
    }
    console::writeLine(QStringLiteral("[Workflow] paused — ") + shownSummary);
    m_pausedReason = reason;
    record(QStringLiteral("paused"), QStringLiteral("paused"), shownSummary, traceFields());
    disarmClickDetector();
    m_activeStepResolutionTask.cancel();
    m_activeStepResolutionTask = {};
    m_isResolvingCurrentStep = false;
}

void WorkflowRunner::failStep(const QString& label, const QString& reason, const QString& message, bool logsEvent)
{
    failStepShowing(label, reason, message, message, logsEvent);
}

void WorkflowRunner::failStepShowing(const QString& label, const QString& reason, const QString& message,
                                     const QString& shownMessage, bool logsEvent)
{
    console::writeLine(QStringLiteral("[Workflow] ✗ step failed (%1): %2").arg(reason, shownMessage));
    m_currentStepFailureReason = reason;
    m_currentStepFailureMessage = message;
    if (logsEvent) {
        TraceFields metadata = traceFields();
        metadata.insert(QStringLiteral("reason"), reason);
        record(QStringLiteral("step_failed"), QStringLiteral("failed"), shownMessage, metadata);
    }
    m_currentStepResolutionFailureLabel = label;
}

void WorkflowRunner::failTargetNotResolved(const QString& label, const std::optional<QString>& explanation)
{
    const std::optional<QString> detail = explanation ? explanation : perception().lastResolutionFailureExplanation();
    const QString message = detail && !detail->isEmpty()
        ? QStringLiteral("Could not find ") + quoted(label) + QStringLiteral(": ") + *detail + QLatin1Char('.')
        : QStringLiteral("Could not find ") + quoted(label)
            + QStringLiteral(" on screen within 3.5s. It may not be visible yet, or it may be named differently: "
                             "check the screenshot and the element list.");
    const QString reason = QStringLiteral("target_not_resolved");
    console::writeLine(QStringLiteral("[Workflow] ✗ step failed (%1): %2").arg(reason, message));
    m_currentStepFailureReason = reason;
    m_currentStepFailureMessage = message;
    m_currentStepResolutionFailureLabel = label;
}

void WorkflowRunner::appendStepNote(const QString& note)
{
    if (!m_lastStepNotesForGemini.contains(note)) {
        m_lastStepNotesForGemini.append(note);
    }
}

void WorkflowRunner::advanceToNextStep(bool isPostClick)
{
    if (!m_activePlan || !m_currentOperationToken) {
        return;
    }
    if (!m_pointHandlerForActivePlan) {
        console::writeLine(QStringLiteral("[Workflow] advance requested but no cached pointHandler — stopping"));
        stop();
        return;
    }
    const WorkflowPlan plan = *m_activePlan;
    if (isPostClick) {
        if (shouldSkipPostClickValidation(plan)) {
            m_preClickAccessibilityFingerprint.reset();
            completePlan(plan, true);
            return;
        }
        const auto step = currentStep();
        if (m_preClickAccessibilityFingerprint && step && step->label) {
            startPostClickValidation(*m_currentOperationToken, plan, *m_preClickAccessibilityFingerprint, *step->label);
            return;
        }
    }
    m_preClickAccessibilityFingerprint.reset();
    completePlan(plan, isPostClick);
}

bool WorkflowRunner::shouldSkipPostClickValidation(const WorkflowPlan& plan) const
{
    const auto step = currentStep();
    if (!step) {
        return false;
    }
    if (isRidiruzarEnabled()) {
        return true;
    }
    if (skipsAccessibilityForApp(plan.app)) {
        return true;
    }
    return step->type == WorkflowStep::StepType::rightClick;
}

void WorkflowRunner::completePlan(const WorkflowPlan& plan, bool /*isPostClick*/)
{
    if (!m_currentOperationToken) {
        return;
    }
    console::writeLine(QStringLiteral("[Workflow] plan complete"));
    TraceFields metadata = plan.traceMetadata();
    metadata.insert(QStringLiteral("completed_step_index"), QString::number(m_activeStepIndex + 1));
    record(QStringLiteral("complete"), QStringLiteral("completed"), std::nullopt, metadata);
    m_lastCompletedOperationToken = m_currentOperationToken;
    stop();
}

// ---------------------------------------------------------------- the detector, the validator, the watcher

void WorkflowRunner::disarmClickDetector()
{
    if (m_environment.clickDetector) {
        m_environment.clickDetector->disarm();
    }
}

void WorkflowRunner::startPostClickValidation(const OperationToken& token, const WorkflowPlan& plan,
                                              const QString& fingerprint, const QString& label)
{
    m_tasks.spawn(&WorkflowRunner::validatePostClickState, this, token, plan, fingerprint, label);
}

void WorkflowRunner::onAppActivated(const QVariantMap& userInfo)
{
    // The application as it was when it came forward; the handling runs on
    // a later turn, one activation after another in the order they came.
    bool hasPid = false;
    const auto pid = static_cast<ProcessId>(userInfo.value(workspacenotification::pidKey).toLongLong(&hasPid));
    std::optional<RunningApplication> application;
    if (hasPid) {
        application = workspace().runningApplication(pid);
    }
    m_tasks.spawn(&WorkflowRunner::runAppActivation, this, std::move(application));
}

Task<void> WorkflowRunner::runAppActivation(std::optional<RunningApplication> application)
{
    co_await NextEventLoopTurn();
    handleAppActivation(application);
}

}  // namespace diruzu
