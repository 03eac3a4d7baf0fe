// One tracking tick of the text command panel on the two-display desktop,
// with the panel shown on the desktop's own windows: the pointer moving (it
// alternates between two far points, so every tick moves the window) against
// the pointer still (the panel already settled: no window work), in the same
// run. Goals: under 30 µs a tick moving, under 3 µs still.

#include "companion/CompanionManager.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/TextCommandPanelController.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

// The desktop's displays with the pointer where the benchmark puts it, so
// that moving it costs nothing of its own.
class TextPanelBenchDisplays final : public Displays {
public:
    explicit TextPanelBenchDisplays(Displays& displays) : m_displays(displays) {}

    Point pointer{300, 300};

    std::vector<ScreenInfo> screens() override { return m_displays.screens(); }
    std::optional<ScreenInfo> mainScreen() override { return m_displays.mainScreen(); }
    DisplayId mainDisplayId() override { return m_displays.mainDisplayId(); }
    std::vector<DisplayId> activeDisplayIds() override { return m_displays.activeDisplayIds(); }
    std::optional<Rect> displayBoundsTopLeft(DisplayId display) override
    {
        return m_displays.displayBoundsTopLeft(display);
    }
    std::optional<double> displayScaleFactor(DisplayId display) override
    {
        return m_displays.displayScaleFactor(display);
    }
    Point pointerLocationBottomLeft() override { return pointer; }
    Point pointerLocationTopLeft() override { return {pointer.x, 600 - pointer.y}; }
    bool warpPointer(Point) override { return false; }
    bool associateMouseAndCursorPosition(bool) override { return false; }

private:
    Displays& m_displays;
};

struct TextPanelBenchWorld {
    TextPanelBenchWorld()
        : loaded(vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_BENCH_SOURCE_DIR "/tests/fixtures/desktops/overlay-two-displays.json"), clock)),
          displays(*loaded.desktop->services().displays)
    {
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = loaded.desktop->services();
        coordinator = std::make_unique<CompanionManager>(environment);
        panel = std::make_unique<TextCommandPanelController>(
            *coordinator, TextCommandPanelEnvironment{&clock, &displays, loaded.desktop->services().ownWindows});
        panel->showPanel();
        // The fade done and the first pixels pushed.
        clock.advance(std::chrono::milliseconds(200));
        QCoreApplication::processEvents();
        panel->stopMouseTracking();
    }

    ManualClock clock;
    vd::DesktopScenarioLoad loaded;
    TextPanelBenchDisplays displays;
    InMemorySettingsStore settings;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<TextCommandPanelController> panel;
};

void BM_TextCommandPanelTrackingTick(benchmark::State& state)
{
    TextPanelBenchWorld world;
    const bool moving = state.range(0) != 0;
    // Settled on the still pointer before the first measured tick.
    for (int i = 0; i < 200; ++i) {
        world.panel->trackingTick();
    }
    const int changesBefore = world.panel->frameChangeCount();
    bool atFirst = true;
    for (auto _ : state) {
        if (moving) {
            world.displays.pointer = atFirst ? Point{100, 500} : Point{500, 150};
            atFirst = !atFirst;
        }
        world.panel->trackingTick();
    }
    state.counters["windowMoves"] =
        benchmark::Counter(double(world.panel->frameChangeCount() - changesBefore), benchmark::Counter::kAvgIterations);
    state.SetLabel(moving ? "pointer moving" : "pointer still");
}
BENCHMARK(BM_TextCommandPanelTrackingTick)->Arg(1)->Arg(0);

}  // namespace
