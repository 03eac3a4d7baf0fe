// The click marker's pixels, which window the screenshot is taken to show,
// and the failures that leave click.png out.

#include "RazovaDriverCore/ClickMarkerRenderer.h"
#include "RazovaDriverCore/WindowEnumerator.h"

#include "DriverDesktop.h"
#include "FileTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <mutex>

namespace diruzu::testing {
namespace {

class ClickMarkerRendererTest : public DriverDesktop {
protected:
    ClickMarkerRendererTest()
    {
        environment.logSink = [this](const DriverLogMessage& message) {
            std::lock_guard lock(logMutex);
            logged.push_back(message.message);
        };
        app = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    }

    // A grey JPEG screenshot of `size` pixels, as the window capture makes.
    static QByteArray clickMarkerScreenshot(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(128, 128, 128));
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(85);
        EXPECT_TRUE(writer.write(image));
        return data;
    }

    QImage mark(QSize pixels, double scale, Point click, ProcessId pid)
    {
        ClickMarkerRenderer::writeClickMarker(environment, clickMarkerScreenshot(pixels), destination, scale, click.x,
                                              click.y, pid);
        return QImage(destination);
    }

    QStringList logLines()
    {
        std::lock_guard lock(logMutex);
        return logged;
    }

    static bool isMarkerRed(QRgb pixel) { return qRed(pixel) > 230 && qGreen(pixel) < 70 && qBlue(pixel) < 70; }
    static bool isWhite(QRgb pixel) { return qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240; }
    static bool isGrey(QRgb pixel) { return std::abs(qRed(pixel) - 128) < 8 && std::abs(qGreen(pixel) - 128) < 8; }

    QTemporaryDir folder;
    QString destination = folder.filePath(QStringLiteral("click.png"));
    ProcessId app = 0;
    std::mutex logMutex;
    QStringList logged;
};

TEST_F(ClickMarkerRendererTest, AtScaleTwoTheOuterDiscIsFortyPixelsAcrossAroundAWhiteRingAndARedCentre)
{
    addWindow(app, Rect(200, 100, 300, 200));
    const QImage marked = mark(QSize(600, 400), 2, {250, 150}, app);
    ASSERT_FALSE(marked.isNull());
    EXPECT_EQ(marked.size(), QSize(600, 400));
    EXPECT_TRUE(marked.hasAlphaChannel());
    // Centre (100, 100) px: the red centre disc (radius 4.8 px), the white
    // middle disc (radius 12 px), the outer red disc (radius 20 px).
    EXPECT_TRUE(isMarkerRed(marked.pixel(100, 100)));
    EXPECT_TRUE(isMarkerRed(marked.pixel(103, 100)));
    EXPECT_TRUE(isWhite(marked.pixel(108, 100)));
    EXPECT_TRUE(isWhite(marked.pixel(100, 90)));
    EXPECT_TRUE(isMarkerRed(marked.pixel(115, 100)));
    EXPECT_TRUE(isMarkerRed(marked.pixel(81, 100)));
    EXPECT_TRUE(isMarkerRed(marked.pixel(100, 118)));
    EXPECT_TRUE(isGrey(marked.pixel(78, 100)));
    EXPECT_TRUE(isGrey(marked.pixel(122, 100)));
    EXPECT_TRUE(isGrey(marked.pixel(100, 78)));
    // The corner of the disc's square is outside the disc.
    EXPECT_TRUE(isGrey(marked.pixel(82, 82)));
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join(u'\n').toStdString();
}

TEST_F(ClickMarkerRendererTest, WindowsAreMatchedWithinTwoPointsOfTheImageAndMustHoldTheClick)
{
    struct Case {
        const char* name;
        Rect window;
        Point click;
        // Where the marker's centre lands in the image, if drawn.
        std::optional<QPoint> centre;
    };
    const Case cases[] = {
        {"exact", Rect(200, 100, 300, 200), {250, 150}, QPoint(50, 50)},
        {"withinTwoPoints", Rect(200, 100, 301.9, 198.1), {250, 150}, QPoint(50, 50)},
        {"twoPointsWider", Rect(200, 100, 302, 200), {250, 150}, std::nullopt},
        {"twoPointsShorter", Rect(200, 100, 300, 198), {250, 150}, std::nullopt},
        {"rightEdgeInside", Rect(200, 100, 300, 200), {500, 150}, QPoint(299, 50)},
        {"bottomEdgeInside", Rect(200, 100, 300, 200), {250, 300}, QPoint(50, 199)},
        {"leftEdgeClipped", Rect(200, 100, 300, 200), {200, 150}, QPoint(0, 50)},
        {"justOutside", Rect(200, 100, 300, 200), {500.5, 150}, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const WindowId window = addWindow(app, test.window);
        QFile::remove(destination);
        const QImage marked = mark(QSize(300, 200), 1, test.click, app);
        if (test.centre) {
            ASSERT_FALSE(marked.isNull());
            // Clipped at the image's edge, never moved to stay inside.
            EXPECT_EQ(marked.size(), QSize(300, 200));
            EXPECT_TRUE(isMarkerRed(marked.pixel(*test.centre)));
        } else {
            EXPECT_FALSE(QFile::exists(destination));
            EXPECT_TRUE(logLines().contains(QStringLiteral("click point outside window bounds; skipping click.png")));
        }
        control.closeWindow(window);
    }
}

TEST_F(ClickMarkerRendererTest, OnlyTheTurnsProcessWindowsQualify)
{
    // A same-sized window of another process in front, holding the click,
    // would put the marker 50 × 20 points off.
    addWindow(app, Rect(150, 80, 300, 200));
    const ProcessId other = addApp(QStringLiteral("Safari"), QStringLiteral("com.apple.Safari"));
    addWindow(other, Rect(200, 100, 300, 200));
    const QImage marked = mark(QSize(300, 200), 1, {250, 150}, app);
    ASSERT_FALSE(marked.isNull());
    EXPECT_TRUE(isMarkerRed(marked.pixel(100, 70)));
    EXPECT_TRUE(isGrey(marked.pixel(50, 50)));
}

TEST_F(ClickMarkerRendererTest, OfTheProcessesWindowsTheFirstListedIsUsed)
{
    addWindow(app, Rect(150, 80, 300, 200));
    addWindow(app, Rect(200, 100, 300, 200));
    const auto listed = WindowEnumerator(environment).onScreenWindows();
    ASSERT_FALSE(listed.empty());
    const WindowBounds first = listed.front().bounds;
    const QImage marked = mark(QSize(300, 200), 1, {250, 150}, app);
    ASSERT_FALSE(marked.isNull());
    EXPECT_TRUE(isMarkerRed(marked.pixel(int(250 - first.x), int(150 - first.y))));
}

TEST_F(ClickMarkerRendererTest, AnUnreadableScreenshotLeavesClickPngOut)
{
    addWindow(app, Rect(200, 100, 300, 200));
    ClickMarkerRenderer::writeClickMarker(environment, "not an image", destination, 1, 250, 150, app);
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("decode screenshot for click.png failed")});

    ClickMarkerRenderer::writeClickMarker(environment, clickMarkerScreenshot(QSize(300, 200)),
                                          folder.filePath(QStringLiteral("gone/click.png")), 1, 250, 150, app);
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines()[1].startsWith(QStringLiteral("write click.png failed: ")));
}

}  // namespace
}  // namespace diruzu::testing
