// Mark collection and target search over a large window: 2,000 actionable
// elements (40 rows of 49 controls, depth 3 at most) on the virtual desktop,
// against the bare cost of reading that tree (one batched read and one
// children read per element), which is the virtual desktop's floor.

#include "../TreeResolverWorld.h"
#include "core/Console.h"
#include "groundingrules/TreeResolverVocabulary.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr int kRows = 40;
constexpr int kControlsPerRow = 49;

struct LargeWindow : diruzu::bench::TreeResolverWorld {
    AXElement window;
    int elementCount = 0;

    LargeWindow()
        : TreeResolverWorld(QStringLiteral("Sheets"), QStringLiteral("Budget"), Rect(0, 0, 2560, 1440),
                            Rect(0, 25, 2560, 1400))
    {
        elementCount = 1;
        static const char* roles[] = {"AXButton",    "AXLink",        "AXCheckBox", "AXStaticText",
                                      "AXTextField", "AXPopUpButton", "AXCell"};
        for (int row = 0; row < kRows; ++row) {
            vd::VirtualElement rowElement;
            rowElement.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXRow");
            rowElement.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Row %1").arg(row);
            rowElement.frameTopLeft = Rect(0, 30 + row * 34, 2560, 34);
            const vd::ElementKey rowKey = desktop.addElement(windowKey, rowElement);
            ++elementCount;
            for (int column = 0; column < kControlsPerRow; ++column) {
                vd::VirtualElement control;
                control.attributes[QStringLiteral("AXRole")] = QString::fromLatin1(roles[(row + column) % 7]);
                control.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Item %1-%2").arg(row).arg(column);
                control.frameTopLeft = Rect(2 + column * 52, 32 + row * 34, 50, 30);
                desktop.addElement(rowKey, control);
                ++elementCount;
            }
        }
        window = desktop.reference(windowKey);
    }
};

// Console lines of the search would otherwise fill the report.
struct QuietConsole {
    console::Sink previous = console::setSink([](const QString&) {});
    ~QuietConsole() { console::setSink(previous); }
};

void BM_CollectMarksOver2000Elements(benchmark::State& state)
{
    LargeWindow world;
    std::size_t marks = 0;
    for (auto _ : state) {
        auto collected = world.resolver->collectMarks(QStringLiteral("Sheets"), 200);
        marks = collected ? collected->size() : 0;
        benchmark::DoNotOptimize(collected);
    }
    state.counters["elements"] = world.elementCount;
    state.counters["marks"] = static_cast<double>(marks);
}
BENCHMARK(BM_CollectMarksOver2000Elements)->Unit(benchmark::kMillisecond);

int walk(AccessibilityService& accessibility, const AXElement& element)
{
    const auto attributes = accessibility.copyMultipleAttributeValues(
        element, TreeResolverVocabulary::batchedAttributeNames(), AXCopyMultipleOptions::none);
    benchmark::DoNotOptimize(attributes);
    int visited = 1;
    const auto children = accessibility.copyAttributeValue(element, QStringLiteral("AXChildren"));
    if (const auto list = children.value.elements()) {
        for (const AXElement& child : *list) {
            visited += walk(accessibility, child);
        }
    }
    return visited;
}

void BM_BareBatchedWalkOver2000Elements(benchmark::State& state)
{
    LargeWindow world;
    int visited = 0;
    for (auto _ : state) {
        visited = walk(*world.mac.services().accessibility, world.window);
    }
    state.counters["elements"] = visited;
}
BENCHMARK(BM_BareBatchedWalkOver2000Elements)->Unit(benchmark::kMillisecond);

void BM_FindElementOver2000Elements(benchmark::State& state)
{
    LargeWindow world;
    QuietConsole quiet;
    bool found = false;
    for (auto _ : state) {
        const auto result =
            world.resolver->findElement(QStringLiteral("Item 39-48"), QStringLiteral("Sheets"), std::nullopt, {});
        found = result.element.has_value();
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_FindElementOver2000Elements)->Unit(benchmark::kMillisecond);

}  // namespace
