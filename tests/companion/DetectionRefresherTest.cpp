// The native detection refresh on the virtual desktop with the manual clock,
// without a coordinator: a counting capture service around the desktop's own,
// a detection double that takes its time on the clock, and the two switches
// and the working flag as plain fields; then moving pictures (a video, a page
// that loads after a click).

#include "DetectionTestSupport.h"
#include "companion/DetectionRefresher.h"

namespace diruzu::testing {
namespace {

const QString kRefresherVideoScenario =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/video-player.json");
const QString kRefresherLoadingPageScenario =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/loading-page.json");

// Public: the cases' scripts drive it.
class RefresherTest : public DetectionTestDesktop {
public:
    RefresherTest() : RefresherTest(kCompanionAppsScenario) {}
    explicit RefresherTest(const QString& scenario) : DetectionTestDesktop(scenario) {}
    ~RefresherTest() override { refresherOwner.reset(); }

    DetectionRefresher& makeRefresher(bool overlay, bool grounding)
    {
        switches = DetectionRefresher::Switches{grounding, overlay};
        DetectionRefresher::Environment with;
        with.clock = &clock;
        with.screenCapture = &countedCapture;
        with.detectElements = [this](QImage image) { return detect(this, std::move(image)); };
        with.stabilityMonitor = &stabilityMonitor;
        with.targetCache = &targetCache;
        with.workspace = mac.services().workspace;
        with.ownBundleIdentifier = QString::fromLatin1(kOwnBundleIdentifier);
        with.notificationCenter = &notificationCenter;
        with.switches = [this] { return switches; };
        with.isCompanionWorking = [this] { return typedTask || runner->activePlan().has_value(); };
        with.passStored = [this](const DetectionRefresher::Pass& pass) { passes.push_back(pass); };
        with.stopped = [this] { ++stops; };
        refresherOwner = std::make_unique<DetectionRefresher>(std::move(with));
        return *refresherOwner;
    }

    // Accurate grounding on, a typed task running, detection at once, and
    // the refresh machinery started (its first refresh comes at 150).
    DetectionRefresher& startBusyRefresher()
    {
        DetectionRefresher& refresher = makeRefresher(false, true);
        typedTask = true;
        detectionTime = 0ms;
        refresher.start();
        return refresher;
    }

    // What the coordinator does when accurate grounding is switched off with
    // the overlay switch off.
    void switchGroundingOff()
    {
        switches.isAccurateGroundingEnabled = false;
        refresherOwner->stop();
    }

    DetectionRefresher::Switches switches;
    bool typedTask = false;
    std::vector<DetectionRefresher::Pass> passes;
    int stops = 0;
    std::unique_ptr<DetectionRefresher> refresherOwner;
};

// ---------------------------------------------------------------- when refreshes run

struct TimelineCase {
    const char* name;
    bool overlay;
    bool grounding;
    bool typedTask;
    std::function<void(RefresherTest&, DetectionRefresher&)> script;
    std::vector<int> detectTimes;
    QStringList reasons;
    int comparisons;
};

void PrintTo(const TimelineCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefreshTimelines : public RefresherTest, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(RefreshTimelines, RunAtTheirTimesWithTheirReasons)
{
    const TimelineCase& c = GetParam();
    DetectionRefresher& refresher = makeRefresher(c.overlay, c.grounding);
    typedTask = c.typedTask;
    c.script(*this, refresher);
    stepTo(8000);
    EXPECT_EQ(detectTimes, c.detectTimes);
    EXPECT_EQ(refreshReasons(), c.reasons);
    EXPECT_EQ(counting.comparisons, c.comparisons);
    EXPECT_FALSE(refresher.isRefreshInProgress());
    EXPECT_FALSE(refresher.pendingRefreshReason());
}

INSTANTIATE_TEST_SUITE_P(
    Detection, RefreshTimelines,
    ::testing::Values(
        TimelineCase{"SwitchingOnRefreshesAfter150msWithoutWaitingForStillness",
                     true,
                     false,
                     false,
                     [](RefresherTest&, DetectionRefresher& refresher) { refresher.start(); },
                     {150},
                     {"enabled"},
                     0},
        TimelineCase{"TwoActivationsGiveOneRefreshOnceTwoSamplesAgree",
                     false,
                     true,
                     true,
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.start();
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
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.start();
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
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.start();
                         test.stepTo(200);
                         for (const char* reason : {"first", "second", "third"}) {
                             refresher.scheduleRefresh(QString::fromLatin1(reason), 100ms, false);
                             test.step(100ms);
                         }
                         EXPECT_EQ(refresher.pendingRefreshReason(), QStringLiteral("third"));
                     },
                     // The first pass ends at 550; the follow-up waits for two samples that agree.
                     {150, 800},
                     {"enabled", "third"},
                     2},
        TimelineCase{"ANewRequestWithinTheDelayReplacesTheWaitingOne",
                     false,
                     true,
                     true,
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.scheduleRefresh(QStringLiteral("first"), 150ms, false);
                         test.stepTo(100);
                         refresher.scheduleRefresh(QStringLiteral("second"), 150ms, false);
                     },
                     {250},
                     {"second"},
                     0},
        TimelineCase{"AccurateGroundingAloneIgnoresActionsAndSchedulesButNotTheEngine",
                     false,
                     true,
                     false,
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.start();
                         test.stepTo(1000);
                         test.notificationCenter.post(companionnotification::diruzuUserInterfaceActionExecuted);
                         refresher.scheduleRefresh(QStringLiteral("app changed"), 0ms, true);
                         test.stepTo(2000);
                         auto refresh = refresher.refreshLocalPerception(QStringLiteral("harness /v1/targets"));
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
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.start();
                         test.stepTo(1000);
                         test.notificationCenter.post(DetectionRefresher::kScreenParametersChangedNotification);
                     },
                     {150, 1000},
                     {"enabled", "screen parameters changed"},
                     0},
        TimelineCase{"WatchingTheScreenAndItsSettlingRefresh",
                     false,
                     true,
                     true,
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.start();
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
                     [](RefresherTest& test, DetectionRefresher& refresher) {
                         refresher.start();
                         test.stepTo(200);
                         auto refresh = refresher.refreshLocalPerception(QStringLiteral("harness plan-next-action"));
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

TEST_F(RefresherTest, SwitchedOffDuringABodyNothingIsPublishedOrStored)
{
    DetectionRefresher& refresher = makeRefresher(false, true);
    auto refresh = refresher.refreshLocalPerception(QStringLiteral("harness /v1/targets"));
    stepTo(200);
    ASSERT_TRUE(refresher.isRefreshInProgress());
    switchGroundingOff();
    stepTo(1000);
    ASSERT_TRUE(refresh.isDone());
    EXPECT_EQ(detectTimes, std::vector<int>{0});
    EXPECT_TRUE(passes.empty());
    EXPECT_FALSE(targetCache.hasSnapshotSinceUnwatchedChange());
    EXPECT_TRUE(detectionLines().isEmpty());
    EXPECT_FALSE(refresher.isRefreshInProgress());
}

TEST_F(RefresherTest, ACaptureErrorPrintsItsLineAndThePendingReasonRuns)
{
    DetectionRefresher& refresher = makeRefresher(false, true);
    typedTask = true;
    refresher.scheduleRefresh(QStringLiteral("first"), 0ms, true);
    stepTo(100);
    refresher.scheduleRefresh(QStringLiteral("second"), 0ms, false);
    // The first body's second sample fails.
    desktop.failScreenshots(vd::CaptureFault{QStringLiteral("com.apple.ScreenCaptureKit.SCStreamErrorDomain"), -3801,
                                             QStringLiteral("The user declined TCCs for application, window, display "
                                                            "capture")});
    stepTo(3000);
    const QStringList failures = console.lines().filter(kDetectionFailedLine);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_GT(failures[0].size(), kDetectionFailedLine.size());
    EXPECT_EQ(detectTimes, std::vector<int>{500});
    EXPECT_EQ(refreshReasons(), QStringList{"second"});
    EXPECT_FALSE(refresher.isRefreshInProgress());
}

// An exception that is none of ours (the detector's libraries throw their
// own) once left the refresh marked as running for good: every later request
// only replaced the pending reason, and no pass ever ran again.
TEST_F(RefresherTest, AnyExceptionEndsThePassWithItsLineAndLaterRefreshesRun)
{
    DetectionRefresher& refresher = makeRefresher(false, true);
    typedTask = true;
    detectionTime = 0ms;
    detectionFailures = {"cv::Exception: model input of the wrong size"};
    refresher.scheduleRefresh(QStringLiteral("first"), 0ms, false);
    stepTo(100);
    refresher.scheduleRefresh(QStringLiteral("second"), 0ms, false);
    stepTo(1000);
    EXPECT_EQ(console.lines().filter(kDetectionFailedLine),
              QStringList{kDetectionFailedLine + QStringLiteral("cv::Exception: model input of the wrong size")});
    EXPECT_EQ(detectTimes, (std::vector<int>{0, 100}));
    EXPECT_EQ(refreshReasons(), QStringList{"second"});
    EXPECT_FALSE(refresher.isRefreshInProgress());
}

// ---------------------------------------------------------------- cancelled tasks

struct CancelCase {
    const char* name;
    // When the detection overlay is stopped, with an action at 1000.
    int stopAt;
    std::vector<int> detectTimes;
};

void PrintTo(const CancelCase& c, std::ostream* out)
{
    *out << c.name;
}

class CancelledTask : public RefresherTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledTask, EndsAtItsNextCheckSilently)
{
    const CancelCase& c = GetParam();
    DetectionRefresher& refresher = startBusyRefresher();
    if (c.stopAt > 1000) {
        stepTo(1000);
        notificationCenter.post(companionnotification::diruzuUserInterfaceActionExecuted);
    }
    stepTo(c.stopAt);
    const int comparisonsBefore = counting.comparisons;
    const QStringList linesBefore = detectionLines();
    refresher.stop();
    stepTo(c.stopAt + 20);
    EXPECT_EQ(counting.comparisons, comparisonsBefore) << "no sample after the stop";
    stepTo(9000);
    EXPECT_EQ(detectTimes, c.detectTimes);
    EXPECT_EQ(counting.comparisons, comparisonsBefore);
    EXPECT_EQ(detectionLines(), linesBefore);
    EXPECT_TRUE(console.lines().filter(kDetectionFailedLine).isEmpty());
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
    std::function<void(RefresherTest&, DetectionRefresher&)> during;
    // When the post-action read (asked at 100) is released, and whether it
    // says a pass of the screen after the action stored its targets.
    int releasedAt;
    bool fresh;
    std::vector<int> detectTimes;
};

void PrintTo(const FollowUpCase& c, std::ostream* out)
{
    *out << c.name;
}

class FollowUp : public RefresherTest, public ::testing::WithParamInterface<FollowUpCase> {};

TEST_P(FollowUp, ThePostActionReadWaitsForItOrIsReleasedWhenDropped)
{
    const FollowUpCase& c = GetParam();
    DetectionRefresher& refresher = makeRefresher(false, true);
    runBusyPlan();
    auto pass = refresher.refreshLocalPerception(QStringLiteral("harness plan-next-action"));
    stepTo(100);
    auto read = refresher.refreshLocalPerception(QStringLiteral("harness post-action validation"));
    settle();
    EXPECT_FALSE(read.isDone()) << "the running pass may have captured the screen before the action";
    stepTo(200);
    c.during(*this, refresher);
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
                                   [](RefresherTest&, DetectionRefresher&) {},
                                   // The follow-up begins at once (a read waits for no still screen).
                                   800,
                                   true,
                                   {0, 400}},
                      FollowUpCase{"PlanEndedDuringThePassTheReadStillGetsItsFollowUp",
                                   [](RefresherTest& test, DetectionRefresher&) { test.runner->stop(); },
                                   800,
                                   true,
                                   {0, 400}},
                      FollowUpCase{"StopDetectionOverlayMidPassReleasesItAtOnceAsNotFresh",
                                   [](RefresherTest&, DetectionRefresher& refresher) { refresher.stop(); },
                                   200,
                                   false,
                                   {0}},
                      FollowUpCase{"SwitchedOffMidPassReleasesItAtOnceAsNotFresh",
                                   [](RefresherTest& test, DetectionRefresher&) { test.switchGroundingOff(); },
                                   200,
                                   false,
                                   {0}},
                      FollowUpCase{"TheRefresherGoneReleasesItAsNotFresh",
                                   [](RefresherTest& test, DetectionRefresher&) { test.refresherOwner.reset(); },
                                   200,
                                   false,
                                   {0}}),
    CaseName{});

// ---------------------------------------------------------------- the read's bound

TEST(PassWaitLimit, IsSixTimesTheMedianPassHeldBetweenOneAndAHalfAndTwentySeconds)
{
    struct Case {
        std::vector<Nanoseconds> durations;
        Nanoseconds limit;
    };
    const Case cases[] = {
        {{}, 1500ms},
        {{200ms}, 1500ms},
        {{400ms}, 2400ms},
        // A first pass that loads the detector's models does not set the bound for long.
        {{9000ms, 1000ms, 1200ms}, 7200ms},
        // An even count: the lower of the two middle passes.
        {{2000ms, 100ms, 1000ms, 900ms}, 5400ms},
        {{3900ms, 3900ms, 100ms}, 20000ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectionRefresher::passWaitLimit(c.durations), c.limit) << c.durations.size() << " passes";
    }
}

TEST_F(RefresherTest, APassIsMeasuredFromItsCaptureToItsDetectionsAndTheLastFiveCount)
{
    DetectionRefresher& refresher = makeRefresher(false, true);
    typedTask = true;
    // The first body waits for two samples that agree (250 ms) before its capture.
    refresher.scheduleRefresh(QStringLiteral("first"), 0ms, true);
    stepTo(1000);
    ASSERT_EQ(detectTimes, std::vector<int>{250});
    EXPECT_EQ(refresher.recentPassDurations(), std::deque<Nanoseconds>{400ms});
    for (const Nanoseconds time : {600ms, 700ms, 800ms, 900ms, 1000ms}) {
        detectionTime = time;
        auto read = refresher.refreshLocalPerception(QStringLiteral("harness /v1/targets"));
        stepTo(elapsedMs() + 1100);
        ASSERT_TRUE(read.isDone());
    }
    EXPECT_EQ(refresher.recentPassDurations(), (std::deque<Nanoseconds>{600ms, 700ms, 800ms, 900ms, 1000ms}));
    EXPECT_EQ(refresher.passWaitLimit(), 4800ms);
}

// ---------------------------------------------------------------- the detection wait

struct WaitCase {
    const char* name;
    bool detectionOn;
    // Before the wait begins (at 300): fills and ages the cache.
    std::function<void(RefresherTest&)> before;
    // A store during the wait, at this time.
    std::optional<int> storeAt;
    int doneAt;
    bool linePrinted;
};

void PrintTo(const WaitCase& c, std::ostream* out)
{
    *out << c.name;
}

class DetectionWait : public RefresherTest, public ::testing::WithParamInterface<WaitCase> {};

void storeOneTarget(RefresherTest& test)
{
    test.targetCache.store({json::Json{{"bbox", {30, 24, 90, 36}}, {"label", "Save"}, {"source", "ocr"}}},
                           Size{1000, 700}, Rect(0, 0, 1000, 700));
}

TEST_P(DetectionWait, EndsOnAFreshSnapshotOrAfterOneAndAHalfSeconds)
{
    const WaitCase& c = GetParam();
    DetectionRefresher& refresher = makeRefresher(false, c.detectionOn);
    c.before(*this);
    stepTo(300);
    auto wait = refresher.waitForDetectionsOfCurrentScreen();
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
void storeThenMoveWindowsUnwatched(RefresherTest& test)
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
        WaitCase{"BothSwitchesOffAtOnce", false, [](RefresherTest&) {}, std::nullopt, 0, false},
        WaitCase{"NoSnapshotGivesUpAfterOneAndAHalfSeconds", true, [](RefresherTest&) {}, std::nullopt, 1500, true},
        WaitCase{"ASnapshotNewerThanTheLastUnwatchedChangeAtOnce", true, storeOneTarget, std::nullopt, 0, false},
        WaitCase{"AnOlderSnapshotWaitsForTheNextStore", true, storeThenMoveWindowsUnwatched, 220, 250, false}),
    CaseName{});

// ---------------------------------------------------------------- moving pictures

class VideoDetectionTest : public RefresherTest {
protected:
    VideoDetectionTest() : RefresherTest(kRefresherVideoScenario) {}
};

TEST_F(VideoDetectionTest, AVideoIsDetectedAfterSixComparisonsAndTheSettleWatchEndsAtFiveSeconds)
{
    DetectionRefresher& refresher = startBusyRefresher();
    stepTo(1000);
    refresher.scheduleRefresh(QStringLiteral("app changed"), 0ms, true);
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

class LoadingPageDetectionTest : public RefresherTest {
protected:
    LoadingPageDetectionTest() : RefresherTest(kRefresherLoadingPageScenario) {}
};

TEST_F(LoadingPageDetectionTest, APageThatLoadsAfterAClickIsRefreshedOnceItStops)
{
    startBusyRefresher();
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

}  // namespace
}  // namespace diruzu::testing
