// Switching a screen recording off after 10 s of the default desktop's
// display (1512 × 982 points; at scale 1 and at its own scale 2), against
// drawing one frame of it, in the same run. The recordings run on the
// system clock, 10 s of real time each, while the main thread runs its
// event loop.
//
// "main_thread_longest_ms" is the longest the main thread was held at once
// from the call on (the call itself and each turn of its event loop, which
// is polled, not slept in), the figure to hold against the 100 ms a switch-off
// may keep the main thread.
//
// BM_DisplayStreamStopAfterTenSeconds: the display stream's stop alone (its
// receiver takes each frame and returns). "stop_in_frame_draws" is the
// figure to hold against three frames' drawing; the frames handed over
// during the stop are those it waited to have drawn.
//
// BM_VideoRecorderStopAfterTenSeconds: the recorder's whole stop: the
// stream's stop, then the encoder's last frames and the file's end.
//
// BM_RecordingSwitchOffAfterTenSeconds: switching the recording session
// off; its "stop_ms" is the whole switch, the re-render of the video
// included.
#include "RazovaDriverCore/RecordingSession.h"
#include "RazovaDriverCore/VideoRecorder.h"

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include "../BenchTasks.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr std::chrono::seconds kRecordingStopBenchLength{10};

double recordingStopBenchMilliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Runs `call` and the event loop until the task it returns is done; adds
// the longest the main thread was held at once to `longestMs` and the
// task's whole length in milliseconds to `totalMs`. The task's result.
template <typename Call>
auto recordingStopBenchRun(Call call, double& longestMs, double& totalMs)
{
    const auto start = std::chrono::steady_clock::now();
    auto task = call();
    auto passEnd = std::chrono::steady_clock::now();
    double longest = recordingStopBenchMilliseconds(passEnd - start);
    while (!task.isDone()) {
        const auto passStart = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        passEnd = std::chrono::steady_clock::now();
        longest = std::max(longest, recordingStopBenchMilliseconds(passEnd - passStart));
    }
    longestMs += longest;
    totalMs += recordingStopBenchMilliseconds(passEnd - start);
    return task.result();
}

// The default desktop with its main display at `scale`, on the system clock.
struct RecordingStopBenchDesktop {
    SystemClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    DesktopServices services;
    DriverEnvironment environment;

    bool load(benchmark::State& state, double scale)
    {
        vd::DesktopScenarioLoad loaded = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock);
        if (!loaded.desktop || loaded.desktop->control().displaysInOrder().empty()) {
            state.SkipWithError(("the default desktop does not load: " + loaded.error.toStdString()).c_str());
            return false;
        }
        desktop = std::move(loaded.desktop);
        std::vector<vd::VirtualDisplay> displays = desktop->control().displaysInOrder();
        displays.front().scaleFactor = scale;
        desktop->control().removeAllDisplays();
        for (const vd::VirtualDisplay& display : displays) {
            desktop->control().addDisplay(display);
        }
        desktop->control().setMainScreen(displays.front().id);
        services = desktop->services();
        environment.desktop = services;
        environment.clock = &clock;
        environment.logSink = [](const DriverLogMessage&) {};
        return true;
    }

    // One frame of the main display drawn as the stream draws it, in
    // milliseconds (the best of a few).
    double frameDrawMilliseconds(QSize pixels) const
    {
        const DisplayId display = desktop->control().displaysInOrder().front().id;
        double best = 1e300;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            const std::optional<vd::DesktopRenderInput> input =
                vd::RenderInputBuilder::build(desktop->model(), display);
            QImage image = vd::DesktopRenderer().renderDisplay(*input, pixels).convertToFormat(QImage::Format_ARGB32);
            benchmark::DoNotOptimize(image.constBits());
            best = std::min(best, recordingStopBenchMilliseconds(std::chrono::steady_clock::now() - start));
        }
        return best;
    }

    // The recording's 10 s, the main thread running its event loop.
    static void passTenSeconds()
    {
        QEventLoop loop;
        QTimer::singleShot(kRecordingStopBenchLength, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

// At scale 1 and 2, two recordings each, timed by hand.
void recordingStopBenchRuns(benchmark::internal::Benchmark* runs)
{
    runs->Arg(1)->Arg(2)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void recordingStopBenchReport(benchmark::State& state, double stopMs, double longestMs, double frameDrawMs)
{
    const double iterations = double(state.iterations());
    state.counters["stop_ms"] = stopMs / iterations;
    state.counters["main_thread_longest_ms"] = longestMs / iterations;
    if (frameDrawMs > 0) {
        state.counters["frame_draw_ms"] = frameDrawMs / iterations;
        state.counters["stop_in_frame_draws"] = stopMs / frameDrawMs;
    }
}

void BM_DisplayStreamStopAfterTenSeconds(benchmark::State& state)
{
    RecordingStopBenchDesktop world;
    if (!world.load(state, double(state.range(0)))) {
        return;
    }
    const vd::VirtualDisplay display = world.desktop->control().displaysInOrder().front();
    const QSize pixels(int(display.frameBottomLeft.size.width * display.scaleFactor),
                       int(display.frameBottomLeft.size.height * display.scaleFactor));
    ContentCaptureConfiguration configuration;
    configuration.capturesAudio = false;
    configuration.videoSizeInPixels = pixels;
    configuration.minimumFrameInterval =
        std::chrono::nanoseconds(std::chrono::seconds(1)) / VideoRecorder::framesPerSecond;
    configuration.queueDepth = VideoRecorder::streamQueueDepth;
    double stopMs = 0;
    double longestMs = 0;
    double frameDrawMs = 0;
    int delivered = 0;
    int drawnDuringStops = 0;
    for (auto _ : state) {
        auto frames = std::make_shared<std::atomic<int>>(0);
        const std::unique_ptr<ContentCaptureStream> stream = world.services.contentCapture->makeStream(
            display.id, configuration, [frames](const CapturedSample&) { ++*frames; }, {});
        benchsupport::awaitTask(stream->startCapture());
        world.passTenSeconds();
        const int before = frames->load();
        double ms = 0;
        recordingStopBenchRun([&] { return stream->stopCapture(); }, longestMs, ms);
        drawnDuringStops += frames->load() - before;
        stopMs += ms;
        state.SetIterationTime(ms / 1e3);
        frameDrawMs += world.frameDrawMilliseconds(pixels);
        delivered += frames->load();
    }
    recordingStopBenchReport(state, stopMs, longestMs, frameDrawMs);
    state.counters["frames_delivered"] = double(delivered) / double(state.iterations());
    state.counters["frames_handed_over_during_stop"] = double(drawnDuringStops) / double(state.iterations());
}
BENCHMARK(BM_DisplayStreamStopAfterTenSeconds)->Apply(recordingStopBenchRuns);

void BM_VideoRecorderStopAfterTenSeconds(benchmark::State& state)
{
    RecordingStopBenchDesktop world;
    if (!world.load(state, double(state.range(0)))) {
        return;
    }
    QTemporaryDir folder;
    double stopMs = 0;
    double longestMs = 0;
    double frameDrawMs = 0;
    for (auto _ : state) {
        VideoRecorder recorder(world.environment, folder.filePath(QStringLiteral("recording.mp4")));
        benchsupport::awaitTask(recorder.start());
        const QSize pixels(int(recorder.currentMetadata().width), int(recorder.currentMetadata().height));
        world.passTenSeconds();
        double ms = 0;
        const VideoRecorder::FinalMetadata written =
            recordingStopBenchRun([&] { return recorder.stop(); }, longestMs, ms);
        stopMs += ms;
        state.SetIterationTime(ms / 1e3);
        frameDrawMs += world.frameDrawMilliseconds(pixels);
        state.counters["frames_written"] = double(written.frameCount);
    }
    recordingStopBenchReport(state, stopMs, longestMs, frameDrawMs);
}
BENCHMARK(BM_VideoRecorderStopAfterTenSeconds)->Apply(recordingStopBenchRuns);

void BM_RecordingSwitchOffAfterTenSeconds(benchmark::State& state)
{
    RecordingStopBenchDesktop world;
    if (!world.load(state, double(state.range(0)))) {
        return;
    }
    double switchOffMs = 0;
    double longestMs = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        RecordingSession session(world.environment);
        benchsupport::awaitTask(session.setEnabled(true, folder.path(), true));
        world.passTenSeconds();
        double ms = 0;
        recordingStopBenchRun([&] { return session.setEnabled(false, std::nullopt, false); }, longestMs, ms);
        switchOffMs += ms;
        state.SetIterationTime(ms / 1e3);
    }
    recordingStopBenchReport(state, switchOffMs, longestMs, 0);
}
BENCHMARK(BM_RecordingSwitchOffAfterTenSeconds)->Apply(recordingStopBenchRuns);

}  // namespace
