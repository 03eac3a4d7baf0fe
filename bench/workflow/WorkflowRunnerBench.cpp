// What the runner adds to one action: a Ridiruzar pressKey step from `start`
// to completion (the later event-loop turn, the capture, the target app's
// readiness and state event, the executor's press, the plan's events and
// stop) against the executor's pressKey alone, on the same desktop. The app
// is in front with a window, so readiness neither activates nor reopens.
#include "KeyWorld.h"
#include "core/Console.h"
#include "platform/virtual/DesktopScenario.h"

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;
using namespace diruzu::benchsupport;
namespace vd = diruzu::platform::virtualdesktop;


void BM_PressKeyThroughExecutor(benchmark::State& state)
{
    const auto previousSink = console::setSink([](const QString&) {});
    KeyWorld world;
    const RunningApplication target = *world.mac.services().workspace->runningApplication(world.pid);
    for (auto _ : state) {
        auto task = world.executor->pressKey(QStringLiteral("Return"), target);
        world.drive([&task] { return task.isDone(); });
        task.result();
        world.desktop.clearPostedEvents();
    }
    console::setSink(previousSink);
    state.counters["events_recorded"] =
        benchmark::Counter(static_cast<double>(world.recorder.count), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PressKeyThroughExecutor)->Unit(benchmark::kMicrosecond);

void BM_PressKeyStepThroughRunner(benchmark::State& state)
{
    const auto previousSink = console::setSink([](const QString&) {});
    KeyWorld world;
    WorkflowStep step;
    step.id = QStringLiteral("step_1");
    step.type = WorkflowStep::StepType::pressKey;
    step.label = QStringLiteral("Return");
    WorkflowPlan plan;
    plan.goal = QStringLiteral("Confirm");
    plan.app = QStringLiteral("TextEdit");
    plan.steps = {step};
    const auto handler = [](const ElementResolver::Resolution&) {};
    for (auto _ : state) {
        const auto token = world.runner->start(plan, handler, std::nullopt);
        world.drive([&] { return world.runner->standingOf(*token) != WorkflowRunner::PlanStanding::current; });
        if (world.runner->standingOf(*token) != WorkflowRunner::PlanStanding::completed) {
            state.SkipWithError("the step did not complete");
            break;
        }
        world.desktop.clearPostedEvents();
    }
    console::setSink(previousSink);
    state.counters["events_recorded"] =
        benchmark::Counter(static_cast<double>(world.recorder.count), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PressKeyStepThroughRunner)->Unit(benchmark::kMicrosecond);


// ---- type steps
// What the runner adds to typing: a Ridiruzar type step of 40 characters
// into a plain field (stability, resolution, the click and its focus test,
// the existing-text policy, the executor's typing, the read-back and the
// events) against the executor's typeText alone, on the same desktop. Time
// jumps straight to the next timer, so waits on the clock cost no CPU.

const QString kFortyCharacters = QStringLiteral("The quick brown fox jumps over a lazy do");

struct TypeWorld : KeyWorld {
    TypeWorld()
    {
        vd::VirtualElement field;
        field.pid = pid;
        field.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXTextField");
        field.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Subject");
        field.attributes[QStringLiteral("AXValue")] = QString();
        field.frameTopLeft = Rect(120, 140, 400, 24);
        const WindowId window = desktop.windowOrder().front();
        fieldKey = desktop.addElement(desktop.window(window)->element, field);
        perception.fieldResolver = [](const QString&) {
            ElementResolver::Resolution resolution;
            resolution.globalScreenPoint = {320, 900 - 152};
            resolution.displayFrame = Rect(0, 0, 1440, 900);
            resolution.label = QStringLiteral("Subject");
            resolution.matchedTitle = QStringLiteral("Subject");
            resolution.matchedRole = QStringLiteral("AXTextField");
            return std::optional(resolution);
        };
    }

    void emptyField()
    {
        desktop.setElementValue(fieldKey, QString());
        desktop.clearPostedEvents();
    }

    vd::ElementKey fieldKey = 0;
};

void BM_TypeTextThroughExecutor(benchmark::State& state)
{
    const auto previousSink = console::setSink([](const QString&) {});
    TypeWorld world;
    world.desktop.setFocusedElement(world.pid, world.fieldKey);
    const RunningApplication target = *world.mac.services().workspace->runningApplication(world.pid);
    for (auto _ : state) {
        auto task = world.executor->typeText(kFortyCharacters, target, {});
        world.driveToDeadlines([&task] { return task.isDone(); });
        task.result();
        state.PauseTiming();
        world.emptyField();
        state.ResumeTiming();
    }
    console::setSink(previousSink);
}
BENCHMARK(BM_TypeTextThroughExecutor)->Unit(benchmark::kMicrosecond);

void BM_TypeStepThroughRunner(benchmark::State& state)
{
    const auto previousSink = console::setSink([](const QString&) {});
    TypeWorld world;
    WorkflowStep step;
    step.id = QStringLiteral("step_1");
    step.type = WorkflowStep::StepType::type;
    step.label = QStringLiteral("Subject");
    step.value = kFortyCharacters;
    WorkflowPlan plan;
    plan.goal = QStringLiteral("Write the subject");
    plan.app = QStringLiteral("TextEdit");
    plan.steps = {step};
    const auto handler = [](const ElementResolver::Resolution&) {};
    for (auto _ : state) {
        const auto token = world.runner->start(plan, handler, std::nullopt);
        world.driveToDeadlines(
            [&] { return world.runner->standingOf(*token) != WorkflowRunner::PlanStanding::current; });
        if (world.runner->standingOf(*token) != WorkflowRunner::PlanStanding::completed
            || world.runner->lastTypedTextReadback() != InputDeliveryRules::TypedTextReadback::landed) {
            state.SkipWithError("the text did not land");
            break;
        }
        state.PauseTiming();
        world.emptyField();
        state.ResumeTiming();
    }
    console::setSink(previousSink);
}
BENCHMARK(BM_TypeStepThroughRunner)->Unit(benchmark::kMicrosecond);

// The accessibility fingerprint of TextEdit's focused window (the runner
// takes one before a guided click and up to five after it, on the main
// thread, bounded by 0.15 s) against a plain read of the same elements'
// role, title and value. Argument 0: the default desktop's TextEdit window;
// 1: a window of 120 lines (the walk's line limit), on the same desktop.
struct FingerprintWorld {
    FingerprintWorld(bool isWide)
        : loaded(vd::loadDesktopScenario(
            QCoreApplication::applicationDirPath() + QStringLiteral("/resources/desktops/default.json"), clock)),
          mac(*loaded.desktop), perception(*mac.services().workspace)
    {
        auto& desktop = mac.control();
        const auto editor = desktop.appByBundleIdentifier(QStringLiteral("com.apple.TextEdit"));
        if (isWide) {
            vd::VirtualWindow window;
            window.pid = editor->pid;
            window.title = QStringLiteral("Long list");
            window.boundsTopLeft = Rect(120, 120, 700, 600);
            const WindowId id = desktop.addWindow(window);
            for (int i = 0; i < 130; ++i) {
                vd::VirtualElement row;
                row.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXStaticText");
                row.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Row %1").arg(i);
                row.attributes[QStringLiteral("AXValue")] = QStringLiteral("Value of row %1").arg(i);
                row.frameTopLeft = Rect(130, 130 + i * 4, 600, 4);
                desktop.addElement(desktop.window(id)->element, row);
            }
            // Raised and focused, as the app's own window raise does.
            mac.services().accessibility->performAction(desktop.reference(desktop.window(id)->element),
                                                        QStringLiteral("AXRaise"));
        }
        WorkflowRunner::Environment environment;
        environment.clock = &clock;
        environment.desktop = mac.services();
        environment.recorder = &recorder;
        environment.perception = &perception;
        runner = std::make_unique<WorkflowRunner>(environment);

        // The elements the walk reads, in its order and within its bounds.
        auto& accessibility = *mac.services().accessibility;
        const auto focused = accessibility.copyAttributeValue(accessibility.applicationElement(editor->pid),
                                                              QStringLiteral("AXFocusedWindow"));
        collect(*focused.value.element(), 0);
    }

    void collect(const AXElement& element, int level)
    {
        if (elements.size() >= WorkflowRunner::fingerprintLineLimit
            || level > WorkflowRunner::fingerprintDeepestLevel) {
            return;
        }
        elements.push_back(element);
        const auto children = mac.services().accessibility->copyAttributeValue(element, QStringLiteral("AXChildren"));
        for (const AXElement& child : children.value.elements().value_or(std::vector<AXElement>{})) {
            collect(child, level + 1);
        }
    }

    ManualClock clock;
    vd::DesktopScenarioLoad loaded;
    vd::VirtualMac& mac;
    ReadyPerception perception;
    CountingRecorder recorder;
    std::unique_ptr<WorkflowRunner> runner;
    std::vector<AXElement> elements;
};

void BM_FocusedWindowFingerprint(benchmark::State& state)
{
    FingerprintWorld world(state.range(0) == 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.runner->focusedWindowFingerprint(QStringLiteral("TextEdit")));
    }
    state.counters["lines"] = static_cast<double>(world.elements.size());
}
BENCHMARK(BM_FocusedWindowFingerprint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ReadRoleTitleValueOfTheSameElements(benchmark::State& state)
{
    FingerprintWorld world(state.range(0) == 1);
    auto& accessibility = *world.mac.services().accessibility;
    for (auto _ : state) {
        for (const AXElement& element : world.elements) {
            for (const char* attribute : {"AXRole", "AXTitle", "AXValue"}) {
                benchmark::DoNotOptimize(accessibility.copyAttributeValue(element, QLatin1String(attribute)));
            }
        }
    }
    state.counters["lines"] = static_cast<double>(world.elements.size());
}
BENCHMARK(BM_ReadRoleTitleValueOfTheSameElements)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
