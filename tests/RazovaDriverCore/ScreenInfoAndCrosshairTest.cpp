#include "RazovaDriverCore/DebugCrosshair.h"
#include "RazovaDriverCore/ScreenInfo.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

namespace diruzu {
namespace {

using testing::runTask;

// The mark's red, drawn at 95 % over a light picture.
bool isRed(QColor color)
{
    return color.red() > 200 && color.green() < 90 && color.blue() < 90;
}

// Tinted by a thin line that covers part of the pixel.
bool isTinted(QColor color)
{
    return color.red() > 200 && color.green() < 180 && color.blue() < 180;
}

QByteArray whitePNG(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return WindowCapture::encode(image, ImageFormat::png, 100);
}

QImage marked(int width, int height, Point point)
{
    QImage image;
    image.loadFromData(DebugCrosshair::markedPNG(whitePNG(width, height), point));
    return image;
}

TEST(ScreenSizeRecord, jsonKeysInOrderEveryKeyRequiredAndZeroScalesHashAlike)
{
    const ScreenSize size{800, 600, 2.0};
    // How a whole scale is written is the encoder's choice; it reads back the same.
    EXPECT_EQ(json::encodeCompact(size.toJson()), R"({"width":800,"height":600,"scale_factor":2})");
    EXPECT_EQ(ScreenSize::fromJson(json::parseStrict(json::encodeCompact(size.toJson()))), size);
    EXPECT_EQ(json::encodeCompact((ScreenSize{1, 2, 1.5}).toJson()), R"({"width":1,"height":2,"scale_factor":1.5})");
    EXPECT_EQ(ScreenSize::fromJson(json::parseStrict(R"({"scale_factor":1.5,"height":3,"width":4,"extra":true})")),
              (ScreenSize{4, 3, 1.5}));
    EXPECT_THROW(ScreenSize::fromJson(json::parseStrict(R"({"width":800,"height":600})")), json::JsonDecodeError);
    EXPECT_THROW(ScreenSize::fromJson(json::parseStrict(R"({"width":"800","height":600,"scale_factor":2})")),
                 json::JsonDecodeError);
    EXPECT_EQ((ScreenSize{1, 1, 0.0}), (ScreenSize{1, 1, -0.0}));
    EXPECT_EQ(ScreenSizeHash()(ScreenSize{1, 1, 0.0}), ScreenSizeHash()(ScreenSize{1, 1, -0.0}));
}

class ScreenAndCrosshair : public testing::DriverDesktop {};

TEST_F(ScreenAndCrosshair, mainScreenSizeKeepsTheWholePointsAndNothingWithoutAScreen)
{
    testing::vd::VirtualDisplay wide;
    wide.id = 2;
    wide.frameBottomLeft = Rect(1440, 0, 800.75, 600.5);
    wide.scaleFactor = 1.5;
    control.addDisplay(wide);
    control.setMainScreen(2);
    EXPECT_EQ(RazovaDriverCore::ScreenInfo::mainScreenSize(environment.displays()), (ScreenSize{800, 600, 1.5}));

    control.removeAllDisplays();
    EXPECT_EQ(RazovaDriverCore::ScreenInfo::mainScreenSize(environment.displays()), std::nullopt);
}

TEST(DebugCrosshairMark, sizesFollowTheWidthWithTheirMinimums)
{
    EXPECT_EQ(CrosshairMetrics::forImageWidth(1600), (CrosshairMetrics{20, 4, 40, 6}));
    EXPECT_EQ(CrosshairMetrics::forImageWidth(200), (CrosshairMetrics{6, 1.5, 12, 2.25}));
}

TEST(DebugCrosshairMark, theMarkLandsOnThePixelCountedFromTheTopLeft)
{
    const QImage wide = marked(1600, 1000, Point{800, 300});
    EXPECT_EQ(wide.size(), QSize(1600, 1000));
    EXPECT_TRUE(isRed(wide.pixelColor(800, 300))) << "the centre dot";
    EXPECT_TRUE(isRed(wide.pixelColor(800 + 20, 300))) << "the ring";
    EXPECT_TRUE(isRed(wide.pixelColor(800 - 38, 300))) << "the left arm";
    EXPECT_TRUE(isRed(wide.pixelColor(800, 300 + 38))) << "the lower arm";
    EXPECT_FALSE(isRed(wide.pixelColor(800 + 10, 300 + 10))) << "inside the ring, off the arms";
    EXPECT_FALSE(isRed(wide.pixelColor(800, 1000 - 300))) << "the point mirrored, as a bottom-left origin would put it";

    // At (0, 0) the mark sits in the top-left corner, clipped.
    const QImage small = marked(200, 150, Point{0, 0});
    EXPECT_TRUE(isRed(small.pixelColor(0, 0)));
    EXPECT_TRUE(isTinted(small.pixelColor(10, 0))) << "the clipped arm along the top edge";
    EXPECT_TRUE(isTinted(small.pixelColor(0, 10))) << "the clipped arm along the left edge";
    EXPECT_FALSE(isRed(small.pixelColor(0, 149)));
    EXPECT_FALSE(isRed(small.pixelColor(20, 20)));

    EXPECT_THROW(DebugCrosshair::markedPNG(QByteArray("not an image"), Point{1, 1}), CrosshairError);
    try {
        DebugCrosshair::markedPNG(QByteArray("not an image"), Point{1, 1});
    } catch (const CrosshairError& error) {
        EXPECT_EQ(describeError(error), "debug crosshair: failed to decode captured PNG");
    }
}

TEST_F(ScreenAndCrosshair, writesTheMarkedCaptureAtomicallyUnderTheHomeFolderAndNothingOnFailure)
{
    addFrontAndTargetApps();
    WindowCapture capture(environment);

    // A tilde path lands in this machine's home folder; the point is in
    // pixels of the downscaled capture.
    const QString name = QStringLiteral("crosshair-%1.png").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString inHome = QDir::home().filePath(name);
    runTask(
        DebugCrosshair::writeCrosshairPNG(&capture, targetWindow, 600, Point{300, 200}, QStringLiteral("~/") + name));
    QImage written(inHome);
    QFile::remove(inHome);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), QSize(600, 400));
    EXPECT_TRUE(isRed(written.pixelColor(300, 200)));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString unknownWindow = folder.filePath(QStringLiteral("unknown.png"));
    EXPECT_THROW(runTask(DebugCrosshair::writeCrosshairPNG(&capture, 9999, 0, Point{1, 1}, unknownWindow)),
                 CaptureError);
    EXPECT_FALSE(QFile::exists(unknownWindow));

    const QString noFolder = folder.filePath(QStringLiteral("missing/marked.png"));
    EXPECT_THROW(runTask(DebugCrosshair::writeCrosshairPNG(&capture, targetWindow, 0, Point{1, 1}, noFolder)),
                 CrosshairWriteError);
    EXPECT_FALSE(QFile::exists(noFolder));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
        << "no temporary file is left behind";

    EXPECT_EQ(DebugCrosshair::expandingTilde(QStringLiteral("~"), QStringLiteral("/h")), "/h");
    EXPECT_EQ(DebugCrosshair::expandingTilde(QStringLiteral("~other/x"), QStringLiteral("/h")), "~other/x");
    EXPECT_EQ(DebugCrosshair::expandingTilde(QStringLiteral("/tmp/~/x"), QStringLiteral("/h")), "/tmp/~/x");
}

}  // namespace
}  // namespace diruzu
