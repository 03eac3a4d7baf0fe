// The label-to-control step over a form of 200 elements (100 static texts,
// each beside an untitled text field, in two columns) on the virtual desktop:
// the target search that finds the text, then the field it labels, against
// the target search alone. The step should cost less than 1.2 times the
// search.

#include "../TreeResolverWorld.h"
#include "core/Console.h"
#include "grounding/LabelledControl.h"

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr int kRows = 50;
constexpr int kColumns = 2;
const QString kLabel = QStringLiteral("Field 99");

struct FormWindow : diruzu::bench::TreeResolverWorld {
    int elementCount = 0;

    FormWindow()
        : TreeResolverWorld(QStringLiteral("Form"), QStringLiteral("Sign Up"), Rect(0, 0, 2560, 1440),
                            Rect(0, 25, 1200, 1400))
    {
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                const double x = 20 + column * 600;
                const double y = 60 + row * 26;
                vd::VirtualElement label;
                label.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXStaticText");
                label.attributes[QStringLiteral("AXValue")] = QStringLiteral("Field %1").arg(column * kRows + row);
                label.frameTopLeft = Rect(x, y + 2, 100, 18);
                desktop.addElement(windowKey, label);
                vd::VirtualElement field;
                field.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXTextField");
                field.attributes[QStringLiteral("AXValue")] = QString();
                field.attributes[QStringLiteral("AXPlaceholderValue")] = QStringLiteral("Required");
                field.frameTopLeft = Rect(x + 110, y, 300, 22);
                desktop.addElement(windowKey, field);
                elementCount += 2;
            }
        }
    }

    AccessibilityTreeResolver::FindElementResult find() const
    {
        return resolver->findElement(kLabel, QStringLiteral("Form"), std::nullopt, {});
    }
};

// Console lines of the search would otherwise fill the report.
struct QuietConsole {
    console::Sink previous = console::setSink([](const QString&) {});
    ~QuietConsole() { console::setSink(previous); }
};

void BM_FindElementOver200ElementForm(benchmark::State& state)
{
    FormWindow form;
    QuietConsole quiet;
    bool found = false;
    for (auto _ : state) {
        const auto result = form.find();
        found = result.element.has_value();
        benchmark::DoNotOptimize(result);
    }
    state.counters["elements"] = form.elementCount;
    state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_FindElementOver200ElementForm)->Unit(benchmark::kMicrosecond);

void BM_LabelToControlOver200ElementForm(benchmark::State& state)
{
    FormWindow form;
    QuietConsole quiet;
    static const QSet<QString> fieldRoles{QStringLiteral("AXTextField")};
    bool reachedField = false;
    for (auto _ : state) {
        const auto result = form.find();
        if (!result.element) {
            state.SkipWithError("the label was not found");
            break;
        }
        ElementResolver::Resolution text;
        text.label = kLabel;
        text.globalScreenRect = result.element->screenFrame;
        text.globalScreenPoint = result.element->screenFrame.center();
        text.matchedTitle = result.element->title;
        text.matchedRole = result.element->role;
        text.accessibilityElement = result.element->element;
        const auto field = LabelledControl::find(*form.mac.services().accessibility, text, fieldRoles);
        reachedField = field && field->matchedRole == QStringLiteral("AXTextField");
        benchmark::DoNotOptimize(field);
    }
    state.counters["elements"] = form.elementCount;
    state.counters["reached_field"] = reachedField ? 1 : 0;
}
BENCHMARK(BM_LabelToControlOver200ElementForm)->Unit(benchmark::kMicrosecond);

}  // namespace
