// The native detector tier: when the detector's cache may be read as the
// capture's pixels, when the capture is detected afresh, and the conversion of
// the answer into global points. Text recognition is scripted in pixels of the
// analysed image; no model is installed, so the lookups work on text.

#include "grounding/ElementResolver.h"
#include "perception/NativeElementDetector.h"

#include "../perception/ScriptedVision.h"
#include "GroundingDesktop.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;
using Source = ElementResolver::ResolutionSource;

// The scripted boxes go through normalised coordinates and back.
void expectNear(Point actual, Point expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6);
    EXPECT_NEAR(actual.y, expected.y, 1e-6);
}

void expectNear(const std::optional<Rect>& actual, const Rect& expected)
{
    ASSERT_TRUE(actual.has_value());
    expectNear(actual->origin, expected.origin);
    EXPECT_NEAR(actual->size.width, expected.size.width, 1e-6);
    EXPECT_NEAR(actual->size.height, expected.size.height, 1e-6);
}

const QString kDetected = QStringLiteral("elements detected");

class DetectorTier : public GroundingDesktop {
public:
    DetectorTier()
    {
        NativeElementDetector::Environment detectorEnvironment;
        detectorEnvironment.clock = &clock;
        detectorEnvironment.textRecognizer = &recognizer;
        detector = std::make_unique<NativeElementDetector>(detectorEnvironment);
        auto withDetector = environment();
        withDetector.nativeDetector = detector.get();
        resolver = std::make_unique<ElementResolver>(withDetector);
        // A fresh local perception snapshot.
        storeTargets({target(Rect(10, 10, 50, 20), "Elsewhere")});
    }

    static QImage whiteImage(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }
    // The main display as the model saw it, with its JPEG.
    CompanionScreenCapture captureWithImage() const
    {
        CompanionScreenCapture capture = mainCapture();
        capture.imageData = *encodeJpeg(whiteImage(1440, 900), 0.8);
        return capture;
    }
    // A detection made elsewhere (the overlay's, the cache's), with "Export"
    // at `pixelBox` of an image of the given size.
    void detectEarlier(int width, int height, Rect pixelBox)
    {
        recognizer.lines = {{QStringLiteral("Export"), pixelBox, 0.9f}};
        runTask(detector->detectElements(whiteImage(width, height)));
    }
    std::optional<ElementResolver::Resolution> refine(std::optional<Point> geminiPoint)
    {
        return runTask(resolver->refineWithNativeDetector(QStringLiteral("Export"), geminiPoint, captureWithImage()));
    }
    qsizetype detections() const { return console.lines().filter(kDetected).size(); }

    ScriptedTextRecognizer recognizer;
    std::unique_ptr<NativeElementDetector> detector;
};

// Where the capture itself shows "Export", in its pixels, and in global points.
const Rect kCaptureBox(600, 400, 120, 30);
const Point kCaptureCenterGlobal{660, 485};

TEST_F(DetectorTier, FreshCacheOfTheCapturesSizeRunsNoDetection)
{
    detectEarlier(1440, 900, Rect(100, 100, 80, 20));
    recognizer.lines = {{QStringLiteral("Export"), kCaptureBox, 0.9f}};
    const auto found = refine(std::nullopt);
    ASSERT_TRUE(found.has_value()) << console.lines().join(u'\n').toStdString();
    EXPECT_EQ(detections(), 1) << "the earlier detection only";
    expectNear(found->globalScreenPoint, Point{140, 790});
    EXPECT_EQ(found->source, Source::nativeDetectorCache);
    EXPECT_EQ(found->label, QStringLiteral("Export"));
    EXPECT_EQ(found->matchedTitle, QStringLiteral("Export"));
    EXPECT_EQ(found->displayFrame, Rect(0, 0, 1440, 900));
    // The corners flip between the spaces; the rectangle stays proper.
    expectNear(found->globalScreenRect, Rect(100, 780, 80, 20));
    const QString line = console.lines().last();
    EXPECT_TRUE(line.startsWith(QStringLiteral("[ElementResolver] ✓ native detector refined \"Export\" → \"Export\" at "
                                               "screenshotPixel=(140.0, ")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(", cacheAge=0ms"))) << line.toStdString();
}

TEST_F(DetectorTier, StaleLocalPerceptionDetectsTheCaptureFirst)
{
    detectEarlier(1440, 900, Rect(100, 100, 80, 20));
    makeCacheStale();
    recognizer.lines = {{QStringLiteral("Export"), kCaptureBox, 0.9f}};
    const auto found = refine(Point{660, 415});
    ASSERT_TRUE(found.has_value()) << console.lines().join(u'\n').toStdString();
    EXPECT_EQ(detections(), 2);
    expectNear(found->globalScreenPoint, kCaptureCenterGlobal);
}

// The earlier detection analysed a full-size screen at two pixels per point:
// its pixels are never read as the capture's.
TEST_F(DetectorTier, CacheOfAnotherSizeIsNeverConverted)
{
    detectEarlier(2880, 1800, Rect(1200, 800, 240, 60));
    recognizer.lines = {{QStringLiteral("Export"), kCaptureBox, 0.9f}};
    const auto found = refine(std::nullopt);
    ASSERT_TRUE(found.has_value()) << console.lines().join(u'\n').toStdString();
    EXPECT_EQ(detections(), 2);
    expectNear(found->globalScreenPoint, kCaptureCenterGlobal);
    EXPECT_EQ(detector->cachedImageSize(), (Size{1440, 900}));
}

TEST_F(DetectorTier, NothingOnTheCaptureOrNoImageGivesNothing)
{
    recognizer.lines = {{QStringLiteral("Import"), kCaptureBox, 0.9f}};
    EXPECT_EQ(refine(std::nullopt), std::nullopt);
    EXPECT_EQ(detections(), 1);

    auto undecodable = mainCapture();
    undecodable.imageData = QByteArray("not a picture");
    EXPECT_EQ(runTask(resolver->refineWithNativeDetector(QStringLiteral("Export"), std::nullopt, undecodable)),
              std::nullopt);
    EXPECT_EQ(detections(), 1) << "nothing to detect";
}

}  // namespace
}  // namespace diruzu
