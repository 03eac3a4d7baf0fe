// From a started plan to the handler of its step: the token guards, fresh
// captures, the modal-dialog pause of a guided step, the target app's
// readiness in Ridiruzar, and the dispatch by step kind.

#include "workflow/WorkflowRunner.h"

#include "core/Console.h"
#include "core/Text.h"

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

using text::quoted;

}  // namespace

Task<void> WorkflowRunner::resolveAndDispatchCurrentStep(bool isPostClick, OperationToken token)
{
    if (!isCurrent(token)) {
        console::writeLine(QStringLiteral("[Workflow] ignoring stale resolve task — token mismatch"));
        co_return;
    }
    std::vector<CompanionScreenCapture> captures = co_await captureScreensOrEmpty();
    // A plan stopped or replaced during the capture gets neither its event
    // nor its capture: stored in a newer plan, the capture would stand for
    // the wrong screen, and the stale copy would go on to pause that plan.
    if (!isCurrent(token)) {
        co_return;
    }
    TraceFields metadata = traceFields();
    metadata.insert(QStringLiteral("capture_count"), QString::number(captures.size()));
    metadata.insert(QStringLiteral("is_post_click"), isPostClick ? QStringLiteral("true") : QStringLiteral("false"));
    record(QStringLiteral("capture_for_resolution"),
           captures.empty() ? QStringLiteral("warning") : QStringLiteral("ok"), std::nullopt, metadata);
    if (!captures.empty()) {
        m_latestCaptureForActivePlan = cursorScreenCapture(captures);
    }

    if (!isPostClick && !isRidiruzarEnabled() && m_activePlan && m_activePlan->app) {
        if (const auto title = detectModalDialog(*m_activePlan->app)) {
            console::writeLine(QStringLiteral("[Workflow] modal dialog detected mid-workflow: ") + quoted(*title)
                               + QStringLiteral(" — pausing"));
            record(QStringLiteral("modal_detected"), QStringLiteral("paused"), *title, traceFields());
            pause(PauseReason::modalDialogPresented(*title));
            co_return;
        }
    }

    const auto step = currentStep();
    if (!step) {
        co_return;
    }
    if (isRidiruzarEnabled()) {
        const bool isReady = co_await ensureTargetAppReady(*step, token);
        if (!isCurrent(token) || !isReady) {
            co_return;
        }
    }
    co_await dispatchStep(*step, std::move(captures), token);
}

Task<void> WorkflowRunner::dispatchStep(WorkflowStep step, std::vector<CompanionScreenCapture> captures,
                                        OperationToken token)
{
    switch (step.type) {
    case StepType::click:
    case StepType::rightClick:
    case StepType::doubleClick:
    case StepType::tripleClick: co_await followPointerPath(std::move(step), std::move(captures), token); break;
    case StepType::hover:
    case StepType::drag:
        if (!pauseUnlessRidiruzar(step)) {
            co_await followPointerPath(std::move(step), std::move(captures), token);
        }
        break;
    case StepType::openApp: co_await performOpenApp(std::move(step), token); break;
    case StepType::openURL: co_await performOpenURL(std::move(step), token); break;
    case StepType::keyboardShortcut: co_await performKeyboardShortcut(std::move(step), token); break;
    case StepType::pressKey: co_await performPressKey(std::move(step), token); break;
    case StepType::type: co_await performType(std::move(step), token); break;
    case StepType::setValue: co_await performSetValue(std::move(step), token); break;
    case StepType::scroll: co_await performScroll(std::move(step), token); break;
    case StepType::waitForState:
        console::writeLine(QStringLiteral("[Workflow] step ") + quoted(step.hint)
                           + QStringLiteral(" is .waitForState — not yet implemented, skipping"));
        advanceToNextStep(false);
        break;
    case StepType::observe:
        if (isRidiruzarEnabled()) {
            advanceToNextStep(false);
        } else if (step.label && !step.label->isEmpty()) {
            co_await resolveStepTarget(*step.label, std::move(captures), token);
        } else {
            console::writeLine(QStringLiteral("[Workflow] observe step ") + quoted(step.hint)
                               + QStringLiteral(" has no label — skipping"));
            advanceToNextStep(false);
        }
        break;
    }
}

Task<void> WorkflowRunner::followPointerPath(WorkflowStep step, std::vector<CompanionScreenCapture> captures,
                                             OperationToken token)
{
    const QString label = step.label ? text::trimmingWhitespaceAndNewlines(*step.label) : QString();
    if (!label.isEmpty()) {
        co_await resolveStepTarget(label, std::move(captures), token);
        co_return;
    }
    if (step.accessibilityMarkNumber) {
        if (const auto resolution = resolveMarkNumber(step, QString())) {
            logMarkResolved(*resolution, step);
            armClickDetector(*resolution, captures, step.type, token);
            co_return;
        }
    }
    if ((step.hintX && step.hintY) || step.box2DNormalized) {
        co_await placeStepPoint(std::move(step), std::move(captures), token);
        co_return;
    }
    const QString kind = WorkflowStep::rawValue(step.type);
    failStep(step.hint.isEmpty() ? kind : step.hint, QStringLiteral("missing_label"),
             WorkflowStep::validationError(kind, std::nullopt, std::nullopt, false, false)
                 .value_or(QStringLiteral("The step names no element and gives no point.")),
             true);
}

bool WorkflowRunner::pauseUnlessRidiruzar(const WorkflowStep& step)
{
    if (isRidiruzarEnabled()) {
        return false;
    }
    pause(PauseReason::actionRequiresRidiruzar(step.label.value_or(step.hint)));
    return true;
}

}  // namespace diruzu
