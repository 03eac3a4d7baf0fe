// The two ways a pointer step is carried out once its target is shown: the
// user's own click, seen by the click detector and checked afterwards by
// the target window's accessibility fingerprint (guide mode), or the
// runner's click 0.28 s later through the action executor, or an
// accessibility press for menu items (Ridiruzar).

#include "workflow/WorkflowRunner.h"

#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"
#include "core/Console.h"
#include "core/Text.h"
#include "workflow/RunnerWaits.h"

#include <chrono>
#include <exception>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

constexpr auto kHoverSettle = std::chrono::milliseconds(600);
constexpr int kPostClickChecks = 5;
// A moved target's current frame is grown by this before the test.
constexpr double kMovedTargetSlackInPoints = 2;
constexpr double kReResolutionTimeoutSeconds = 0.4;
constexpr double kReResolutionIntervalSeconds = 0.08;
constexpr int kMaximumAncestorsChecked = 32;
constexpr std::uint32_t kPressActivationOptions =
    activation::activateAllWindows | activation::activateIgnoringOtherApps;

using text::quoted;

}  // namespace

bool WorkflowRunner::isAccessibilityAncestor(const AXElement& ancestor, const AXElement& element)
{
    AXElement current = element;
    for (int climbed = 0; climbed < kMaximumAncestorsChecked; ++climbed) {
        const auto parent = accessibility().copyAttributeValue(current, QStringLiteral("AXParent"));
        const auto parentElement = parent.ok() ? parent.value.element() : std::nullopt;
        if (!parentElement) {
            return false;
        }
        if (*parentElement == ancestor) {
            return true;
        }
        current = *parentElement;
    }
    return false;
}

bool WorkflowRunner::isCoveredTarget(const ElementResolver::Resolution& resolution,
                                     const std::optional<ScreenPointInspector::Inspection>& inspection)
{
    if (!resolution.accessibilityElement || !inspection || !inspection->element) {
        return false;
    }
    const AXElement& target = *resolution.accessibilityElement;
    const AXElement& held = *inspection->element;
    return held != target && !isAccessibilityAncestor(held, target) && !isAccessibilityAncestor(target, held);
}

const QSet<QString>& WorkflowRunner::accessibilityPressRoles()
{
    static const QSet<QString> roles{QStringLiteral("AXMenuBarItem"), QStringLiteral("AXMenuItem")};
    return roles;
}

bool WorkflowRunner::isStepCurrent(const OperationToken& token) const
{
    return isCurrent(token) && m_activePlan && !m_pausedReason;
}

// ---------------------------------------------------------------- guide mode

void WorkflowRunner::handleDetectedClick(const std::optional<OperationToken>& token)
{
    if (m_currentOperationToken != token) {
        console::writeLine(QStringLiteral("[Workflow] click landed on stale armed target — ignored (token mismatch)"));
        return;
    }
    console::writeLine(QStringLiteral("[Workflow] target click detected — advancing to next step"));
    advanceToNextStep(true);
}

Task<void> WorkflowRunner::validatePostClickState(OperationToken token, WorkflowPlan plan, QString fingerprint,
                                                  QString label)
{
    // A paused plan is neither completed nor paused again by this check.
    const auto isOver = [this, &token] { return !isCurrent(token) || m_pausedReason.has_value(); };
    for (int checks = 0; checks < kPostClickChecks;) {
        if (isTaskCancelled() || isOver()) {
            co_return;
        }
        const auto now = focusedWindowFingerprint(plan.app);
        if (now && *now != fingerprint) {
            m_preClickAccessibilityFingerprint.reset();
            completePlan(plan, true);
            co_return;
        }
        co_await m_environment.clock->pauseFor(secondsToNanoseconds(postClickInitialSettleSeconds));
        ++checks;
    }
    if (isOver()) {
        co_return;
    }
    console::writeLine(
        QStringLiteral("[Workflow] ✗ post-click validator: AX fingerprint unchanged after settle window — pausing"));
    pause(PauseReason::postClickStateUnchanged(label));
}

// ---------------------------------------------------------------- Ridiruzar

void WorkflowRunner::clickAfterArming(const ElementResolver::Resolution& resolution, StepType kind,
                                      const OperationToken& token)
{
    if (!isRidiruzarEnabled()) {
        return;
    }
    const auto step = currentStep();
    const QStringList modifiers = canonicalModifiers(step && step->modifiers ? *step->modifiers : QStringList());
    // Not kept: a stop does not cancel it; the token tests in the delivery do.
    m_tasks.spawn(&WorkflowRunner::clickAfterDelay, this, token, kind, modifiers, resolution, step);
}

Task<void> WorkflowRunner::clickAfterDelay(OperationToken token, StepType kind, QStringList modifiers,
                                           ElementResolver::Resolution resolution, std::optional<WorkflowStep> step)
{
    co_await m_environment.clock->pauseFor(secondsToNanoseconds(ridiruzarClickDelayAfterArmingSeconds));
    co_await performClick(kind, std::move(modifiers), std::move(resolution), std::move(step), token);
}

Task<void> WorkflowRunner::performClick(StepType kind, QStringList modifiers, ElementResolver::Resolution resolution,
                                        std::optional<WorkflowStep> step, OperationToken token)
{
    if (!isStepCurrent(token)) {
        co_return;
    }
    co_await perception().waitUntilStable(stabilityWaitSeconds);
    if (!isStepCurrent(token)) {
        co_return;
    }
    const std::optional<RunningApplication> application = planTargetApplication();
    ActionExecutor& executor = *m_environment.executor;

    // Menu items open and choose reliably through accessibility.
    if ((kind == StepType::click || kind == StepType::doubleClick) && modifiers.isEmpty()
        && resolution.accessibilityElement && resolution.matchedRole
        && accessibilityPressRoles().contains(*resolution.matchedRole)
        && executor.hasActionDriverEnabledProviderAnsweringTrue()) {
        if (application) {
            workspace().activate(application->pid, kPressActivationOptions);
        }
        const AXError result =
            accessibility().performAction(*resolution.accessibilityElement, QStringLiteral("AXPress"));
        if (result == AXError::success) {
            const QString title = resolution.matchedTitle.value_or(resolution.label);
            console::writeLine(QStringLiteral("[Workflow] pressed ") + quoted(title)
                               + QStringLiteral(" through accessibility (%1)").arg(*resolution.matchedRole));
            m_lastClickedElementDescription = title;
            if (m_environment.notificationCenter) {
                m_environment.notificationCenter->post(kUserInterfaceActionExecutedNotification);
            }
            if (isStepCurrent(token)) {
                advanceToNextStep(true);
            }
            co_return;
        }
        console::writeLine(
            QStringLiteral("[Workflow] accessibility press failed (%1) — clicking instead").arg(axErrorCode(result)));
    }

    if (application && !application->isActive) {
        co_await errorOf(executor.focusTargetWindow(*application));
        if (!isStepCurrent(token)) {
            co_return;
        }
    }

    Point point = resolution.globalScreenPoint;
    bool hasReadFrame = false;
    if (resolution.source == ElementResolver::ResolutionSource::accessibilityTree && resolution.accessibilityElement) {
        const auto frame = perception().frame(*resolution.accessibilityElement);
        if (frame && frame->width() > 1 && frame->height() > 1) {
            hasReadFrame = true;
            if (!frame->insetBy(-kMovedTargetSlackInPoints, -kMovedTargetSlackInPoints).contains(point)) {
                console::writeLine(QStringLiteral("[Workflow] ") + quoted(resolution.label)
                                   + QStringLiteral(" moved since it was resolved — clicking where it is now"));
                point = frame->center();
                m_lastResolvedGlobalScreenPoint = point;
                m_previousStepResolvedGlobalScreenPoint = point;
            }
        }
    }

    auto inspection = perception().inspect(point);
    if (isCoveredTarget(resolution, inspection)) {
        // Something else holds the point (a sheet over the window, a moved
        // pane): find the target once more before pressing anything.
        console::writeLine(QStringLiteral("[Workflow] the point of ") + quoted(resolution.label)
                           + QStringLiteral(" holds ") + quoted(inspection->label)
                           + QStringLiteral(" — resolving it again"));
        const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;
        const auto again = co_await perception().pollAccessibilityTree(
            resolution.label, appName, kReResolutionTimeoutSeconds, kReResolutionIntervalSeconds);
        if (!isStepCurrent(token)) {
            co_return;
        }
        if (again) {
            point = again->globalScreenPoint;
            resolution.accessibilityElement = again->accessibilityElement;
            inspection = perception().inspect(point);
        }
        if (!again || isCoveredTarget(resolution, inspection)) {
            const QString held = inspection ? inspection->label : QStringLiteral("something else");
            failStep(resolution.label, QStringLiteral("target_covered"),
                     QStringLiteral("Diruzu found ") + quoted(resolution.label)
                         + QStringLiteral(" but its point holds ") + quoted(held)
                         + QStringLiteral(", so nothing was pressed. Something may cover it: check the screenshot."),
                     true);
            co_return;
        }
        m_lastResolvedGlobalScreenPoint = point;
        m_previousStepResolvedGlobalScreenPoint = point;
    }
    if (!inspection) {
        inspection = perception().inspectLocalPerception(point);
    }
    m_lastClickPointInGlobalScreen = point;
    m_stateOfClickTargetBeforeClick = clickTargetStateDescription(point);
    std::optional<QString> description;
    const QString matchedTitle = text::trimmingWhitespaceAndNewlines(resolution.matchedTitle.value_or(QString()));
    if (inspection && inspection->source == QLatin1String("accessibility")) {
        description = inspection->label;
    } else if (hasReadFrame && !matchedTitle.isEmpty()) {
        description = matchedTitle;
    } else if (inspection) {
        description = inspection->label;
    }
    m_lastClickedElementDescription = description;
    if (description) {
        console::writeLine(QStringLiteral("[Workflow] clicking on ") + quoted(*description)
                           + QStringLiteral(" for step ") + quoted(resolution.label));
    }

    if (kind == StepType::drag) {
        const std::optional<Point> dropPoint = co_await resolveDropPoint(step);
        co_await performDrag(resolution, point, dropPoint, application, token);
        co_return;
    }
    // One awaited operation per statement, no co_await inside a switch:
    // GCC 12 mishandles both.
    Task<void> action;
    if (kind == StepType::rightClick) {
        action = executor.rightClick(point, application, modifiers);
    } else if (kind == StepType::doubleClick) {
        action = executor.doubleClick(point, application, modifiers);
    } else if (kind == StepType::tripleClick) {
        action = executor.tripleClick(point, application, modifiers);
    } else if (kind == StepType::hover) {
        action = executor.hover(point, application);
    } else {
        action = executor.click(point, application, modifiers);
    }
    std::exception_ptr error = co_await errorOf(std::move(action));
    if (!error && kind == StepType::hover) {
        try {
            co_await m_environment.clock->sleepFor(kHoverSettle);
        } catch (...) {
            error = std::current_exception();
        }
    }
    finishDelivery(error, kind, resolution, token);
}

Task<void> WorkflowRunner::performDrag(ElementResolver::Resolution resolution, Point from,
                                       std::optional<Point> dropPoint, std::optional<RunningApplication> application,
                                       OperationToken token)
{
    if (!dropPoint) {
        if (!isCurrent(token) || !m_activePlan) {
            co_return;
        }
        failStep(resolution.label, QStringLiteral("drop_target_not_found"),
                 QStringLiteral("Diruzu found ") + quoted(resolution.label)
                     + QStringLiteral(" but not where to drop it. Give to_point_2d, or to_label with the exact label "
                                      "of the element to drop on."),
                 true);
        co_return;
    }
    // A plan paused while the drop point was searched drags nothing.
    if (!isStepCurrent(token)) {
        co_return;
    }
    const std::exception_ptr error = co_await errorOf(m_environment.executor->drag(from, *dropPoint, application));
    finishDelivery(error, StepType::drag, resolution, token);
}

bool WorkflowRunner::failIfOwnWindowCovers(const std::exception_ptr& error, const QString& label,
                                           const std::optional<QString>& target)
{
    try {
        std::rethrow_exception(error);
    } catch (const ActionExecutorError& refusal) {
        if (!refusal.isOwnWindowCoveringPoint()) {
            return false;
        }
        failStep(label, QStringLiteral("target_covered"),
                 target ? refusal.ownWindowCoversSentence(*target) : refusal.ownWindowAtPointSentence(), true);
        return true;
    } catch (...) {
        return false;
    }
}

void WorkflowRunner::finishDelivery(std::exception_ptr error, StepType kind,
                                    const ElementResolver::Resolution& resolution, const OperationToken& token)
{
    if (!error) {
        if (isStepCurrent(token)) {
            advanceToNextStep(true);
        }
        return;
    }
    if (!isCurrent(token) || !m_activePlan) {
        return;
    }
    // A drag is refused for its drop point as well as for where it starts;
    // a step given as a point, with no element read there, is refused for
    // that point.
    std::optional<QString> covered = quoted(resolution.label);
    if (kind == StepType::drag) {
        covered = quoted(resolution.label) + QStringLiteral(" or where it is dropped");
    } else if (resolution.label == kGivenPointLabel) {
        covered = std::nullopt;
    }
    if (failIfOwnWindowCovers(error, resolution.label, covered)) {
        return;
    }
    failStep(resolution.label, QStringLiteral("action_failed"),
             QStringLiteral("The %1 on ").arg(WorkflowStep::rawValue(kind)) + quoted(resolution.label)
                 + QStringLiteral(" could not be delivered: ") + describeError(error),
             true);
}

}  // namespace diruzu
