// What committing a painted focus highlight costs: a 200-point stroke across
// TextEdit's text on the everyday desktop is committed (window, element and
// text probes), against the floor of what any commit has to ask for, twelve
// bare element-at-point reads at the stroke's sample points and one window
// list, measured in the same run. Painting the stroke is left out of the
// timing. The goal is at most twice the floor.
//
// The model-facing text of a committed highlight (window, selection,
// element and geometry lines) is measured on its own; the goal is under
// 20 µs.
#include "RazovaDriverCore/AXInput.h"
#include "RazovaDriverCore/WindowEnumerator.h"
#include "companion/CompanionManager.h"
#include "companion/FocusHighlightProbes.h"
#include "companion/ModelContextTexts.h"
#include "core/Console.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr int kStrokePoints = 200;

struct EverydayDesktop {
    EverydayDesktop()
    {
        auto loaded = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        mac = std::move(loaded.desktop);
        mac->control().setSystemWideMessagingTimeout(0.4);
        // Across "for the photos" in TextEdit's document (away from the
        // window's edge, where Chrome behind it would take the stroke), a
        // horizontal stroke (AppKit coordinates).
        const auto bounds = mac->services().accessibility->copyParameterizedAttributeValue(
            mac->control().reference(mac->control().elementById(QStringLiteral("textedit-text"))->key),
            QStringLiteral("AXBoundsForRange"), AXTextRange{17, 14});
        const Rect line = *bounds.value.rect();
        const double height = mac->services().displays->screens().front().frameBottomLeft.height();
        for (int i = 0; i < kStrokePoints; ++i) {
            stroke.push_back(Point{line.minX() + (line.width() * i) / kStrokePoints, height - line.midY()});
        }
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    std::vector<Point> stroke;
};

void BM_FocusHighlightCommit(benchmark::State& state)
{
    EverydayDesktop desktop;
    // The console lines of the accessibility switch are dropped.
    const console::Sink previous = console::setSink([](const QString&) {});
    InMemorySettingsStore settings("ai.corvane.diruzu");
    CompanionManager::Environment environment;
    environment.clock = &desktop.clock;
    environment.settings = &settings;
    environment.desktop = desktop.mac->services();
    environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
    CompanionManager coordinator(environment);
    std::int64_t committed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        coordinator.beginFocusHighlight(desktop.stroke.front());
        for (std::size_t i = 1; i < desktop.stroke.size(); ++i) {
            coordinator.extendFocusHighlight(desktop.stroke[i]);
        }
        state.ResumeTiming();
        coordinator.commitFocusHighlight();
        state.PauseTiming();
        committed += coordinator.lastFocusHighlightContext()->textSelection.has_value() ? 1 : 0;
        // The queued send request.
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
    console::setSink(previous);
    if (committed != state.iterations()) {
        state.SkipWithError("a commit found no text");
    }
}
BENCHMARK(BM_FocusHighlightCommit)->Unit(benchmark::kMicrosecond);

// The floor: the window list once and the element under each of the twelve
// sample points of the same stroke, nothing read of them. With the argument
// 1 each element is also asked for the text range at its point, as the
// painted words are found: on the virtual desktop that query lays the text
// out afresh and is most of a commit's time.
void BM_FocusHighlightCommitFloor(benchmark::State& state)
{
    const bool withRangeQueries = state.range(0) == 1;
    EverydayDesktop desktop;
    const DesktopServices services = desktop.mac->services();
    Rect bounds = Rect::null();
    for (const Point& point : desktop.stroke) {
        bounds = bounds.united(Rect(point, Size{}));
    }
    std::vector<Point> samples = FocusHighlightProbes::highlightSamplePoints(desktop.stroke, bounds.insetBy(-12, -12));
    samples.resize(FocusHighlightProbes::kMaximumSamplePoints, samples.back());
    for (Point& sample : samples) {
        sample = globalScreenPoint(*services.displays, sample);
    }
    const AXInput input(*services.accessibility);
    for (auto _ : state) {
        benchmark::DoNotOptimize(WindowEnumerator(*services.windowServer).onScreenWindows());
        for (const Point& sample : samples) {
            const AXElement element = input.elementAtPoint(sample);
            if (withRangeQueries) {
                benchmark::DoNotOptimize(services.accessibility->copyParameterizedAttributeValue(
                    element, QStringLiteral("AXRangeForPosition"), AXValue(sample)));
            }
            benchmark::DoNotOptimize(element);
        }
    }
}
BENCHMARK(BM_FocusHighlightCommitFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FocusHighlightContextText(benchmark::State& state)
{
    FocusHighlightContext context;
    for (int i = 0; i < kStrokePoints; ++i) {
        context.globalAppKitPoints.push_back(Point{400.0 + i * 3, 500});
    }
    context.globalAppKitBoundingRect = Rect(388, 488, 621, 24);
    context.hoveredWindow =
        FocusHighlightWindowContext{41,  QStringLiteral("TextEdit"), QStringLiteral("com.apple.TextEdit"),
                                    634, QStringLiteral("Untitled"), Rect(300, 322, 720, 520)};
    context.textSelection =
        FocusHighlightTextSelectionContext{QStringLiteral("Thanks for the photos."), QStringLiteral("AXTextArea"), 10,
                                           22, QStringLiteral("painted_highlight")};
    context.intersectedElement = FocusHighlightElementContext{
        QStringLiteral("AXTextArea"), std::nullopt, QStringLiteral("Dear Sam,\nThanks for the photos.").repeated(10),
        QStringLiteral("Document"), Rect(300, 322, 720, 456)};
    CompanionScreenCapture capture;
    capture.label = QStringLiteral("screen 1 of 1 (cursor screen)");
    capture.displayWidthInPoints = 1512;
    capture.displayHeightInPoints = 982;
    capture.displayFrame = Rect(0, 0, 1512, 982);
    capture.screenshotWidthInPixels = 3024;
    capture.screenshotHeightInPixels = 1964;
    for (auto _ : state) {
        benchmark::DoNotOptimize(focusHighlightContextText(context, capture, true));
    }
}
BENCHMARK(BM_FocusHighlightContextText)->Unit(benchmark::kMicrosecond);

}  // namespace
