#pragma once

// The perception and grounding services the workflow runner works with in
// the application: one capturer, stability monitor, mark registry, flags,
// target cache, element resolver and click detector over the desktop, the
// runner's seam over them, and the shared runner itself. The delegate makes
// one at launch and hands the pieces to the coordinator.

#include "perception/AccessibilityMarkRegistry.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/NoAXTreeFlags.h"
#include "perception/ScreenStabilityMonitor.h"
#include "workflow/ClickDetector.h"
#include "workflow/WorkflowPerception.h"
#include "workflow/WorkflowRunner.h"

#include <memory>

namespace diruzu {

class JevVoiceAssist;

// The runner's seam over the application's services.
class ApplicationWorkflowPerception final : public WorkflowPerception {
public:
    struct Services {
        DesktopServices desktop;
        CompanionScreenCapturer* capturer = nullptr;
        ScreenStabilityMonitor* stabilityMonitor = nullptr;
        AccessibilityMarkRegistry* marks = nullptr;
        ElementResolver* resolver = nullptr;
        // Null: no arbitration context (no JEV).
        JevVoiceAssist* jevVoiceAssist = nullptr;
    };

    explicit ApplicationWorkflowPerception(Services services);

    Task<std::vector<CompanionScreenCapture>> captureAllScreens() override;
    void beginWatching(QString reason) override;
    void endWatching(QString reason) override;
    Task<void> waitUntilStable(double timeoutSeconds) override;
    std::optional<AccessibilityTreeResolver::ElementMark> mark(int number) override;
    std::optional<RunningApplication> runningApplication(QString appHint) override;
    bool isFlaggedAsHavingNoAXTree(QString appName) override;
    int onScreenWindows(ProcessId pid) override;
    std::optional<QString> lastResolutionFailureExplanation() override;
    std::optional<QString> lastJevNoneFitsExplanation() override;
    void clearLastJevNoneFitsExplanation() override;
    std::optional<ScreenPointInspector::Inspection> inspect(Point globalScreenPoint) override;
    std::optional<ScreenPointInspector::Inspection> inspectLocalPerception(Point globalScreenPoint) override;
    std::optional<Rect> frame(AXElement element) override;
    Task<std::optional<ElementResolver::Resolution>>
    resolve(QString label, std::optional<Point> hintPointInPixels, std::optional<CompanionScreenCapture> capture,
            std::optional<QString> appName, std::optional<Point> previousStepResolvedPoint, bool hasOwnPoint,
            bool requiresTextField, bool hasJevNoneFitsExplanation) override;
    Task<std::optional<ElementResolver::Resolution>>
    resolveWithArbitration(QString label, JevTargetArbitration::StepContext context,
                           std::optional<Point> hintPointInPixels, std::optional<CompanionScreenCapture> capture,
                           std::optional<QString> appName, bool limitsToTextInputRoles) override;
    std::optional<JevTargetArbitration::StepContext>
    stepContext(std::optional<WorkflowStep> step, std::optional<WorkflowPlan> plan, QString label) override;
    Task<std::optional<ElementResolver::Resolution>> pollAccessibilityTree(QString label,
                                                                           std::optional<QString> appName,
                                                                           double timeoutSeconds,
                                                                           double pollIntervalSeconds) override;
    std::optional<ElementResolver::Resolution> resolveExactLocalTarget(std::optional<QString> targetID,
                                                                       std::optional<std::int64_t> targetMark,
                                                                       QString label) override;
    ElementResolver::Resolution rawLLMResolution(Point pointInPixels, QString label,
                                                 CompanionScreenCapture capture) override;

private:
    Services m_services;
};

class ApplicationPerception {
public:
    struct Environment {
        Clock* clock = nullptr;
        DesktopServices desktop;
        // This application's own bundle identifier.
        std::optional<QString> ownBundleIdentifier;
        ActionExecutor* executor = nullptr;
        EventRecorder* recorder = nullptr;
        NotificationCenter* notificationCenter = nullptr;
        // May be null (no arbitration).
        JevVoiceAssist* jevVoiceAssist = nullptr;
        // May be null (no detector tier).
        NativeElementDetector* nativeDetector = nullptr;
        // The coordinator's most recent external application.
        std::function<std::optional<RunningApplication>()> lastExternalApplication;
    };

    explicit ApplicationPerception(Environment environment);
    ~ApplicationPerception();
    ApplicationPerception(const ApplicationPerception&) = delete;
    ApplicationPerception& operator=(const ApplicationPerception&) = delete;

    CompanionScreenCapturer& capturer() { return *m_capturer; }
    ScreenStabilityMonitor& stabilityMonitor() { return *m_stabilityMonitor; }
    AccessibilityMarkRegistry& marks() { return m_marks; }
    NoAXTreeFlags& noAXTreeFlags() { return m_flags; }
    LocalPerceptionTargetCache& targetCache() { return *m_targetCache; }
    ElementResolver& resolver() { return *m_resolver; }
    WorkflowPerception& workflowPerception() { return *m_workflowPerception; }
    ClickDetector& clickDetector() { return *m_clickDetector; }
    WorkflowRunner& workflowRunner() { return *m_workflowRunner; }

private:
    Environment m_environment;
    AccessibilityMarkRegistry m_marks;
    NoAXTreeFlags m_flags;
    std::unique_ptr<CompanionScreenCapturer> m_capturer;
    std::unique_ptr<ScreenStabilityMonitor> m_stabilityMonitor;
    std::unique_ptr<LocalPerceptionTargetCache> m_targetCache;
    std::unique_ptr<ElementResolver> m_resolver;
    std::unique_ptr<ApplicationWorkflowPerception> m_workflowPerception;
    std::unique_ptr<ClickDetector> m_clickDetector;
    // Last: made from everything above, destroyed first.
    std::unique_ptr<WorkflowRunner> m_workflowRunner;
};

}  // namespace diruzu
