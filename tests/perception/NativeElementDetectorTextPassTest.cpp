// The detector's text passes on the host recogniser and a virtual desktop:
// after a click that changes one status line, a pass hands the recogniser
// only the regions around that line, and what it keeps of the pass before
// together with what it reads is exactly what a full pass of the same screen
// reads; the passes that read every region.
#include "perception/CompanionScreenCapture.h"
#include "perception/NativeElementDetector.h"
#include "platform/EventPoster.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using Element = NativeElementDetector::DetectedElement;

// Forwards to Tesseract and remembers the regions it was handed.
class CountingRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedTextObservation> recognizeText(const QImage& image,
                                                         const TextRecognitionRequest& request) override
    {
        count(image.rect());
        return m_inner.recognizeText(image, request);
    }
    std::vector<QRect> textRegions(const QImage& image) override { return m_inner.textRegions(image); }
    std::vector<RecognizedTextObservation> recognizeTextInRegion(const QImage& image, const QRect& region,
                                                                 const TextRecognitionRequest& request) override
    {
        count(region.intersected(image.rect()));
        return m_inner.recognizeTextInRegion(image, region, request);
    }
    void prepareReaders(const TextRecognitionRequest& request, int readers) override
    {
        m_inner.prepareReaders(request, readers);
    }

    std::vector<QRect> takeRegions()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_regions, {});
    }

private:
    void count(const QRect& region)
    {
        const std::lock_guard lock(m_mutex);
        m_regions.push_back(region);
    }

    TesseractTextRecognizer m_inner;
    std::mutex m_mutex;
    std::vector<QRect> m_regions;
};

std::int64_t pixelsOf(const std::vector<QRect>& regions)
{
    std::int64_t pixels = 0;
    for (const QRect& region : regions) {
        pixels += std::int64_t(region.width()) * region.height();
    }
    return pixels;
}

QString labelsOf(const std::vector<Element>& elements)
{
    QStringList labels;
    for (const Element& element : elements) {
        labels << element.label;
    }
    return labels.join(QStringLiteral(" | "));
}

// The "honest" desktop at one pixel per point: a click on the editor's Save
// button writes "Saved" into its status line, one on Save As… "Saved as a
// copy".
class NativeElementDetectorTextPasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto load = vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/honest-desktop.json"), clock);
        ASSERT_TRUE(load.desktop) << load.error.toStdString();
        desktop = std::move(load.desktop);
        CompanionScreenCapturer::Environment environment;
        environment.screenCapturer = desktop->services().screenCapturer;
        environment.displays = desktop->services().displays;
        environment.clock = &clock;
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        capturer = std::make_unique<CompanionScreenCapturer>(environment);
    }

    void click(Point point)
    {
        for (EventType type : {EventType::leftMouseDown, EventType::leftMouseUp}) {
            auto event = desktop->services().eventPoster->createMouseEvent(EventOrigin::hidSystemState, type, point,
                                                                           MouseButton::left);
            ASSERT_TRUE(event);
            event->clickState = 1;
            desktop->services().eventPoster->postToHIDEventTap(*event);
        }
    }

    QImage capture()
    {
        auto task = capturer->captureCursorScreen();
        EXPECT_TRUE(testing::advanceUntilDone(clock, task, std::chrono::milliseconds(10), std::chrono::seconds(10)));
        return task.isDone() ? task.result().image : QImage();
    }

    std::vector<Element> detect(NativeElementDetector& target, const QImage& image)
    {
        return testing::runTask(target.detectElements(image), std::chrono::seconds(120));
    }

    // The editor's buttons and status line, global points (= capture pixels).
    static constexpr Point kSave{772, 110};
    static constexpr Point kSaveAs{872, 110};
    static inline const QRect kStatusLine{732, 450, 400, 20};

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    std::unique_ptr<CompanionScreenCapturer> capturer;
    CountingRecognizer recognizer;
    NativeElementDetector detector{{&clock, &recognizer, nullptr, QString()}};
};

TEST_F(NativeElementDetectorTextPasses, aClickThatChangesOneLineIsReadThereAloneAndGivesWhatAFullPassGives)
{
    click(kSave);
    const QImage saved = capture();
    ASSERT_FALSE(saved.isNull());
    const auto first = detect(detector, saved);
    ASSERT_TRUE(detector.recentPasses().back().isFullTextPass);
    const std::int64_t fullPixels = pixelsOf(recognizer.takeRegions());
    EXPECT_EQ(detector.recentPasses().back().pixelsRead, fullPixels);
    ASSERT_TRUE(std::any_of(first.begin(), first.end(), [](const Element& e) { return e.label == "Saved"; }))
        << labelsOf(first).toStdString();

    click(kSaveAs);
    const QImage savedAsACopy = capture();
    const auto after = detect(detector, savedAsACopy);
    const auto pass = detector.recentPasses().back();
    const std::vector<QRect> read = recognizer.takeRegions();
    EXPECT_FALSE(pass.isFullTextPass);
    EXPECT_EQ(pass.pixelsRead, pixelsOf(read));
    EXPECT_EQ(pass.regionsRead, static_cast<int>(read.size()));
    EXPECT_GT(pass.regionsKept, 10);
    // Only the status line was handed over: each region read lies on it,
    // and together they are a small part of the full pass.
    ASSERT_FALSE(read.empty());
    for (const QRect& region : read) {
        EXPECT_TRUE(region.intersects(kStatusLine))
            << region.x() << "," << region.y() << " " << region.width() << "x" << region.height();
    }
    EXPECT_LT(pixelsOf(read) * 10, fullPixels);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const Element& e) { return e.label == "Saved as a copy"; }))
        << labelsOf(after).toStdString();

    // A detector that never saw the screen before reads all of it.
    CountingRecognizer fresh;
    NativeElementDetector full({&clock, &fresh, nullptr, QString()});
    const auto fullAfter = detect(full, savedAsACopy);
    EXPECT_TRUE(full.recentPasses().back().isFullTextPass);
    EXPECT_EQ(after, fullAfter) << "kept and read: " << labelsOf(after).toStdString()
                                << "\nfull pass: " << labelsOf(fullAfter).toStdString();
}

TEST_F(NativeElementDetectorTextPasses, anUnchangedScreenIsNotReadAgainAndTheFullPassesReadEveryRegion)
{
    const QImage screen = capture();
    ASSERT_FALSE(screen.isNull());
    const auto first = detect(detector, screen);
    recognizer.takeRegions();

    // The same pixels: nothing is handed over, the same text comes back.
    EXPECT_EQ(detect(detector, screen), first);
    EXPECT_FALSE(detector.recentPasses().back().isFullTextPass);
    EXPECT_EQ(detector.recentPasses().back().regionsRead, 0);
    EXPECT_TRUE(recognizer.takeRegions().empty());

    QImage mostlyRepainted = screen.copy();
    {
        QPainter painter(&mostlyRepainted);
        painter.fillRect(QRect(0, 0, screen.width(), screen.height() * 3 / 4), Qt::white);
    }
    struct Case {
        const char* name;
        std::function<QImage()> next;
    };
    const Case cases[] = {
        {"displaysChanged",
         [&] {
             detector.requestFullPass();
             return screen;
         }},
        {"anImageOfAnotherSize", [&] { return screen.copy(0, 0, screen.width() - 100, screen.height()); }},
        {"mostOfTheScreenChanged", [&] { return mostlyRepainted; }},
        {"theLastFullPassIsOld",
         [&] {
             clock.advance(NativeElementDetector::kFullTextPassInterval);
             return screen;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From the screen as first read, so that only the case's cause is new.
        detect(detector, screen);
        recognizer.takeRegions();
        const QImage next = c.next();
        const auto elements = detect(detector, next);
        const auto pass = detector.recentPasses().back();
        EXPECT_TRUE(pass.isFullTextPass);
        EXPECT_EQ(pass.regionsKept, 0);
        EXPECT_EQ(recognizer.takeRegions().size(), recognizer.textRegions(next).size());
        if (next.size() == screen.size() && next == screen) {
            EXPECT_EQ(elements, first);
        }
    }
}

}  // namespace
}  // namespace diruzu
