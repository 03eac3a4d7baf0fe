// The coordinator's side of the agent engine: the providers it builds the
// engine with, the least native-detection pass the engine's perception
// refresh runs, and the start of a plan on the shared runner.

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

Task<void> refreshThrough(QPointer<CompanionManager> coordinator, QString reason)
{
    if (!coordinator) {
        co_return;
    }
    co_await coordinator->refreshNativeDetection(std::move(reason), false);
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
    console::writeLine(QStringLiteral("[Workflow] received plan from LLM: \"%1\" (%2 steps, app=%3)")
                           .arg(plan.goal)
                           .arg(plan.steps.size())
                           .arg(plan.app.value_or(QStringLiteral("?"))));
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

Task<void> CompanionManager::refreshNativeDetection(QString reason, bool beginWithComparisonCaptures)
{
    // The comparison captures belong to the overlay's own refreshes.
    Q_UNUSED(beginWithComparisonCaptures);
    if (m_isNativeDetectionRefreshInProgress) {
        m_pendingNativeDetectionRefreshReason = reason;
        co_return;
    }
    if (!m_environment.screenCapture || !m_environment.targetCache || !NativeElementDetector::isSharedInstalled()) {
        co_return;
    }
    QPointer<CompanionManager> self(this);
    m_isNativeDetectionRefreshInProgress = true;
    std::optional<QString> next = reason;
    while (next && self) {
        m_pendingNativeDetectionRefreshReason.reset();
        try {
            // The model capture's pixel size, so that boxes, crops and the
            // screenshots an agent receives share one pixel space.
            const std::vector<CompanionScreenCapture> captures =
                co_await m_environment.screenCapture->captureAllScreens();
            if (!self) {
                co_return;
            }
            const CompanionScreenCapture& cursor = captures.front();
            const QImage image = QImage::fromData(cursor.imageData, "JPEG");
            if (image.isNull()) {
                throw GenericError(QStringLiteral("CompanionManager"),
                                   QStringLiteral("The screen capture could not be decoded."));
            }
            const std::vector<NativeElementDetector::DetectedElement> elements =
                co_await NativeElementDetector::shared().detectElements(image);
            if (!self) {
                co_return;
            }
            std::vector<json::Json> results;
            results.reserve(elements.size());
            for (const auto& element : elements) {
                const Rect& box = element.bbox;
                json::Json entry;
                entry["bbox"] = {static_cast<int>(box.minX()), static_cast<int>(box.minY()),
                                 static_cast<int>(box.maxX()), static_cast<int>(box.maxY())};
                entry["label"] = json::toStd(element.label);
                entry["source"] = json::toStd(element.source);
                entry["conf"] = element.confidence;
                results.push_back(std::move(entry));
            }
            m_environment.targetCache->store(results, Size{double(image.width()), double(image.height())},
                                             cursor.displayFrame);
        } catch (const CancelledError&) {
            if (self) {
                m_isNativeDetectionRefreshInProgress = false;
            }
            throw;
        } catch (const Error& error) {
            console::writeLine(QStringLiteral("[Detection] refresh failed (") + *next + QStringLiteral("): ")
                               + localizedDescription(error));
        }
        if (!self) {
            co_return;
        }
        next = m_pendingNativeDetectionRefreshReason;
    }
    m_isNativeDetectionRefreshInProgress = false;
}

}  // namespace diruzu
