// The native detection overlay: keeping the detected elements of the screen
// under the pointer fresh while a detection switch is on, the refresh body
// the engine also runs, the follow-up pass the engine's reads wait for, and
// the short wait for a pass of the current screen.
//
// Every task here holds the coordinator weakly and re-checks it after each
// suspension. Bodies never overlap: `m_isNativeDetectionRefreshInProgress`
// turns a second request into the one pending reason, run once the body has
// ended (with the stable-screen wait, since the screen was just changing,
// unless a read waits for that pass: a read never waits for stillness).

#include "companion/CompanionManager.h"

#include "core/Await.h"
#include "core/Console.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenChangeMetrics.h"
#include "perception/ScreenStabilityMonitor.h"
#include "voice/GeminiLiveSession.h"
#include "workflow/WorkflowRunner.h"

#include <QPointer>

#include <bit>

namespace diruzu {

namespace {

const QString kNativeDetectionWatchReason = QStringLiteral("nativeDetection");
const QString kDetectionTag = QStringLiteral("[NativeDetector] ");

// Two hashes show the same screen when they differ in at most this many bits.
constexpr int kSameScreenBits = 5;

int differingBits(std::uint64_t a, std::uint64_t b)
{
    return std::popcount(a ^ b);
}

// A sleep whose cancellation is not an error: the caller checks the task's
// flag next and ends there.
Task<void> sleepThroughCancellation(Clock* clock, Nanoseconds duration)
{
    try {
        co_await clock->sleepFor(duration);
    } catch (const CancelledError&) {
    }
}

// The box as whole pixels, each edge truncated toward zero (held to range).
QVariantList truncatedBox(const Rect& box)
{
    return {QVariant(numeric::clampedInteger<int>(box.minX())), QVariant(numeric::clampedInteger<int>(box.minY())),
            QVariant(numeric::clampedInteger<int>(box.maxX())), QVariant(numeric::clampedInteger<int>(box.maxY()))};
}

QVariantMap overlayElement(const NativeElementDetector::DetectedElement& element)
{
    QVariantMap entry;
    entry.insert(QStringLiteral("bbox"), truncatedBox(element.bbox));
    entry.insert(QStringLiteral("center"),
                 QVariantList{QVariant(numeric::clampedInteger<int>(element.center.x)),
                              QVariant(numeric::clampedInteger<int>(element.center.y))});
    entry.insert(QStringLiteral("conf"), element.confidence);
    entry.insert(QStringLiteral("label"), element.label);
    entry.insert(QStringLiteral("source"), element.source);
    return entry;
}

json::Json cacheEntry(const QVariantMap& element)
{
    json::Json entry;
    const QVariantList box = element.value(QStringLiteral("bbox")).toList();
    entry["bbox"] = {box.value(0).toInt(), box.value(1).toInt(), box.value(2).toInt(), box.value(3).toInt()};
    entry["label"] = json::toStd(element.value(QStringLiteral("label")).toString());
    entry["source"] = json::toStd(element.value(QStringLiteral("source")).toString());
    entry["conf"] = element.value(QStringLiteral("conf")).toDouble();
    return entry;
}

}  // namespace

// ---------------------------------------------------------------- whether detection is wanted

bool CompanionManager::shouldRefreshNativeDetection() const
{
    if (!m_isAccurateGroundingEnabled && !m_isDetectionOverlayEnabled) {
        return false;
    }
    return m_isDetectionOverlayEnabled || (m_voiceStartTask && m_voiceStartTask->isRunning())
        || (m_voiceBackend && m_voiceBackend->isActive()) || m_isTextCommandRunning
        || (m_environment.workflowRunner && m_environment.workflowRunner->activePlan().has_value());
}

// ---------------------------------------------------------------- scheduling

void CompanionManager::scheduleNativeDetectionRefresh(QString reason, Nanoseconds delay, bool waitForStableScreen)
{
    if (!m_isAccurateGroundingEnabled && !m_isDetectionOverlayEnabled) {
        dropNextDetectionPass();
        return;
    }
    if (m_isNativeDetectionRefreshInProgress) {
        // Only the reason is kept: the follow-up always waits for a still screen.
        m_pendingNativeDetectionRefreshReason = std::move(reason);
        return;
    }
    if (m_detectionOverlayTask) {
        m_detectionOverlayTask->cancel();
    }
    m_isNativeDetectionRefreshScheduled = true;
    m_detectionOverlayTask = m_tasks.spawn(runScheduledRefresh, QPointer<CompanionManager>(this), m_environment.clock,
                                           std::move(reason), delay, waitForStableScreen);
}

Task<void> CompanionManager::runScheduledRefresh(QPointer<CompanionManager> coordinator, Clock* clock, QString reason,
                                                 Nanoseconds delay, bool waitForStableScreen)
{
    if (delay > Nanoseconds::zero()) {
        co_await sleepThroughCancellation(clock, delay);
    }
    // Cancelled (replaced or stopped): the scheduled flag stays as it is.
    if (isTaskCancelled() || !coordinator) {
        co_return;
    }
    coordinator->m_isNativeDetectionRefreshScheduled = false;
    // A read waiting for this pass wants it even while the companion is idle.
    if (!coordinator->shouldRefreshNativeDetection() && !coordinator->isDetectionPassAwaited()) {
        coordinator->dropNextDetectionPass();
        co_return;
    }
    co_await coordinator->refreshNativeDetectionOverlay(std::move(reason), waitForStableScreen);
}

bool CompanionManager::isDetectionPassAwaited() const
{
    return m_nextDetectionPassTicket && (m_isAccurateGroundingEnabled || m_isDetectionOverlayEnabled);
}

void CompanionManager::dropNextDetectionPass()
{
    // A running body still ends by honouring the pending reason: its
    // follow-up decides then.
    if (!m_isNativeDetectionRefreshInProgress) {
        m_nextDetectionPassTicket.reset();
    }
}

// ---------------------------------------------------------------- the refresh body

Task<void> CompanionManager::refreshNativeDetectionOverlay(QString reason, bool waitForStableScreen)
{
    if (m_isNativeDetectionRefreshInProgress) {
        m_pendingNativeDetectionRefreshReason = std::move(reason);
        co_return;
    }
    QPointer<CompanionManager> self(this);
    m_isNativeDetectionRefreshInProgress = true;
    const std::uint64_t pass = ++m_detectionPassesBegun;
    // This pass covers the reads waiting for the next one; they are released
    // when it ends, whichever way (this frame going away included).
    const std::shared_ptr<QObject> passTicket = std::move(m_nextDetectionPassTicket);
    m_nextDetectionPassTicket.reset();
    if (m_environment.stabilityMonitor) {
        m_environment.stabilityMonitor->refreshUnwatchedBaseline();
    }
    try {
        if (waitForStableScreen) {
            co_await waitForStillScreen();
            if (!self) {
                co_return;
            }
        }
        if (!m_environment.screenCapture) {
            throw GenericError(CompanionScreenCapturer::errorDomain, QStringLiteral("No display available for capture"),
                               CompanionScreenCapturer::noDisplayErrorCode);
        }
        const CompanionScreenCGImageCapture capture = co_await m_environment.screenCapture->captureCursorScreen();
        if (!self) {
            co_return;
        }
        throwIfTaskCancelled();
        const std::vector<NativeElementDetector::DetectedElement> elements = co_await detectElementsOf(capture.image);
        if (!self) {
            co_return;
        }
        throwIfTaskCancelled();
        // Switched off meanwhile: nothing of this pass is published or stored.
        if (m_isAccurateGroundingEnabled || m_isDetectionOverlayEnabled) {
            publishDetections(elements, capture.image.size(), capture.displayFrame, reason);
            m_lastStoredDetectionPass = pass;
        }
    } catch (const CancelledError&) {
        // A cancelled refresh ends silently.
    } catch (const Error& error) {
        console::writeLine(kDetectionTag + QStringLiteral("overlay capture failed: ") + localizedDescription(error));
    }
    if (!self) {
        co_return;
    }
    m_isNativeDetectionRefreshInProgress = false;
    if (m_pendingNativeDetectionRefreshReason) {
        QString pending = *std::exchange(m_pendingNativeDetectionRefreshReason, std::nullopt);
        scheduleNativeDetectionRefresh(std::move(pending), Nanoseconds::zero(), !isDetectionPassAwaited());
    }
}

Task<void> CompanionManager::waitForStillScreen()
{
    QPointer<CompanionManager> self(this);
    // A failed first capture fails the refresh; later failed decodes only
    // count as unequal comparisons.
    std::optional<std::uint64_t> previous = co_await cursorScreenDifferenceHash();
    for (int comparisons = 0; self;) {
        co_await m_environment.clock->sleepFor(kStableScreenSampleInterval);
        if (!self) {
            co_return;
        }
        throwIfTaskCancelled();
        const std::optional<std::uint64_t> current = co_await cursorScreenDifferenceHash();
        if (!self) {
            co_return;
        }
        if (previous && current && differingBits(*previous, *current) <= kSameScreenBits) {
            co_return;
        }
        if (++comparisons >= kStableScreenMaximumComparisons) {
            co_return;
        }
        previous = current;
    }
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

void CompanionManager::publishDetections(const std::vector<NativeElementDetector::DetectedElement>& elements,
                                         QSize imageSize, const Rect& displayFrame, const QString& reason)
{
    std::vector<QVariantMap> dictionaries;
    dictionaries.reserve(elements.size());
    for (const auto& element : elements) {
        dictionaries.push_back(overlayElement(element));
    }
    publish(Published::detectionOverlayImageSize, m_detectionOverlayImageSize,
            std::vector<int>{imageSize.width(), imageSize.height()});
    if (m_isDetectionOverlayEnabled) {
        publish(Published::detectionOverlayElements, m_detectionOverlayElements, dictionaries);
        publish(Published::detectionOverlayDisplayFrame, m_detectionOverlayDisplayFrame, displayFrame);
    }
    if (m_environment.targetCache) {
        std::vector<json::Json> results;
        results.reserve(dictionaries.size());
        for (const QVariantMap& dictionary : dictionaries) {
            results.push_back(cacheEntry(dictionary));
        }
        m_environment.targetCache->store(results, Size{double(imageSize.width()), double(imageSize.height())},
                                         displayFrame);
    }
    m_lastDetectionOverlaySceneSignature = cursorScreenSceneSignature();
    console::writeLine(kDetectionTag + QStringLiteral("overlay refreshed — ") + reason);
}

// ---------------------------------------------------------------- the engine's refreshes

Task<bool> CompanionManager::refreshLocalPerception(QString reason)
{
    // No pass can run: nothing to wait for, and the cache holds what it can.
    if ((!m_isAccurateGroundingEnabled && !m_isDetectionOverlayEnabled) || !m_environment.screenCapture) {
        co_return true;
    }
    QPointer<CompanionManager> self(this);
    const std::uint64_t passesBegunBefore = m_detectionPassesBegun;
    if (!m_isNativeDetectionRefreshInProgress) {
        co_await refreshNativeDetectionOverlay(std::move(reason), false);
        co_return self&& m_lastStoredDetectionPass > passesBegunBefore;
    }
    // The running body may have captured the screen before this call: the
    // reason goes pending and this read waits for the pass that runs it,
    // sharing it with every other read that arrives before it begins.
    m_pendingNativeDetectionRefreshReason = reason;
    if (!m_nextDetectionPassTicket) {
        m_nextDetectionPassTicket = std::make_shared<QObject>();
    }
    const QPointer<QObject> ticket(m_nextDetectionPassTicket.get());
    const auto released =
        co_await waitForSignal(ticket.data(), &QObject::destroyed, m_environment.clock, kDetectionWaitLimit);
    if (!self) {
        co_return false;
    }
    if (released.outcome == WaitOutcome::timedOut) {
        const double seconds = std::chrono::duration<double>(kDetectionWaitLimit).count();
        console::writeLine(kDetectionTag + QStringLiteral("no pass of the current screen after ")
                           + QString::number(seconds) + QStringLiteral("s — ") + reason
                           + QStringLiteral(" reads the targets as they are"));
        co_return false;
    }
    // Released by a pass that stored its targets, or by one dropped or failed.
    co_return m_lastStoredDetectionPass > passesBegunBefore;
}

// ---------------------------------------------------------------- start and stop

void CompanionManager::startDetectionOverlay()
{
    if (m_detectionOverlayTask) {
        m_detectionOverlayTask->cancel();
    }
    installDetectionOverlayObservers();
    scheduleNativeDetectionRefresh(QStringLiteral("enabled"), kDetectionSwitchOnDelay, false);
    ScreenStabilityMonitor* monitor = m_environment.stabilityMonitor;
    if (!monitor) {
        return;
    }
    QPointer<CompanionManager> weakSelf(this);
    monitor->setOnSettled([weakSelf] {
        if (weakSelf) {
            weakSelf->scheduleNativeDetectionRefresh(QStringLiteral("screen settled"), Nanoseconds::zero(), true);
        }
    });
    monitor->setOnStartedPolling([weakSelf] {
        if (weakSelf && !weakSelf->m_isNativeDetectionRefreshScheduled
            && !weakSelf->m_isNativeDetectionRefreshInProgress) {
            weakSelf->scheduleNativeDetectionRefresh(QStringLiteral("started watching the screen"), Nanoseconds::zero(),
                                                     false);
        }
    });
    if (m_isDetectionOverlayEnabled) {
        monitor->beginWatching(kNativeDetectionWatchReason);
    } else {
        monitor->endWatching(kNativeDetectionWatchReason);
    }
}

void CompanionManager::stopDetectionOverlay()
{
    m_pendingNativeDetectionRefreshReason.reset();
    // The reads that waited for that pending pass get no pass: released now.
    m_nextDetectionPassTicket.reset();
    for (std::optional<TaskRef>* task : {&m_detectionOverlayTask, &m_postActionDetectionRefreshTask}) {
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
    }
    if (m_environment.stabilityMonitor) {
        m_environment.stabilityMonitor->endWatching(kNativeDetectionWatchReason);
    }
    if (m_detectionOverlayAppActivationObserver && m_environment.desktop.workspace) {
        m_environment.desktop.workspace->notificationCenter().removeObserver(*m_detectionOverlayAppActivationObserver);
    }
    for (std::optional<NotificationCenter::ObserverId>* observer :
         {&m_detectionOverlayScreenParametersObserver, &m_detectionOverlayClickObserver}) {
        if (*observer && m_environment.notificationCenter) {
            m_environment.notificationCenter->removeObserver(**observer);
        }
    }
    m_detectionOverlayAppActivationObserver.reset();
    m_detectionOverlayScreenParametersObserver.reset();
    m_detectionOverlayClickObserver.reset();
    publish(Published::detectionOverlayElements, m_detectionOverlayElements, std::vector<QVariantMap>{});
    publish(Published::detectionOverlayDisplayFrame, m_detectionOverlayDisplayFrame, std::nullopt);
    publish(Published::detectionOverlayHighlightedLabel, m_detectionOverlayHighlightedLabel, std::nullopt);
    if (m_environment.targetCache) {
        m_environment.targetCache->clear();
    }
}

// ---------------------------------------------------------------- observers

void CompanionManager::installDetectionOverlayObservers()
{
    if (!m_detectionOverlayAppActivationObserver && m_environment.desktop.workspace) {
        m_detectionOverlayAppActivationObserver = m_environment.desktop.workspace->notificationCenter().addObserver(
            workspacenotification::didActivateApplication, this,
            [this](const QString&, const QVariantMap& userInfo) { handleDetectionAppActivation(userInfo); });
    }
    NotificationCenter* center = m_environment.notificationCenter;
    if (!center) {
        return;
    }
    if (!m_detectionOverlayScreenParametersObserver) {
        m_detectionOverlayScreenParametersObserver =
            center->addObserver(kScreenParametersChangedNotification, this,
                                [this](const QString&, const QVariantMap&) { handleScreenParametersChanged(); });
    }
    if (!m_detectionOverlayClickObserver) {
        m_detectionOverlayClickObserver =
            center->addObserver(companionnotification::diruzuUserInterfaceActionExecuted, this,
                                [this](const QString&, const QVariantMap&) { handleUserInterfaceActionExecuted(); });
    }
}

void CompanionManager::handleDetectionAppActivation(const QVariantMap& userInfo)
{
    const auto application = activatedApplication(userInfo);
    if (!application || isOwnApplication(application->bundleIdentifier)) {
        return;
    }
    scheduleNativeDetectionRefresh(QStringLiteral("app changed"), kDetectionAppChangeDelay, true);
}

void CompanionManager::handleScreenParametersChanged()
{
    if (m_environment.screenCapture) {
        m_environment.screenCapture->clearCachedShareableContent();
    }
    if (!m_isAccurateGroundingEnabled && !m_isDetectionOverlayEnabled) {
        return;
    }
    if (m_isOverlayVisible) {
        showOverlayOnAllScreens();
    }
    scheduleNativeDetectionRefresh(QStringLiteral("screen parameters changed"), Nanoseconds::zero(), false);
}

void CompanionManager::handleUserInterfaceActionExecuted()
{
    if (!shouldRefreshNativeDetection()) {
        return;
    }
    if (m_postActionDetectionRefreshTask) {
        m_postActionDetectionRefreshTask->cancel();
    }
    m_postActionDetectionRefreshTask =
        m_tasks.spawn(runPostActionRefresh, QPointer<CompanionManager>(this), m_environment.clock);
}

// ---------------------------------------------------------------- the settle watch

Task<void> CompanionManager::runPostActionRefresh(QPointer<CompanionManager> coordinator, Clock* clock)
{
    co_await sleepThroughCancellation(clock, kPostActionDetectionDelay);
    if (isTaskCancelled() || !coordinator) {
        co_return;
    }
    co_await coordinator->refreshNativeDetectionOverlay(QStringLiteral("RAZOVA action changed UI"), false);
    if (isTaskCancelled() || !coordinator) {
        co_return;
    }
    co_await coordinator->watchForPostActionSettle();
}

Task<void> CompanionManager::watchForPostActionSettle()
{
    QPointer<CompanionManager> self(this);
    Clock* clock = m_environment.clock;
    const MonotonicTime deadline = saturatingAdd(clock->now(), kPostActionSettleWatchLength);
    std::optional<std::uint64_t> baseline;
    try {
        baseline = co_await cursorScreenDifferenceHash();
    } catch (const CancelledError&) {
        co_return;
    } catch (const Error&) {
        // No baseline: the first still sample counts as a change.
    }
    if (!self) {
        co_return;
    }
    std::optional<std::uint64_t> lastSample = baseline;
    while (clock->now() < deadline && !isTaskCancelled()) {
        co_await sleepThroughCancellation(clock, kPostActionSettleSampleInterval);
        if (!self || isTaskCancelled() || !shouldRefreshNativeDetection()) {
            co_return;
        }
        std::optional<std::uint64_t> current;
        try {
            current = co_await cursorScreenDifferenceHash();
        } catch (const Error&) {
            co_return;
        }
        if (!self || !current) {
            co_return;
        }
        const bool still = lastSample && differingBits(*lastSample, *current) <= kSameScreenBits;
        const bool changed = !baseline || differingBits(*baseline, *current) > kSameScreenBits;
        if (still && changed) {
            co_await refreshNativeDetectionOverlay(QStringLiteral("content settled after action"), false);
            if (!self) {
                co_return;
            }
            if (clock->now() < deadline) {
                baseline = current;
                lastSample = current;
            }
        } else if (clock->now() < deadline) {
            lastSample = current;
        }
    }
}

// ---------------------------------------------------------------- the detection wait

Task<void> CompanionManager::waitForDetectionsOfCurrentScreen()
{
    if (!m_isAccurateGroundingEnabled && !m_isDetectionOverlayEnabled) {
        co_return;
    }
    Clock* clock = m_environment.clock;
    LocalPerceptionTargetCache* cache = m_environment.targetCache;
    const Deadline deadline(*clock, kDetectionWaitLimit);
    while (true) {
        if (deadline.hasExpired()) {
            const double seconds = std::chrono::duration<double>(kDetectionWaitLimit).count();
            console::writeLine(kDetectionTag + QStringLiteral("first detection pass not ready after ")
                               + QString::number(seconds) + QStringLiteral("s — sending marks without it"));
            co_return;
        }
        // The snapshot's time and the monitor's date are read one after the
        // other, each under its own lock.
        if (cache && cache->hasSnapshotSinceUnwatchedChange()) {
            co_return;
        }
        try {
            co_await clock->sleepFor(kDetectionWaitPollInterval);
        } catch (const CancelledError&) {
            co_return;
        }
    }
}

}  // namespace diruzu
