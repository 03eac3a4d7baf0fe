// The coordinator's side of the native detection refresh: the refresher's
// environment on the coordinator's services and switches, and the
// publication of what it reports.

#include "companion/CompanionManager.h"

#include "voice/GeminiLiveSession.h"
#include "workflow/WorkflowRunner.h"

namespace diruzu {

namespace {

// The detector that runs the passes, when it is one the coordinator can
// reach (a test's detection function is not).
NativeElementDetector* passDetector(const CompanionManager::Environment& environment)
{
    if (environment.detector.detectElements) {
        return nullptr;
    }
    if (environment.elementDetector) {
        return environment.elementDetector;
    }
    return NativeElementDetector::isSharedInstalled() ? &NativeElementDetector::shared() : nullptr;
}

}  // namespace

DetectionRefresher::Environment CompanionManager::detectionRefresherEnvironment()
{
    DetectionRefresher::Environment result;
    result.clock = m_environment.clock;
    result.screenCapture = m_environment.screenCapture;
    result.detectElements = [this](QImage image) { return detectElementsOf(std::move(image)); };
    result.stabilityMonitor = m_environment.stabilityMonitor;
    result.targetCache = m_environment.targetCache;
    result.workspace = m_environment.desktop.workspace;
    result.ownBundleIdentifier = m_environment.ownBundleIdentifier;
    result.notificationCenter = m_environment.notificationCenter;
    result.switches = [this] {
        return DetectionRefresher::Switches{m_isAccurateGroundingEnabled, m_isDetectionOverlayEnabled};
    };
    result.isCompanionWorking = [this] {
        return m_voiceSession.isStartRunning() || (m_voiceBackend && m_voiceBackend->isActive())
            || m_isTextCommandRunning
            || (m_environment.workflowRunner && m_environment.workflowRunner->activePlan().has_value());
    };
    result.passStored = [this](const DetectionRefresher::Pass& pass) { publishDetectionPass(pass); };
    result.stopped = [this] {
        publish(Published::detectionOverlayElements, m_detectionOverlayElements, std::vector<QVariantMap>{});
        publish(Published::detectionOverlayDisplayFrame, m_detectionOverlayDisplayFrame, std::nullopt);
        publish(Published::detectionOverlayHighlightedLabel, m_detectionOverlayHighlightedLabel, std::nullopt);
    };
    result.screenParametersChanged = [this] {
        // Another display arrangement: nothing of the last pass is kept.
        if (NativeElementDetector* detector = passDetector(m_environment)) {
            detector->requestFullPass();
        }
        if (m_isOverlayVisible) {
            showOverlayOnAllScreens();
        }
    };
    return result;
}

Task<std::vector<NativeElementDetector::DetectedElement>> CompanionManager::detectElementsOf(QImage image)
{
    if (m_environment.detector.detectElements) {
        co_return co_await m_environment.detector.detectElements(std::move(image));
    }
    if (m_environment.elementDetector) {
        co_return co_await m_environment.elementDetector->detectElements(std::move(image));
    }
    if (NativeElementDetector::isSharedInstalled()) {
        co_return co_await NativeElementDetector::shared().detectElements(std::move(image));
    }
    throw GenericError(QStringLiteral("NativeElementDetector"), QStringLiteral("No element detector is available."));
}

void CompanionManager::publishDetectionPass(const DetectionRefresher::Pass& pass)
{
    publish(Published::detectionOverlayImageSize, m_detectionOverlayImageSize,
            std::vector<int>{pass.imageSize.width(), pass.imageSize.height()});
    if (m_isDetectionOverlayEnabled) {
        publish(Published::detectionOverlayElements, m_detectionOverlayElements, pass.elements);
        publish(Published::detectionOverlayDisplayFrame, m_detectionOverlayDisplayFrame, pass.displayFrame);
    }
    m_lastDetectionOverlaySceneSignature = cursorScreenSceneSignature();
}

}  // namespace diruzu
