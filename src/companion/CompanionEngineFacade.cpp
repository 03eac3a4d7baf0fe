// The coordinator's side of the agent engine: the providers it builds the
// engine with, the least native-detection pass the engine's perception
// refresh runs, and the start of a plan on the shared runner.

#include "companion/CompanionManager.h"
#include "companion/LastExternalApplication.h"
#include "actions/TypedTextMask.h"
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

// Typed text is shown masked wherever a plan is printed.
WorkflowPlan planForConsole(WorkflowPlan plan)
{
    for (WorkflowStep& step : plan.steps) {
        if (step.type != WorkflowStep::StepType::type && step.type != WorkflowStep::StepType::setValue) {
            continue;
        }
        if (step.value) {
            step.value = maskedTypedText(*step.value);
        } else if (step.label) {
            step.label = maskedTypedText(*step.label);
        }
    }
    return plan;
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
    // No voice session keeps a capture yet.
    providers.latestScreenCapture = [] { return std::optional<CompanionScreenCapture>(); };
    providers.refreshLocalPerception = [weakSelf](QString reason) { return refreshThrough(weakSelf, reason); };
    providers.normalizeWorkflowSteps = [](std::vector<WorkflowStep> steps, QString) { return steps; };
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
    return *m_engineFacade;
}

void CompanionManager::startWorkflow(WorkflowPlan plan)
{
    console::writeLine(QStringLiteral("[Workflow] received plan from LLM: ")
                       + QString::fromUtf8(planForConsole(plan).encode()));
    if (!m_environment.workflowRunner) {
        return;
    }
    m_environment.workflowRunner->start(
        std::move(plan), [](const ElementResolver::Resolution&) {}, std::nullopt);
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
