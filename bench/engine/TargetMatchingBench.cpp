// Matching a label over a full target list against reading that list from
// the cache, and the compact visual-context answer (no capture).

#include "Skills/MarkdownAppSkillRegistry.h"
#include "engine/DiruzuEngine.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace diruzu {
namespace {

namespace vd = platform::virtualdesktop;

struct FullCache {
    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac = vd::loadDesktopScenario(QString(), clock).desktop;
    ScreenStabilityMonitor monitor{clock, *mac->services().windowServer, 0};
    LocalPerceptionTargetCache cache{clock, monitor};

    FullCache()
    {
        std::vector<json::Json> results;
        for (int index = 0; index < 160; ++index) {
            const int x = (index % 16) * 90;
            const int y = (index / 16) * 90;
            json::Json entry;
            entry["bbox"] = {x, y, x + 80, y + 24};
            entry["label"] = QStringLiteral("Button %1 of the toolbar").arg(index).toStdString();
            entry["source"] = index % 2 ? "ocr" : "yolo";
            entry["conf"] = 0.5 + (index % 50) / 100.0;
            results.push_back(entry);
        }
        cache.store(results, Size{1512, 982}, Rect(0, 0, 1512, 982));
    }
};

void BM_SnapshotTargetsRead(benchmark::State& state)
{
    FullCache fixture;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.cache.snapshotTargets(DiruzuEngine::kTargetLimit));
    }
}
BENCHMARK(BM_SnapshotTargetsRead);

void BM_BestMatchAndSignature(benchmark::State& state)
{
    FullCache fixture;
    const std::vector<SnapshotTarget> targets = fixture.cache.snapshotTargets(DiruzuEngine::kTargetLimit);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bestLocalTargetMatch(QStringLiteral("button 117"), QStringLiteral("press it"), targets,
                                                      std::nullopt, {}, {}));
        benchmark::DoNotOptimize(perceptionSignature(targets));
    }
}
BENCHMARK(BM_BestMatchAndSignature);

void BM_CompactVisualContext(benchmark::State& state)
{
    FullCache fixture;
    DiruzuEngine::Providers providers;
    providers.isScreenshotStreamingEnabled = [] { return true; };
    DiruzuEngine::Services services;
    services.clock = &fixture.clock;
    services.workspace = fixture.mac->services().workspace;
    services.targetCache = &fixture.cache;
    MarkdownAppSkillRegistry registry{{}};
    services.skillRegistry = [&registry] { return &registry; };
    DiruzuEngine engine(std::move(providers), services);
    for (auto _ : state) {
        Task<DiruzuEngineVisualContextSnapshot> task =
            engine.visualContext(std::nullopt, std::nullopt, QStringLiteral("compact"), std::nullopt,
                                 QStringLiteral("Button 42"), std::nullopt, std::nullopt, false, std::nullopt);
        if (!task.isDone()) {
            state.SkipWithError("the compact answer waited");
            break;
        }
        benchmark::DoNotOptimize(task.result());
    }
}
BENCHMARK(BM_CompactVisualContext)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace diruzu
