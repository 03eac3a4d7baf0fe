// The app-state snapshot of a window of 2,000 elements (40 groups of 49
// buttons and texts with titles, values and descriptions) on the virtual
// desktop, against the bare accessibility reads the walk makes for it (the
// same calls on the same elements, nothing written). The snapshot's own
// work (the text, the index map, the window list, the engine's thread) should
// stay under half again the reads' cost.
#include "RazovaDriverCore/AppStateEngine.h"
#include "core/Clock.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

struct SnapshotBenchDesktop {
    SnapshotBenchDesktop()
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        desktop.control().addDisplay(display);
        vd::VirtualApp app;
        app.name = QStringLiteral("Big");
        app.bundleIdentifier = QStringLiteral("com.example.big");
        pid = desktop.control().addApp(app);
        vd::VirtualWindow window;
        window.pid = pid;
        window.title = QStringLiteral("Big window");
        window.boundsTopLeft = Rect(0, 30, 1200, 800);
        windowId = desktop.control().addWindow(window);
        const vd::ElementKey content = desktop.control().window(windowId)->element;
        for (int group = 0; group < 40; ++group) {
            vd::VirtualElement box;
            box.pid = pid;
            box.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXGroup");
            box.attributes[QStringLiteral("AXDescription")] = QStringLiteral("Section %1").arg(group);
            box.frameTopLeft = Rect(10, 40 + group * 18, 1100, 18);
            const vd::ElementKey boxKey = desktop.control().addElement(content, box);
            for (int item = 0; item < 49; ++item) {
                vd::VirtualElement element;
                element.pid = pid;
                const bool button = item % 2 == 0;
                element.attributes[QStringLiteral("AXRole")] =
                    button ? QStringLiteral("AXButton") : QStringLiteral("AXStaticText");
                element.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Item %1.%2").arg(group).arg(item);
                element.attributes[button ? QStringLiteral("AXDescription") : QStringLiteral("AXValue")] =
                    QStringLiteral("A short label for item %1").arg(item);
                element.frameTopLeft = Rect(10 + item * 20, 40 + group * 18, 18, 16);
                desktop.control().addElement(boxKey, element);
            }
        }
        environment = DriverEnvironment{desktop.services(), &clock};
    }

    AppStateSnapshot snapshot(AppStateEngine& engine)
    {
        Task<AppStateSnapshot> task = engine.snapshot(pid, windowId);
        // Sleeps until the engine's thread hands a result back.
        while (!task.isDone()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return task.result();
    }

    ManualClock clock;
    vd::VirtualMac desktop{clock};
    DriverEnvironment environment;
    ProcessId pid = 0;
    WindowId windowId = 0;
};

// The reads of the walk, element by element, in its order.
std::size_t readLikeTheWalk(AccessibilityService& accessibility, const AXElement& element, bool application)
{
    static const QStringList texts{QStringLiteral("AXRole"),       QStringLiteral("AXTitle"),
                                   QStringLiteral("AXValue"),      QStringLiteral("AXDescription"),
                                   QStringLiteral("AXIdentifier"), QStringLiteral("AXHelp"),
                                   QStringLiteral("AXEnabled")};
    std::size_t reads = 0;
    for (const QString& attribute : texts) {
        benchmark::DoNotOptimize(accessibility.copyAttributeValue(element, attribute));
        ++reads;
    }
    benchmark::DoNotOptimize(accessibility.copyActionNames(element));
    std::vector<AXElement> children;
    if (application) {
        children = accessibility.copyAttributeValue(element, QStringLiteral("AXChildren"))
                       .value.elements()
                       .value_or(std::vector<AXElement>{});
        benchmark::DoNotOptimize(accessibility.copyAttributeValue(element, QStringLiteral("AXWindows")));
        for (const AXElement& child : children) {
            benchmark::DoNotOptimize(accessibility.copyAttributeValue(child, QStringLiteral("AXRole")));
            benchmark::DoNotOptimize(accessibility.windowNumber(child));
        }
        reads += 2 + 2 * children.size();
    } else {
        children = accessibility.copyAttributeValue(element, QStringLiteral("AXChildren"))
                       .value.elements()
                       .value_or(std::vector<AXElement>{});
        ++reads;
    }
    for (const AXElement& child : children) {
        reads += readLikeTheWalk(accessibility, child, false);
    }
    return reads + 1;
}

void BM_AppStateSnapshot2000Elements(benchmark::State& state)
{
    SnapshotBenchDesktop world;
    AppStateEngine engine(world.environment);
    std::int64_t count = world.snapshot(engine).elementCount;  // prepares the app once
    for (auto _ : state) {
        count = world.snapshot(engine).elementCount;
    }
    state.counters["indexed"] = static_cast<double>(count);
}
BENCHMARK(BM_AppStateSnapshot2000Elements)->Unit(benchmark::kMillisecond);

void BM_AppStateBareReads2000Elements(benchmark::State& state)
{
    SnapshotBenchDesktop world;
    AccessibilityService& accessibility = world.environment.accessibility();
    const AXElement application = accessibility.applicationElement(world.pid);
    std::size_t reads = 0;
    for (auto _ : state) {
        reads = readLikeTheWalk(accessibility, application, true);
    }
    state.counters["reads"] = static_cast<double>(reads);
}
BENCHMARK(BM_AppStateBareReads2000Elements)->Unit(benchmark::kMillisecond);

// The walk alone, on this thread: the text and the index map over the reads.
void BM_AppStateRenderTree2000Elements(benchmark::State& state)
{
    SnapshotBenchDesktop world;
    AppStateEngine engine(world.environment);
    const AXElement application = world.environment.accessibility().applicationElement(world.pid);
    for (auto _ : state) {
        AppStateEngine::ElementMap elements;
        std::int64_t nextIndex = 0;
        QString text;
        engine.renderTree(application, 0, world.windowId, {world.windowId}, elements, nextIndex, text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_AppStateRenderTree2000Elements)->Unit(benchmark::kMillisecond);

}  // namespace
