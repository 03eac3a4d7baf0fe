// What the voice task loop's step path adds to the work of its closures.
//
// VoiceTaskStepPath: a scripted task of 1,000 click steps, each run through
// `handleSubmittedStep` on a manual clock (so every wait passes at once):
// the refusal checks, the page watcher, the motion samples, the load,
// pause and stability waits, the judging on small PNG frames, the event and
// the report. Every closure answers at once from prepared values; the
// screen changes at every step, so the monitor lets the task run on. Then
// the same closures alone, called as often as the loop called them, in the
// same run. Counters: microseconds per step of each and the difference (the
// loop's own work; the goal is at most 200).
//
// Argument 1: the frames are JPEGs of the comparison capture's size (720 ×
// 450, quality 60), so the difference includes decoding them for the motion
// grids and the pixel comparisons (eight decodes a step). Argument 0: the
// frames carry no picture, so the comparisons end at once and the difference
// is the loop's bookkeeping alone. Argument 2: as 1, but each step leaves
// a new picture on the screen (a ring of 32, the comparison captures change
// when the step runs), so nothing decoded in one step serves the next.
#include "core/Clock.h"
#include "core/Console.h"
#include "core/EventRecorder.h"
#include "voice/VoiceStepSignature.h"
#include "voice/VoiceTaskLoop.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace diruzu;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Capture = VoiceTaskLoop::Capture;

QByteArray jpegPicture(int shade)
{
    QImage image(720, 450, QImage::Format_RGB32);
    image.fill(QColor(60, 60, 60));
    QPainter painter(&image);
    painter.fillRect(QRect(100, 60, 80, 40), QColor(shade, shade, shade));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    return bytes;
}

CompanionScreenCapture captureOf(QByteArray bytes)
{
    CompanionScreenCapture made;
    made.imageData = std::move(bytes);
    made.label = QStringLiteral("Display 1");
    made.screenshotWidthInPixels = 720;
    made.screenshotHeightInPixels = 450;
    return made;
}

struct NullRecorder final : EventRecorder {
    void record(const QString&, const QString&, const QString&, const std::optional<QString>&,
                const EventMetadata&) override
    {
        ++count;
    }
    int count = 0;
};

// The scripted world: every closure answers at once and counts its calls.
struct World {
    explicit World(std::int64_t pictures)
        : before(captureOf(pictures != 0 ? jpegPicture(90) : QByteArray("before"))),
          after(captureOf(pictures != 0 ? jpegPicture(200) : QByteArray("after")))
    {
        for (int shade = 0; pictures == 2 && shade < 32; ++shade) {
            ring.push_back(captureOf(jpegPicture(100 + shade * 4)));
        }
    }
    Capture before;
    Capture after;
    // When not empty, the comparison capture shows picture `step` of the ring.
    std::vector<Capture> ring;
    std::uint64_t stepHash = 1;
    int step = 0;
    int comparisons = 0;
    int identities = 0;
    int snapshots = 0;
    int loads = 0;
    int screenshots = 0;
    int marks = 0;
    int advice = 0;
};

Task<Capture> comparison(World* world)
{
    ++world->comparisons;
    if (!world->ring.empty()) {
        co_return world->ring[static_cast<std::size_t>(world->step) % world->ring.size()];
    }
    co_return world->after;
}

Task<std::optional<QString>> identity(World* world)
{
    ++world->identities;
    co_return QStringLiteral("https://shop.example/item");
}

Task<std::optional<AccessibilityStateSnapshot>> snapshot(World* world)
{
    ++world->snapshots;
    AccessibilityStateSnapshot made;
    made.processIdentifier = 42;
    made.focusSignature = QStringLiteral("focus=") + QString::number(world->snapshots);
    co_return made;
}

Task<ForegroundContentLoadWaiter::Result> load(World* world)
{
    ++world->loads;
    co_return ForegroundContentLoadWaiter::Result{true, QString()};
}

Task<Capture> screenshot(World* world)
{
    ++world->screenshots;
    co_return world->after;
}

Task<std::optional<QString>> marks(World* world)
{
    ++world->marks;
    co_return std::nullopt;
}

Task<std::optional<QString>> advice(World* world)
{
    ++world->advice;
    co_return std::nullopt;
}

Task<DiruzuEngineWorkflowOutcome> execute(World* world)
{
    // A new screen for every step, so that the monitor sees progress.
    ++world->step;
    world->stepHash = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(world->step);
    DiruzuEngineWorkflowOutcome outcome;
    outcome.status = QStringLiteral("completed");
    co_return outcome;
}

VoiceTaskLoop::Dependencies dependencies(World* world)
{
    VoiceTaskLoop::Dependencies d;
    d.latestCapture = [world] { return world->before; };
    d.captureScreenForComparison = [world] { return comparison(world); };
    d.webPageIdentity = [world](std::optional<QString>) { return identity(world); };
    d.accessibilityStateSnapshot = [world](std::optional<QString>) { return snapshot(world); };
    d.waitForContentToLoad = [world](std::optional<QString>, bool, double, std::optional<QString>) {
        return load(world);
    };
    d.sendScreenshot = [world] { return screenshot(world); };
    d.setOfMarksTextIfChanged = [world] { return marks(world); };
    d.nextStepAdvice = [world] { return advice(world); };
    d.screenHash = [world](const CompanionScreenCapture& capture) -> std::optional<std::uint64_t> {
        return capture.imageData == world->before->imageData ? ~world->stepHash : world->stepHash;
    };
    return d;
}

// Drives the manual clock from one deadline to the next until the task is
// done; false when it stalls.
template <typename T>
bool drive(ManualClock& clock, Task<T>& task)
{
    for (int idle = 0; !task.isDone();) {
        QCoreApplication::processEvents();
        if (task.isDone()) {
            break;
        }
        const std::optional<MonotonicTime> next = clock.nextDeadline();
        if (next) {
            clock.advance(std::max(*next - clock.now(), Nanoseconds::zero()));
        } else if (++idle > 1000) {
            return false;
        }
    }
    return true;
}

// The closures alone, as often as the loop called them.
Task<void> closuresAlone(World* world, World counts, VoiceTaskLoop::Dependencies d)
{
    for (int i = 0; i < counts.comparisons; ++i) {
        benchmark::DoNotOptimize(co_await d.captureScreenForComparison());
    }
    for (int i = 0; i < counts.identities; ++i) {
        benchmark::DoNotOptimize(co_await d.webPageIdentity(QStringLiteral("Safari")));
    }
    for (int i = 0; i < counts.snapshots; ++i) {
        benchmark::DoNotOptimize(co_await d.accessibilityStateSnapshot(QStringLiteral("Safari")));
    }
    for (int i = 0; i < counts.loads; ++i) {
        benchmark::DoNotOptimize(co_await d.waitForContentToLoad(QStringLiteral("Safari"), true, 4.0, std::nullopt));
    }
    for (int i = 0; i < counts.screenshots; ++i) {
        benchmark::DoNotOptimize(co_await d.sendScreenshot());
        benchmark::DoNotOptimize(d.latestCapture());
    }
    for (int i = 0; i < counts.marks; ++i) {
        benchmark::DoNotOptimize(co_await d.setOfMarksTextIfChanged());
        benchmark::DoNotOptimize(co_await d.nextStepAdvice());
    }
    for (int i = 0; i < counts.step; ++i) {
        benchmark::DoNotOptimize(co_await execute(world));
    }
}

void VoiceTaskStepPath(benchmark::State& state)
{
    constexpr int kSteps = 1'000;
    const console::Capture quiet;
    double bestLoop = 1e300;
    double bestClosures = 1e300;
    for (auto _ : state) {
        ManualClock clock;
        NullRecorder recorder;
        World world(state.range(0));
        VoiceTaskLoop loop(VoiceTaskContinuation::empty(), dependencies(&world),
                           VoiceTaskLoop::Environment{&clock, &recorder});
        const auto start = SteadyClock::now();
        for (int i = 0; i < kSteps; ++i) {
            WorkflowStep step;
            step.type = WorkflowStep::StepType::click;
            step.label = QStringLiteral("Item ") + QString::number(i % 64);
            Task<json::Json> task = loop.handleSubmittedStep(QStringLiteral("Buy the item"), QStringLiteral("Safari"),
                                                             step, voiceStepSignature(step), voiceStepDescription(step),
                                                             false, false, [&world] { return execute(&world); });
            if (!drive(clock, task)) {
                state.SkipWithError("a step stalled");
                return;
            }
            benchmark::DoNotOptimize(task.result());
        }
        const double loopSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (loop.phase().isFinished() || recorder.count < kSteps) {
            state.SkipWithError("the scripted task did not run every step");
            return;
        }

        World alone(state.range(0));
        const auto aloneStart = SteadyClock::now();
        Task<void> replay = closuresAlone(&alone, world, dependencies(&alone));
        if (!drive(clock, replay)) {
            state.SkipWithError("the closures stalled");
            return;
        }
        const double closureSeconds = std::chrono::duration<double>(SteadyClock::now() - aloneStart).count();
        bestLoop = std::min(bestLoop, loopSeconds * 1e6 / kSteps);
        bestClosures = std::min(bestClosures, closureSeconds * 1e6 / kSteps);
    }
    state.counters["loop_us_per_step"] = bestLoop;
    state.counters["closures_us_per_step"] = bestClosures;
    state.counters["added_us_per_step"] = bestLoop - bestClosures;
}
BENCHMARK(VoiceTaskStepPath)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
