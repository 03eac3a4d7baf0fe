// The model capture of one 3024 × 1964-point display at scale 1 (so the
// cursor's JPEG is 3024 × 1964 pixels at quality 90), split into what the
// virtual desktop's rendering costs (standing in for the system's capture)
// and what is Diruzu's own work (scaling, encoding, the record), against
// `cjpeg -quality 90` on the same pixels written as PPM; and the three change
// metrics on two such JPEGs.
#include "core/Clock.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/ScreenChangeMetrics.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr int kWidth = 3024;
constexpr int kHeight = 1964;

// Runs the event loop until the task is done, sleeping while it waits for
// the encoding worker (a polling loop would compete with the worker).
template <typename T>
T awaitTask(Task<T> task)
{
    while (!task.isDone()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return task.result();
}

// The default desktop's apps and windows on one 3024 × 1964 display at scale 1.
struct LargeDisplayDesktop {
    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;

    explicit LargeDisplayDesktop(benchmark::State& state)
    {
        vd::DesktopScenarioLoad load = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock);
        if (!load.desktop) {
            state.SkipWithError(("the default desktop does not load: " + load.error.toStdString()).c_str());
            return;
        }
        desktop = std::move(load.desktop);
        desktop->control().removeAllDisplays();
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, kWidth, kHeight);
        display.scaleFactor = 1;
        display.name = QStringLiteral("Studio Display");
        desktop->control().addDisplay(display);
        desktop->control().setMainScreen(1);
        desktop->services().displays->warpPointer({kWidth / 2.0, kHeight / 2.0});
    }

    CompanionScreenCapturer capturer(ScreenCapturer& screenCapturer)
    {
        CompanionScreenCapturer::Environment environment;
        environment.screenCapturer = &screenCapturer;
        environment.displays = desktop->services().displays;
        environment.clock = &clock;
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        return CompanionScreenCapturer(environment);
    }

    QImage render()
    {
        return awaitTask(desktop->services().screenCapturer->captureDisplay(1, QSize(kWidth, kHeight), {}, {}));
    }
};

// Hands out one rendered screenshot: what is left of a capture is Diruzu's own work.
class PrerenderedCapturer final : public ScreenCapturer {
public:
    PrerenderedCapturer(ShareableContent content, QImage image)
        : m_content(std::move(content)), m_image(std::move(image))
    {
    }
    Task<ShareableContent> shareableContent(bool, bool) override { co_return m_content; }
    Task<QImage> captureDisplay(DisplayId, QSize, std::vector<WindowId>, std::vector<ShareableApplication>) override
    {
        co_return m_image;
    }
    Task<QImage> captureImage(ScreenCaptureFilter, ScreenCaptureConfiguration) override { co_return m_image; }

private:
    ShareableContent m_content;
    QImage m_image;
};

void BM_CaptureAllScreensWhole(benchmark::State& state)
{
    LargeDisplayDesktop world(state);
    if (!world.desktop) {
        return;
    }
    CompanionScreenCapturer capturer = world.capturer(*world.desktop->services().screenCapturer);
    for (auto _ : state) {
        const auto records = awaitTask(capturer.captureAllScreens());
        benchmark::DoNotOptimize(records.front().imageData.size());
        state.counters["jpegBytes"] = double(records.front().imageData.size());
    }
}
BENCHMARK(BM_CaptureAllScreensWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureRenderingStandIn(benchmark::State& state)
{
    LargeDisplayDesktop world(state);
    if (!world.desktop) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.render().width());
    }
}
BENCHMARK(BM_CaptureRenderingStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureAllScreensOwnWork(benchmark::State& state)
{
    LargeDisplayDesktop world(state);
    if (!world.desktop) {
        return;
    }
    PrerenderedCapturer prerendered(awaitTask(world.desktop->services().screenCapturer->shareableContent(false, true)),
                                    world.render());
    CompanionScreenCapturer capturer = world.capturer(prerendered);
    for (auto _ : state) {
        const auto records = awaitTask(capturer.captureAllScreens());
        benchmark::DoNotOptimize(records.front().imageData.size());
    }
}
BENCHMARK(BM_CaptureAllScreensOwnWork)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CjpegQuality90OnThePpm(benchmark::State& state)
{
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (cjpeg.isEmpty()) {
        state.SkipWithError("cjpeg is not installed (libjpeg-turbo-progs)");
        return;
    }
    LargeDisplayDesktop world(state);
    if (!world.desktop) {
        return;
    }
    QTemporaryDir folder;
    const QString ppm = folder.filePath(QStringLiteral("screen.ppm"));
    if (!world.render().save(ppm, "PPM")) {
        state.SkipWithError("the PPM could not be written");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(cjpeg, {QStringLiteral("-quality"), QStringLiteral("90"), ppm});
        if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
            state.SkipWithError("cjpeg failed");
            return;
        }
    }
}
BENCHMARK(BM_CjpegQuality90OnThePpm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two captures of the large display, a window moved in between.
struct TwoScreenshots {
    QByteArray earlier;
    QByteArray later;
};

TwoScreenshots twoScreenshots(LargeDisplayDesktop& world)
{
    CompanionScreenCapturer capturer = world.capturer(*world.desktop->services().screenCapturer);
    TwoScreenshots shots;
    shots.earlier = awaitTask(capturer.captureAllScreens()).front().imageData;
    vd::VirtualDesktopControl& control = world.desktop->control();
    for (const WindowId id : control.windowOrder()) {
        if (control.window(id)->layer == 0) {
            control.moveWindow(id, control.window(id)->boundsTopLeft.offsetBy(240, 120));
            break;
        }
    }
    world.clock.advance(std::chrono::seconds(1));
    shots.later = awaitTask(capturer.captureAllScreens()).front().imageData;
    return shots;
}

void BM_DifferenceHashOfACapture(benchmark::State& state)
{
    LargeDisplayDesktop world(state);
    if (!world.desktop) {
        return;
    }
    const QImage image = QImage::fromData(twoScreenshots(world).earlier);
    for (auto _ : state) {
        benchmark::DoNotOptimize(screenshotDifferenceHash(image));
    }
}
BENCHMARK(BM_DifferenceHashOfACapture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeGrid16By10OfTwoCaptures(benchmark::State& state)
{
    LargeDisplayDesktop world(state);
    if (!world.desktop) {
        return;
    }
    const TwoScreenshots shots = twoScreenshots(world);
    for (auto _ : state) {
        benchmark::DoNotOptimize(screenChangeGrid(shots.earlier, shots.later, 16, 10));
    }
}
BENCHMARK(BM_ChangeGrid16By10OfTwoCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegionChangeOfTwoCaptures(benchmark::State& state)
{
    LargeDisplayDesktop world(state);
    if (!world.desktop) {
        return;
    }
    const TwoScreenshots shots = twoScreenshots(world);
    for (auto _ : state) {
        benchmark::DoNotOptimize(screenRegionChangeFraction(shots.earlier, shots.later, Rect(400, 300, 640, 480)));
    }
}
BENCHMARK(BM_RegionChangeOfTwoCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
