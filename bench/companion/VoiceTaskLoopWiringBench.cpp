// What a new request costs the coordinator before anything reaches the
// model: `makeVoiceTaskLoop` while the previous loop is still waiting for its
// first decision, so every round cancels that loop (its watchdog, its end
// callbacks) and builds the thirty closures and the new loop. The goal is
// under 50 µs a loop; the median and the 99th percentile are reported as
// counters.

#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "grounding/JevVoiceAssist.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "../voice/BenchTiming.h"
#include "voice/VoiceTaskLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

void BM_MakeVoiceTaskLoopReplacingAnUnfinishedOne(benchmark::State& state)
{
    ManualClock clock;
    auto loaded = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock);
    if (!loaded.desktop) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    // The cancelled loops' console lines are dropped.
    const console::Sink previous = console::setSink([](const QString&) {});
    InMemorySettingsStore settings("ai.corvane.diruzu");
    JevVoiceAssist assist(JevVoiceAssist::Environment{&clock, nullptr, nullptr, {}});
    CompanionManager::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.desktop = loaded.desktop->services();
    environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
    environment.jevVoiceAssist = &assist;
    CompanionManager coordinator(environment);
    coordinator.makeVoiceTaskLoop();

    std::vector<double> microseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        coordinator.makeVoiceTaskLoop();
        const auto end = std::chrono::steady_clock::now();
        microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        benchmark::DoNotOptimize(coordinator.voiceTaskLoop().get());
    }
    state.counters["median_us"] = bench::percentile(microseconds, 0.5);
    state.counters["p99_us"] = bench::percentile(microseconds, 0.99);
    console::setSink(previous);
}
BENCHMARK(BM_MakeVoiceTaskLoopReplacingAnUnfinishedOne)->Unit(benchmark::kMicrosecond);

}  // namespace
