#pragma once

// The detection tests' desktop: a counting capture service around the
// virtual desktop's own and a detection double that takes its time on the
// manual clock, with the steps that move the clock and let the captures'
// worker threads finish.

#include "CompanionTestSupport.h"

#include <QThreadPool>

#include <deque>
#include <stdexcept>
#include <string>

namespace diruzu::testing {

using namespace std::chrono_literals;
using DetectedElementForTest = NativeElementDetector::DetectedElement;

inline const QString kDetectionRefreshedLine = QStringLiteral("[NativeDetector] overlay refreshed — ");
inline const QString kDetectionFailedLine = QStringLiteral("[NativeDetector] overlay capture failed: ");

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

inline DetectedElementForTest detectedElementForTest(Rect box, const QString& label, const QString& source,
                                                     double confidence = 0.8)
{
    return DetectedElementForTest{label, Point{box.midX(), box.midY()}, box, confidence, source};
}

// The desktop with a counted capture and the detection double; public: the
// cases' scripts drive it.
class DetectionTestDesktop : public CompanionTest {
public:
    using CompanionTest::coordinatorOwner;
    using CompanionTest::notificationCenter;
    using CompanionTest::runner;
    using CompanionTest::stabilityMonitor;
    using CompanionTest::targetCache;
    using CompanionTest::userActivates;

    explicit DetectionTestDesktop(const QString& scenario)
        : CompanionTest(scenario), counting(*mac.services().screenCapturer),
          countedCapture(CompanionScreenCapturer::Environment{&counting, mac.services().displays, &clock,
                                                              QString::fromLatin1(kOwnBundleIdentifier)}),
          start(clock.now())
    {
        detections = {detectedElementForTest(Rect(10.9, 20.2, 99.8, 19.8), QString(), QStringLiteral("yolo"), 0.5),
                      detectedElementForTest(Rect(30, 24, 60, 12), QStringLiteral("Save"), QStringLiteral("ocr"), 0.9)};
    }

    // The detection double: logged with the clock's time, then as long on
    // the clock as `detectionTime`.
    static Task<std::vector<DetectedElementForTest>> detect(DetectionTestDesktop* test, QImage image)
    {
        test->detectSizes.append(image.size());
        test->detectTimes.push_back(test->elapsedMs());
        std::vector<DetectedElementForTest> found = test->detections;
        if (test->numberedPasses) {
            // Which pass a read saw: its one text reads "Pass N".
            found = {detectedElementForTest(Rect(30, 24, 60, 12),
                                            QStringLiteral("Pass %1").arg(test->detectTimes.size()),
                                            QStringLiteral("ocr"), 0.9)};
        }
        if (test->detectionTime > Nanoseconds::zero()) {
            co_await test->clock.sleepFor(test->detectionTime);
        }
        if (!test->detectionFailures.empty()) {
            const std::string failure = test->detectionFailures.front();
            test->detectionFailures.pop_front();
            throw std::runtime_error(failure);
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
            if (line.startsWith(kDetectionRefreshedLine)) {
                reasons.append(line.mid(kDetectionRefreshedLine.size()));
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
    std::vector<DetectedElementForTest> detections;
    bool numberedPasses = false;
    Nanoseconds detectionTime = 400ms;
    // The next detections that fail with an exception of the standard
    // library (not one of ours), one each.
    std::deque<std::string> detectionFailures;
    std::vector<int> detectTimes;
    QList<QSize> detectSizes;
};

}  // namespace diruzu::testing
