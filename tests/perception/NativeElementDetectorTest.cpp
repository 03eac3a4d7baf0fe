// The element detector: its two passes, the model's load, warm-up and idle
// release on the manual clock, the records of its passes, and the decoding
// of what the platform gives.
#include "perception/NativeElementDetector.h"

#include "QtPrinters.h"
#include "ScriptedVision.h"
#include "TaskTestSupport.h"
#include "core/Console.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace diruzu {
namespace {

using testing::runTask;
using Element = NativeElementDetector::DetectedElement;

const QString kLoaded = QStringLiteral("[NativeDetector] YOLO model loaded successfully");
const QString kWarmed = QStringLiteral("[NativeDetector] recognizers warmed up");
const QString kNotFound = QStringLiteral("[NativeDetector] UIElementDetector model not found in bundle");
const QString kReleased = QStringLiteral("[NativeDetector] model released after 10 minutes idle");

class NativeElementDetectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Overlapping detections hold a worker each at their gates: on a
        // one- or two-core machine the shared pool would have too few.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(QThreadPool::globalInstance()->maxThreadCount(), 4));
        ASSERT_TRUE(resources.isValid());
        QFile model(resources.filePath(QStringLiteral("UIElementDetector.model")));
        ASSERT_TRUE(model.open(QIODevice::WriteOnly));
        model.close();
        runner.state->boxes = {{Rect(100, 200, 300, 200), 0.9f}};
        text.lines = {{QStringLiteral("Save"), Rect(150, 250, 60, 20), 0.8f}};
    }

    // A failed assertion can leave an inference waiting at a gate: open them
    // all, or the detector's destructor would wait for that worker forever.
    void TearDown() override
    {
        if (runner.state->waitFor) {
            runner.state->waitFor->open();
        }
        for (const auto& gate : runner.state->perInference) {
            if (gate) {
                gate->open();
            }
        }
    }

    NativeElementDetector& makeDetector(QString resourcesFolder)
    {
        NativeElementDetector::Environment environment;
        environment.clock = &clock;
        environment.textRecognizer = &text;
        environment.modelRunner = &runner;
        environment.resourcesFolder = std::move(resourcesFolder);
        detector = std::make_unique<NativeElementDetector>(environment);
        return *detector;
    }
    NativeElementDetector& makeDetector() { return makeDetector(resources.path()); }

    // A detection of a white 1000 × 500 image, started and left running.
    static Task<std::vector<Element>> startDetection(NativeElementDetector& target)
    {
        QImage image(1000, 500, QImage::Format_RGB32);
        image.fill(Qt::white);
        return target.detectElements(image);
    }
    std::vector<Element> detect(NativeElementDetector& target) { return runTask(startDetection(target)); }

    qsizetype linesEqualTo(const QString& line) const { return console.lines().count(line); }

    void loadAndWarmUp(NativeElementDetector& target)
    {
        target.prewarm();
        ASSERT_TRUE(testing::pumpUntil([&] { return target.isModelLoaded() && console.contains(kWarmed); }));
    }

    console::Capture console;
    ManualClock clock;
    testing::ScriptedTextRecognizer text;
    testing::ScriptedModelRunner runner;
    QTemporaryDir resources;
    // Destroyed first: it waits for its workers, which use the doubles.
    std::unique_ptr<NativeElementDetector> detector;
};

TEST_F(NativeElementDetectorTest, aFirstDetectionLoadsTheModelAndListsItsBoxesBeforeTheText)
{
    NativeElementDetector& target = makeDetector();
    // The model answers only after the text pass has finished.
    runner.state->waitFor = text.finished;
    const auto elements = detect(target);

    const std::vector<Element> expected{
        // The normalised box (0.1, 0.2, 0.3, 0.4) of a 1000 × 500 image.
        {QString(), Point{250, 300}, Rect(100, 200, 300, 200), 0.9f, QStringLiteral("yolo")},
        {QStringLiteral("Save"), Point{180, 260}, Rect(150, 250, 60, 20), 0.8f, QStringLiteral("ocr")},
    };
    EXPECT_EQ(elements, expected);
    EXPECT_EQ(target.cachedElements(), expected);
    EXPECT_EQ(runner.loads, 1);
    EXPECT_EQ(linesEqualTo(kLoaded), 1);
    EXPECT_EQ(linesEqualTo(QStringLiteral("[NativeDetector] 2 elements detected (YOLO: 1, OCR: 1)")), 1);
    EXPECT_FALSE(target.isDetectionInProgress());
    ASSERT_TRUE(testing::pumpUntil([&] { return console.contains(kWarmed); }));
}

TEST_F(NativeElementDetectorTest, withoutTheModelResourceEveryDetectionGivesTextOnlyAndTriesTheLoadAgain)
{
    QTemporaryDir empty;
    NativeElementDetector& target = makeDetector(empty.path());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto elements = detect(target);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].source, QStringLiteral("ocr"));
        EXPECT_EQ(linesEqualTo(kNotFound), attempt);
    }
    EXPECT_EQ(runner.loads, 0);
    EXPECT_EQ(linesEqualTo(QStringLiteral("[NativeDetector] 1 elements detected (YOLO: 0, OCR: 1)")), 2);
    EXPECT_FALSE(console.contains(kWarmed));
}

TEST_F(NativeElementDetectorTest, aFailingHalfIsLoggedAndTheOtherHalfStillCounts)
{
    struct Case {
        const char* name;
        std::optional<QString> loadFailure;
        std::optional<QString> inferenceFailure;
        std::optional<QString> textFailure;
        QString line;
        std::size_t yolo;
        std::size_t ocr;
    };
    const Case cases[] = {
        {"load",
         QStringLiteral("weights unreadable"),
         {},
         {},
         QStringLiteral("[NativeDetector] Failed to load YOLO model: weights unreadable"),
         0,
         1},
        {"inference",
         {},
         QStringLiteral("out of memory"),
         {},
         QStringLiteral("[NativeDetector] YOLO inference error: out of memory"),
         0,
         1},
        {"text",
         {},
         {},
         QStringLiteral("no language data"),
         QStringLiteral("[NativeDetector] OCR error: no language data"),
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.loadFailure = c.loadFailure;
        runner.state->failure = c.inferenceFailure;
        text.failure = c.textFailure;
        NativeElementDetector& target = makeDetector();
        const auto elements = detect(target);
        EXPECT_EQ(linesEqualTo(c.line), 1);
        EXPECT_EQ(std::count_if(elements.begin(), elements.end(), [](const Element& e) { return e.source == "yolo"; }),
                  static_cast<long>(c.yolo));
        EXPECT_EQ(std::count_if(elements.begin(), elements.end(), [](const Element& e) { return e.source == "ocr"; }),
                  static_cast<long>(c.ocr));
        // Stored all the same, with a fresh time.
        EXPECT_EQ(target.cachedElements(), elements);
    }
}

TEST(NativeElementDetectorDecoding, keepsBoxesFromAQuarterAndTextFromFourTenths)
{
    const auto box = [](float confidence) { return DetectedObjectObservation{Rect(0.1, 0.2, 0.3, 0.4), confidence}; };
    const auto yolo = NativeElementDetector::decodeYOLOResults({box(0.25f), box(0.2499f), box(1.0f)}, 0.25f, 1000, 500);
    ASSERT_EQ(yolo.size(), 2u);
    EXPECT_EQ(yolo[0].confidence, double(0.25f));
    EXPECT_EQ(yolo[0].bbox, Rect(100, 200, 300, 200));
    EXPECT_EQ(yolo[0].center, (Point{250, 300}));
    // The warm-up's threshold keeps only certainty.
    EXPECT_EQ(NativeElementDetector::decodeYOLOResults({box(0.999f), box(1.0f)}, 1.0f, 64, 64).size(), 1u);

    const auto line = [](QString string, float confidence) {
        return RecognizedTextObservation{Rect(0.1, 0.2, 0.3, 0.4), {{std::move(string), confidence}, {"other", 1.0f}}};
    };
    const auto ocr = NativeElementDetector::decodeOCRResults(
        {line(" Open ", 0.4f), line("Close", 0.3999f), RecognizedTextObservation{Rect(0, 0, 1, 1), {}}}, 1000, 500);
    ASSERT_EQ(ocr.size(), 1u);
    // The best candidate, untrimmed.
    EXPECT_EQ(ocr[0].label, QStringLiteral(" Open "));
    EXPECT_EQ(ocr[0].source, QStringLiteral("ocr"));
    EXPECT_EQ(ocr[0].bbox, Rect(100, 200, 300, 200));
}

// ---- the model's life on the manual clock ----

TEST_F(NativeElementDetectorTest, aPrewarmWithinTheIdleTimeKeepsTheModel)
{
    NativeElementDetector& target = makeDetector();
    loadAndWarmUp(target);
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(599));
    target.prewarm();
    testing::advanceClock(clock, std::chrono::seconds(1200));
    EXPECT_TRUE(target.isModelLoaded());
    EXPECT_FALSE(console.contains(kReleased));
    EXPECT_EQ(runner.loads, 1);
}

TEST_F(NativeElementDetectorTest, aRescheduledReleaseHappensOnce600SecondsAfterTheLastScheduling)
{
    NativeElementDetector& target = makeDetector();
    loadAndWarmUp(target);
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(300));
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(599));
    EXPECT_TRUE(target.isModelLoaded());
    testing::advanceClock(clock, std::chrono::seconds(1));
    EXPECT_FALSE(target.isModelLoaded());
    testing::advanceClock(clock, std::chrono::seconds(3000));
    EXPECT_EQ(linesEqualTo(kReleased), 1);
}

TEST_F(NativeElementDetectorTest, theIdleTimerFiringDuringADetectionLeavesTheModelUntilALaterRelease)
{
    NativeElementDetector& target = makeDetector();
    loadAndWarmUp(target);
    auto held = std::make_shared<testing::Gate>();
    runner.state->waitFor = held;
    auto detection = startDetection(target);
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(600));
    EXPECT_TRUE(target.isDetectionInProgress());
    EXPECT_TRUE(target.isModelLoaded());
    held->open();
    runTask(detection);
    // Not retried by itself.
    testing::advanceClock(clock, std::chrono::seconds(1200));
    EXPECT_TRUE(target.isModelLoaded());
    EXPECT_FALSE(console.contains(kReleased));
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(600));
    EXPECT_FALSE(target.isModelLoaded());
    EXPECT_EQ(linesEqualTo(kReleased), 1);
}

TEST_F(NativeElementDetectorTest, afterAReleaseTheNextDetectionLoadsAgainWithoutASecondWarmUp)
{
    NativeElementDetector& target = makeDetector();
    loadAndWarmUp(target);
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(600));
    ASSERT_FALSE(target.isModelLoaded());
    const auto elements = detect(target);
    EXPECT_EQ(elements.size(), 2u);
    EXPECT_EQ(runner.loads, 2);
    EXPECT_EQ(linesEqualTo(kLoaded), 2);
    EXPECT_EQ(linesEqualTo(kWarmed), 1);
    ASSERT_TRUE(testing::pumpUntil([&] { return target.isModelLoaded(); }));
}

// Two detections overlap and the first one ends: the second still runs the
// model, so the idle timer firing now must leave it loaded (a single flag,
// cleared by the first to end, let the release drop it mid-inference). Once
// the last detection has ended, a later release frees it, never while in use.
TEST_F(NativeElementDetectorTest, overlappingDetectionsKeepTheModelUntilTheLastOneEnds)
{
    NativeElementDetector& target = makeDetector();
    loadAndWarmUp(target);
    auto firstGate = std::make_shared<testing::Gate>();
    auto second = std::make_shared<testing::Gate>();
    runner.state->perInference = {firstGate, second};
    auto first = startDetection(target);
    ASSERT_TRUE(testing::pumpUntil([&] { return runner.state->inferences == 1; }));
    auto overlapping = startDetection(target);
    ASSERT_TRUE(testing::pumpUntil([&] { return runner.state->inferences == 2; }));
    firstGate->open();
    ASSERT_TRUE(testing::pumpUntil([&] { return first.isDone() && runner.state->running == 1; }));
    EXPECT_TRUE(target.isDetectionInProgress());
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(600));
    EXPECT_TRUE(target.isModelLoaded());
    EXPECT_FALSE(console.contains(kReleased));
    second->open();
    const auto elements = runTask(overlapping);
    EXPECT_EQ(elements.size(), 2u);
    EXPECT_FALSE(target.isDetectionInProgress());
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(600));
    EXPECT_FALSE(target.isModelLoaded());
    EXPECT_EQ(linesEqualTo(kReleased), 1);
    ASSERT_TRUE(testing::pumpUntil([&] { return runner.state->destroyed == 1; }));
    EXPECT_FALSE(runner.state->destroyedWhileRunning);
}

TEST_F(NativeElementDetectorTest, aCancelledDetectionDoesNotKeepTheIdleReleaseAway)
{
    NativeElementDetector& target = makeDetector();
    loadAndWarmUp(target);
    auto held = std::make_shared<testing::Gate>();
    runner.state->waitFor = held;
    auto detection = startDetection(target);
    detection.cancel();
    EXPECT_TRUE(testing::pumpUntil([&] { return detection.isDone(); }));
    EXPECT_FALSE(target.isDetectionInProgress());
    held->open();
    target.scheduleIdleRelease();
    testing::advanceClock(clock, std::chrono::seconds(600));
    EXPECT_FALSE(target.isModelLoaded());
}

// The records of the passes: when each began and ended, the latest only.
TEST_F(NativeElementDetectorTest, passRecordsKeepWhenTheLatestPassesBeganAndEnded)
{
    NativeElementDetector& target = makeDetector();
    loadAndWarmUp(target);
    EXPECT_TRUE(target.recentPasses().empty());

    using std::chrono::milliseconds;
    std::vector<MonotonicTime> began;
    // Each pass waits at the model's gate while the clock moves on.
    const auto pass = [&](milliseconds length) {
        auto gate = std::make_shared<testing::Gate>();
        runner.state->waitFor = gate;
        began.push_back(clock.now());
        auto detection = startDetection(target);
        EXPECT_TRUE(testing::pumpUntil([&] { return runner.state->running == 1; }));
        testing::advanceClock(clock, length);
        gate->open();
        return runTask(detection);
    };
    pass(milliseconds(100));
    pass(milliseconds(300));
    const auto passes = target.recentPasses();
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[1].began, began[1]);
    EXPECT_EQ(passes[1].ended, began[1] + milliseconds(300));

    // Only the latest passes count.
    for (std::size_t extra = 0; extra < NativeElementDetector::kRememberedPassCount; ++extra) {
        pass(milliseconds(50));
    }
    ASSERT_EQ(target.recentPasses().size(), NativeElementDetector::kRememberedPassCount);
    EXPECT_EQ(target.recentPasses().front().began, began[2]);
}

}  // namespace
}  // namespace diruzu
