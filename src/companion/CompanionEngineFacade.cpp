// The coordinator's side of the agent engine: the providers it builds the
// engine with (its perception refreshes run the native detection refresh)
// and the start of a plan on the shared runner.

#include "companion/CompanionManager.h"
#include "companion/LastExternalApplication.h"
#include "core/Console.h"
#include "engine/DiruzuEngine.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/NativeElementDetector.h"
#include "workflow/WorkflowRunner.h"

#include <QPointer>

namespace diruzu {

namespace {

Task<bool> refreshThrough(QPointer<CompanionManager> coordinator, QString reason)
{
    if (!coordinator) {
        co_return true;
    }
    co_return co_await coordinator->refreshLocalPerception(std::move(reason));
}

}  // namespace

DiruzuEngine& CompanionManager::engineFacade()
{
    if (m_engineFacade) {
        return *m_engineFacade;
    }
    QPointer<CompanionManager> weakSelf(this);
    LocalPerceptionTargetCache* cache = m_environment.targetCache;
    Workspace* workspace = m_environment.desktop.workspace;
    DiruzuEngine::Providers providers;
    providers.isRidiruzarEnabled = [weakSelf] { return weakSelf && weakSelf->isRidiruzarEnabled(); };
    providers.isScreenshotStreamingEnabled = [weakSelf] {
        return weakSelf && weakSelf->isScreenshotStreamingEnabled();
    };
    providers.isAccurateGroundingEnabled = [weakSelf] { return weakSelf && weakSelf->isAccurateGroundingEnabled(); };
    providers.isRazovaActionDriverEnabled = [weakSelf] { return weakSelf && weakSelf->isRazovaActionDriverEnabled(); };
    providers.detectionElementCount = [cache] {
        return cache ? static_cast<int>(cache->snapshotTargets(DiruzuEngine::kTargetLimit).size()) : 0;
    };
    providers.currentTargetApplication = [workspace]() -> std::optional<RunningApplication> {
        if (auto application = LastExternalApplication::current()) {
            return application;
        }
        return workspace ? workspace->frontmostApplication() : std::nullopt;
    };
    // The voice session's, never one made for the engine.
    providers.latestScreenCapture = [weakSelf] {
        return weakSelf ? weakSelf->latestVoiceCapture() : std::optional<CompanionScreenCapture>();
    };
    providers.refreshLocalPerception = [weakSelf](QString reason) { return refreshThrough(weakSelf, reason); };
    providers.normalizeWorkflowSteps = [weakSelf](std::vector<WorkflowStep> steps, QString appName) {
        return weakSelf ? weakSelf->normalizeWorkflowSteps(std::move(steps), appName) : steps;
    };
    providers.startWorkflowPlan = [weakSelf](WorkflowPlan plan) {
        if (weakSelf) {
            weakSelf->startWorkflow(std::move(plan));
        }
    };
    providers.activityReporter = [weakSelf](QString caption) {
        if (weakSelf) {
            weakSelf->updateTextCommandActivity(caption);
        }
    };
    DiruzuEngine::Services services;
    services.clock = m_environment.clock;
    services.recorder = m_environment.engineRecorder;
    services.workspace = workspace;
    services.workflowRunner = m_environment.workflowRunner;
    services.targetCache = cache;
    services.stabilityMonitor = m_environment.stabilityMonitor;
    services.skillRegistry = m_environment.skillRegistry;
    services.screenCapture = m_environment.screenCapture;
    m_engineFacade = std::make_unique<DiruzuEngine>(std::move(providers), services);
    // Highlight sources: the desktop's accessibility, displays and app
    // scripting, and the last committed highlight.
    DiruzuEngine::HighlightServices highlight;
    highlight.accessibility = m_environment.desktop.accessibility;
    highlight.displays = m_environment.desktop.displays;
    highlight.appScripting = m_environment.desktop.appScripting;
    highlight.currentFocusHighlightContext = [weakSelf]() -> std::optional<FocusHighlightContext> {
        return weakSelf ? weakSelf->lastFocusHighlightContext() : std::nullopt;
    };
    m_engineFacade->setHighlightServices(std::move(highlight));
    return *m_engineFacade;
}

void CompanionManager::startWorkflow(WorkflowPlan plan)
{
    plan = applyFocusContext(std::move(plan));
    // One multi-argument substitution: a goal that itself contains "%2"
    // must be printed as spoken, not filled in.
    console::writeLine(QStringLiteral("[Workflow] received plan from LLM: \"%1\" (%2 steps, app=%3)")
                           .arg(plan.goal, QString::number(plan.steps.size()), plan.app.value_or(QStringLiteral("?"))));
    if (!m_environment.workflowRunner) {
        return;
    }
    QPointer<CompanionManager> weakSelf(this);
    m_environment.workflowRunner->start(
        std::move(plan),
        [weakSelf](const ElementResolver::Resolution& resolution) {
            if (weakSelf) {
                weakSelf->handleResolvedPoint(resolution);
            }
        },
        latestVoiceCapture());
}

}  // namespace diruzu
