// The element under a point on the default desktop, as the companion asks
// for it on every pointer move.

#include "platform/virtual/DesktopScenario.h"

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;
using namespace diruzu::platform::virtualdesktop;

void BM_VirtualDesktopElementAtPoint(benchmark::State& state)
{
    ManualClock clock;
    auto loaded = loadDesktopScenario({}, clock);
    if (!loaded.desktop) {
        state.SkipWithError(loaded.error.toStdString().c_str());
        return;
    }
    AccessibilityService& ax = *loaded.desktop->services().accessibility;
    const AXElement systemWide = ax.systemWideElement();
    // Over the browser's page, under the text editor, in the menu bar, and
    // over the bare desktop.
    const Point points[] = {{250, 250}, {600, 400}, {120, 12}, {1400, 900}};
    std::size_t index = 0;
    for (auto _ : state) {
        auto hit = ax.copyElementAtPosition(systemWide, points[index++ % std::size(points)]);
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_VirtualDesktopElementAtPoint);

}  // namespace
