// The screen video's encoder: 300 frames of a desktop-like picture (a still
// window layout with a moving pointer-sized patch and a counter that changes
// every frame) encoded as the recorder does (libx264 at the recorder's
// preset, on its worker thread), against the BGRA → 4:2:0 conversion alone,
// in the same run. "frames_per_second" is the figure to hold against the 30
// frames a second of the capture. Sizes: 1512 × 982 (a 14-inch laptop's
// display in points, as a 1× capture) and 3024 × 1964 (the same at 2×).
#include "RazovaDriverCore/SerialExecutor.h"
#include "RazovaDriverCore/VideoFileWriter.h"
#include "RazovaDriverCore/VideoRecorder.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

using namespace diruzu;

constexpr int kVideoBenchFrames = 300;

// The frames: one layout, each frame with the patch and the counter moved.
std::vector<QImage> videoBenchFrames(QSize size, int count)
{
    QImage base(size, QImage::Format_ARGB32);
    base.fill(QColor(236, 236, 236));
    {
        QPainter painter(&base);
        painter.fillRect(QRect(0, 0, size.width(), size.height() / 40), QColor(250, 250, 250));
        for (int window = 0; window < 4; ++window) {
            const QRect area(size.width() / 10 * (window + 1), size.height() / 8 * (window + 1), size.width() / 2,
                             size.height() / 2);
            painter.fillRect(area, QColor(255, 255, 255));
            painter.setPen(QColor(40, 40, 40));
            for (int line = 0; line < 12; ++line) {
                painter.drawText(area.adjusted(20, 40 + line * 24, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                                 QStringLiteral("Window %1, line %2: the quick brown fox").arg(window).arg(line));
            }
        }
    }
    std::vector<QImage> frames;
    frames.reserve(std::size_t(count));
    for (int index = 0; index < count; ++index) {
        QImage frame = base.copy();
        QPainter painter(&frame);
        const int step = index * 4;
        painter.fillRect(QRect(step % size.width(), (step / 2) % size.height(), 48, 48), QColor(30, 120, 230));
        painter.drawText(QPoint(20, size.height() - 20), QStringLiteral("frame %1").arg(index));
        frames.push_back(std::move(frame));
    }
    return frames;
}

VideoFileWriter::Settings videoBenchSettings(QSize size)
{
    VideoFileWriter::Settings settings;
    settings.width = size.width() / 2 * 2;
    settings.height = size.height() / 2 * 2;
    settings.averageBitRate = VideoRecorder::averageBitRate(settings.width, settings.height);
    settings.framesPerSecond = VideoRecorder::framesPerSecond;
    settings.preset = VideoRecorder::encoderPreset;
    return settings;
}

void BM_VideoEncodeOnWorker(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const std::vector<QImage> frames = videoBenchFrames(size, kVideoBenchFrames);
    QTemporaryDir folder;
    std::int64_t frameCount = 0;
    for (auto _ : state) {
        VideoFileWriter writer(folder.filePath(QStringLiteral("bench.mp4")), videoBenchSettings(size));
        SerialExecutor worker;
        std::atomic<int> failures = 0;
        for (int index = 0; index < kVideoBenchFrames; ++index) {
            const QImage& frame = frames[std::size_t(index)];
            const std::int64_t ticks = VideoFileWriter::ticksFor(Nanoseconds(std::int64_t(index) * 33'333'333));
            worker.post([&writer, &failures, &frame, ticks] {
                if (writer.append(frame, ticks)) {
                    ++failures;
                }
            });
        }
        worker.post([&writer, &failures] {
            if (writer.finish()) {
                ++failures;
            }
        });
        worker.drain();
        if (failures > 0) {
            state.SkipWithError("the encoder refused a frame");
            return;
        }
        frameCount += writer.framesWritten();
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frameCount), benchmark::Counter::kIsRate);
}

void BM_VideoConvertOnly(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const std::vector<QImage> frames = videoBenchFrames(size, kVideoBenchFrames);
    QTemporaryDir folder;
    VideoFileWriter writer(folder.filePath(QStringLiteral("bench.mp4")), videoBenchSettings(size));
    std::int64_t frameCount = 0;
    for (auto _ : state) {
        for (const QImage& frame : frames) {
            if (writer.convert(frame)) {
                state.SkipWithError("the conversion refused a frame");
                return;
            }
        }
        frameCount += kVideoBenchFrames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frameCount), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VideoEncodeOnWorker)
    ->Args({1512, 982})
    ->Args({3024, 1964})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_VideoConvertOnly)
    ->Args({1512, 982})
    ->Args({3024, 1964})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
