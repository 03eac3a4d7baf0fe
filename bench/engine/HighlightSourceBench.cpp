// The highlight's accessibility path on the default desktop: eleven sample
// points hit-tested, the focused element, the focused window and the
// descendant search, over TextEdit's window (which names no file, so every
// source is tried).

#include "core/Console.h"
#include "engine/HighlightSourceResolution.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

void BM_HighlightAccessibilityPathDefaultDesktop(benchmark::State& state)
{
    console::setSink([](const QString&) {});
    ManualClock clock;
    auto loaded = vd::loadDesktopScenario(QString(), clock);
    if (!loaded.desktop) {
        state.SkipWithError(loaded.error.toStdString().c_str());
        return;
    }
    const DesktopServices services = loaded.desktop->services();
    const HighlightSourceResolver resolver(
        {services.accessibility, services.displays, services.workspace, services.appScripting});

    FocusHighlightContext highlight;
    // Over TextEdit's window (top-left [300, 140, 720, 520]; the display is 982 points high).
    for (int i = 0; i < 12; ++i) {
        highlight.globalAppKitPoints.push_back({420.0 + 20 * i, 560.0 + 3 * i});
    }
    highlight.globalAppKitBoundingRect = Rect(408, 548, 264, 57);
    FocusHighlightWindowContext window;
    window.appName = QStringLiteral("TextEdit");
    window.bundleIdentifier = QStringLiteral("com.apple.TextEdit");
    window.processIdentifier = 634;
    window.windowTitle = QStringLiteral("Untitled");
    highlight.hoveredWindow = window;

    for (auto _ : state) {
        benchmark::DoNotOptimize(resolver.resolveHighlightSourceFromAccessibility(highlight));
    }
}
BENCHMARK(BM_HighlightAccessibilityPathDefaultDesktop)->Unit(benchmark::kMillisecond);

}  // namespace
