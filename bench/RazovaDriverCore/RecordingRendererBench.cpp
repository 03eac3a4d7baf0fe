// The zoomed re-render of 10 s of a 1512 × 982 recording at 30 frames a
// second (a 14-inch laptop's display at 1×) against a plain pass over the
// same file: every frame decoded and encoded again as the recorder encodes,
// without zoom, time mapping or the recording's records. Five clicks two
// seconds apart keep the zoom on for nearly the whole video. The goal: the
// re-render under 1.5 × the plain pass; "frames_per_second" of each.
#include "../BenchTasks.h"
#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/RecordingRenderer.h"
#include "RazovaDriverCore/VideoFileWriter.h"
#include "RazovaDriverCore/VideoFrameReader.h"
#include "RazovaDriverCore/VideoRecorder.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;

constexpr int kRerenderBenchFrames = 300;
const QSize kRerenderBenchSize(1512, 982);

VideoFileWriter::Settings rerenderBenchSettings()
{
    VideoFileWriter::Settings settings;
    settings.width = kRerenderBenchSize.width();
    settings.height = kRerenderBenchSize.height();
    settings.averageBitRate = VideoRecorder::averageBitRate(settings.width, settings.height);
    settings.framesPerSecond = VideoRecorder::framesPerSecond;
    settings.preset = VideoRecorder::encoderPreset;
    return settings;
}

// The recording folder, made once: a desktop-like picture with text and a
// patch that moves every frame, the session record and five clicks.
const QString& rerenderBenchFolder()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        QImage base(kRerenderBenchSize, QImage::Format_RGB32);
        base.fill(QColor(228, 232, 238));
        {
            QPainter painter(&base);
            painter.fillRect(QRect(120, 90, 900, 640), Qt::white);
            painter.setPen(QColor(30, 30, 30));
            for (int line = 0; line < 24; ++line) {
                painter.drawText(QPoint(150, 130 + line * 24),
                                 QStringLiteral("Line %1 of the document the agent is editing").arg(line));
            }
        }
        VideoFileWriter writer(QDir(folder.path()).filePath(RecordingFolder::videoFileName), rerenderBenchSettings());
        for (int index = 0; index < kRerenderBenchFrames; ++index) {
            QImage frame = base.copy();
            QPainter(&frame).fillRect(QRect(200 + index * 3, 400 + index, 40, 40), QColor(20, 110, 230));
            if (writer.append(frame, VideoFileWriter::ticksFor(Nanoseconds(std::int64_t(index) * 33'333'333)))) {
                return false;
            }
        }
        if (writer.finish()) {
            return false;
        }
        const QDir dir(folder.path());
        RecordingFolder::writeAtomically(dir.filePath(RecordingFolder::sessionFileName),
                                         R"({"display_scale_factor": 1, "video": {"width": 1512, "height": 982}})");
        for (int click = 0; click < 5; ++click) {
            const QString turn = dir.filePath(RecordingFolder::turnFolderName(click + 1));
            QDir().mkpath(turn);
            RecordingFolder::writeAtomically(QDir(turn).filePath(RecordingFolder::actionFileName),
                                             QStringLiteral(R"({"tool": "click", "click_point": {"x": %1, "y": 400},
                                  "t_ms_from_session_start": %2, "t_start_ms_from_session_start": %3})")
                                                 .arg(300 + click * 150)
                                                 .arg(1000 + click * 2000)
                                                 .arg(click * 2000 + 600)
                                                 .toUtf8());
        }
        return true;
    }();
    static const QString path = made ? folder.path() : QString();
    return path;
}

void BM_RecordingRerenderZoomed(benchmark::State& state)
{
    const QString& folder = rerenderBenchFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("the source recording could not be made");
        return;
    }
    std::int64_t frames = 0;
    for (auto _ : state) {
        try {
            frames += benchsupport::awaitTask(RecordingRenderer::render(
                DriverEnvironment{}, folder, QDir(folder).filePath(RecordingFolder::renderedVideoFileName), {}));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_RecordingDecodeEncodePlain(benchmark::State& state)
{
    const QString& folder = rerenderBenchFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("the source recording could not be made");
        return;
    }
    std::int64_t frames = 0;
    for (auto _ : state) {
        VideoFrameReader reader(QDir(folder).filePath(RecordingFolder::videoFileName));
        VideoFileWriter writer(QDir(folder).filePath(QStringLiteral("plain.mp4")), rerenderBenchSettings());
        while (auto frame = reader.next()) {
            if (writer.append(frame->image, frame->ticks)) {
                state.SkipWithError("the encoder refused a frame");
                return;
            }
        }
        if (writer.finish()) {
            state.SkipWithError("the file could not be finished");
            return;
        }
        frames += writer.framesWritten();
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RecordingDecodeEncodePlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RecordingRerenderZoomed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
