// The detection overlay's pixels on a small screenshot-sized image: each
// source's colour on its box edges, the dashed ring around the pointer, the
// focus tag as text recognition reads it, and no focus without a pointer;
// and the widget's redraw timer runs on the clock only while it is shown.

#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "ui/DetectionOverlayView.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace diruzu {
namespace {

namespace dor = DetectionOverlayRenderer;
using namespace Qt::StringLiterals;

constexpr int kPixelsWidth = 400;
constexpr int kPixelsHeight = 260;

QVariantMap pixelsElement(int x1, int y1, int x2, int y2, const QString& label, const QString& source)
{
    QVariantMap element;
    element.insert(u"bbox"_s, QVariantList{x1, y1, x2, y2});
    element.insert(u"label"_s, label);
    element.insert(u"source"_s, source);
    element.insert(u"conf"_s, 0.9);
    element.insert(u"center"_s, QVariantList{(x1 + x2) / 2, (y1 + y2) / 2});
    return element;
}

// A detector box with no label around "Save" and "Changes", a highlighted
// detector box and a lone text box; the screenshot is as large as the view.
DetectionOverlayFields pixelsScene(std::optional<Point> cursorPoint)
{
    DetectionOverlayFields fields;
    fields.elements = {pixelsElement(30, 60, 230, 110, QString(), u"yolo"_s),
                       pixelsElement(50, 72, 110, 98, u"Save"_s, u"ocr"_s),
                       pixelsElement(120, 72, 210, 98, u"Changes"_s, u"ocr"_s),
                       pixelsElement(260, 150, 380, 220, u"Send message"_s, u"yolo"_s),
                       pixelsElement(40, 180, 160, 215, u"Cancel"_s, u"ocr"_s)};
    fields.highlightedLabel = u"send"_s;
    fields.screenFrame = Rect(0, 0, kPixelsWidth, kPixelsHeight);
    fields.imageSize = {kPixelsWidth, kPixelsHeight};
    fields.cursorPoint = cursorPoint;
    return fields;
}

const QDateTime kPixelsDate = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

QImage pixelsRender(const DetectionOverlayFields& fields, const QColor& background = Qt::black)
{
    QImage image(kPixelsWidth, kPixelsHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    dor::renderOverlay(painter, fields, kPixelsDate);
    return image;
}

enum class PixelsHue { none, green, cyan, pink };

// The hue of a pixel drawn on black.
PixelsHue pixelsHue(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (std::max({r, g, b}) < 50) {
        return PixelsHue::none;
    }
    if (g > 2 * r && g > 2 * b) {
        return PixelsHue::green;
    }
    if (g > 2 * r && b > 2 * r) {
        return PixelsHue::cyan;
    }
    if (r > 2 * g && b > g) {
        return PixelsHue::pink;
    }
    return PixelsHue::none;
}

// The brightest pixel within a point of (x, y): a 1-point stroke lands on
// the two pixel rows (or columns) beside its line.
QRgb pixelsBrightestNear(const QImage& image, int x, int y)
{
    QRgb brightest = qRgb(0, 0, 0);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb pixel = image.pixel(x + dx, y + dy);
            if (qGray(pixel) > qGray(brightest)) {
                brightest = pixel;
            }
        }
    }
    return brightest;
}

bool pixelsAreaIsEmpty(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != qRgb(0, 0, 0)) {
                return false;
            }
        }
    }
    return true;
}

struct PixelsEdgeCase {
    const char* name;
    QPoint edgePoint;
    QPoint insidePoint;
    PixelsHue hue;
};

// Bottom and right edges: the tags sit above the boxes.
const PixelsEdgeCase kPixelsEdges[] = {
    {"detector bottom", {180, 110}, {180, 104}, PixelsHue::green},
    {"detector right", {230, 65}, {224, 65}, PixelsHue::green},
    {"text bottom", {80, 98}, {80, 93}, PixelsHue::cyan},
    {"text right", {210, 85}, {205, 85}, PixelsHue::cyan},
    {"highlighted bottom", {320, 220}, {320, 212}, PixelsHue::pink},
    {"highlighted right", {380, 185}, {372, 185}, PixelsHue::pink},
    {"lone text bottom", {100, 215}, {100, 209}, PixelsHue::cyan},
};

TEST(DetectionOverlayPixels, EachSourceStrokesItsColourOnItsBoxEdgesWithOrWithoutAPointer)
{
    for (const std::optional<Point>& pointer : {std::optional<Point>(), std::optional<Point>(Point{120, 66})}) {
        const QImage image = pixelsRender(pixelsScene(pointer));
        for (const PixelsEdgeCase& edge : kPixelsEdges) {
            if (pointer && QString::fromLatin1(edge.name).startsWith(u"detector"_s)) {
                // The focus's heavier box covers the focused detector box.
                continue;
            }
            const QRgb onEdge = pixelsBrightestNear(image, edge.edgePoint.x(), edge.edgePoint.y());
            EXPECT_EQ(pixelsHue(onEdge), edge.hue)
                << edge.name << " " << QColor(onEdge).name().toStdString() << (pointer ? " with pointer" : "");
            // Inside, only the faint fill.
            EXPECT_LT(qGray(image.pixel(edge.insidePoint)), 40) << edge.name;
        }
    }
}

TEST(DetectionOverlayPixels, WithoutAPointerEveryBoxIsDrawnButNoFocus)
{
    const QImage without = pixelsRender(pixelsScene(std::nullopt));
    const QImage with = pixelsRender(pixelsScene(Point{120, 66}));
    // The focus tag's place (right of the focused box, 24 above its top) and
    // the link from the pointer to the box's centre.
    const QRect tagArea(240, 37, 88, 18);
    EXPECT_TRUE(pixelsAreaIsEmpty(without, tagArea));
    EXPECT_FALSE(pixelsAreaIsEmpty(with, tagArea));
    // Between the pointer and the box: the cone and the ring only.
    const QRect ringArea(100, 45, 6, 6);
    EXPECT_TRUE(pixelsAreaIsEmpty(without, ringArea));
    EXPECT_FALSE(pixelsAreaIsEmpty(with, ringArea));
    // The focused box is heavier: green on its bottom edge both ways, brighter
    // with the focus.
    const QRgb plainEdge = pixelsBrightestNear(without, 180, 110);
    const QRgb focusedEdge = pixelsBrightestNear(with, 180, 111);
    EXPECT_EQ(pixelsHue(plainEdge), PixelsHue::green);
    EXPECT_EQ(pixelsHue(focusedEdge), PixelsHue::green);
    EXPECT_GT(qGreen(focusedEdge), qGreen(plainEdge));
}

TEST(DetectionOverlayPixels, TheRingAroundThePointerIsDashed)
{
    // One box right of the pointer, 50 away: a ring of 70 whose left half
    // crosses nothing else.
    DetectionOverlayFields fields;
    fields.elements = {pixelsElement(200, 100, 300, 160, QString(), u"yolo"_s)};
    fields.screenFrame = Rect(0, 0, kPixelsWidth, kPixelsHeight);
    fields.imageSize = {kPixelsWidth, kPixelsHeight};
    fields.cursorPoint = Point{150, 130};
    const QImage image = pixelsRender(fields);

    int dashSamples = 0;
    int gapSamples = 0;
    // Every half degree along the left half of the circle of radius 70.
    for (int step = 0; step < 360; ++step) {
        const double angle = std::numbers::pi / 2 + std::numbers::pi * step / 360.0;
        const int x = static_cast<int>(std::lround(150 + 70 * std::cos(angle)));
        const int y = static_cast<int>(std::lround(130 + 70 * std::sin(angle)));
        const QRgb pixel = image.pixel(x, y);
        ASSERT_EQ(qRed(pixel) <= qGreen(pixel) && qBlue(pixel) <= qGreen(pixel), true) << x << "," << y;
        if (qGreen(pixel) > 170) {
            ++dashSamples;
        } else if (qGreen(pixel) < 110) {
            ++gapSamples;
        }
    }
    // 7 on, 7 off along a circumference of 440 points: about half each.
    EXPECT_GT(dashSamples, 90);
    EXPECT_GT(gapSamples, 90);
    // The thick halo under the dashes: green all round, even in the gaps.
    EXPECT_GT(qGreen(image.pixel(150 - 70, 130)) + qGreen(image.pixel(150, 130 + 70)), 0);
    // Far from the ring, nothing.
    EXPECT_EQ(image.pixel(150 - 90, 130), qRgb(0, 0, 0));
}

TEST(DetectionOverlayPixels, ATallBoxIsEvenAlongItsStraightSidesAtAnyOffsetAndScale)
{
    // A box is drawn in pieces that meet on device rows: a row covered by two
    // pieces, or by neither, would stand out along the straight sides.
    struct EvenSidesCase {
        double offset;
        double scale;
    };
    const EvenSidesCase cases[] = {{0, 1}, {0.37, 1}, {0.5, 2}, {0.21, 1.5}, {0.8, 1.25}};
    DetectionOverlayFields fields;
    fields.screenFrame = Rect(0, 0, kPixelsWidth, kPixelsHeight);
    fields.imageSize = {kPixelsWidth, kPixelsHeight};
    for (const EvenSidesCase& evenCase : cases) {
        auto drawing = dor::elementDrawing(pixelsElement(100, 20, 160, 240, QString(), u"yolo"_s), fields, 0.5);
        ASSERT_TRUE(drawing.has_value());
        const Rect box(drawing->box.minX() + evenCase.offset, drawing->box.minY() + evenCase.offset,
                       drawing->box.width(), drawing->box.height());
        drawing->box = box;
        const double scale = evenCase.scale;
        QImage image(int(std::ceil(kPixelsWidth * scale)), int(std::ceil(kPixelsHeight * scale)),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(scale, scale);
            dor::drawElement(painter, *drawing);
        }
        // Clear of the rounded corners and the 17-point brackets.
        const int firstRow = int(std::ceil((box.minY() + 20) * scale));
        const int lastRow = int((box.maxY() - 20) * scale);
        int uneven = 0;
        for (const double side : {box.minX(), box.maxX()}) {
            for (int x = int((side - 4) * scale); x <= int((side + 4) * scale); ++x) {
                for (int y = firstRow; y <= lastRow; ++y) {
                    uneven += image.pixel(x, y) != image.pixel(x, firstRow);
                }
            }
        }
        EXPECT_EQ(uneven, 0) << "offset " << evenCase.offset << ", scale " << scale;
        // The sides are drawn at all.
        EXPECT_EQ(pixelsHue(pixelsBrightestNear(image, int(box.minX() * scale), firstRow)), PixelsHue::green)
            << "offset " << evenCase.offset << ", scale " << scale;
    }
}

TEST(DetectionOverlayPixels, TextRecognitionReadsTheInferredLabelOnTheFocusTag)
{
    const Point pointer{120, 66};
    const DetectionOverlayFields fields = pixelsScene(pointer);
    const std::vector<OverlayCandidate> candidates = dor::inferMissingLabels(dor::makeOverlayCandidates(fields));
    const auto best = dor::nearestCandidate(pointer, candidates);
    ASSERT_TRUE(best.has_value());
    const CursorFocusLayout layout = dor::cursorFocusLayout(pointer, *best, candidates, kPixelsWidth);
    ASSERT_EQ(layout.tagText, u"Save Changes"_s);

    // A 10-point tag is small for a reader: its crop is enlarged first.
    const QImage image = pixelsRender(fields, Qt::white);
    const QRect tag =
        QRectF(layout.tagRect.minX(), layout.tagRect.minY(), layout.tagRect.width(), layout.tagRect.height())
            .toAlignedRect()
            .adjusted(-4, -4, 4, 4);
    const QImage crop = image.copy(tag).scaled(tag.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    TesseractTextRecognizer recognizer;
    QStringList read;
    for (const RecognizedTextObservation& line : recognizer.recognizeText(crop, TextRecognitionRequest())) {
        if (!line.topCandidates.empty()) {
            read << line.topCandidates.front().string;
        }
    }
    EXPECT_EQ(read.join(u' ').simplified(), u"Save Changes"_s);
}

TEST(DetectionOverlayViewTimer, RedrawsOnTheClockOnlyWhileShown)
{
    ManualClock clock;
    DetectionOverlayView view(clock);
    view.resize(kPixelsWidth, kPixelsHeight);
    view.setFields(pixelsScene(Point{120, 66}));
    EXPECT_EQ(clock.pendingTimerCount(), 0U);
    view.show();
    EXPECT_EQ(clock.pendingTimerCount(), 1U);
    EXPECT_EQ(clock.nextDeadline(), clock.now() + DetectionOverlayView::kRedrawInterval);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(clock.pendingTimerCount(), 1U);
    view.hide();
    EXPECT_EQ(clock.pendingTimerCount(), 0U);

    // The widget draws what the renderer draws at the clock's date.
    view.setCursorPoint(std::nullopt);
    DetectionOverlayFields expectedFields = pixelsScene(std::nullopt);
    QImage expected(kPixelsWidth, kPixelsHeight, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        dor::renderOverlay(painter, expectedFields, clock.wallNow());
    }
    EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

}  // namespace
}  // namespace diruzu
