// What a long task adds per step: a task of 50 Return presses run by the
// coordinator through the engine's submission and the real workflow runner on
// the virtual desktop, against 50 single workflow-plan submissions of that
// step through the same engine, runner and desktop. The per-step difference
// is the task's own cost (events, bookkeeping, the turns between steps).

#include "../workflow/KeyWorld.h"
#include "core/Console.h"
#include "engine/DiruzuEngine.h"

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;
using namespace diruzu::benchsupport;

constexpr int kSteps = 50;

struct EngineWorld : KeyWorld {
    EngineWorld()
    {
        DiruzuEngine::Providers providers;
        providers.isRidiruzarEnabled = [] { return true; };
        providers.isRazovaActionDriverEnabled = [] { return true; };
        providers.startWorkflowPlan = [this](WorkflowPlan plan) {
            runner->start(
                plan, [](const ElementResolver::Resolution&) {}, std::nullopt);
        };
        DiruzuEngine::Services services;
        services.clock = &clock;
        services.recorder = &recorder;
        services.workspace = mac.services().workspace;
        services.workflowRunner = runner.get();
        engine = std::make_unique<DiruzuEngine>(std::move(providers), services);
    }

    static WorkflowStep returnKey()
    {
        WorkflowStep step;
        step.id = QStringLiteral("step_1");
        step.type = WorkflowStep::StepType::pressKey;
        step.label = QStringLiteral("Return");
        return step;
    }

    std::unique_ptr<DiruzuEngine> engine;
};

void BM_LongTaskOfFiftyKeyPresses(benchmark::State& state)
{
    const auto previousSink = console::setSink([](const QString&) {});
    EngineWorld world;
    DiruzuLongTaskStep step;
    step.title = QStringLiteral("Confirm");
    step.goal = QStringLiteral("Confirm");
    step.actionLabel = QStringLiteral("Return");
    step.workflowStep = EngineWorld::returnKey();
    const std::vector<DiruzuLongTaskStep> steps(kSteps, step);
    DiruzuLongTaskCoordinator& tasks = world.engine->longTaskCoordinator();
    for (auto _ : state) {
        const auto started = tasks.start(QStringLiteral("Confirm often"), QStringLiteral("press Return"),
                                         QStringLiteral("TextEdit"), steps, std::nullopt);
        if (!started.ok || !started.task) {
            state.SkipWithError("the task was refused");
            break;
        }
        const QString id = started.task->id;
        world.driveToDeadlines([&] { return isLongTaskFinished(tasks.runs().at(id).status); });
        if (tasks.runs().at(id).status != DiruzuLongTaskStatus::completed) {
            state.SkipWithError("the task did not complete");
            break;
        }
        world.desktop.clearPostedEvents();
    }
    console::setSink(previousSink);
    state.counters["steps"] = kSteps;
}
BENCHMARK(BM_LongTaskOfFiftyKeyPresses)->Unit(benchmark::kMillisecond);

void BM_FiftySingleKeyPressSubmissions(benchmark::State& state)
{
    const auto previousSink = console::setSink([](const QString&) {});
    EngineWorld world;
    WorkflowPlan plan;
    plan.goal = QStringLiteral("Confirm");
    plan.app = QStringLiteral("TextEdit");
    plan.steps = {EngineWorld::returnKey()};
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            auto submission = world.engine->submitWorkflowPlan(plan);
            world.driveToDeadlines([&submission] { return submission.isDone(); });
            if (!submission.result().ok) {
                state.SkipWithError("a submission did not complete");
                break;
            }
        }
        world.desktop.clearPostedEvents();
    }
    console::setSink(previousSink);
    state.counters["steps"] = kSteps;
}
BENCHMARK(BM_FiftySingleKeyPressSubmissions)->Unit(benchmark::kMillisecond);

}  // namespace
