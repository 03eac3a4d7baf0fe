// One click end to end through the executor on the virtual desktop: the
// events, the target app's activation, its raise and the settle wait on the
// manual clock, the driver's mouse input and the executor's two events. The
// clicks alternate between two apps, so every click activates its target.
#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

class DiscardingRecorder : public EventRecorder {
public:
    void record(const QString&, const QString&, const QString&, const std::optional<QString>&,
                const EventMetadata&) override
    {
        ++count;
    }
    std::int64_t count = 0;
};


struct TwoApps {
    explicit TwoApps(ManualClock& clock) : desktop(clock)
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        desktop.control().addDisplay(display);
        desktop.control().setMainScreen(1);
        for (int index = 0; index < 2; ++index) {
            vd::VirtualApp app;
            app.name = QStringLiteral("App %1").arg(index);
            app.bundleIdentifier = QStringLiteral("com.example.app%1").arg(index);
            pids[index] = desktop.control().addApp(app);
            vd::VirtualWindow window;
            window.pid = pids[index];
            window.boundsTopLeft = Rect(100 + index * 600, 100, 500, 400);
            const WindowId id = desktop.control().addWindow(window);
            vd::VirtualElement button;
            button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
            button.frameTopLeft = Rect(200 + index * 600, 200, 80, 24);
            desktop.control().addElement(desktop.control().window(id)->element, button);
        }
        desktop.control().setFrontmostApp(pids[0]);
    }
    vd::VirtualMac desktop;
    ProcessId pids[2] = {0, 0};
};

void BM_ClickThroughExecutor(benchmark::State& state)
{
    // Console lines are part of the click; they are counted, not printed.
    std::int64_t lines = 0;
    const auto previousSink = console::setSink([&lines](const QString&) { ++lines; });
    ManualClock clock;
    TwoApps world(clock);
    RazovaActionDriver::Environment environment;
    environment.driver = DriverEnvironment{world.desktop.services(), &clock};
    DiscardingRecorder recorder;
    ActionExecutor executor(std::make_unique<RazovaActionDriver>(environment), recorder);

    int next = 1;
    for (auto _ : state) {
        const Point buttonBottomLeft{240.0 + next * 600, 900 - 212.0};
        const RunningApplication target = *world.desktop.services().workspace->runningApplication(world.pids[next]);
        auto task = executor.click(buttonBottomLeft, target, {});
        while (!task.isDone()) {
            clock.advance(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
        task.result();
        next = 1 - next;
        world.desktop.control().clearPostedEvents();
    }
    console::setSink(previousSink);
    state.SetItemsProcessed(state.iterations());
    state.counters["events_recorded"] = static_cast<double>(recorder.count);
}
BENCHMARK(BM_ClickThroughExecutor)->Unit(benchmark::kMicrosecond);

}  // namespace
