// Switching a screen recording off after 10 s of the default desktop's
// display (1512 × 982 points; at scale 1 and at its own scale 2), against
// drawing one frame of it, in the same run. The manual clock passes the 10 s
// in frame steps as fast as the loop runs, so the stream's worker is behind
// for the whole recording, as after the longest stall: the worst backlog a
// stop can find.
//
// BM_VideoRecorderStopAfterTenSeconds: the recorder's whole stop (the
// stream's stop, the encoder's last frames, the file's end). "stop_ms" and
// "stop_in_frame_draws" are the figures to hold against three frames'
// drawing; "main_thread_ms" is how long the stop held the calling thread
// before it could wait.
//
// BM_RecordingSwitchOffAfterTenSeconds: switching the recording session
// off, re-render included; "main_thread_ms" is how long the switch held
// the main thread before its first wait (goal: under 100 ms),
// "main_thread_cpu_ms" all the work the main thread did until the switch
// ended, "switch_off_ms" the switch's whole length.
#include "RazovaDriverCore/RecordingSession.h"
#include "RazovaDriverCore/VideoRecorder.h"

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include "../BenchTasks.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr std::chrono::seconds kRecordingStopBenchLength{10};

double recordingStopBenchMilliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double recordingStopBenchThreadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The default desktop with its main display at `scale`, on a manual clock.
struct RecordingStopBenchDesktop {
    ManualClock clock;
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

    // The recording's 10 s of clock time, frame by frame, with the events
    // the frames' ends queue handled on the way.
    void passTenSeconds()
    {
        const Nanoseconds step = std::chrono::nanoseconds(std::chrono::seconds(1)) / VideoRecorder::framesPerSecond;
        for (Nanoseconds passed{}; passed < kRecordingStopBenchLength; passed += step) {
            clock.advance(step);
            QCoreApplication::processEvents();
        }
    }
};

// At scale 1 and 2, three recordings each, timed by hand.
void recordingStopBenchRuns(benchmark::internal::Benchmark* runs)
{
    runs->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void BM_VideoRecorderStopAfterTenSeconds(benchmark::State& state)
{
    const double scale = double(state.range(0));
    RecordingStopBenchDesktop world;
    if (!world.load(state, scale)) {
        return;
    }
    QTemporaryDir folder;
    double mainThreadMs = 0;
    double stopMs = 0;
    double frameDrawMs = 0;
    std::int64_t frames = 0;
    QSize pixels;
    for (auto _ : state) {
        VideoRecorder recorder(world.environment, folder.filePath(QStringLiteral("recording.mp4")));
        benchsupport::awaitTask(recorder.start());
        pixels = QSize(int(recorder.currentMetadata().width), int(recorder.currentMetadata().height));
        world.passTenSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto stopping = recorder.stop();
        const auto returned = std::chrono::steady_clock::now();
        frames = benchsupport::awaitTask(std::move(stopping)).frameCount;
        const auto stopped = std::chrono::steady_clock::now();
        mainThreadMs += recordingStopBenchMilliseconds(returned - start);
        stopMs += recordingStopBenchMilliseconds(stopped - start);
        state.SetIterationTime(std::chrono::duration<double>(stopped - start).count());
        frameDrawMs += world.frameDrawMilliseconds(pixels);
    }
    const double iterations = double(state.iterations());
    state.counters["pixels_wide"] = pixels.width();
    state.counters["frames_written"] = double(frames);
    state.counters["main_thread_ms"] = mainThreadMs / iterations;
    state.counters["stop_ms"] = stopMs / iterations;
    state.counters["frame_draw_ms"] = frameDrawMs / iterations;
    state.counters["stop_in_frame_draws"] = stopMs / frameDrawMs;
}
BENCHMARK(BM_VideoRecorderStopAfterTenSeconds)->Apply(recordingStopBenchRuns);

void BM_RecordingSwitchOffAfterTenSeconds(benchmark::State& state)
{
    const double scale = double(state.range(0));
    RecordingStopBenchDesktop world;
    if (!world.load(state, scale)) {
        return;
    }
    double mainThreadMs = 0;
    double mainThreadCpuMs = 0;
    double switchOffMs = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        RecordingSession session(world.environment);
        benchsupport::awaitTask(session.setEnabled(true, folder.path(), true));
        world.passTenSeconds();
        const double cpuBefore = recordingStopBenchThreadCpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        auto switching = session.setEnabled(false, std::nullopt, false);
        const auto returned = std::chrono::steady_clock::now();
        benchsupport::awaitTask(std::move(switching));
        const auto ended = std::chrono::steady_clock::now();
        mainThreadCpuMs += recordingStopBenchThreadCpuMilliseconds() - cpuBefore;
        mainThreadMs += recordingStopBenchMilliseconds(returned - start);
        switchOffMs += recordingStopBenchMilliseconds(ended - start);
        state.SetIterationTime(std::chrono::duration<double>(returned - start).count());
    }
    const double iterations = double(state.iterations());
    state.counters["main_thread_ms"] = mainThreadMs / iterations;
    state.counters["main_thread_cpu_ms"] = mainThreadCpuMs / iterations;
    state.counters["switch_off_ms"] = switchOffMs / iterations;
}
BENCHMARK(BM_RecordingSwitchOffAfterTenSeconds)->Apply(recordingStopBenchRuns);

}  // namespace
