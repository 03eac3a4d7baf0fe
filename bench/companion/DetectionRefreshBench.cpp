// One native detection refresh without the stable-screen wait on the default
// desktop (text recognition only, as without a model), against the detector
// alone on the same capture and the capture alone, in the same run. The
// coordinator's own work is the refresh less the capture and the detection:
// the flag, the baseline, the dictionaries, publishing and the cache store.
//
// Then `GET /v1/targets` over loopback HTTP through the harness server and
// the engine, idle (the read runs its own pass) and right after an action
// (a post-action pass is running, so the read waits for its follow-up). The
// read's own cost is the time from the pass it waited for storing its
// targets (its console line) to the whole answer having arrived; goal: under
// 10 ms. Each iteration also times one pass alone, for comparison.
//
// Last, what the user waits for at the end of every task: the `finish_task`
// answer of the voice task loop, whose evidence check reads the screen's
// text through the coordinator (TextEdit in front, the app the user works
// in). On a screen that has not changed since the last pass it reads that
// pass (goal: at most a quarter of one pass of the display, the detector on
// the refresh capture above); after TextEdit's document changed it
// recognises TextEdit's windows alone. Each of the two times three passes of
// the display before its loop and reports their median ("pass_ms") and its
// own median over it ("ratio").

#include "../BenchTasks.h"
#include "../voice/BenchTiming.h"
#include "companion/CompanionManager.h"
#include "companion/LastExternalApplication.h"
#include "core/Console.h"
#include "core/EventRecorder.h"
#include "core/Json.h"
#include "engine/DiruzuEngine.h"
#include "harness/DiruzuHarnessServer.h"
#include "harness/EngineHarnessBackend.h"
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

#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

using benchsupport::awaitTask;
using Instant = std::chrono::steady_clock::time_point;

class DiscardingRecorder final : public EventRecorder {
public:
    void record(const QString&, const QString&, const QString&, const std::optional<QString>&,
                const EventMetadata&) override
    {
    }
};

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
        environment.engineRecorder = &recorder;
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
    DiscardingRecorder recorder;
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
        // Every region read, as on a screen that changed all over: an
        // unchanged screen keeps the text of the pass before.
        w.detector.requestFullPass();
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
        w.detector.requestFullPass();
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

// ---------------------------------------------------------------- the harness read

// The coordinator's world with the harness server in front of its engine, on
// a free loopback port; the times of the passes' console lines are kept.
struct ReadWorld {
    ReadWorld()
        : facade(world().coordinator->engineFacade()),
          server(
              facade, 0, [](const QString&) {}, world().clock, world().recorder)
    {
        server.start();
        while (!server.isListenerReady()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
    }

    // Whole answer of one request; the server closes the connection after it.
    json::Json get(const QByteArray& path)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.listeningPort());
        socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray bytes;
        while (socket.state() != QAbstractSocket::UnconnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            bytes += socket.readAll();
        }
        bytes += socket.readAll();
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        return headEnd < 0 ? json::Json() : json::parseStrict(bytes.mid(headEnd + 4).toStdString());
    }

    // When the pass run for `reason` last printed its line.
    Instant publishedAt(const QString& reason) const { return published.value(reason); }

    void listen()
    {
        console::setSink([this](const QString& line) {
            const QString prefix = QStringLiteral("[NativeDetector] overlay refreshed — ");
            if (line.startsWith(prefix)) {
                published.insert(line.mid(prefix.size()), std::chrono::steady_clock::now());
            }
        });
    }

    EngineHarnessBackend facade;
    DiruzuHarnessServer server;
    QHash<QString, Instant> published;
};

ReadWorld& readWorld()
{
    static ReadWorld shared;
    shared.listen();
    return shared;
}

double millisecondsBetween(Instant from, Instant to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

const QString kReadReason = QStringLiteral("harness /v1/targets");

// One pass alone, timed for the counters.
double passAloneMs(RefreshWorld& w)
{
    const Instant start = std::chrono::steady_clock::now();
    awaitTask(w.coordinator->refreshNativeDetectionOverlay(QStringLiteral("bench pass"), false));
    return millisecondsBetween(start, std::chrono::steady_clock::now());
}

void BM_TargetsReadIdle(benchmark::State& state)
{
    RefreshWorld& w = world();
    ReadWorld& r = readWorld();
    double pass = 0;
    double afterPass = 0;
    double targets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pass += passAloneMs(w);
        state.ResumeTiming();
        const json::Json answer = r.get("/v1/targets");
        const Instant answered = std::chrono::steady_clock::now();
        afterPass += millisecondsBetween(r.publishedAt(kReadReason), answered);
        if (!answer.value("refreshed", false)) {
            state.SkipWithError("the read was not refreshed");
            break;
        }
        targets = double(answer.value("targetCount", 0));
    }
    const auto n = double(state.iterations());
    state.counters["pass_alone_ms"] = pass / n;
    state.counters["answer_after_pass_ms"] = afterPass / n;
    state.counters["targets"] = targets;
}
BENCHMARK(BM_TargetsReadIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Until no pass runs and none is scheduled: a pass left over from the last
// iteration would otherwise stand between the action's pass and the read.
void waitForSettledDetection(RefreshWorld& w)
{
    while (w.coordinator->isNativeDetectionRefreshInProgress() || w.coordinator->isNativeDetectionRefreshScheduled()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// A post-action pass is running when the read arrives: the read is answered
// once the follow-up pass, which began after it, has stored its targets.
// The read waits at most 1.5 s of real time for it: where one pass takes
// more than half of that (a loaded machine), the read answers before the
// follow-up with "refreshed" false, as it must; those reads are counted
// ("unrefreshed") and left out of the figures rather than ending the run.
void BM_TargetsReadRightAfterAnAction(benchmark::State& state)
{
    RefreshWorld& w = world();
    ReadWorld& r = readWorld();
    double pass = 0;
    double followUp = 0;
    double afterPass = 0;
    int refreshed = 0;
    int unrefreshed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        waitForSettledDetection(w);
        pass += passAloneMs(w);
        waitForSettledDetection(w);
        state.ResumeTiming();
        Task<void> running = w.coordinator->refreshNativeDetectionOverlay(QStringLiteral("action changed UI"), false);
        const json::Json answer = r.get("/v1/targets");
        const Instant answered = std::chrono::steady_clock::now();
        awaitTask(std::move(running));
        state.PauseTiming();
        if (answer.value("refreshed", false)) {
            ++refreshed;
            followUp +=
                millisecondsBetween(r.publishedAt(QStringLiteral("action changed UI")), r.publishedAt(kReadReason));
            afterPass += millisecondsBetween(r.publishedAt(kReadReason), answered);
        } else {
            ++unrefreshed;
        }
        state.ResumeTiming();
    }
    state.counters["pass_alone_ms"] = pass / double(state.iterations());
    state.counters["follow_up_pass_ms"] = refreshed ? followUp / refreshed : 0;
    state.counters["answer_after_pass_ms"] = refreshed ? afterPass / refreshed : 0;
    state.counters["unrefreshed"] = unrefreshed;
}
BENCHMARK(BM_TargetsReadRightAfterAnAction)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// ---------------------------------------------------------------- the finish answer

// The median of three full passes of the display as it is now.
double displayPassMilliseconds(RefreshWorld& w)
{
    const QImage image = awaitTask(w.capturer.captureCursorScreen()).image;
    std::vector<double> times;
    for (int pass = 0; pass < 3; ++pass) {
        w.detector.requestFullPass();
        const Instant start = std::chrono::steady_clock::now();
        awaitTask(w.detector.detectElements(image));
        times.push_back(millisecondsBetween(start, std::chrono::steady_clock::now()));
    }
    return bench::percentile(times, 0.5);
}

// One `finish_task` of a task that has taken a step, timed to its answer.
double finishMilliseconds(RefreshWorld& w)
{
    w.coordinator->makeVoiceTaskLoop();
    const std::shared_ptr<VoiceTaskLoop> loop = w.coordinator->voiceTaskLoop();
    loop->recordStepResult(QStringLiteral("Clicked the letter"), true);
    const Instant start = std::chrono::steady_clock::now();
    const json::Json answer = awaitTask(loop->handleFinishTask(
        QStringLiteral("Read the letter"), QStringLiteral("The letter reads \"Thanks for the photos.\"")));
    const double elapsed = millisecondsBetween(start, std::chrono::steady_clock::now());
    if (!answer.value("ok", false)) {
        throw std::runtime_error("the finish claim was turned down: " + answer.dump());
    }
    return elapsed;
}

// The finish answers of `iterations` rounds, each after `change` (untimed).
void timeFinishAnswers(benchmark::State& state, const std::function<void()>& change)
{
    RefreshWorld& w = world();
    const auto front = w.loaded.desktop->services().workspace->frontmostApplication();
    LastExternalApplication::offer(*front, QStringLiteral("ai.corvane.diruzu"));
    const double pass = displayPassMilliseconds(w);
    std::vector<double> finishes;
    for (auto _ : state) {
        state.PauseTiming();
        change();
        state.ResumeTiming();
        finishes.push_back(finishMilliseconds(w));
    }
    LastExternalApplication::resetForTesting();
    const double median = bench::percentile(finishes, 0.5);
    state.counters["median_ms"] = median;
    state.counters["pass_ms"] = pass;
    state.counters["ratio"] = median / pass;
}

void BM_FinishTaskAnswerOnAnUnchangedScreen(benchmark::State& state)
{
    timeFinishAnswers(state, [] {});
}
BENCHMARK(BM_FinishTaskAnswerOnAnUnchangedScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FinishTaskAnswerAfterTheDocumentChanged(benchmark::State& state)
{
    vd::VirtualDesktopControl& desktop = world().loaded.desktop->control();
    const auto document = desktop.elementById(QStringLiteral("textedit-text"))->key;
    int round = 0;
    // Another line each round: the screen differs from every pass before.
    timeFinishAnswers(state, [&] {
        desktop.setElementValue(document, QStringLiteral("Dear Sam,\nThanks for the photos.\nRound %1").arg(++round));
    });
}
BENCHMARK(BM_FinishTaskAnswerAfterTheDocumentChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
