// The native detection refresh: keeping the detected elements of the screen
// under the pointer fresh while a detection switch is on, the refresh body
// the engine also runs, the follow-up pass the engine's reads wait for, and
// the short wait for a pass of the current screen.
//
// Every task here holds the refresher weakly and re-checks it after each
// suspension. Bodies never overlap: `m_isRefreshInProgress` turns a second
// request into the one pending reason, run once the body has ended (with the
// stable-screen wait, since the screen was just changing, unless a read
// waits for that pass: a read never waits for stillness).

#include "companion/DetectionRefresher.h"

#include "companion/CompanionValues.h"

#include "core/Await.h"
#include "core/Console.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenChangeMetrics.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/Workspace.h"

#include <QPointer>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>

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

DetectionRefresher::DetectionRefresher(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

DetectionRefresher::~DetectionRefresher()
{
    // No task of this object resumes while its members go; the reads still
    // waiting for a pass are released while it is whole.
    m_tasks.clear();
    m_nextPassTicket.reset();
    m_runningBody.reset();
}

DetectionRefresher::Switches DetectionRefresher::switches() const
{
    return m_environment.switches ? m_environment.switches() : Switches{};
}

Task<std::vector<NativeElementDetector::DetectedElement>> DetectionRefresher::detectElements(QImage image)
{
    if (!m_environment.detectElements) {
        throw GenericError(QStringLiteral("NativeElementDetector"),
                           QStringLiteral("No element detector is available."));
    }
    return m_environment.detectElements(std::move(image));
}

Task<std::optional<std::uint64_t>> DetectionRefresher::cursorScreenDifferenceHash(CompanionScreenCapturer* capture)
{
    if (!capture) {
        throw GenericError(CompanionScreenCapturer::errorDomain, QStringLiteral("No display available for capture"),
                           CompanionScreenCapturer::noDisplayErrorCode);
    }
    const CompanionScreenCapture comparison = co_await capture->captureCursorScreenForComparison();
    QImage image;
    if (!image.loadFromData(comparison.imageData, "JPEG")) {
        co_return std::nullopt;
    }
    co_return screenshotDifferenceHash(image);
}

// ---------------------------------------------------------------- whether detection is wanted

bool DetectionRefresher::shouldRefresh() const
{
    const Switches on = switches();
    if (!on.any()) {
        return false;
    }
    return on.isDetectionOverlayEnabled || (m_environment.isCompanionWorking && m_environment.isCompanionWorking());
}

// ---------------------------------------------------------------- scheduling

void DetectionRefresher::scheduleRefresh(QString reason, Nanoseconds delay, bool waitForStableScreen)
{
    if (!switches().any()) {
        dropNextPass();
        return;
    }
    if (m_isRefreshInProgress) {
        // Only the reason is kept: the follow-up always waits for a still screen.
        m_pendingRefreshReason = std::move(reason);
        return;
    }
    if (m_scheduledTask) {
        m_scheduledTask->cancel();
    }
    m_isRefreshScheduled = true;
    m_scheduledTask = m_tasks.spawn(runScheduledRefresh, QPointer<DetectionRefresher>(this), m_environment.clock,
                                    std::move(reason), delay, waitForStableScreen);
}

Task<void> DetectionRefresher::runScheduledRefresh(QPointer<DetectionRefresher> refresher, Clock* clock, QString reason,
                                                   Nanoseconds delay, bool waitForStableScreen)
{
    if (delay > Nanoseconds::zero()) {
        co_await sleepThroughCancellation(clock, delay);
    }
    // Cancelled (replaced or stopped): the scheduled flag stays as it is.
    if (isTaskCancelled() || !refresher) {
        co_return;
    }
    refresher->m_isRefreshScheduled = false;
    // A read waiting for this pass wants it even while the companion is idle.
    if (!refresher->shouldRefresh() && !refresher->isPassAwaited()) {
        refresher->dropNextPass();
        co_return;
    }
    co_await refresher->refresh(std::move(reason), waitForStableScreen);
}

bool DetectionRefresher::isPassAwaited() const
{
    return m_nextPassTicket && switches().any();
}

void DetectionRefresher::dropNextPass()
{
    // A running body still ends by honouring the pending reason: its
    // follow-up decides then.
    if (!m_isRefreshInProgress) {
        m_nextPassTicket.reset();
    }
}

// ---------------------------------------------------------------- the refresh body

Task<void> DetectionRefresher::refresh(QString reason, bool waitForStableScreen)
{
    if (m_isRefreshInProgress) {
        m_pendingRefreshReason = std::move(reason);
        co_return;
    }
    QPointer<DetectionRefresher> self(this);
    m_isRefreshInProgress = true;
    const std::uint64_t pass = ++m_passesBegun;
    // This pass covers the reads waiting for the next one; they are released
    // when it ends, whichever way (this frame going away included).
    const std::shared_ptr<QObject> passTicket = std::move(m_nextPassTicket);
    m_nextPassTicket.reset();
    m_runningBody = std::make_unique<QObject>();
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
        const MonotonicTime captureBegan = m_environment.clock->now();
        const CompanionScreenCGImageCapture capture = co_await m_environment.screenCapture->captureCursorScreen();
        if (!self) {
            co_return;
        }
        throwIfTaskCancelled();
        const std::vector<NativeElementDetector::DetectedElement> elements = co_await detectElements(capture.image);
        if (!self) {
            co_return;
        }
        throwIfTaskCancelled();
        notePassDuration(m_environment.clock->now() - captureBegan);
        // Switched off meanwhile: nothing of this pass is published or stored.
        if (switches().any()) {
            storePass(elements, capture.image.size(), capture.displayFrame, reason);
            m_lastStoredPass = pass;
        }
    } catch (const CancelledError&) {
        // A cancelled refresh ends silently.
    } catch (...) {
        // Whatever failed, the pass is over: a refresh left marked as running
        // would turn every later one into a pending reason for ever.
        console::writeLine(kDetectionTag + QStringLiteral("overlay capture failed: ")
                           + localizedDescription(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    m_isRefreshInProgress = false;
    m_runningBody.reset();
    if (m_pendingRefreshReason) {
        QString pending = *std::exchange(m_pendingRefreshReason, std::nullopt);
        scheduleRefresh(std::move(pending), Nanoseconds::zero(), !isPassAwaited());
    }
}

Task<void> DetectionRefresher::waitForStillScreen()
{
    QPointer<DetectionRefresher> self(this);
    // A failed first capture fails the refresh; later failed decodes only
    // count as unequal comparisons.
    std::optional<std::uint64_t> previous = co_await cursorScreenDifferenceHash(m_environment.screenCapture);
    for (int comparisons = 0; self;) {
        co_await m_environment.clock->sleepFor(kStableScreenSampleInterval);
        if (!self) {
            co_return;
        }
        throwIfTaskCancelled();
        const std::optional<std::uint64_t> current = co_await cursorScreenDifferenceHash(m_environment.screenCapture);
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

void DetectionRefresher::storePass(const std::vector<NativeElementDetector::DetectedElement>& elements, QSize imageSize,
                                   const Rect& displayFrame, const QString& reason)
{
    std::vector<QVariantMap> dictionaries;
    dictionaries.reserve(elements.size());
    for (const auto& element : elements) {
        dictionaries.push_back(overlayElement(element));
    }
    if (m_environment.passStored) {
        m_environment.passStored(Pass{dictionaries, imageSize, displayFrame});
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
    console::writeLine(kDetectionTag + QStringLiteral("overlay refreshed — ") + reason);
}

// ---------------------------------------------------------------- the engine's refreshes

Task<bool> DetectionRefresher::refreshLocalPerception(QString reason)
{
    // No pass can run: nothing to wait for, and the cache holds what it can.
    if (!switches().any() || !m_environment.screenCapture) {
        co_return true;
    }
    QPointer<DetectionRefresher> self(this);
    const std::uint64_t passesBegunBefore = m_passesBegun;
    if (!m_isRefreshInProgress) {
        co_await refresh(std::move(reason), false);
        co_return self&& m_lastStoredPass > passesBegunBefore;
    }
    // The running body may have captured the screen before this call: the
    // reason goes pending and this read waits for the pass that runs it,
    // sharing it with every other read that arrives before it begins.
    m_pendingRefreshReason = reason;
    if (!m_nextPassTicket) {
        m_nextPassTicket = std::make_shared<QObject>();
    }
    const QPointer<QObject> ticket(m_nextPassTicket.get());
    // Two passes stand between this read and its answer, each bounded on
    // its own: one bound over both ran out whenever a loaded machine made
    // two passes longer than the ceiling of one, and a step that had
    // changed the screen was reported as unconfirmed.
    Clock* clock = m_environment.clock;
    const MonotonicTime asked = clock->now();
    const QPointer<QObject> runningBody = m_runningBody.get();
    const Nanoseconds bodyLimit = passWaitLimit();
    const auto ended = co_await waitForSignal(runningBody.data(), &QObject::destroyed, clock, bodyLimit);
    if (!self) {
        co_return false;
    }
    bool ranOut = ended.outcome == WaitOutcome::timedOut;
    if (!ranOut) {
        // The body just ended is measured: the bound follows it.
        const Nanoseconds followUpLimit = passWaitLimit();
        const auto released = co_await waitForSignal(ticket.data(), &QObject::destroyed, clock, followUpLimit);
        if (!self) {
            co_return false;
        }
        ranOut = released.outcome == WaitOutcome::timedOut;
    }
    if (ranOut) {
        // Tenths of a second: "1.5s", "2.7s", "5s".
        const double seconds = std::round(std::chrono::duration<double>(clock->now() - asked).count() * 10) / 10;
        console::writeLine(kDetectionTag + QStringLiteral("no pass of the current screen after ")
                           + QString::number(seconds) + QStringLiteral("s — ") + reason
                           + QStringLiteral(" reads the targets as they are"));
        co_return false;
    }
    // Released by a pass that stored its targets, or by one dropped or failed.
    co_return m_lastStoredPass > passesBegunBefore;
}

void DetectionRefresher::notePassDuration(Nanoseconds duration)
{
    m_recentPassDurations.push_back(std::max(duration, Nanoseconds::zero()));
    while (m_recentPassDurations.size() > kMeasuredPasses) {
        m_recentPassDurations.pop_front();
    }
}

Nanoseconds DetectionRefresher::passWaitLimit() const
{
    return passWaitLimit({m_recentPassDurations.begin(), m_recentPassDurations.end()});
}

Nanoseconds DetectionRefresher::passWaitLimit(std::vector<Nanoseconds> durations)
{
    if (durations.empty()) {
        return kPassWaitLimitFloor;
    }
    const auto middle = durations.begin() + static_cast<std::ptrdiff_t>((durations.size() - 1) / 2);
    std::nth_element(durations.begin(), middle, durations.end());
    return std::clamp(*middle * kPassWaitMedianFactor, kPassWaitLimitFloor, kPassWaitLimitCeiling);
}

// ---------------------------------------------------------------- start and stop

void DetectionRefresher::start()
{
    if (m_scheduledTask) {
        m_scheduledTask->cancel();
    }
    installObservers();
    scheduleRefresh(QStringLiteral("enabled"), kDetectionSwitchOnDelay, false);
    ScreenStabilityMonitor* monitor = m_environment.stabilityMonitor;
    if (!monitor) {
        return;
    }
    QPointer<DetectionRefresher> weakSelf(this);
    monitor->setOnSettled([weakSelf] {
        if (weakSelf) {
            weakSelf->scheduleRefresh(QStringLiteral("screen settled"), Nanoseconds::zero(), true);
        }
    });
    monitor->setOnStartedPolling([weakSelf] {
        if (weakSelf && !weakSelf->m_isRefreshScheduled && !weakSelf->m_isRefreshInProgress) {
            weakSelf->scheduleRefresh(QStringLiteral("started watching the screen"), Nanoseconds::zero(), false);
        }
    });
    if (switches().isDetectionOverlayEnabled) {
        monitor->beginWatching(kNativeDetectionWatchReason);
    } else {
        monitor->endWatching(kNativeDetectionWatchReason);
    }
}

void DetectionRefresher::stop()
{
    m_pendingRefreshReason.reset();
    // The reads that waited for that pending pass get no pass: released now,
    // those still waiting for the running body among them.
    m_nextPassTicket.reset();
    m_runningBody.reset();
    for (std::optional<TaskRef>* task : {&m_scheduledTask, &m_postActionTask}) {
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
    }
    if (m_environment.stabilityMonitor) {
        m_environment.stabilityMonitor->endWatching(kNativeDetectionWatchReason);
    }
    if (m_appActivationObserver && m_environment.workspace) {
        m_environment.workspace->notificationCenter().removeObserver(*m_appActivationObserver);
    }
    for (std::optional<NotificationCenter::ObserverId>* observer : {&m_screenParametersObserver, &m_actionObserver}) {
        if (*observer && m_environment.notificationCenter) {
            m_environment.notificationCenter->removeObserver(**observer);
        }
    }
    m_appActivationObserver.reset();
    m_screenParametersObserver.reset();
    m_actionObserver.reset();
    if (m_environment.stopped) {
        m_environment.stopped();
    }
    if (m_environment.targetCache) {
        m_environment.targetCache->clear();
    }
}

// ---------------------------------------------------------------- observers

void DetectionRefresher::installObservers()
{
    if (!m_appActivationObserver && m_environment.workspace) {
        m_appActivationObserver = m_environment.workspace->notificationCenter().addObserver(
            workspacenotification::didActivateApplication, this,
            [this](const QString&, const QVariantMap& userInfo) { handleAppActivation(userInfo); });
    }
    NotificationCenter* center = m_environment.notificationCenter;
    if (!center) {
        return;
    }
    if (!m_screenParametersObserver) {
        m_screenParametersObserver =
            center->addObserver(kScreenParametersChangedNotification, this,
                                [this](const QString&, const QVariantMap&) { handleScreenParametersChanged(); });
    }
    if (!m_actionObserver) {
        m_actionObserver =
            center->addObserver(companionnotification::diruzuUserInterfaceActionExecuted, this,
                                [this](const QString&, const QVariantMap&) { handleUserInterfaceActionExecuted(); });
    }
}

void DetectionRefresher::handleAppActivation(const QVariantMap& userInfo)
{
    const auto application = activatedApplication(m_environment.workspace, userInfo);
    if (!application || application->bundleIdentifier == m_environment.ownBundleIdentifier) {
        return;
    }
    scheduleRefresh(QStringLiteral("app changed"), kDetectionAppChangeDelay, true);
}

void DetectionRefresher::handleScreenParametersChanged()
{
    if (m_environment.screenCapture) {
        m_environment.screenCapture->clearCachedShareableContent();
    }
    if (!switches().any()) {
        return;
    }
    if (m_environment.screenParametersChanged) {
        m_environment.screenParametersChanged();
    }
    scheduleRefresh(QStringLiteral("screen parameters changed"), Nanoseconds::zero(), false);
}

void DetectionRefresher::handleUserInterfaceActionExecuted()
{
    if (!shouldRefresh()) {
        return;
    }
    if (m_postActionTask) {
        m_postActionTask->cancel();
    }
    m_postActionTask = m_tasks.spawn(runPostActionRefresh, QPointer<DetectionRefresher>(this), m_environment.clock);
}

// ---------------------------------------------------------------- the settle watch

Task<void> DetectionRefresher::runPostActionRefresh(QPointer<DetectionRefresher> refresher, Clock* clock)
{
    co_await sleepThroughCancellation(clock, kPostActionDetectionDelay);
    if (isTaskCancelled() || !refresher) {
        co_return;
    }
    co_await refresher->refresh(QStringLiteral("RAZOVA action changed UI"), false);
    if (isTaskCancelled() || !refresher) {
        co_return;
    }
    co_await refresher->watchForPostActionSettle();
}

Task<void> DetectionRefresher::watchForPostActionSettle()
{
    QPointer<DetectionRefresher> self(this);
    Clock* clock = m_environment.clock;
    const MonotonicTime deadline = saturatingAdd(clock->now(), kPostActionSettleWatchLength);
    std::optional<std::uint64_t> baseline;
    try {
        baseline = co_await cursorScreenDifferenceHash(m_environment.screenCapture);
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
        if (!self || isTaskCancelled() || !shouldRefresh()) {
            co_return;
        }
        std::optional<std::uint64_t> current;
        try {
            current = co_await cursorScreenDifferenceHash(m_environment.screenCapture);
        } catch (const Error&) {
            co_return;
        }
        if (!self || !current) {
            co_return;
        }
        const bool still = lastSample && differingBits(*lastSample, *current) <= kSameScreenBits;
        const bool changed = !baseline || differingBits(*baseline, *current) > kSameScreenBits;
        if (still && changed) {
            co_await refresh(QStringLiteral("content settled after action"), false);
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

Task<void> DetectionRefresher::waitForDetectionsOfCurrentScreen()
{
    if (!switches().any()) {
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
