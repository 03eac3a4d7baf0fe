// The target resolution loop of a pointer step: after the screen settles it
// tries the step's mark, an exact target of the local perception cache and
// one JEV arbitration pass, then repeats attempts (accessibility poll, fresh
// capture, tiered resolver, canvas rule) until the deadline has passed.

#include "workflow/WorkflowRunner.h"

#include "core/Console.h"
#include "core/Text.h"

#include <chrono>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

constexpr auto kWaitAfterMiss = std::chrono::milliseconds(200);
const QString kCanvasNeedsPointMessage = QStringLiteral("Canvas object needs point_2d or box_2d.");
const QString kCanvasExplanation =
    QStringLiteral("it looks like an object on a canvas, which has no label to find; give its point_2d");

using text::quoted;

bool givesPointOrBox(const std::optional<WorkflowStep>& step)
{
    return step && ((step->hintX && step->hintY) || step->box2DNormalized);
}

}  // namespace

void WorkflowRunner::endResolving(const OperationToken& token)
{
    if (isCurrent(token)) {
        m_isResolvingCurrentStep = false;
    }
}

bool WorkflowRunner::isStale(const OperationToken& token) const
{
    return isTaskCancelled() || !isCurrent(token);
}

Task<bool> WorkflowRunner::settleBeforeResolving(OperationToken token)
{
    m_isResolvingCurrentStep = true;
    co_await perception().waitUntilStable(stabilityWaitSeconds);
    if (isStale(token)) {
        endResolving(token);
        co_return false;
    }
    co_return true;
}

WorkflowRunner::TraceFields WorkflowRunner::resolutionEventFields(const ElementResolver::Resolution& resolution,
                                                                  const TraceFields& extra) const
{
    TraceFields fields = traceFields();
    for (const TraceFields& more : {resolutionTraceFields(resolution), extra}) {
        for (auto it = more.cbegin(); it != more.cend(); ++it) {
            if (!fields.contains(it.key())) {
                fields.insert(it.key(), it.value());
            }
        }
    }
    return fields;
}

Task<void> WorkflowRunner::resolveStepTarget(QString label, std::vector<CompanionScreenCapture> captures,
                                             OperationToken token)
{
    if (!co_await settleBeforeResolving(token)) {
        co_return;
    }
    const Deadline deadline(*m_environment.clock, secondsToNanoseconds(stepResolutionTimeoutSeconds));
    const std::optional<WorkflowStep> step = currentStep();
    const StepType kind = step ? step->type : StepType::click;
    const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;
    const auto armAndEnd = [&](const ElementResolver::Resolution& resolution,
                               const std::vector<CompanionScreenCapture>& armedCaptures) {
        armClickDetector(resolution, armedCaptures, kind, token);
        endResolving(token);
    };

    if (const auto byMark = resolveMarkNumber(step, label)) {
        logMarkResolved(*byMark, step);
        armAndEnd(*byMark, captures);
        co_return;
    }
    if (const auto exact = perception().resolveExactLocalTarget(step ? step->targetID : std::nullopt,
                                                                step ? step->targetMark : std::nullopt, label)) {
        record(QStringLiteral("resolved"), QStringLiteral("ok"), std::nullopt, resolutionEventFields(*exact, {}));
        armAndEnd(*exact, captures);
        co_return;
    }
    if (auto context = perception().stepContext(step, m_activePlan, label)) {
        const auto capture = cursorScreenCapture(captures);
        const auto arbitrated = co_await perception().resolveWithArbitration(
            label, std::move(*context), modelPointFor(step, capture), capture, appName, false);
        if (isStale(token)) {
            endResolving(token);
            co_return;
        }
        if (arbitrated) {
            record(QStringLiteral("resolved"), QStringLiteral("ok"), std::nullopt,
                   resolutionEventFields(*arbitrated, {}));
            armAndEnd(*arbitrated, captures);
            co_return;
        }
        if (const auto explanation = perception().lastJevNoneFitsExplanation()) {
            appendStepNote(*explanation + QStringLiteral(". Check on the screenshot that the right thing happened."));
        }
    }

    int attempt = 0;
    std::vector<CompanionScreenCapture> latestCaptures = captures;
    // The deadline is tested only here, so the last attempt runs to its end.
    while (!deadline.hasExpired()) {
        if (isStale(token)) {
            endResolving(token);
            co_return;
        }
        ++attempt;
        const QString attemptText = QString::number(attempt);
        if (!givesPointOrBox(step) && !skipsAccessibilityForApp(appName)) {
            const auto polled = co_await perception().pollAccessibilityTree(
                label, appName, axPollTimeoutPerAttemptSeconds, axPollIntervalSeconds);
            if (polled) {
                if (isStale(token)) {
                    endResolving(token);
                    co_return;
                }
                record(QStringLiteral("resolved"), QStringLiteral("ok"), std::nullopt,
                       resolutionEventFields(*polled, {{QStringLiteral("attempt"), attemptText}}));
                armAndEnd(*polled, latestCaptures);
                co_return;
            }
        }
        latestCaptures = co_await captureScreensOrEmpty();
        const auto capture = cursorScreenCapture(latestCaptures);
        // A newer plan's capture is never overwritten by this stale loop.
        if (isCurrent(token)) {
            m_latestCaptureForActivePlan = capture;
        }
        if (!capture) {
            co_await m_environment.clock->pauseFor(kWaitAfterMiss);
            continue;
        }
        const auto modelPoint = modelPointFor(step, capture);
        const bool hasNoneFits = perception().lastJevNoneFitsExplanation().has_value();
        const auto resolved =
            co_await perception().resolve(label, modelPoint, capture, appName, m_previousStepResolvedGlobalScreenPoint,
                                          step && step->hasOwnPoint(), false, hasNoneFits);
        if (!resolved) {
            co_await m_environment.clock->pauseFor(kWaitAfterMiss);
            continue;
        }
        if (isStale(token)) {
            endResolving(token);
            co_return;
        }
        const TraceFields attemptFields{{QStringLiteral("attempt"), attemptText},
                                        {QStringLiteral("capture_label"), capture->label}};
        ElementResolver::Resolution used = *resolved;
        if (const auto reason = canvasVisualObjectReason(*resolved, step, m_activePlan)) {
            TraceFields rejected = attemptFields;
            rejected.insert(QStringLiteral("reason"), *reason);
            if (!modelPoint) {
                record(QStringLiteral("resolve_failed"), QStringLiteral("failed"), kCanvasNeedsPointMessage,
                       resolutionEventFields(*resolved, rejected));
                failTargetNotResolved(label, kCanvasExplanation);
                endResolving(token);
                co_return;
            }
            used = perception().rawLLMResolution(*modelPoint, label, *capture);
            rejected.insert(QStringLiteral("fallback_source"), QStringLiteral("llm_raw_coordinates"));
            record(QStringLiteral("resolution_fallback"), QStringLiteral("warning"), *reason,
                   resolutionEventFields(*resolved, rejected));
        }
        record(QStringLiteral("resolved"), QStringLiteral("ok"), std::nullopt,
               resolutionEventFields(used, attemptFields));
        armAndEnd(used, latestCaptures);
        co_return;
    }

    // A paused plan keeps its token but its task was cancelled: it reports
    // no failure either.
    if (isStale(token)) {
        endResolving(token);
        co_return;
    }
    console::writeLine(QStringLiteral("[Workflow] ✗ step %1 ").arg(m_activeStepIndex + 1) + quoted(label)
                       + QStringLiteral(" did not resolve within %1s (%2 attempts)")
                             .arg(text::formatFixed(stepResolutionTimeoutSeconds, 1))
                             .arg(attempt));
    TraceFields metadata = traceFields();
    metadata.insert(QStringLiteral("attempt_count"), QString::number(attempt));
    metadata.insert(QStringLiteral("timeout_seconds"), text::formatFixed(stepResolutionTimeoutSeconds, 1));
    record(QStringLiteral("resolve_failed"), QStringLiteral("failed"), label, metadata);
    failTargetNotResolved(label, std::nullopt);
    endResolving(token);
}

}  // namespace diruzu
