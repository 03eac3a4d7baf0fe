#pragma once

// Keeps the detected elements of the screen under the pointer fresh while a
// detection switch is on: refreshes on switch-on, app changes, screen
// changes, the stability monitor's settling and delivered actions; never two
// bodies at a time (a flag, not a lock); requests during a body collapse
// into one pending reason, run afterwards. The engine's reads wait here for
// a pass of the screen as it is after their call, and the voice side for a
// pass of the current screen.
//
// It owns its tasks, observers and pass bookkeeping; it reads the two
// switches and whether the companion is working through its environment,
// and reports each stored pass and each stop to its owner, which publishes
// them. One per coordinator, main thread only.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "core/NotificationCenter.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "perception/NativeElementDetector.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace diruzu {

class CompanionScreenCapturer;
class LocalPerceptionTargetCache;
class ScreenStabilityMonitor;
class Workspace;

class DetectionRefresher final : public QObject {
    Q_OBJECT

public:
    static constexpr Nanoseconds kDetectionSwitchOnDelay = std::chrono::milliseconds(150);
    static constexpr Nanoseconds kDetectionAppChangeDelay = std::chrono::milliseconds(150);
    static constexpr Nanoseconds kStableScreenSampleInterval = std::chrono::milliseconds(250);
    static constexpr int kStableScreenMaximumComparisons = 6;
    static constexpr Nanoseconds kPostActionDetectionDelay = std::chrono::milliseconds(180);
    static constexpr Nanoseconds kPostActionSettleSampleInterval = std::chrono::milliseconds(300);
    static constexpr Nanoseconds kPostActionSettleWatchLength = std::chrono::seconds(5);
    static constexpr Nanoseconds kDetectionWaitLimit = std::chrono::milliseconds(1500);
    // The engine's read waits for one pass of the screen for six times the
    // median of the last passes measured, within these limits: a slower
    // machine waits longer rather than reading a screen from before, and
    // only a pass far slower than its neighbours (a stuck detector) is given
    // up on. On a loaded machine single passes reached four times their
    // median.
    static constexpr int kPassWaitMedianFactor = 6;
    static constexpr Nanoseconds kPassWaitLimitFloor = std::chrono::milliseconds(1500);
    static constexpr Nanoseconds kPassWaitLimitCeiling = std::chrono::seconds(20);
    static constexpr std::size_t kMeasuredPasses = 5;
    static constexpr Nanoseconds kDetectionWaitPollInterval = std::chrono::milliseconds(50);
    // Posted on the application's notification center when displays are
    // added, removed or rearranged.
    static inline const QString kScreenParametersChangedNotification =
        QStringLiteral("NSApplicationDidChangeScreenParametersNotification");

    struct Switches {
        bool isAccurateGroundingEnabled = false;
        bool isDetectionOverlayEnabled = false;
        bool any() const { return isAccurateGroundingEnabled || isDetectionOverlayEnabled; }
    };

    // What one pass found, as the overlay draws it: each element a map with
    // "bbox", "center", "conf", "label" and "source", boxes in whole pixels
    // of the capture.
    struct Pass {
        std::vector<QVariantMap> elements;
        QSize imageSize;
        Rect displayFrame;
    };

    struct Environment {
        Clock* clock = nullptr;
        // Null: every pass fails with the no-display error.
        CompanionScreenCapturer* screenCapture = nullptr;
        // One detection pass over an image; empty: a pass fails.
        std::function<Task<std::vector<NativeElementDetector::DetectedElement>>(QImage image)> detectElements;
        // Each may be null.
        ScreenStabilityMonitor* stabilityMonitor = nullptr;
        LocalPerceptionTargetCache* targetCache = nullptr;
        // Where app activations are heard; an app with `ownBundleIdentifier`
        // is Diruzu itself (two absent identifiers are equal).
        Workspace* workspace = nullptr;
        std::optional<QString> ownBundleIdentifier;
        // Where screen-parameter changes and delivered actions are heard.
        NotificationCenter* notificationCenter = nullptr;
        std::function<Switches()> switches;
        // A voice start, an active session, a typed task or a running plan.
        std::function<bool()> isCompanionWorking;
        // A pass stored while a switch was on, before its targets go to the
        // cache.
        std::function<void(const Pass& pass)> passStored;
        // After a stop, before the cache is emptied.
        std::function<void()> stopped;
        // Displays changed with a switch on, before the refresh is asked.
        std::function<void()> screenParametersChanged;
    };

    explicit DetectionRefresher(Environment environment, QObject* parent = nullptr);
    ~DetectionRefresher() override;

    // Observers, a first refresh 150 ms later, the stability monitor's
    // callbacks and screen watching while the overlay switch is on.
    void start();
    // Stops everything and empties the target cache; a request waiting for
    // a follow-up pass is released.
    void stop();
    // Debounced: a new request replaces one still waiting for its delay.
    void scheduleRefresh(QString reason, Nanoseconds delay, bool waitForStableScreen);
    // One refresh body; while one runs, keeps `reason` pending and returns.
    Task<void> refresh(QString reason, bool waitForStableScreen);
    // Whether detection is wanted now (with accurate grounding alone: only
    // while the companion is working).
    bool shouldRefresh() const;
    // The engine's perception refresh: returns once a pass that began after
    // the call has ended, run here without the stable wait when none is
    // running, else the running body's follow-up (shared by every read that
    // waits for it). Such a read waits in two stretches, each for one pass
    // and each bounded by `passWaitLimit()` as it stands when the stretch
    // begins: for the running body to end, then for the follow-up to end.
    // True when such a pass stored its targets, or when no pass can run
    // (both switches off, no capture: at once); false when a stretch ran out
    // (with a console line) or the pass was dropped, failed or switched off.
    Task<bool> refreshLocalPerception(QString reason);
    // How long a read waits for one pass: `passWaitLimit` of the passes
    // measured so far.
    Nanoseconds passWaitLimit() const;
    // Six times the median of `durations` (the lower middle one of an even
    // count), held between 1.5 s and 20 s; 1.5 s without any.
    static Nanoseconds passWaitLimit(std::vector<Nanoseconds> durations);
    // Capture and detection of the last passes that stored or tried to
    // store their targets (not the still-screen wait), oldest first.
    const std::deque<Nanoseconds>& recentPassDurations() const { return m_recentPassDurations; }
    // Waits up to 1.5 s for a detection pass of the current screen; at once
    // with both switches off.
    Task<void> waitForDetectionsOfCurrentScreen();

    bool isRefreshInProgress() const { return m_isRefreshInProgress; }
    bool isRefreshScheduled() const { return m_isRefreshScheduled; }
    const std::optional<QString>& pendingRefreshReason() const { return m_pendingRefreshReason; }

    // The difference hash of the screen under the pointer; throws the
    // capture's error, none when the image cannot be decoded or hashed.
    static Task<std::optional<std::uint64_t>> cursorScreenDifferenceHash(CompanionScreenCapturer* capture);

private:
    Switches switches() const;
    Task<std::vector<NativeElementDetector::DetectedElement>> detectElements(QImage image);
    static Task<void> runScheduledRefresh(QPointer<DetectionRefresher> refresher, Clock* clock, QString reason,
                                          Nanoseconds delay, bool waitForStableScreen);
    static Task<void> runPostActionRefresh(QPointer<DetectionRefresher> refresher, Clock* clock);
    Task<void> waitForStillScreen();
    Task<void> watchForPostActionSettle();
    void notePassDuration(Nanoseconds duration);
    void storePass(const std::vector<NativeElementDetector::DetectedElement>& elements, QSize imageSize,
                   const Rect& displayFrame, const QString& reason);
    // Whether a read waits for the next pass, with a switch on to run it.
    bool isPassAwaited() const;
    // Releases the requests waiting for the next pass when none will run.
    void dropNextPass();
    void installObservers();
    void handleAppActivation(const QVariantMap& userInfo);
    void handleScreenParametersChanged();
    void handleUserInterfaceActionExecuted();

    Environment m_environment;
    std::optional<TaskRef> m_scheduledTask;
    std::optional<TaskRef> m_postActionTask;
    std::optional<NotificationCenter::ObserverId> m_appActivationObserver;
    std::optional<NotificationCenter::ObserverId> m_screenParametersObserver;
    std::optional<NotificationCenter::ObserverId> m_actionObserver;
    bool m_isRefreshInProgress = false;
    std::optional<QString> m_pendingRefreshReason;
    bool m_isRefreshScheduled = false;
    // The next pass to begin, for the reads waiting for it: that pass holds
    // it while it runs and lets it go when it ends; dropping it (no pass
    // will come) releases them too. They wait for its destruction.
    std::shared_ptr<QObject> m_nextPassTicket;
    // Made when a body begins and let go when it ends or detection stops: a
    // read asked during that body waits for its destruction before it waits
    // for the follow-up.
    std::unique_ptr<QObject> m_runningBody;
    // Bodies begun so far, and the last of them that stored its targets: a
    // read is fresh when a body begun after it stored.
    std::uint64_t m_passesBegun = 0;
    std::uint64_t m_lastStoredPass = 0;
    std::deque<Nanoseconds> m_recentPassDurations;
    TaskScope m_tasks;
};

}  // namespace diruzu
