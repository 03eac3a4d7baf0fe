// One native detection refresh without the stable-screen wait on the default
// desktop (text recognition only, as without a model), against the detector
// alone on the same capture and the capture alone, in the same run. The
// coordinator's own work is the refresh less the capture and the detection:
// the flag, the baseline, the dictionaries, publishing and the cache store.

#include "../BenchTasks.h"
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/NativeElementDetector.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/SettingsStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

using benchsupport::awaitTask;

// The coordinator on the default desktop with accurate grounding on.
struct RefreshWorld {
    RefreshWorld()
        : loaded(vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock)),
          stabilityMonitor(clock, *loaded.desktop->services().windowServer,
                           loaded.desktop->services().workspace->currentApplication().pid),
          targetCache(clock, stabilityMonitor),
          capturer(CompanionScreenCapturer::Environment{loaded.desktop->services().screenCapturer,
                                                        loaded.desktop->services().displays, &clock,
                                                        QStringLiteral("ai.corvane.diruzu")}),
          detector(NativeElementDetector::Environment{&clock, &recognizer, nullptr, {}})
    {
        settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(true));
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = loaded.desktop->services();
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        environment.stabilityMonitor = &stabilityMonitor;
        environment.targetCache = &targetCache;
        environment.screenCapture = &capturer;
        environment.elementDetector = &detector;
        coordinator = std::make_unique<CompanionManager>(std::move(environment));
        // The first pass starts the recogniser, as the warm-up does.
        awaitTask(coordinator->refreshLocalPerception(QStringLiteral("warm-up")));
    }

    SystemClock clock;
    vd::DesktopScenarioLoad loaded;
    InMemorySettingsStore settings;
    ScreenStabilityMonitor stabilityMonitor;
    LocalPerceptionTargetCache targetCache;
    CompanionScreenCapturer capturer;
    TesseractTextRecognizer recognizer;
    NativeElementDetector detector;
    std::unique_ptr<CompanionManager> coordinator;
};

RefreshWorld& world()
{
    console::setSink([](const QString&) {});
    static RefreshWorld shared;
    return shared;
}

void BM_DetectionRefreshWithoutStableWait(benchmark::State& state)
{
    RefreshWorld& w = world();
    for (auto _ : state) {
        awaitTask(w.coordinator->refreshLocalPerception(QStringLiteral("bench")));
    }
    state.counters["targets"] = double(w.targetCache.snapshotTargets(160).size());
}
BENCHMARK(BM_DetectionRefreshWithoutStableWait)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_DetectElementsOnTheRefreshCapture(benchmark::State& state)
{
    RefreshWorld& w = world();
    const QImage image = awaitTask(w.capturer.captureCursorScreen()).image;
    for (auto _ : state) {
        const auto elements = awaitTask(w.detector.detectElements(image));
        state.counters["elements"] = double(elements.size());
    }
}
BENCHMARK(BM_DetectElementsOnTheRefreshCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CursorScreenCaptureOfTheRefresh(benchmark::State& state)
{
    RefreshWorld& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(awaitTask(w.capturer.captureCursorScreen()).image.width());
    }
}
BENCHMARK(BM_CursorScreenCaptureOfTheRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace
