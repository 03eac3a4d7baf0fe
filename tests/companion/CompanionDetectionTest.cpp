// The native detection refresh on the virtual desktop with the manual clock:
// a counting capture service around the desktop's own and a detection double
// that takes its time on the clock; then moving pictures (a video, a page
// that loads after a click) and the real detector.

#include "CompanionTestSupport.h"
#include "engine/DiruzuEngine.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"

#include <QThreadPool>

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
using Detected = NativeElementDetector::DetectedElement;

const QString kRefreshedLine = QStringLiteral("[NativeDetector] overlay refreshed — ");
const QString kFailedLine = QStringLiteral("[NativeDetector] overlay capture failed: ");
const QString kVideoScenario = QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/video-player.json");
const QString kLoadingPageScenario =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/loading-page.json");

// The desktop's capture service, counting the comparison captures (at most
// 720 pixels wide here) and the full ones.
class CountingScreenCapturer final : public ScreenCapturer {
public:
    explicit CountingScreenCapturer(ScreenCapturer& inner) : m_inner(inner) {}
    Task<ShareableContent> shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) override
    {
        return m_inner.shareableContent(excludingDesktopWindows, onScreenWindowsOnly);
    }
    Task<QImage> captureDisplay(DisplayId display, QSize pixelSize, std::vector<WindowId> excludedWindows,
                                std::vector<ShareableApplication> excludedApplications) override
    {
        ++(pixelSize.width() <= 720 ? comparisons : fullCaptures);
        return m_inner.captureDisplay(display, pixelSize, std::move(excludedWindows), std::move(excludedApplications));
    }
    Task<QImage> captureImage(ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration) override
    {
        return m_inner.captureImage(std::move(filter), std::move(configuration));
    }
    int comparisons = 0;
    int fullCaptures = 0;

private:
    ScreenCapturer& m_inner;
};

Detected detected(Rect box, const QString& label, const QString& source, double confidence = 0.8)
{
    return Detected{label, Point{box.midX(), box.midY()}, box, confidence, source};
}

// Public: the cases' scripts drive it.
class DetectionTest : public CompanionTest {
public:
    using CompanionTest::coordinatorOwner;
    using CompanionTest::notificationCenter;
    using CompanionTest::runner;
    using CompanionTest::stabilityMonitor;
    using CompanionTest::targetCache;
    using CompanionTest::userActivates;

    DetectionTest() : DetectionTest(kCompanionAppsScenario) {}
    explicit DetectionTest(const QString& scenario)
        : CompanionTest(scenario), counting(*mac.services().screenCapturer),
          countedCapture(CompanionScreenCapturer::Environment{&counting, mac.services().displays, &clock,
                                                              QString::fromLatin1(kOwnBundleIdentifier)}),
          start(clock.now())
    {
        detections = {detected(Rect(10.9, 20.2, 99.8, 19.8), QString(), QStringLiteral("yolo"), 0.5),
                      detected(Rect(30, 24, 60, 12), QStringLiteral("Save"), QStringLiteral("ocr"), 0.9)};
    }

    CompanionManager& makeDetectingCoordinator(bool overlay, bool grounding)
    {
        settings.setValue(QStringLiteral("isDetectionOverlayEnabled"), PropertyValue(overlay));
        settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(grounding));
        auto with = environment();
        with.screenCapture = &countedCapture;
        with.detector.detectElements = [this](QImage image) { return detect(this, std::move(image)); };
        return makeCoordinator(std::move(with));
    }

    // Accurate grounding on, a typed task running, detection at once, and
    // the refresh machinery started (its first refresh comes at 150).
    CompanionManager& startBusyCoordinator()
    {
        CompanionManager& coordinator = makeDetectingCoordinator(false, true);
        coordinator.setRunningTextCommand(true);
        detectionTime = 0ms;
        coordinator.startDetectionOverlay();
        return coordinator;
    }

    // The detection double: logged with the clock's time, then as long on
    // the clock as `detectionTime`.
    static Task<std::vector<Detected>> detect(DetectionTest* test, QImage image)
    {
        test->detectSizes.append(image.size());
        test->detectTimes.push_back(test->elapsedMs());
        std::vector<Detected> found = test->detections;
        if (test->numberedPasses) {
            // Which pass a read saw: its one text reads "Pass N".
            found = {detected(Rect(30, 24, 60, 12), QStringLiteral("Pass %1").arg(test->detectTimes.size()),
                              QStringLiteral("ocr"), 0.9)};
        }
        if (test->detectionTime > Nanoseconds::zero()) {
            co_await test->clock.sleepFor(test->detectionTime);
        }
        co_return found;
    }

    int elapsedMs() const { return static_cast<int>((clock.now() - start) / 1ms); }

    // Lets the captures' worker threads finish and their answers arrive.
    static void settle()
    {
        for (int round = 0; round < 100; ++round) {
            pumpEvents();
            if (QThreadPool::globalInstance()->activeThreadCount() == 0) {
                pumpEvents();
                if (QThreadPool::globalInstance()->activeThreadCount() == 0) {
                    return;
                }
            }
            QThreadPool::globalInstance()->waitForDone(200);
        }
    }
    // Moves the clock in 10 ms steps, settling after each.
    void step(Nanoseconds total)
    {
        settle();
        for (Nanoseconds moved{}; moved < total; moved += 10ms) {
            clock.advance(10ms);
            settle();
        }
    }
    void stepTo(int milliseconds) { step(std::chrono::milliseconds(std::max(0, milliseconds - elapsedMs()))); }

    QStringList refreshReasons() const
    {
        QStringList reasons;
        for (const QString& line : console.lines()) {
            if (line.startsWith(kRefreshedLine)) {
                reasons.append(line.mid(kRefreshedLine.size()));
            }
        }
        return reasons;
    }
    QStringList detectionLines() const { return console.lines().filter(QStringLiteral("[NativeDetector]")); }

    // A plan the runner keeps resolving for a minute: the companion is working.
    void runBusyPlan()
    {
        perception.resolveAnswers.push_back({std::nullopt, 60s});
        runner->start(
            makePlan({makeStep(StepType::click, QStringLiteral("Old"))}), [](const ElementResolver::Resolution&) {},
            std::nullopt);
        settle();
        ASSERT_TRUE(runner->activePlan());
    }

    CountingScreenCapturer counting;
    CompanionScreenCapturer countedCapture;
    MonotonicTime start;
    std::vector<Detected> detections;
    bool numberedPasses = false;
    Nanoseconds detectionTime = 400ms;
    std::vector<int> detectTimes;
    QList<QSize> detectSizes;
};

// ---------------------------------------------------------------- when refreshes run

struct TimelineCase {
    const char* name;
    bool overlay;
    bool grounding;
    bool typedTask;
    std::function<void(DetectionTest&, CompanionManager&)> script;
    std::vector<int> detectTimes;
    QStringList reasons;
    int comparisons;
};

class RefreshTimelines : public DetectionTest, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(RefreshTimelines, RunAtTheirTimesWithTheirReasons)
{
    const TimelineCase& c = GetParam();
    CompanionManager& coordinator = makeDetectingCoordinator(c.overlay, c.grounding);
    coordinator.setRunningTextCommand(c.typedTask);
    c.script(*this, coordinator);
    stepTo(8000);
    EXPECT_EQ(detectTimes, c.detectTimes);
    EXPECT_EQ(refreshReasons(), c.reasons);
    EXPECT_EQ(counting.comparisons, c.comparisons);
    EXPECT_FALSE(coordinator.isNativeDetectionRefreshInProgress());
    EXPECT_FALSE(coordinator.pendingNativeDetectionRefreshReason());
}

INSTANTIATE_TEST_SUITE_P(
    Detection, RefreshTimelines,
    ::testing::Values(
        TimelineCase{"SwitchingOnRefreshesAfter150msWithoutWaitingForStillness",
                     true,
                     false,
                     false,
                     [](DetectionTest&, CompanionManager& coordinator) { coordinator.startDetectionOverlay(); },
                     {150},
                     {"enabled"},
                     0},
        TimelineCase{"TwoActivationsGiveOneRefreshOnceTwoSamplesAgree",
                     false,
                     true,
                     true,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.startDetectionOverlay();
                         test.stepTo(1000);
                         test.userActivates(QStringLiteral("Back"));
                         test.stepTo(1100);
                         test.userActivates(QStringLiteral("Front"));
                     },
                     {150, 1500},
                     {"enabled", "app changed"},
                     2},
        TimelineCase{"ActivatingOurOwnPanelRefreshesNothing",
                     false,
                     true,
                     true,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.startDetectionOverlay();
                         test.stepTo(1000);
                         test.userActivates(QStringLiteral("Diruzu"));
                     },
                     {150},
                     {"enabled"},
                     0},
        TimelineCase{"ThreeRequestsDuringARefreshGiveOneFollowUpWithTheLast",
                     false,
                     true,
                     true,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.startDetectionOverlay();
                         test.stepTo(200);
                         for (const char* reason : {"first", "second", "third"}) {
                             coordinator.scheduleNativeDetectionRefresh(QString::fromLatin1(reason), 100ms, false);
                             test.step(100ms);
                         }
                         EXPECT_EQ(coordinator.pendingNativeDetectionRefreshReason(), QStringLiteral("third"));
                     },
                     // The first pass ends at 550; the follow-up waits for two samples that agree.
                     {150, 800},
                     {"enabled", "third"},
                     2},
        TimelineCase{"ANewRequestWithinTheDelayReplacesTheWaitingOne",
                     false,
                     true,
                     true,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.scheduleNativeDetectionRefresh(QStringLiteral("first"), 150ms, false);
                         test.stepTo(100);
                         coordinator.scheduleNativeDetectionRefresh(QStringLiteral("second"), 150ms, false);
                     },
                     {250},
                     {"second"},
                     0},
        TimelineCase{"AccurateGroundingAloneIgnoresActionsAndSchedulesButNotTheEngine",
                     false,
                     true,
                     false,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.startDetectionOverlay();
                         test.stepTo(1000);
                         test.notificationCenter.post(companionnotification::diruzuUserInterfaceActionExecuted);
                         coordinator.scheduleNativeDetectionRefresh(QStringLiteral("app changed"), 0ms, true);
                         test.stepTo(2000);
                         auto refresh = coordinator.engineFacade().providers().refreshLocalPerception(
                             QStringLiteral("harness /v1/targets"));
                         test.stepTo(2500);
                         EXPECT_TRUE(refresh.isDone());
                     },
                     {2000},
                     {"harness /v1/targets"},
                     0},
        TimelineCase{"ChangedScreenParametersRefreshAtOnce",
                     false,
                     true,
                     true,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.startDetectionOverlay();
                         test.stepTo(1000);
                         test.notificationCenter.post(CompanionManager::kScreenParametersChangedNotification);
                     },
                     {150, 1000},
                     {"enabled", "screen parameters changed"},
                     0},
        TimelineCase{"WatchingTheScreenAndItsSettlingRefresh",
                     false,
                     true,
                     true,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.startDetectionOverlay();
                         test.stepTo(1000);
                         test.stabilityMonitor.beginWatching(QStringLiteral("voiceSession"));
                         test.stepTo(2000);
                         // Windows reorder: the monitor sees them move, then settle three polls later.
                         test.userActivates(QStringLiteral("Back"));
                         test.stepTo(4000);
                         test.stabilityMonitor.endWatching(QStringLiteral("voiceSession"));
                     },
                     // "app changed" once two samples at 2150 and 2400 agree; the monitor
                     // settles near 2800, and two more samples agree at 3050.
                     {150, 1000, 2400, 3050},
                     {"enabled", "started watching the screen", "app changed", "screen settled"},
                     4},
        TimelineCase{"TheEnginesRequestDuringARefreshWaitsForItsFollowUpWhichSkipsTheStillWait",
                     false,
                     true,
                     true,
                     [](DetectionTest& test, CompanionManager& coordinator) {
                         coordinator.startDetectionOverlay();
                         test.stepTo(200);
                         auto refresh = coordinator.engineFacade().providers().refreshLocalPerception(
                             QStringLiteral("harness plan-next-action"));
                         test.stepTo(940);
                         EXPECT_FALSE(refresh.isDone());
                         test.stepTo(960);
                         ASSERT_TRUE(refresh.isDone());
                         EXPECT_TRUE(refresh.result());
                     },
                     {150, 550},
                     {"enabled", "harness plan-next-action"},
                     0}),
    CaseName{});

// ---------------------------------------------------------------- what a pass publishes

struct PublishCase {
    const char* name;
    bool overlay;
    bool grounding;
    bool elementsPublished;
};

class PublishedPass : public DetectionTest, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(PublishedPass, OnePixelPerPointBoxesTruncatedAndAlwaysCached)
{
    const PublishCase& c = GetParam();
    CompanionManager& coordinator = makeDetectingCoordinator(c.overlay, c.grounding);
    detectionTime = 0ms;
    auto refresh = coordinator.refreshLocalPerception(QStringLiteral("harness /v1/targets"));
    settle();
    ASSERT_TRUE(refresh.isDone());
    // The display under the pointer at one pixel per point, as the engine's screenshots.
    EXPECT_EQ(detectSizes, QList<QSize>{QSize(1000, 700)});
    EXPECT_EQ(coordinator.detectionOverlayImageSize(), (std::vector<int>{1000, 700}));
    if (c.elementsPublished) {
        ASSERT_EQ(coordinator.detectionOverlayElements().size(), 2u);
        const QVariantMap& box = coordinator.detectionOverlayElements()[0];
        EXPECT_EQ(box.value("bbox").toList(), (QVariantList{10, 20, 110, 40}));
        EXPECT_EQ(box.value("center").toList(), (QVariantList{60, 30}));
        EXPECT_EQ(box.value("conf").toDouble(), 0.5);
        EXPECT_EQ(box.value("label").toString(), QString());
        EXPECT_EQ(box.value("source").toString(), QStringLiteral("yolo"));
        EXPECT_EQ(coordinator.detectionOverlayElements()[1].value("label").toString(), QStringLiteral("Save"));
        EXPECT_EQ(coordinator.detectionOverlayDisplayFrame(), Rect(0, 0, 1000, 700));
    } else {
        EXPECT_TRUE(coordinator.detectionOverlayElements().empty());
        EXPECT_FALSE(coordinator.detectionOverlayDisplayFrame());
    }
    const auto targets = targetCache.snapshotTargets(DiruzuEngine::kTargetLimit);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front().label, QStringLiteral("Save"));
    EXPECT_EQ(coordinator.lastDetectionOverlaySceneSignature()->screenFrame, Rect(0, 0, 1000, 700));
    EXPECT_EQ(refreshReasons(), QStringList{"harness /v1/targets"});
}

INSTANTIATE_TEST_SUITE_P(Detection, PublishedPass,
                         ::testing::Values(PublishCase{"OverlaySwitchOn", true, false, true},
                                           PublishCase{"AccurateGroundingAlone", false, true, false}),
                         CaseName{});

TEST_F(DetectionTest, SwitchedOffDuringABodyNothingIsPublishedOrStored)
{
    CompanionManager& coordinator = makeDetectingCoordinator(false, true);
    auto refresh = coordinator.refreshLocalPerception(QStringLiteral("harness /v1/targets"));
    stepTo(200);
    ASSERT_TRUE(coordinator.isNativeDetectionRefreshInProgress());
    coordinator.setAccurateGroundingEnabled(false);
    stepTo(1000);
    ASSERT_TRUE(refresh.isDone());
    EXPECT_EQ(detectTimes, std::vector<int>{0});
    EXPECT_EQ(coordinator.detectionOverlayImageSize(), (std::vector<int>{1512, 982}));
    EXPECT_FALSE(targetCache.hasSnapshotSinceUnwatchedChange());
    EXPECT_TRUE(detectionLines().isEmpty());
    EXPECT_FALSE(coordinator.isNativeDetectionRefreshInProgress());
}

TEST_F(DetectionTest, ACaptureErrorPrintsItsLineAndThePendingReasonRuns)
{
    CompanionManager& coordinator = makeDetectingCoordinator(false, true);
    coordinator.setRunningTextCommand(true);
    coordinator.scheduleNativeDetectionRefresh(QStringLiteral("first"), 0ms, true);
    stepTo(100);
    coordinator.scheduleNativeDetectionRefresh(QStringLiteral("second"), 0ms, false);
    // The first body's second sample fails.
    desktop.failScreenshots(vd::CaptureFault{QStringLiteral("com.apple.ScreenCaptureKit.SCStreamErrorDomain"), -3801,
                                             QStringLiteral("The user declined TCCs for application, window, display "
                                                            "capture")});
    stepTo(3000);
    const QStringList failures = console.lines().filter(kFailedLine);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_GT(failures[0].size(), kFailedLine.size());
    EXPECT_EQ(detectTimes, std::vector<int>{500});
    EXPECT_EQ(refreshReasons(), QStringList{"second"});
    EXPECT_FALSE(coordinator.isNativeDetectionRefreshInProgress());
}

// ---------------------------------------------------------------- cancelled tasks

struct CancelCase {
    const char* name;
    // When the detection overlay is stopped, with an action at 1000.
    int stopAt;
    std::vector<int> detectTimes;
};

class CancelledTask : public DetectionTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledTask, EndsAtItsNextCheckSilently)
{
    const CancelCase& c = GetParam();
    CompanionManager& coordinator = startBusyCoordinator();
    if (c.stopAt > 1000) {
        stepTo(1000);
        notificationCenter.post(companionnotification::diruzuUserInterfaceActionExecuted);
    }
    stepTo(c.stopAt);
    const int comparisonsBefore = counting.comparisons;
    const QStringList linesBefore = detectionLines();
    coordinator.stopDetectionOverlay();
    stepTo(c.stopAt + 20);
    EXPECT_EQ(counting.comparisons, comparisonsBefore) << "no sample after the stop";
    stepTo(9000);
    EXPECT_EQ(detectTimes, c.detectTimes);
    EXPECT_EQ(counting.comparisons, comparisonsBefore);
    EXPECT_EQ(detectionLines(), linesBefore);
    EXPECT_TRUE(console.lines().filter(kFailedLine).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Detection, CancelledTask,
                         ::testing::Values(CancelCase{"ScheduledTaskDuringItsDelay", 100, {}},
                                           CancelCase{"PostActionTaskDuringItsDelay", 1100, {150}},
                                           CancelCase{"SettleWatchBetweenSamples", 1500, {150, 1180}}),
                         CaseName{});

// ---------------------------------------------------------------- the follow-up pass

struct FollowUpCase {
    const char* name;
    // What happens at 200, while the engine's pass runs (0 to 400).
    std::function<void(DetectionTest&, CompanionManager&)> during;
    // When the post-action read (asked at 100) is released, and whether it
    // says a pass of the screen after the action stored its targets.
    int releasedAt;
    bool fresh;
    std::vector<int> detectTimes;
};

class FollowUp : public DetectionTest, public ::testing::WithParamInterface<FollowUpCase> {};

TEST_P(FollowUp, ThePostActionReadWaitsForItOrIsReleasedWhenDropped)
{
    const FollowUpCase& c = GetParam();
    CompanionManager& coordinator = makeDetectingCoordinator(false, true);
    runBusyPlan();
    const DiruzuEngine::Providers providers = coordinator.engineFacade().providers();
    auto pass = providers.refreshLocalPerception(QStringLiteral("harness plan-next-action"));
    stepTo(100);
    auto read = providers.refreshLocalPerception(QStringLiteral("harness post-action validation"));
    settle();
    EXPECT_FALSE(read.isDone()) << "the running pass may have captured the screen before the action";
    stepTo(200);
    c.during(*this, coordinator);
    std::optional<int> releasedAt;
    while (elapsedMs() < 3000 && !releasedAt) {
        settle();
        if (read.isDone()) {
            releasedAt = elapsedMs();
        } else {
            step(10ms);
        }
    }
    EXPECT_EQ(releasedAt, c.releasedAt);
    if (read.isDone()) {
        EXPECT_EQ(read.result(), c.fresh);
    }
    stepTo(3000);
    EXPECT_EQ(detectTimes, c.detectTimes);
    runner->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Detection, FollowUp,
    ::testing::Values(FollowUpCase{"PlanStillRunningTheFollowUpPassReleasesIt",
                                   [](DetectionTest&, CompanionManager&) {},
                                   // The follow-up begins at once (a read waits for no still screen).
                                   800,
                                   true,
                                   {0, 400}},
                      FollowUpCase{"PlanEndedDuringThePassTheReadStillGetsItsFollowUp",
                                   [](DetectionTest& test, CompanionManager&) { test.runner->stop(); },
                                   800,
                                   true,
                                   {0, 400}},
                      FollowUpCase{
                          "StopDetectionOverlayMidPassReleasesItAtOnceAsNotFresh",
                          [](DetectionTest&, CompanionManager& coordinator) { coordinator.stopDetectionOverlay(); },
                          200,
                          false,
                          {0}},
                      FollowUpCase{"SwitchedOffMidPassReleasesItAtOnceAsNotFresh",
                                   [](DetectionTest&, CompanionManager& coordinator) {
                                       coordinator.setAccurateGroundingEnabled(false);
                                   },
                                   200,
                                   false,
                                   {0}},
                      FollowUpCase{"TheCoordinatorGoneReleasesItAsNotFresh",
                                   [](DetectionTest& test, CompanionManager&) { test.coordinatorOwner.reset(); },
                                   200,
                                   false,
                                   {0}}),
    CaseName{});

// ---------------------------------------------------------------- the engine's reads

struct ReadCase {
    const char* name;
    bool grounding;
    bool capture;
    Nanoseconds detectionTime;
    // When each `GET /v1/targets` read is asked (the first starts a pass).
    std::vector<int> askedAt;
    // When each is answered, whether it says "refreshed", and what it read.
    std::vector<int> answeredAt;
    std::vector<bool> refreshed;
    std::vector<QStringList> labels;
    std::vector<int> detectTimes;
    int timeoutLines;
};

class EngineRead : public DetectionTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(EngineRead, IsAnsweredOnceAPassBegunAfterItHasStoredItsTargets)
{
    const ReadCase& c = GetParam();
    numberedPasses = true;
    detectionTime = c.detectionTime;
    auto with = environment();
    with.screenCapture = c.capture ? &countedCapture : nullptr;
    with.detector.detectElements = [this](QImage image) { return detect(this, std::move(image)); };
    with.engineRecorder = &events;
    settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(c.grounding));
    DiruzuEngine& engine = makeCoordinator(std::move(with)).engineFacade();

    std::vector<Task<DiruzuEngineTargetList>> reads;
    std::vector<int> answeredAt;
    std::vector<bool> refreshed;
    std::vector<QStringList> labels;
    while (elapsedMs() <= 3000) {
        if (reads.size() < c.askedAt.size() && elapsedMs() == c.askedAt[reads.size()]) {
            reads.push_back(engine.targets(true, QStringLiteral("harness /v1/targets")));
        }
        settle();
        while (answeredAt.size() < reads.size() && reads[answeredAt.size()].isDone()) {
            const DiruzuEngineTargetList list = reads[answeredAt.size()].result();
            answeredAt.push_back(elapsedMs());
            refreshed.push_back(list.refreshed);
            labels.emplace_back();
            for (const auto& target : list.targets) {
                labels.back().append(target.label);
            }
        }
        if (answeredAt.size() == c.askedAt.size()) {
            break;
        }
        step(10ms);
    }
    EXPECT_EQ(answeredAt, c.answeredAt);
    EXPECT_EQ(refreshed, c.refreshed);
    EXPECT_EQ(labels, c.labels);
    stepTo(4000);
    EXPECT_EQ(detectTimes, c.detectTimes) << "no pass beyond the ones the reads need";
    const QStringList timeouts = console.lines().filter(QStringLiteral("no pass of the current screen"));
    ASSERT_EQ(timeouts.size(), c.timeoutLines);
    for (const QString& line : timeouts) {
        EXPECT_EQ(line,
                  QStringLiteral("[NativeDetector] no pass of the current screen after 1.5s — harness "
                                 "/v1/targets reads the targets as they are"));
    }
    QStringList recorded;
    for (const auto& event :
         events.named(QStringLiteral("targets"), QString::fromLatin1(DiruzuEngine::kEventCategory))) {
        recorded.append(event.metadata.value(QStringLiteral("refreshed")));
    }
    QStringList expectedFlags;
    for (bool fresh : c.refreshed) {
        expectedFlags.append(fresh ? QStringLiteral("true") : QStringLiteral("false"));
    }
    EXPECT_EQ(recorded, expectedFlags) << "the event says what the answer says";
}

INSTANTIATE_TEST_SUITE_P(Detection, EngineRead,
                         ::testing::Values(ReadCase{"AReadDuringAPassReturnsAfterItsFollowUpNotBefore",
                                                    true,
                                                    true,
                                                    400ms,
                                                    {0, 100},
                                                    {400, 800},
                                                    {true, true},
                                                    {{"Pass 1"}, {"Pass 2"}},
                                                    {0, 400},
                                                    0},
                                           ReadCase{"ReadsDuringOnePassShareOneFollowUp",
                                                    true,
                                                    true,
                                                    400ms,
                                                    {0, 100, 300},
                                                    {400, 800, 800},
                                                    {true, true, true},
                                                    {{"Pass 1"}, {"Pass 2"}, {"Pass 2"}},
                                                    {0, 400},
                                                    0},
                                           ReadCase{"BothSwitchesOffReturnsAtOnceWithoutAPass",
                                                    false,
                                                    true,
                                                    400ms,
                                                    {0, 100},
                                                    {0, 100},
                                                    {true, true},
                                                    {{}, {}},
                                                    {},
                                                    0},
                                           ReadCase{"NoCaptureReturnsAtOnceWithoutAPass",
                                                    true,
                                                    false,
                                                    400ms,
                                                    {0, 100},
                                                    {0, 100},
                                                    {true, true},
                                                    {{}, {}},
                                                    {},
                                                    0},
                                           ReadCase{"TheBoundRunningOutReadsTheCacheAsItIsAndSaysSo",
                                                    true,
                                                    true,
                                                    1000ms,
                                                    {0, 100},
                                                    {1000, 1600},
                                                    {true, false},
                                                    {{"Pass 1"}, {"Pass 1"}},
                                                    {0, 1000},
                                                    1}),
                         CaseName{});

// ---------------------------------------------------------------- the detection wait

struct WaitCase {
    const char* name;
    bool detectionOn;
    // Before the wait begins (at 300): fills and ages the cache.
    std::function<void(DetectionTest&)> before;
    // A store during the wait, at this time.
    std::optional<int> storeAt;
    int doneAt;
    bool linePrinted;
};

class DetectionWait : public DetectionTest, public ::testing::WithParamInterface<WaitCase> {};

void storeOneTarget(DetectionTest& test)
{
    test.targetCache.store({json::Json{{"bbox", {30, 24, 90, 36}}, {"label", "Save"}, {"source", "ocr"}}},
                           Size{1000, 700}, Rect(0, 0, 1000, 700));
}

TEST_P(DetectionWait, EndsOnAFreshSnapshotOrAfterOneAndAHalfSeconds)
{
    const WaitCase& c = GetParam();
    CompanionManager& coordinator = makeDetectingCoordinator(false, c.detectionOn);
    c.before(*this);
    stepTo(300);
    auto wait = coordinator.waitForDetectionsOfCurrentScreen();
    std::optional<int> doneAt;
    while (elapsedMs() < 3000 && !doneAt) {
        settle();
        if (wait.isDone()) {
            doneAt = elapsedMs() - 300;
        } else {
            if (c.storeAt && elapsedMs() == 300 + *c.storeAt) {
                storeOneTarget(*this);
            }
            step(10ms);
        }
    }
    EXPECT_EQ(doneAt, c.doneAt);
    const QStringList lines = console.lines().filter(QStringLiteral("first detection pass"));
    EXPECT_EQ(lines,
              c.linePrinted ? QStringList{QStringLiteral("[NativeDetector] first detection pass not ready after "
                                                         "1.5s — sending marks without it")}
                            : QStringList{});
    stabilityMonitor.endWatching(QStringLiteral("test"));
}

// Windows moved while nothing watched, after the snapshot: it describes another screen.
void storeThenMoveWindowsUnwatched(DetectionTest& test)
{
    test.stabilityMonitor.refreshUnwatchedBaseline();
    test.stepTo(100);
    storeOneTarget(test);
    test.stepTo(200);
    test.userActivates(QStringLiteral("Back"));
    test.stabilityMonitor.beginWatching(QStringLiteral("test"));
}

INSTANTIATE_TEST_SUITE_P(
    Detection, DetectionWait,
    ::testing::Values(
        WaitCase{"BothSwitchesOffAtOnce", false, [](DetectionTest&) {}, std::nullopt, 0, false},
        WaitCase{"NoSnapshotGivesUpAfterOneAndAHalfSeconds", true, [](DetectionTest&) {}, std::nullopt, 1500, true},
        WaitCase{"ASnapshotNewerThanTheLastUnwatchedChangeAtOnce", true, storeOneTarget, std::nullopt, 0, false},
        WaitCase{"AnOlderSnapshotWaitsForTheNextStore", true, storeThenMoveWindowsUnwatched, 220, 250, false}),
    CaseName{});

// ---------------------------------------------------------------- moving pictures

class VideoDetectionTest : public DetectionTest {
protected:
    VideoDetectionTest() : DetectionTest(kVideoScenario) {}
};

TEST_F(VideoDetectionTest, AVideoIsDetectedAfterSixComparisonsAndTheSettleWatchEndsAtFiveSeconds)
{
    CompanionManager& coordinator = startBusyCoordinator();
    stepTo(1000);
    coordinator.scheduleNativeDetectionRefresh(QStringLiteral("app changed"), 0ms, true);
    stepTo(3000);
    EXPECT_EQ(detectTimes, (std::vector<int>{150, 2500}));
    EXPECT_EQ(counting.comparisons, 7) << "a first sample and six that never agree";

    notificationCenter.post(companionnotification::diruzuUserInterfaceActionExecuted);
    const int comparisonsBefore = counting.comparisons;
    stepTo(10000);
    EXPECT_EQ(detectTimes, (std::vector<int>{150, 2500, 3180}));
    EXPECT_EQ(refreshReasons(), (QStringList{"enabled", "app changed", "RAZOVA action changed UI"}));
    // A baseline at 3180, then a sample every 300 ms until 5 s later.
    EXPECT_EQ(counting.comparisons - comparisonsBefore, 1 + 17);
}

class LoadingPageDetectionTest : public DetectionTest {
protected:
    LoadingPageDetectionTest() : DetectionTest(kLoadingPageScenario) {}
};

TEST_F(LoadingPageDetectionTest, APageThatLoadsAfterAClickIsRefreshedOnceItStops)
{
    startBusyCoordinator();
    stepTo(1000);
    // The Load button's centre, bottom-left global points.
    auto click = ActionExecutor::shared().click(Point{60, 700 - 82}, app(QStringLiteral("Reader")), {});
    while (!click.isDone()) {
        step(10ms);
    }
    click.result();
    const int clickedAt = elapsedMs();
    stepTo(clickedAt + 6000);
    EXPECT_EQ(refreshReasons(), (QStringList{"enabled", "RAZOVA action changed UI", "content settled after action"}));
    ASSERT_EQ(detectTimes.size(), 3u);
    EXPECT_EQ(detectTimes[1], clickedAt + 180);
    // The page moves for 1 s; two samples 300 ms apart must then agree.
    EXPECT_GE(detectTimes[2], clickedAt + 1300);
    EXPECT_LE(detectTimes[2], clickedAt + 1800);
}

// ---------------------------------------------------------------- the real detector

class RealDetectorTest : public DetectionTest {
protected:
    RealDetectorTest() : DetectionTest(kDefaultScenario) {}
    TesseractTextRecognizer recognizer;
    NativeElementDetector detector{NativeElementDetector::Environment{&clock, &recognizer, nullptr, {}}};
};

TEST_F(RealDetectorTest, TheEnginesRefreshFillsTheCacheInTheCapturesPixelSpace)
{
    auto with = environment();
    with.elementDetector = &detector;
    settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(true));
    CompanionManager& coordinator = makeCoordinator(std::move(with));
    auto refresh = coordinator.engineFacade().providers().refreshLocalPerception(QStringLiteral("harness /v1/targets"));
    // Generous: recognition under the sanitizers on a loaded machine is slow.
    QDeadlineTimer watchdog(150s);
    while (!refresh.isDone() && !watchdog.hasExpired()) {
        step(10ms);
        pumpUntil([&refresh] { return refresh.isDone(); }, 5ms);
    }
    ASSERT_TRUE(refresh.isDone());
    const ScreenInfo screen = mac.services().displays->screens().front();
    EXPECT_EQ(coordinator.detectionOverlayImageSize(),
              (std::vector<int>{int(screen.frameBottomLeft.width()), int(screen.frameBottomLeft.height())}));
    const auto targets = targetCache.snapshotTargets(DiruzuEngine::kTargetLimit);
    EXPECT_GT(targets.size(), 3u);
    for (const auto& target : targets) {
        EXPECT_LE(target.screenshotBox[2], screen.frameBottomLeft.width());
        EXPECT_LE(target.screenshotBox[3], screen.frameBottomLeft.height());
    }
    EXPECT_EQ(refreshReasons(), QStringList{"harness /v1/targets"});
}

}  // namespace
}  // namespace diruzu::testing
