// The coordinator's side of the native detection refresh on the virtual
// desktop with the manual clock: what a pass publishes, the engine's reads
// through the engine's providers, and the real detector. The refresh rules
// themselves are DetectionRefresherTest's.

#include "DetectionTestSupport.h"
#include "engine/DiruzuEngine.h"
#include "grounding/ElementResolver.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"

#include <algorithm>
#include <deque>
#include <numeric>

namespace diruzu::testing {
namespace {

// Public: the cases' scripts drive it.
class DetectionTest : public DetectionTestDesktop {
public:
    DetectionTest() : DetectionTest(kCompanionAppsScenario) {}
    explicit DetectionTest(const QString& scenario) : DetectionTestDesktop(scenario) {}

    CompanionManager& makeDetectingCoordinator(bool overlay, bool grounding)
    {
        settings.setValue(QStringLiteral("isDetectionOverlayEnabled"), PropertyValue(overlay));
        settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(grounding));
        auto with = environment();
        with.screenCapture = &countedCapture;
        with.detector.detectElements = [this](QImage image) { return detect(this, std::move(image)); };
        return makeCoordinator(std::move(with));
    }
};

// ---------------------------------------------------------------- what a pass publishes

struct PublishCase {
    const char* name;
    bool overlay;
    bool grounding;
    bool elementsPublished;
};

void PrintTo(const PublishCase& c, std::ostream* out)
{
    *out << c.name;
}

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

// ---------------------------------------------------------------- the engine's reads

struct ReadCase {
    const char* name;
    bool grounding;
    bool capture;
    // Each pass's time on the clock, in order (the last one once they run out).
    std::vector<Nanoseconds> passTimes;
    // When each `GET /v1/targets` read is asked (the first starts a pass).
    std::vector<int> askedAt;
    // When each is answered, whether it says "refreshed", and what it read.
    std::vector<int> answeredAt;
    std::vector<bool> refreshed;
    std::vector<QStringList> labels;
    std::vector<int> detectTimes;
    int timeoutLines;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineRead : public DetectionTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(EngineRead, IsAnsweredOnceAPassBegunAfterItHasStoredItsTargets)
{
    const ReadCase& c = GetParam();
    numberedPasses = true;
    auto with = environment();
    with.screenCapture = c.capture ? &countedCapture : nullptr;
    with.detector.detectElements = [this, &c](QImage image) {
        detectionTime = c.passTimes.at(std::min(detectTimes.size(), c.passTimes.size() - 1));
        return detect(this, std::move(image));
    };
    with.engineRecorder = &events;
    settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(c.grounding));
    DiruzuEngine& engine = makeCoordinator(std::move(with)).engineFacade();

    // Each read's answer in the order asked, whichever comes first.
    std::vector<Task<DiruzuEngineTargetList>> reads;
    std::vector<int> answeredAt(c.askedAt.size(), -1);
    std::vector<bool> refreshed(c.askedAt.size());
    std::vector<QStringList> labels(c.askedAt.size());
    std::size_t answered = 0;
    while (elapsedMs() <= 3000) {
        if (reads.size() < c.askedAt.size() && elapsedMs() == c.askedAt[reads.size()]) {
            reads.push_back(engine.targets(true, QStringLiteral("harness /v1/targets")));
        }
        settle();
        for (std::size_t index = 0; index < reads.size(); ++index) {
            if (answeredAt[index] >= 0 || !reads[index].isDone()) {
                continue;
            }
            const DiruzuEngineTargetList list = reads[index].result();
            answeredAt[index] = elapsedMs();
            refreshed[index] = list.refreshed;
            for (const auto& target : list.targets) {
                labels[index].append(target.label);
            }
            ++answered;
        }
        if (answered == c.askedAt.size()) {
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
    // Recorded as answered: a read that runs out can answer before one asked earlier.
    std::vector<std::size_t> answerOrder(c.askedAt.size());
    std::iota(answerOrder.begin(), answerOrder.end(), 0);
    std::stable_sort(answerOrder.begin(), answerOrder.end(),
                     [&answeredAt](std::size_t a, std::size_t b) { return answeredAt[a] < answeredAt[b]; });
    QStringList expectedFlags;
    for (const std::size_t index : answerOrder) {
        expectedFlags.append(c.refreshed[index] ? QStringLiteral("true") : QStringLiteral("false"));
    }
    EXPECT_EQ(recorded, expectedFlags) << "the event says what the answer says";
}

INSTANTIATE_TEST_SUITE_P(Detection, EngineRead,
                         ::testing::Values(ReadCase{"AReadDuringAPassReturnsAfterItsFollowUpNotBefore",
                                                    true,
                                                    true,
                                                    {400ms},
                                                    {0, 100},
                                                    {400, 800},
                                                    {true, true},
                                                    {{"Pass 1"}, {"Pass 2"}},
                                                    {0, 400},
                                                    0},
                                           ReadCase{"ReadsDuringOnePassShareOneFollowUp",
                                                    true,
                                                    true,
                                                    {400ms},
                                                    {0, 100, 300},
                                                    {400, 800, 800},
                                                    {true, true, true},
                                                    {{"Pass 1"}, {"Pass 2"}, {"Pass 2"}},
                                                    {0, 400},
                                                    0},
                                           ReadCase{"BothSwitchesOffReturnsAtOnceWithoutAPass",
                                                    false,
                                                    true,
                                                    {400ms},
                                                    {0, 100},
                                                    {0, 100},
                                                    {true, true},
                                                    {{}, {}},
                                                    {},
                                                    0},
                                           ReadCase{"NoCaptureReturnsAtOnceWithoutAPass",
                                                    true,
                                                    false,
                                                    {400ms},
                                                    {0, 100},
                                                    {0, 100},
                                                    {true, true},
                                                    {{}, {}},
                                                    {},
                                                    0},
                                           // Passes of 1 s: the read waits for the one running,
                                           // then for its follow-up, each within its own bound.
                                           ReadCase{"AReadDuringASlowPassWaitsForItAndThenItsFollowUp",
                                                    true,
                                                    true,
                                                    {1000ms},
                                                    {0, 100},
                                                    {1000, 2000},
                                                    {true, true},
                                                    {{"Pass 1"}, {"Pass 2"}},
                                                    {0, 1000},
                                                    0},
                                           // A first pass of 0.2 s stores "Pass 1" and leaves the bound at
                                           // its 1.5 s floor; the second pass takes 1.6 s. The read asked
                                           // during it runs out and answers the last pass's targets as
                                           // they are, before the read that began that pass.
                                           ReadCase{"TheBoundRunningOutReadsTheCacheAsItIsAndSaysSo",
                                                    true,
                                                    true,
                                                    {200ms, 1600ms},
                                                    {0, 250, 300},
                                                    {200, 1850, 1800},
                                                    {true, true, false},
                                                    {{"Pass 1"}, {"Pass 2"}, {"Pass 1"}},
                                                    {0, 250, 1850},
                                                    1}),
                         CaseName{});

// ---------------------------------------------------------------- the verdict after an action

const QString kHonestDesktopScenario =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/honest-desktop.json");
// The Editor's "Save All" button: its window is at (720, 60) and the button
// at (212, 36) in it, 100 × 28, on a 1440 × 900 display at one pixel a point.
const Rect kSaveAllPixels(932, 96, 100, 28);

// Public: the cases' scripts drive it.
class VerdictTest : public DetectionTest {
public:
    VerdictTest() : DetectionTest(kHonestDesktopScenario) {}

    // A detection that reads the picture it is given: the button, and one
    // line that names the picture's pixels, so that a pass tells a changed
    // screen from an unchanged one as a recogniser would. Each pass takes
    // the next of `passTimes` on the clock (the last one once they run out).
    static Task<std::vector<DetectedElementForTest>> readPicture(VerdictTest* test, QImage image)
    {
        test->detectTimes.push_back(test->elapsedMs());
        const QByteArray pixels(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        const std::vector<DetectedElementForTest> found = {
            detectedElementForTest(kSaveAllPixels, QStringLiteral("Save All"), QStringLiteral("ocr"), 0.9),
            detectedElementForTest(Rect(20, 860, 300, 16), QStringLiteral("Picture %1").arg(qHash(pixels), 0, 16),
                                   QStringLiteral("ocr"), 0.9)};
        const Nanoseconds time = test->passTimes.size() > 1 ? test->passTimes.front() : test->passTimes.back();
        if (test->passTimes.size() > 1) {
            test->passTimes.pop_front();
        }
        co_await test->clock.sleepFor(time);
        co_return found;
    }

    DiruzuEngine& makeEngine()
    {
        settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(true));
        auto with = environment();
        with.screenCapture = &countedCapture;
        with.detector.detectElements = [this](QImage image) { return readPicture(this, std::move(image)); };
        with.engineRecorder = &events;
        CompanionManager& made = makeCoordinator(std::move(with));
        // The runner clicks where the cache says the button is.
        runner->setRidiruzarEnabledProvider([] { return true; });
        ElementResolver::Resolution resolution;
        resolution.globalScreenPoint = {kSaveAllPixels.midX(), 900 - kSaveAllPixels.midY()};
        resolution.displayFrame = Rect(0, 0, 1440, 900);
        resolution.label = QStringLiteral("Save All");
        resolution.source = ElementResolver::ResolutionSource::localPerceptionCache;
        perception.exactLocalTarget = resolution;
        perception.runningApplicationProvider = [this](const QString&) {
            return std::optional(app(QStringLiteral("Editor")));
        };
        perception.onScreenWindowsProvider = [](ProcessId) { return 1; };
        return made.engineFacade();
    }

    QString status() const
    {
        return desktop.elementById(QStringLiteral("editor-status"))
            ->attributes.at(QStringLiteral("AXValue"))
            .text()
            .value_or(QString());
    }

    std::deque<Nanoseconds> passTimes{400ms};
};

struct VerdictTimelineCase {
    const char* name;
    // The Editor's status line already says what the click writes.
    bool alreadySaved;
    // Each pass's time on the clock, in order: the pass the action is
    // planned on, then (when `passRunsAtTheRead`) one begun before the
    // click, then the read's own or its follow-up.
    std::deque<Nanoseconds> passTimes;
    bool passRunsAtTheRead;
    // When the passes begin.
    std::vector<int> detectTimes;
    bool ok;
    std::optional<QString> reason;
    // The console line of a read whose wait ran out, when one is printed.
    std::optional<QString> timeoutLine;
};

void PrintTo(const VerdictTimelineCase& c, std::ostream* out)
{
    *out << c.name;
}

class VerdictTimeline : public VerdictTest, public ::testing::WithParamInterface<VerdictTimelineCase> {};

TEST_P(VerdictTimeline, AnswersFromAPassOfTheScreenAfterTheClickOrSaysItHadNone)
{
    const VerdictTimelineCase& c = GetParam();
    passTimes = c.passTimes;
    DiruzuEngine& engine = makeEngine();
    desktop.setFrontmostApp(pidOf(QStringLiteral("Editor")));
    if (c.alreadySaved) {
        desktop.setElementValue(desktop.elementById(QStringLiteral("editor-status"))->key,
                                QStringLiteral("Saved all documents"));
    }
    settle();
    PointerActionRequest request;
    request.goal = QStringLiteral("save every document");
    request.app = QStringLiteral("Editor");
    request.actionType = WorkflowStep::StepType::click;
    request.targetLabel = QStringLiteral("Save All");
    request.execute = true;
    request.validateStateChange = true;
    auto acting = engine.planNextAction(request);
    // Another pass begins as the runner takes the plan, before the click:
    // it is still running when the engine's read is asked for.
    bool startedAPass = !c.passRunsAtTheRead;
    std::optional<Task<bool>> runningPass;
    while (!acting.isDone() && elapsedMs() < 60000) {
        settle();
        if (!startedAPass && runner->activePlan()) {
            ASSERT_NE(status(), QStringLiteral("Saved all documents"));
            runningPass = coordinator().refreshLocalPerception(QStringLiteral("a pass begun before the click"));
            startedAPass = true;
        }
        step(10ms);
    }
    ASSERT_TRUE(acting.isDone());
    EXPECT_EQ(detectTimes, c.detectTimes);
    const DiruzuEnginePlanNextActionResult result = acting.result();
    EXPECT_EQ(status(), QStringLiteral("Saved all documents")) << "the click itself landed";
    EXPECT_EQ(result.workflowOutcome->status, QStringLiteral("completed"));
    EXPECT_EQ(result.ok, c.ok) << result.message.value_or(QString()).toStdString();
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.validation->stateChanged, c.ok);
    const QStringList timeouts = console.lines().filter(QStringLiteral("no pass of the current screen"));
    EXPECT_EQ(timeouts, c.timeoutLine ? QStringList{*c.timeoutLine} : QStringList{});
    stepTo(elapsedMs() + 6000);
}

INSTANTIATE_TEST_SUITE_P(
    Detection, VerdictTimeline,
    ::testing::Values(
        // Passes of 0.4 s bound the wait for the follow-up at 2.4 s; it takes 3 s.
        VerdictTimelineCase{"AFollowUpThatOutlivesTheBoundIsUnverifiedNotUnchanged",
                            false,
                            {400ms, 400ms, 3000ms},
                            true,
                            {0, 400, 800},
                            false,
                            QStringLiteral("state_unverified"),
                            // The read waited 0.1 s for the running pass, then 2.4 s for its follow-up.
                            QStringLiteral("[NativeDetector] no pass of the current screen after 2.5s — harness "
                                           "post-action validation reads the targets as they are")},
        VerdictTimelineCase{"AFollowUpInTimeAnswersFromIt",
                            false,
                            {400ms, 400ms, 400ms},
                            true,
                            {0, 400, 800},
                            true,
                            std::nullopt,
                            std::nullopt},
        // Passes of 2 s bound each wait at 12 s: the follow-up fits, where
        // the 1.5 s of a machine with no pass measured would not.
        VerdictTimelineCase{"ASlowerMachineWaitsLongerRatherThanJudgingWrongly",
                            false,
                            {2000ms, 2000ms, 2000ms},
                            true,
                            {0, 2000, 4000},
                            true,
                            std::nullopt,
                            std::nullopt},
        // Passes of 12 s: the one running at the read and its follow-up
        // together outlast the 20 s ceiling of one pass's bound, yet each
        // ends within its own.
        VerdictTimelineCase{"TwoSlowPassesEachWithinItsBoundAnswerFromTheSecond",
                            false,
                            {12000ms, 12000ms, 12000ms},
                            true,
                            {0, 12000, 24000},
                            true,
                            std::nullopt,
                            std::nullopt},
        // Passes of 0.4 s bound the wait for the running pass at 2.4 s; it
        // takes 4 s, and no follow-up is waited for after it.
        VerdictTimelineCase{"ARunningPassThatOutlivesItsBoundIsUnverified",
                            false,
                            {400ms, 4000ms, 400ms},
                            true,
                            {0, 400},
                            false,
                            QStringLiteral("state_unverified"),
                            QStringLiteral("[NativeDetector] no pass of the current screen after 2.4s — harness "
                                           "post-action validation reads the targets as they are")},
        VerdictTimelineCase{
            "TheReadsOwnPassAnswersWhenNoneRuns", false, {400ms}, false, {0, 730}, true, std::nullopt, std::nullopt},
        VerdictTimelineCase{"AnUnchangedScreenAfterARealPassIsUnchanged",
                            true,
                            {400ms},
                            false,
                            {0, 730},
                            false,
                            QStringLiteral("state_unchanged"),
                            std::nullopt}),
    CaseName{});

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

// A pass after a change of the displays reads every region again, though
// the pixels of the regions are as before.
TEST_F(RealDetectorTest, AfterTheDisplaysChangeThePassReadsEveryRegion)
{
    auto with = environment();
    with.elementDetector = &detector;
    settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(true));
    CompanionManager& coordinator = makeCoordinator(std::move(with));
    const auto refreshAndWait = [&] {
        auto refresh =
            coordinator.engineFacade().providers().refreshLocalPerception(QStringLiteral("harness /v1/targets"));
        QDeadlineTimer watchdog(150s);
        while (!refresh.isDone() && !watchdog.hasExpired()) {
            step(10ms);
            pumpUntil([&refresh] { return refresh.isDone(); }, 5ms);
        }
        ASSERT_TRUE(refresh.isDone());
    };
    // Until no pass runs or waits to run.
    const auto settle = [&] {
        QDeadlineTimer watchdog(150s);
        while ((coordinator.isNativeDetectionRefreshInProgress() || coordinator.isNativeDetectionRefreshScheduled())
               && !watchdog.hasExpired()) {
            step(10ms);
            pumpUntil([&] { return !coordinator.isNativeDetectionRefreshInProgress(); }, 5ms);
        }
        ASSERT_FALSE(coordinator.isNativeDetectionRefreshInProgress());
    };
    // Watching the screen, as after a launch with a detection switch on.
    coordinator.startDetectionOverlay();
    settle();
    refreshAndWait();
    refreshAndWait();
    ASSERT_FALSE(detector.recentPasses().empty());
    EXPECT_FALSE(detector.recentPasses().back().isFullTextPass) << "the same screen: nothing read again";
    const std::size_t before = detector.recentPasses().size();

    notificationCenter.post(DetectionRefresher::kScreenParametersChangedNotification);
    settle();
    refreshAndWait();
    const auto passes = detector.recentPasses();
    ASSERT_GT(passes.size(), before);
    EXPECT_TRUE(passes[before].isFullTextPass);
    EXPECT_EQ(passes[before].regionsKept, 0);
}

}  // namespace
}  // namespace diruzu::testing
