// The point inspector against the bare element-at-position hit test it is
// built on, and the resolver's accessibility tier against the target search
// alone, over a window of 200 labelled controls on the virtual desktop.

#include "core/Console.h"
#include "grounding/ElementResolver.h"
#include "perception/AccessibilityMarkRegistry.h"
#include "perception/NoAXTreeFlags.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr int kRows = 20;
constexpr int kColumns = 10;

struct FormWindow {
    ManualClock clock;
    vd::VirtualMac mac{clock};
    vd::VirtualDesktopControl& desktop = mac.control();
    AccessibilityMarkRegistry registry{clock};
    NoAXTreeFlags flags{clock};
    std::unique_ptr<ElementResolver> resolver;
    // Top-left: on the text inside the last button; bottom-left for the inspector.
    Point textPointTopLeft;
    Point textPointBottomLeft;

    FormWindow()
    {
        console::setSink([](const QString&) {});
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        desktop.addDisplay(display);
        desktop.setMainScreen(1);
        vd::VirtualApp app;
        app.name = QStringLiteral("Forms");
        app.bundleIdentifier = QStringLiteral("com.example.forms");
        const ProcessId pid = desktop.addApp(app);
        desktop.setFrontmostApp(pid);
        vd::VirtualWindow shown;
        shown.pid = pid;
        shown.title = QStringLiteral("Order");
        shown.boundsTopLeft = Rect(0, 25, 1440, 860);
        const WindowId id = desktop.addWindow(shown);
        const vd::ElementKey windowKey = desktop.window(id)->element;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                vd::VirtualElement button;
                button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
                button.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Item %1 %2").arg(row).arg(column);
                button.frameTopLeft = Rect(20 + column * 140, 40 + row * 40, 120, 30);
                const vd::ElementKey buttonKey = desktop.addElement(windowKey, button);
                vd::VirtualElement text;
                text.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXStaticText");
                text.frameTopLeft = Rect(30 + column * 140, 45 + row * 40, 80, 20);
                desktop.addElement(buttonKey, text);
            }
        }
        textPointTopLeft = Point{30 + (kColumns - 1) * 140 + 40, 45 + (kRows - 1) * 40 + 10};
        textPointBottomLeft = flipPointY(textPointTopLeft, 900);

        ElementResolver::Environment environment;
        environment.accessibility.driver = DriverEnvironment{mac.services(), &clock};
        environment.accessibility.markRegistry = &registry;
        environment.accessibility.noAXTreeFlags = &flags;
        resolver = std::make_unique<ElementResolver>(environment);
    }
    ~FormWindow() { console::setSink(nullptr); }
};

void BM_ElementAtPositionAlone(benchmark::State& state)
{
    FormWindow form;
    AccessibilityService& accessibility = *form.mac.services().accessibility;
    const AXElement systemWide = accessibility.systemWideElement();
    for (auto _ : state) {
        benchmark::DoNotOptimize(accessibility.copyElementAtPosition(systemWide, form.textPointTopLeft));
    }
}
BENCHMARK(BM_ElementAtPositionAlone);

void BM_InspectPoint(benchmark::State& state)
{
    FormWindow form;
    for (auto _ : state) {
        auto inspection = form.resolver->inspector().inspect(form.textPointBottomLeft);
        if (!inspection || inspection->levelsClimbedToLabel != 1) {
            state.SkipWithError("the text did not lend its button's label");
            break;
        }
        benchmark::DoNotOptimize(inspection);
    }
}
BENCHMARK(BM_InspectPoint);

const QString kLabel = QStringLiteral("Item 19 9");

void BM_FindElementAlone(benchmark::State& state)
{
    FormWindow form;
    const std::optional<QString> app = QStringLiteral("Forms");
    for (auto _ : state) {
        benchmark::DoNotOptimize(form.resolver->axResolver().findElement(kLabel, app, std::nullopt, {}));
    }
}
BENCHMARK(BM_FindElementAlone);

void BM_ResolveViaAccessibilityTier(benchmark::State& state)
{
    FormWindow form;
    for (auto _ : state) {
        // The tier never suspends: the task is done when the call returns.
        auto task = form.resolver->resolveViaAccessibility(kLabel, QStringLiteral("Forms"), std::nullopt, false);
        if (!task.isDone() || !task.result()) {
            state.SkipWithError("the tier found nothing");
            break;
        }
    }
}
BENCHMARK(BM_ResolveViaAccessibilityTier);

}  // namespace
