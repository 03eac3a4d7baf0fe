// Cost of drawing the default desktop's display (1512×982 points at scale 2,
// a MacBook Air's built-in screen), as every screenshot of the virtual
// desktop pays it; and of turning the desktop's state into what is drawn.
#include "core/Clock.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/render/DesktopRenderer.h"


#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace diruzu::platform::virtualdesktop;

// The default desktop, or null after reporting why the benchmark cannot run.
std::unique_ptr<VirtualMac> loadDefaultDesktop(benchmark::State& state, diruzu::Clock& clock)
{
    DesktopScenarioLoad load = loadDesktopScenario(defaultDesktopScenarioPath(), clock);
    if (!load.desktop || load.desktop->control().displaysInOrder().empty()) {
        state.SkipWithError(("the default desktop does not load: " + load.error.toStdString()).c_str());
        return nullptr;
    }
    return std::move(load.desktop);
}

void BM_RenderDisplayAtScale2(benchmark::State& state)
{
    diruzu::ManualClock clock;
    const std::unique_ptr<VirtualMac> desktop = loadDefaultDesktop(state, clock);
    if (!desktop) {
        return;
    }
    const std::optional<DesktopRenderInput> input =
        RenderInputBuilder::build(desktop->model(), desktop->control().displaysInOrder().front().id);
    const DesktopRenderer renderer;
    const QSize pixelSize = input->displayPixelSize();
    state.counters["pixels"] = pixelSize.width() * pixelSize.height();
    for (auto _ : state) {
        QImage image = renderer.renderDisplay(*input, pixelSize, {});
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderDisplayAtScale2)->Unit(benchmark::kMillisecond);

void BM_BuildRenderInput(benchmark::State& state)
{
    diruzu::ManualClock clock;
    const std::unique_ptr<VirtualMac> desktop = loadDefaultDesktop(state, clock);
    if (!desktop) {
        return;
    }
    const diruzu::DisplayId display = desktop->control().displaysInOrder().front().id;
    for (auto _ : state) {
        std::optional<DesktopRenderInput> input = RenderInputBuilder::build(desktop->model(), display);
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_BuildRenderInput)->Unit(benchmark::kMicrosecond);

}  // namespace
