// What the four shortcut monitors add to the user's input: 100,000 user
// events (chord changes, pointer moves, key presses) through the virtual
// desktop's HID path, heard by the four monitors with a subscriber on every
// publisher, against the same events heard by bare taps that do nothing.
// The monitors' own cost per event is the difference between the runs of
// the same mask set ("AgainstBareTapsWithTheSameMasks"); one bare tap shows
// the desktop's own delivery cost.
#include "companion/GlobalShortcutMonitors.h"
#include "core/Clock.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

constexpr int kEvents = 100'000;
constexpr std::uint16_t kF5 = 96;

std::unique_ptr<vd::VirtualMac> makeDesktop(ManualClock& clock)
{
    auto desktop = std::make_unique<vd::VirtualMac>(clock);
    vd::VirtualDisplay display;
    display.id = 1;
    display.frameBottomLeft = Rect(0, 0, 1512, 982);
    desktop->control().addDisplay(display);
    return desktop;
}

// Runs every queued tap callback and what it publishes.
void drain()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
    }
}

// Ten events a round: the highlight chord down, six moves, the chord up and
// a key press (down and up).
void userInput(vd::VirtualDesktopControl& control)
{
    for (int sent = 0; sent < kEvents; sent += 10) {
        control.userPressesModifiers(eventflags::control | eventflags::shift);
        for (int move = 0; move < 6; ++move) {
            control.userMovesPointer(Point{100.0 + move * 5, 200.0 + (sent % 50)});
        }
        control.userPressesModifiers(0);
        control.userPressesKey(kF5);
        // Callbacks are drained every round, as the event loop would run them.
        drain();
    }
}

void BM_ShortcutMonitors(benchmark::State& state)
{
    ManualClock clock;
    auto desktop = makeDesktop(clock);
    const DesktopServices services = desktop->services();
    GlobalPushToTalkShortcutMonitor pushToTalk(services.eventTaps, services.displays);
    GlobalTextCommandShortcutMonitor textCommand(services.eventTaps, services.displays);
    GlobalRadialInputShortcutMonitor radial(services.eventTaps, services.displays);
    GlobalHighlightShortcutMonitor highlight(services.eventTaps, services.displays);
    std::int64_t published = 0;
    std::vector<PublisherSubscription> subscriptions;
    subscriptions.push_back(
        pushToTalk.shortcutTransitionPublisher().subscribe([&](const PushToTalkShortcutTransition&) { ++published; }));
    subscriptions.push_back(
        pushToTalk.escapeKeyPressedPublisher().subscribe([&](const ShortcutSignal&) { ++published; }));
    subscriptions.push_back(
        textCommand.shortcutPressedPublisher().subscribe([&](const ShortcutSignal&) { ++published; }));
    subscriptions.push_back(
        radial.switcherTransitionPublisher().subscribe([&](const RadialSwitcherTransition&) { ++published; }));
    subscriptions.push_back(
        highlight.highlightTransitionPublisher().subscribe([&](const HighlightTransition&) { ++published; }));
    for (GlobalShortcutMonitor* monitor :
         std::initializer_list<GlobalShortcutMonitor*>{&pushToTalk, &textCommand, &radial, &highlight}) {
        monitor->start();
    }
    for (auto _ : state) {
        userInput(desktop->control());
    }
    state.counters["events"] = kEvents;
    state.counters["published"] = benchmark::Counter(double(published), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void runBareTaps(benchmark::State& state, const std::vector<std::uint64_t>& masks)
{
    ManualClock clock;
    auto desktop = makeDesktop(clock);
    std::int64_t heard = 0;
    std::vector<std::unique_ptr<EventTap>> taps;
    for (const std::uint64_t mask : masks) {
        taps.push_back(desktop->services().eventTaps->createListenOnlyTap(
            EventTapLocation::session, mask, [&](EventType, const SynthesizedEvent&) { ++heard; }));
    }
    for (auto _ : state) {
        userInput(desktop->control());
    }
    state.counters["events"] = kEvents;
    state.counters["heard"] = benchmark::Counter(double(heard), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_BareTapsWithTheSameMasks(benchmark::State& state)
{
    runBareTaps(state,
                {GlobalPushToTalkShortcutMonitor::kEventMask, GlobalTextCommandShortcutMonitor::kEventMask,
                 GlobalRadialInputShortcutMonitor::kEventMask, GlobalHighlightShortcutMonitor::kEventMask});
}

void BM_OneBareTap(benchmark::State& state)
{
    runBareTaps(state, {GlobalPushToTalkShortcutMonitor::kEventMask | GlobalRadialInputShortcutMonitor::kEventMask});
}

BENCHMARK(BM_OneBareTap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTapsWithTheSameMasks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortcutMonitors)->Unit(benchmark::kMillisecond);

}  // namespace
