// The cursor companion's per-frame work for two overlays: one tracking tick
// of each (the pointer read, the on-screen test, the trail) plus one flight
// tick of the overlay that flies, against one pointer read alone, in the
// same run. Goal: under 20 µs per frame.

#include "companion/CompanionManager.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/CursorCompanionState.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

// Two displays side by side; the left overlay is in the middle of a flight
// (its clock stands still, so every tick is a mid-flight tick).
struct CompanionBenchWorld {
    CompanionBenchWorld()
        : loaded(vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_BENCH_SOURCE_DIR "/tests/fixtures/desktops/overlay-two-displays.json"), clock))
    {
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = loaded.desktop->services();
        coordinator = std::make_unique<CompanionManager>(environment);
        const CursorCompanionEnvironment companionEnvironment{&clock, loaded.desktop->services().displays,
                                                              [] { return 0.5; }};
        left = std::make_unique<CursorCompanionState>(Rect(0, 0, 800, 600), false, *coordinator, companionEnvironment);
        right =
            std::make_unique<CursorCompanionState>(Rect(800, 0, 800, 600), false, *coordinator, companionEnvironment);
        left->startTrackingCursor();
        right->startTrackingCursor();
        ElementResolver::Resolution resolution;
        resolution.globalScreenPoint = {700, 100};
        resolution.displayFrame = Rect(0, 0, 800, 600);
        resolution.label = QStringLiteral("Save");
        coordinator->handleResolvedPoint(resolution);
        QCoreApplication::processEvents();
        clock.advance(std::chrono::milliseconds(500));
    }

    ManualClock clock;
    vd::DesktopScenarioLoad loaded;
    InMemorySettingsStore settings;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<CursorCompanionState> left;
    std::unique_ptr<CursorCompanionState> right;
};

void BM_CursorCompanionFrameForTwoOverlays(benchmark::State& state)
{
    CompanionBenchWorld world;
    if (world.left->ostrelNavigationMode() != OstrelNavigationMode::navigatingToTarget) {
        state.SkipWithError("the left overlay is not flying");
        return;
    }
    for (auto _ : state) {
        world.left->updateCursorTracking();
        world.right->updateCursorTracking();
        world.left->advanceFlight();
    }
}
BENCHMARK(BM_CursorCompanionFrameForTwoOverlays);

void BM_CursorCompanionPointerReadAlone(benchmark::State& state)
{
    CompanionBenchWorld world;
    Displays& displays = *world.loaded.desktop->services().displays;
    for (auto _ : state) {
        benchmark::DoNotOptimize(displays.pointerLocationBottomLeft());
    }
}
BENCHMARK(BM_CursorCompanionPointerReadAlone);

}  // namespace
