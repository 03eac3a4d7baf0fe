// The driver's screenshots and its focus guard on the virtual desktop.
//
// Captures: the default desktop's TextEdit window alone (720 × 520 points at
// 2×) against the whole display, both encoded as the recording encodes them
// (JPEG at 85); a window capture should be no slower than a display capture.
//
// Focus guard: one accessibility press on a background app's button, bare and
// guarded (assertion, focus writes and their restore, a suppression lease
// with the preventer's observer). The guard's 50 ms grace period passes on the
// manual clock, so the difference is what the guard itself costs.
#include "RazovaDriverCore/FocusGuard.h"
#include "RazovaDriverCore/WindowCapture.h"
#include "core/Clock.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr ProcessId kTextEditPid = 634;

// Runs the task to its end, moving the manual clock straight to each timer
// it waits for.
template <typename T>
T finish(Task<T>& task, ManualClock& clock)
{
    while (!task.isDone()) {
        const auto next = clock.nextDeadline();
        clock.advance(next && *next > clock.now() ? *next - clock.now() : Nanoseconds::zero());
        if (!task.isDone()) {
            QCoreApplication::processEvents();
        }
    }
    return task.result();
}

struct DefaultDesktop {
    DefaultDesktop()
    {
        auto loaded = vd::loadDesktopScenario(QString(), clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        desktop = std::move(loaded.desktop);
        environment = DriverEnvironment{desktop->services(), &clock};
    }
    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    DriverEnvironment environment;
};

void BM_CaptureWindowTextEdit(benchmark::State& state)
{
    DefaultDesktop world;
    WindowCapture capture(world.environment);
    const auto window = WindowCapture::targetWindow(world.environment.windowServer(), kTextEditPid);
    if (!window) {
        state.SkipWithError("no TextEdit window");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto task = capture.captureWindow(static_cast<WindowId>(window->id), ImageFormat::jpeg, 85, 0);
        bytes = finish(task, world.clock).imageData.size();
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureWindowTextEdit)->Unit(benchmark::kMillisecond);

void BM_CaptureDisplay(benchmark::State& state)
{
    DefaultDesktop world;
    WindowCapture capture(world.environment);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto task = capture.captureDisplay(ImageFormat::jpeg, 85);
        bytes = finish(task, world.clock).imageData.size();
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureDisplay)->Unit(benchmark::kMillisecond);

// A frontmost app and a background app with one button.
struct BackgroundButton {
    BackgroundButton() : desktop(clock)
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        desktop.control().addDisplay(display);
        desktop.control().setMainScreen(1);
        vd::VirtualApp front;
        front.name = QStringLiteral("Mail");
        front.bundleIdentifier = QStringLiteral("com.apple.mail");
        const ProcessId frontPid = desktop.control().addApp(front);
        vd::VirtualWindow frontWindow;
        frontWindow.pid = frontPid;
        frontWindow.boundsTopLeft = Rect(0, 30, 900, 700);
        desktop.control().addWindow(frontWindow);
        vd::VirtualApp back;
        back.name = QStringLiteral("Slack");
        back.bundleIdentifier = QStringLiteral("com.tinyspeck.slackmacgap");
        target = desktop.control().addApp(back);
        vd::VirtualWindow backWindow;
        backWindow.pid = target;
        backWindow.boundsTopLeft = Rect(200, 100, 600, 400);
        const WindowId window = desktop.control().addWindow(backWindow);
        vd::VirtualElement button;
        button.pid = target;
        button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
        button.frameTopLeft = Rect(300, 200, 80, 24);
        buttonKey = desktop.control().addElement(desktop.control().window(window)->element, button);
        desktop.control().setFrontmostApp(frontPid);
        environment = DriverEnvironment{desktop.services(), &clock};
    }
    AXElement button() const { return desktop.control().reference(buttonKey); }

    ManualClock clock;
    vd::VirtualMac desktop;
    DriverEnvironment environment;
    ProcessId target = 0;
    vd::ElementKey buttonKey = 0;
};

Task<void> press(AccessibilityService* accessibility, AXElement element)
{
    accessibility->performAction(element, QStringLiteral("AXPress"));
    co_return;
}

void BM_PressBare(benchmark::State& state)
{
    BackgroundButton world;
    AccessibilityService& accessibility = world.environment.accessibility();
    const AXElement button = world.button();
    for (auto _ : state) {
        auto task = press(&accessibility, button);
        finish(task, world.clock);
        world.desktop.control().clearAttributeWrites();
    }
}
BENCHMARK(BM_PressBare)->Unit(benchmark::kMicrosecond);

void BM_PressGuarded(benchmark::State& state)
{
    BackgroundButton world;
    AccessibilityService* accessibility = &world.environment.accessibility();
    const AXElement button = world.button();
    FocusGuard guard(world.environment, std::make_shared<AXEnablementAssertion>(world.environment),
                     std::make_shared<SyntheticAppFocusEnforcer>(world.environment),
                     SystemFocusStealPreventer::create(world.environment));
    for (auto _ : state) {
        auto task = guard.withFocusSuppressed(world.target, button,
                                              [accessibility, button] { return press(accessibility, button); });
        finish(task, world.clock);
        world.desktop.control().clearAttributeWrites();
    }
}
BENCHMARK(BM_PressGuarded)->Unit(benchmark::kMicrosecond);

}  // namespace
