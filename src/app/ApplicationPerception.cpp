#include "app/ApplicationPerception.h"

#include "RazovaDriverCore/WindowEnumerator.h"
#include "grounding/ElementResolver.h"
#include "grounding/JevVoiceAssist.h"

namespace diruzu {

ApplicationWorkflowPerception::ApplicationWorkflowPerception(Services services) : m_services(services)
{
}

Task<std::vector<CompanionScreenCapture>> ApplicationWorkflowPerception::captureAllScreens()
{
    co_return co_await m_services.capturer->captureAllScreens();
}

void ApplicationWorkflowPerception::beginWatching(QString reason)
{
    m_services.stabilityMonitor->beginWatching(reason);
}

void ApplicationWorkflowPerception::endWatching(QString reason)
{
    m_services.stabilityMonitor->endWatching(reason);
}

Task<void> ApplicationWorkflowPerception::waitUntilStable(double timeoutSeconds)
{
    co_await m_services.stabilityMonitor->waitUntilStable(timeoutSeconds);
}

std::optional<AccessibilityTreeResolver::ElementMark> ApplicationWorkflowPerception::mark(int number)
{
    return m_services.marks->mark(number);
}

std::optional<RunningApplication> ApplicationWorkflowPerception::runningApplication(QString appHint)
{
    return m_services.resolver->axResolver().runningApplication(appHint);
}

bool ApplicationWorkflowPerception::isFlaggedAsHavingNoAXTree(QString appName)
{
    return m_services.resolver->isFlaggedAsHavingNoAXTree(appName);
}

int ApplicationWorkflowPerception::onScreenWindows(ProcessId pid)
{
    int count = 0;
    for (const WindowInfo& window : WindowEnumerator(*m_services.desktop.windowServer).onScreenWindows()) {
        if (window.pid == pid && window.layer == 0 && window.bounds.width >= 100 && window.bounds.height >= 100) {
            ++count;
        }
    }
    return count;
}

std::optional<QString> ApplicationWorkflowPerception::lastResolutionFailureExplanation()
{
    return m_services.resolver->lastResolutionFailureExplanation;
}

std::optional<QString> ApplicationWorkflowPerception::lastJevNoneFitsExplanation()
{
    return m_services.resolver->lastJevNoneFitsExplanation;
}

void ApplicationWorkflowPerception::clearLastJevNoneFitsExplanation()
{
    m_services.resolver->lastJevNoneFitsExplanation.reset();
}

std::optional<ScreenPointInspector::Inspection> ApplicationWorkflowPerception::inspect(Point globalScreenPoint)
{
    return m_services.resolver->inspector().inspect(globalScreenPoint);
}

std::optional<ScreenPointInspector::Inspection>
ApplicationWorkflowPerception::inspectLocalPerception(Point globalScreenPoint)
{
    return m_services.resolver->inspector().inspectLocalPerception(globalScreenPoint);
}

std::optional<Rect> ApplicationWorkflowPerception::frame(AXElement element)
{
    return m_services.resolver->inspector().frame(element);
}

Task<std::optional<ElementResolver::Resolution>>
ApplicationWorkflowPerception::resolve(QString label, std::optional<Point> hintPointInPixels,
                                       std::optional<CompanionScreenCapture> capture, std::optional<QString> appName,
                                       std::optional<Point> previousStepResolvedPoint, bool hasOwnPoint,
                                       bool requiresTextField, bool hasJevNoneFitsExplanation)
{
    co_return co_await m_services.resolver->resolve(std::move(label), hintPointInPixels, std::move(capture),
                                                    std::move(appName), previousStepResolvedPoint, hasOwnPoint,
                                                    requiresTextField, hasJevNoneFitsExplanation);
}

Task<std::optional<ElementResolver::Resolution>> ApplicationWorkflowPerception::resolveWithArbitration(
    QString label, JevTargetArbitration::StepContext context, std::optional<Point> hintPointInPixels,
    std::optional<CompanionScreenCapture> capture, std::optional<QString> appName, bool limitsToTextInputRoles)
{
    co_return co_await m_services.resolver->resolveWithArbitration(std::move(label), std::move(context),
                                                                   hintPointInPixels, std::move(capture),
                                                                   std::move(appName), limitsToTextInputRoles);
}

std::optional<JevTargetArbitration::StepContext>
ApplicationWorkflowPerception::stepContext(std::optional<WorkflowStep> step, std::optional<WorkflowPlan> plan,
                                           QString label)
{
    if (!m_services.jevVoiceAssist) {
        return std::nullopt;
    }
    return m_services.jevVoiceAssist->stepContext(step ? &*step : nullptr, plan ? &*plan : nullptr, label);
}

Task<std::optional<ElementResolver::Resolution>>
ApplicationWorkflowPerception::pollAccessibilityTree(QString label, std::optional<QString> appName,
                                                     double timeoutSeconds, double pollIntervalSeconds)
{
    co_return co_await m_services.resolver->pollAccessibilityTree(std::move(label), std::move(appName), timeoutSeconds,
                                                                  pollIntervalSeconds);
}

std::optional<ElementResolver::Resolution>
ApplicationWorkflowPerception::resolveExactLocalTarget(std::optional<QString> targetID,
                                                       std::optional<std::int64_t> targetMark, QString label)
{
    // A mark beyond what an int holds names no target.
    std::optional<int> mark;
    if (targetMark && *targetMark >= std::numeric_limits<int>::min()
        && *targetMark <= std::numeric_limits<int>::max()) {
        mark = static_cast<int>(*targetMark);
    } else if (targetMark && !targetID) {
        return std::nullopt;
    }
    return m_services.resolver->resolveExactLocalTarget(targetID, mark, label);
}

ElementResolver::Resolution ApplicationWorkflowPerception::rawLLMResolution(Point pointInPixels, QString label,
                                                                            CompanionScreenCapture capture)
{
    return m_services.resolver->rawLLMResolution(label, capture, pointInPixels);
}

// ---------------------------------------------------------------- services

ApplicationPerception::ApplicationPerception(Environment environment)
    : m_environment(std::move(environment)), m_marks(*m_environment.clock), m_flags(*m_environment.clock)
{
    const DesktopServices& desktop = m_environment.desktop;
    Clock& clock = *m_environment.clock;

    CompanionScreenCapturer::Environment capture;
    capture.screenCapturer = desktop.screenCapturer;
    capture.displays = desktop.displays;
    capture.clock = &clock;
    capture.ownBundleIdentifier = m_environment.ownBundleIdentifier;
    m_capturer = std::make_unique<CompanionScreenCapturer>(capture);

    m_stabilityMonitor = std::make_unique<ScreenStabilityMonitor>(clock, *desktop.windowServer,
                                                                  desktop.workspace->currentApplication().pid);
    m_targetCache = std::make_unique<LocalPerceptionTargetCache>(clock, *m_stabilityMonitor);

    ElementResolver::Environment resolving;
    resolving.accessibility.driver = DriverEnvironment{desktop, &clock};
    resolving.accessibility.ownBundleIdentifier = m_environment.ownBundleIdentifier;
    resolving.accessibility.lastExternalApplication = m_environment.lastExternalApplication;
    resolving.accessibility.markRegistry = &m_marks;
    resolving.accessibility.noAXTreeFlags = &m_flags;
    resolving.localPerceptionCache = m_targetCache.get();
    resolving.jevVoiceAssist = m_environment.jevVoiceAssist;
    resolving.nativeDetector = m_environment.nativeDetector;
    m_resolver = std::make_unique<ElementResolver>(resolving);

    m_workflowPerception = std::make_unique<ApplicationWorkflowPerception>(ApplicationWorkflowPerception::Services{
        desktop, m_capturer.get(), m_stabilityMonitor.get(), &m_marks, m_resolver.get(), m_environment.jevVoiceAssist});
    m_clickDetector = std::make_unique<ClickDetector>(*desktop.eventTaps, *desktop.displays, clock);

    WorkflowRunner::Environment running;
    running.clock = &clock;
    running.desktop = desktop;
    running.executor = m_environment.executor;
    running.recorder = m_environment.recorder;
    running.perception = m_workflowPerception.get();
    running.clickDetector = m_clickDetector.get();
    running.notificationCenter = m_environment.notificationCenter;
    m_workflowRunner = std::make_unique<WorkflowRunner>(running);
}

ApplicationPerception::~ApplicationPerception() = default;

}  // namespace diruzu
