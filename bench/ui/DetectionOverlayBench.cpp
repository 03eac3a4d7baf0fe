// One frame of the detection overlay: 150 elements (100 detector boxes
// without labels, 50 recognised texts, each inside every other detector box)
// on a 1512 × 982 display, with the pointer inside one detector box (cursor
// focus and label inference), against the same frame without the pointer,
// in the same run. Goal: under 10 ms per frame.

#include "ui/DetectionOverlayView.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;

DetectionOverlayFields detectionOverlayBenchFields(std::optional<Point> cursorPoint)
{
    DetectionOverlayFields fields;
    fields.screenFrame = Rect(0, 0, 1512, 982);
    fields.imageSize = {1512, 982};
    fields.cursorPoint = cursorPoint;
    // Ten rows of ten detector boxes of 120 × 60 at a stride of 150 × 90.
    for (int index = 0; index < 100; ++index) {
        const int x = 20 + 150 * (index % 10);
        const int y = 20 + 90 * (index / 10);
        QVariantMap detector;
        detector.insert(QStringLiteral("bbox"), QVariantList{x, y, x + 120, y + 60});
        detector.insert(QStringLiteral("label"), QString());
        detector.insert(QStringLiteral("source"), QStringLiteral("yolo"));
        detector.insert(QStringLiteral("conf"), 0.4 + 0.005 * index);
        fields.elements.push_back(detector);
        if (index % 2 == 0) {
            QVariantMap text;
            text.insert(QStringLiteral("bbox"), QVariantList{x + 10, y + 20, x + 110, y + 40});
            text.insert(QStringLiteral("label"), QStringLiteral("Button %1").arg(index));
            text.insert(QStringLiteral("source"), QStringLiteral("ocr"));
            text.insert(QStringLiteral("conf"), 0.9);
            fields.elements.push_back(text);
        }
    }
    return fields;
}

void runDetectionOverlayFrames(benchmark::State& state, std::optional<Point> cursorPoint)
{
    const DetectionOverlayFields fields = detectionOverlayBenchFields(cursorPoint);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    QImage image(1512, 982, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DetectionOverlayRenderer::renderOverlay(painter, fields, date);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["elements"] = double(fields.elements.size());
}

// The pointer inside the detector box of row 5, column 4, above its text.
void BM_DetectionOverlayFrameWithPointer(benchmark::State& state)
{
    runDetectionOverlayFrames(state, Point{20 + 150 * 4 + 60, 20 + 90 * 5 + 8});
}
BENCHMARK(BM_DetectionOverlayFrameWithPointer)->Unit(benchmark::kMillisecond);

void BM_DetectionOverlayFrameWithoutPointer(benchmark::State& state)
{
    runDetectionOverlayFrames(state, std::nullopt);
}
BENCHMARK(BM_DetectionOverlayFrameWithoutPointer)->Unit(benchmark::kMillisecond);

}  // namespace
