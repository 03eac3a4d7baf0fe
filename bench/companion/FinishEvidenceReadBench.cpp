// What the user waits for at the end of every task: the `finish_task`
// answer of the voice task loop, whose evidence check reads the screen's
// text through the coordinator, on the default desktop with real text
// recognition (no model). Against one recognition pass of the display, in
// the same run:
//
// - on a screen that has not changed since the last pass, the check reads
//   that pass (goal: at most a quarter of a pass);
// - after TextEdit's document changed, it recognises TextEdit's window
//   alone.
//
// Each finish benchmark also times three passes of the display before its
// loop and reports the median ("pass_ms") and its own median over it
// ("ratio").

#include "../BenchTasks.h"
#include "../voice/BenchTiming.h"
#include "companion/CompanionManager.h"
#include "companion/LastExternalApplication.h"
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
#include "voice/VoiceTaskLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

using benchsupport::awaitTask;

const QString kOwnBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
const QString kEvidence = QStringLiteral("The letter reads \"Thanks for the photos.\"");

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The coordinator on the default desktop (TextEdit in front, the app the
// user works in) with accurate grounding on, after one detection pass.
struct FinishWorld {
    FinishWorld()
        : loaded(vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock)),
          stabilityMonitor(clock, *loaded.desktop->services().windowServer,
                           loaded.desktop->services().workspace->currentApplication().pid),
          targetCache(clock, stabilityMonitor),
          capturer(CompanionScreenCapturer::Environment{loaded.desktop->services().screenCapturer,
                                                        loaded.desktop->services().displays, &clock,
                                                        kOwnBundleIdentifier}),
          detector(NativeElementDetector::Environment{&clock, &recognizer, nullptr, {}})
    {
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(true));
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = loaded.desktop->services();
        environment.ownBundleIdentifier = kOwnBundleIdentifier;
        environment.stabilityMonitor = &stabilityMonitor;
        environment.targetCache = &targetCache;
        environment.screenCapture = &capturer;
        environment.elementDetector = &detector;
        coordinator = std::make_unique<CompanionManager>(std::move(environment));
        if (const auto front = loaded.desktop->services().workspace->frontmostApplication()) {
            LastExternalApplication::offer(*front, kOwnBundleIdentifier);
        }
        awaitTask(coordinator->refreshLocalPerception(QStringLiteral("warm-up")));
    }
    ~FinishWorld() { LastExternalApplication::resetForTesting(); }

    // The median of three passes of the display as it is now.
    double passMilliseconds()
    {
        const QImage image = awaitTask(capturer.captureCursorScreen()).image;
        std::vector<double> times;
        for (int pass = 0; pass < 3; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            awaitTask(detector.detectElements(image));
            times.push_back(millisecondsSince(start));
        }
        return bench::percentile(times, 0.5);
    }

    // One `finish_task` of a task that has taken a step, timed to its answer.
    double finishMilliseconds()
    {
        coordinator->makeVoiceTaskLoop();
        const std::shared_ptr<VoiceTaskLoop> loop = coordinator->voiceTaskLoop();
        loop->recordStepResult(QStringLiteral("Clicked the letter"), true);
        const auto start = std::chrono::steady_clock::now();
        const json::Json answer = awaitTask(loop->handleFinishTask(QStringLiteral("Read the letter"), kEvidence));
        const double elapsed = millisecondsSince(start);
        if (!answer.value("ok", false)) {
            throw std::runtime_error("the finish claim was turned down: " + answer.dump());
        }
        return elapsed;
    }

    SystemClock clock;
    vd::DesktopScenarioLoad loaded;
    InMemorySettingsStore settings{kOwnBundleIdentifier};
    ScreenStabilityMonitor stabilityMonitor;
    LocalPerceptionTargetCache targetCache;
    CompanionScreenCapturer capturer;
    TesseractTextRecognizer recognizer;
    NativeElementDetector detector;
    std::unique_ptr<CompanionManager> coordinator;
};

FinishWorld& world()
{
    console::setSink([](const QString&) {});
    static FinishWorld shared;
    return shared;
}

void report(benchmark::State& state, const std::vector<double>& finishes, double pass)
{
    const double median = bench::percentile(finishes, 0.5);
    state.counters["median_ms"] = median;
    state.counters["pass_ms"] = pass;
    state.counters["ratio"] = median / pass;
}

void BM_RecognitionPassOfTheDisplay(benchmark::State& state)
{
    FinishWorld& w = world();
    const QImage image = awaitTask(w.capturer.captureCursorScreen()).image;
    for (auto _ : state) {
        state.counters["elements"] = double(awaitTask(w.detector.detectElements(image)).size());
    }
}
BENCHMARK(BM_RecognitionPassOfTheDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FinishTaskAnswerOnAnUnchangedScreen(benchmark::State& state)
{
    FinishWorld& w = world();
    const double pass = w.passMilliseconds();
    std::vector<double> finishes;
    for (auto _ : state) {
        finishes.push_back(w.finishMilliseconds());
    }
    report(state, finishes, pass);
}
BENCHMARK(BM_FinishTaskAnswerOnAnUnchangedScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FinishTaskAnswerAfterTheDocumentChanged(benchmark::State& state)
{
    FinishWorld& w = world();
    const double pass = w.passMilliseconds();
    vd::VirtualDesktopControl& desktop = w.loaded.desktop->control();
    const auto document = desktop.elementById(QStringLiteral("textedit-text"))->key;
    std::vector<double> finishes;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Another line each round: the screen differs from every pass before.
        desktop.setElementValue(document, QStringLiteral("Dear Sam,\nThanks for the photos.\nRound %1").arg(++round));
        state.ResumeTiming();
        finishes.push_back(w.finishMilliseconds());
    }
    report(state, finishes, pass);
}
BENCHMARK(BM_FinishTaskAnswerAfterTheDocumentChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
