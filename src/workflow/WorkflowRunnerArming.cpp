// A step's own point placed on the pointer's screen, the drop point of a
// drag, and the one operation every resolved pointer target passes through:
// it records the points and capture, shows the target, completes an observe
// step, takes the pre-click fingerprint, and arms the click detector for the
// user (guided) or leaves the click to the runner (Ridiruzar).

#include "workflow/WorkflowRunner.h"

#include "core/Text.h"
#include "workflow/ClickDetector.h"

#include <QPointer>

#include <chrono>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

constexpr auto kObserveCompletionDelay = std::chrono::milliseconds(650);
constexpr double kDropLabelPollSeconds = 1.5;
const QString kDropPointLabel = QStringLiteral("the drop point");

}  // namespace

const QString WorkflowRunner::kGivenPointLabel = QStringLiteral("the given point");

Task<void> WorkflowRunner::placeStepPoint(WorkflowStep step, std::vector<CompanionScreenCapture> captures,
                                          OperationToken token)
{
    if (!co_await settleBeforeResolving(token)) {
        co_return;
    }
    const std::optional<CompanionScreenCapture> capture = cursorScreenCapture(captures);
    const std::optional<Point> point = modelPointFor(step, capture);
    if (!capture || !point) {
        failStep(step.hint.isEmpty() ? WorkflowStep::rawValue(step.type) : step.hint,
                 QStringLiteral("point_not_placed"),
                 QStringLiteral("The screen could not be captured to place the step's point. Give the element's "
                                "visible label instead."),
                 true);
        endResolving(token);
        co_return;
    }

    const ElementResolver::Resolution raw = perception().rawLLMResolution(*point, kGivenPointLabel, *capture);
    auto inspection = perception().inspect(raw.globalScreenPoint);
    if (!inspection) {
        inspection = perception().inspectLocalPerception(raw.globalScreenPoint);
    }
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = raw.globalScreenPoint;
    resolution.displayFrame = raw.displayFrame;
    resolution.label = inspection ? inspection->label : kGivenPointLabel;
    resolution.source = ElementResolver::ResolutionSource::llmRawCoordinates;
    if (inspection) {
        resolution.globalScreenRect = inspection->frame;
        resolution.matchedTitle = inspection->label;
        resolution.matchedRole = inspection->role;
        resolution.accessibilityElement = inspection->element;
    }
    record(QStringLiteral("resolved"), QStringLiteral("ok"), std::nullopt,
           resolutionEventFields(resolution, {{QStringLiteral("point_only"), QStringLiteral("true")}}));
    armClickDetector(resolution, captures, step.type, token);
    endResolving(token);
}

void WorkflowRunner::armClickDetector(const ElementResolver::Resolution& resolution,
                                      const std::vector<CompanionScreenCapture>& captures, StepType kind,
                                      const OperationToken& token)
{
    const Point point = resolution.globalScreenPoint;
    for (const CompanionScreenCapture& capture : captures) {
        if (capture.displayFrame.contains(point)) {
            m_latestCaptureForActivePlan = capture;
            break;
        }
    }
    m_previousStepResolvedGlobalScreenPoint = point;
    m_lastResolvedGlobalScreenPoint = point;

    if (kind == StepType::observe) {
        disarmClickDetector();
        if (m_pointHandlerForActivePlan) {
            m_pointHandlerForActivePlan(resolution);
        }
        m_tasks.spawn(&WorkflowRunner::completeObserveStep, this, token);
        return;
    }

    const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;
    m_preClickAccessibilityFingerprint =
        skipsAccessibilityForApp(appName) ? std::nullopt : focusedWindowFingerprint(appName);
    if (isRidiruzarEnabled()) {
        disarmClickDetector();
    } else if (m_environment.clickDetector) {
        // The detector may outlive the runner: the closure checks first.
        const QPointer<QObject> runnerAlive(&m_observerContext);
        const std::optional<OperationToken> armedToken = m_currentOperationToken;
        m_environment.clickDetector->arm(
            resolution.globalScreenRect,
            [this, runnerAlive, armedToken] {
                if (runnerAlive) {
                    handleDetectedClick(armedToken);
                }
            },
            point);
    }
    if (m_pointHandlerForActivePlan) {
        m_pointHandlerForActivePlan(resolution);
    }
    clickAfterArming(resolution, kind, token);
}

Task<void> WorkflowRunner::completeObserveStep(OperationToken token)
{
    try {
        co_await m_environment.clock->sleepFor(kObserveCompletionDelay);
    } catch (const CancelledError&) {
        co_return;
    }
    if (isCurrent(token)) {
        advanceToNextStep(false);
    }
}

Task<std::optional<Point>> WorkflowRunner::resolveDropPoint(std::optional<WorkflowStep> step)
{
    if (!step) {
        co_return std::nullopt;
    }
    if (step->destinationHintX && step->destinationHintY && m_latestCaptureForActivePlan) {
        const Point pixels{static_cast<double>(*step->destinationHintX), static_cast<double>(*step->destinationHintY)};
        co_return perception()
            .rawLLMResolution(pixels, kDropPointLabel, *m_latestCaptureForActivePlan)
            .globalScreenPoint;
    }
    const QString label = text::trimmingWhitespaceAndNewlines(step->destinationLabel.value_or(QString()));
    if (label.isEmpty()) {
        co_return std::nullopt;
    }
    // Not a conditional inside the co_await: GCC 12 destroys its temporary twice.
    const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;
    const auto found =
        co_await perception().pollAccessibilityTree(label, appName, kDropLabelPollSeconds, axPollIntervalSeconds);
    co_return found ? std::optional(found->globalScreenPoint) : std::nullopt;
}

}  // namespace diruzu
