// The stability monitor on the ManualClock: polls at once and then every
// 200 ms while watched, settles on the third unchanged poll, waits check every
// 100 ms, and a cancelled wait neither ends early nor spins.

#include "perception/ScreenStabilityMonitor.h"

#include "core/Console.h"
#include "platform/virtual/VirtualMac.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace diruzu {
namespace {

using namespace diruzu::testing;
namespace vd = diruzu::platform::virtualdesktop;

const QString kStartedMoving = QStringLiteral("[ScreenStability] screen started moving");
const QString kSettled = QStringLiteral("[ScreenStability] screen settled");
const QString kStale = QStringLiteral("[ScreenStability] windows moved while unwatched — earlier detections are stale");

vd::VirtualApp selfApp()
{
    vd::VirtualApp self;
    self.name = QStringLiteral("Diruzu");
    self.bundleIdentifier = QStringLiteral("ai.corvane.diruzu");
    self.activationPolicy = ActivationPolicy::accessory;
    self.isSelf = true;
    return self;
}

class StabilityDesktop : public ::testing::Test {
public:
    StabilityDesktop()
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        desktop.addDisplay(display);
        selfPid = desktop.selfApp()->pid;
        ownPanel = addWindow(selfPid, Rect(1000, 40, 300, 200));
        vd::VirtualApp editor;
        editor.name = QStringLiteral("Editor");
        editor.bundleIdentifier = QStringLiteral("com.example.editor");
        editorPid = desktop.addApp(editor);
        document = addWindow(editorPid, Rect(100, 100, 600, 400));
        notes = addWindow(editorPid, Rect(200, 150, 600, 400));
    }

    WindowId addWindow(ProcessId pid, Rect boundsTopLeft)
    {
        vd::VirtualWindow window;
        window.pid = pid;
        window.title = QStringLiteral("Window");
        window.boundsTopLeft = boundsTopLeft;
        return desktop.addWindow(window);
    }

    // Moves the document window a little further right.
    void nudgeDocument()
    {
        const Rect bounds = desktop.window(document)->boundsTopLeft;
        desktop.moveWindow(document, bounds.offsetBy(5, 0));
    }

    Nanoseconds sinceStart() const { return clock.now() - start; }

    ManualClock clock;
    const MonotonicTime start = clock.now();
    vd::VirtualMac mac{clock};
    vd::VirtualDesktopControl& desktop = mac.control();
    ProcessId selfPid = 0;
    ProcessId editorPid = 0;
    WindowId ownPanel = 0;
    WindowId document = 0;
    WindowId notes = 0;
    console::Capture console;
    // Made once Diruzu's own process exists.
    ScreenStabilityMonitor monitor{clock, *mac.services().windowServer, desktop.addApp(selfApp())};
};

TEST_F(StabilityDesktop, WaitWithNothingWatchedIsStableAtOnceHoweverWindowsMove)
{
    nudgeDocument();
    auto wait = monitor.waitUntilStable(2.0);
    ASSERT_TRUE(wait.isDone());
    EXPECT_TRUE(wait.result());
    EXPECT_FALSE(monitor.isPolling());
    EXPECT_EQ(clock.pendingTimerCount(), 0u) << "nothing polls while nothing watches";
}

TEST_F(StabilityDesktop, SettlesOnTheThirdUnchangedPollAndTheWaitEndsThen)
{
    int settledCalls = 0;
    bool stableInCallback = false;
    // The callback reads the monitor: it would deadlock if it ran under the lock.
    monitor.setOnSettled([&] {
        ++settledCalls;
        stableInCallback = monitor.isStable();
    });
    monitor.beginWatching(QStringLiteral("workflow"));
    auto atOnce = monitor.waitUntilStable(2.0);
    ASSERT_TRUE(atOnce.isDone()) << "right after watching begins the screen counts as stable";
    EXPECT_TRUE(atOnce.result());

    advanceClock(clock, 50ms);
    nudgeDocument();
    advanceClock(clock, 150ms);  // the poll at 200 ms sees the move
    EXPECT_FALSE(monitor.isStable());
    EXPECT_EQ(monitor.lastChangeDate(), start + 200ms);
    EXPECT_TRUE(console.contains(kStartedMoving));

    advanceClock(clock, 100ms);
    auto wait = monitor.waitUntilStable(2.0);
    EXPECT_FALSE(wait.isDone());
    // Unchanged polls at 400 and 600 ms; the third, at 800 ms, settles.
    advanceClock(clock, 499ms);
    EXPECT_FALSE(wait.isDone());
    EXPECT_FALSE(console.contains(kSettled));
    advanceClock(clock, 1ms);
    ASSERT_TRUE(wait.isDone());
    EXPECT_TRUE(wait.result());
    EXPECT_EQ(sinceStart(), 800ms);
    EXPECT_TRUE(console.contains(kSettled));
    EXPECT_EQ(settledCalls, 1);
    EXPECT_TRUE(stableInCallback);
    EXPECT_EQ(monitor.lastChangeDate(), start + 200ms);
}

TEST_F(StabilityDesktop, StartedPollingCallbackIsQueued)
{
    int calls = 0;
    monitor.setOnStartedPolling([&] { ++calls; });
    monitor.beginWatching(QStringLiteral("harness"));
    EXPECT_EQ(calls, 0);
    pumpEvents();
    EXPECT_EQ(calls, 1);
    monitor.beginWatching(QStringLiteral("workflow"));
    pumpEvents();
    EXPECT_EQ(calls, 1) << "only the first reason starts polling";
}

struct TimeoutCase {
    std::string name;
    double timeoutSeconds = 0;
    Nanoseconds endsAfter{};
    QString logged;
};

void PrintTo(const TimeoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class StabilityTimeout : public StabilityDesktop, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(StabilityTimeout, MovingScreenReturnsFalseAtTheDeadline)
{
    monitor.beginWatching(QStringLiteral("workflow"));
    nudgeDocument();
    advanceClock(clock, 200ms);
    ASSERT_FALSE(monitor.isStable());
    const MonotonicTime waitStart = clock.now();
    auto wait = monitor.waitUntilStable(GetParam().timeoutSeconds);
    // Keep the screen moving: a nudge before every poll.
    while (!wait.isDone() && clock.now() - waitStart < 10s) {
        advanceClock(clock, 100ms);
        nudgeDocument();
    }
    ASSERT_TRUE(wait.isDone());
    EXPECT_FALSE(wait.result());
    EXPECT_EQ(clock.now() - waitStart, GetParam().endsAfter);
    EXPECT_TRUE(console.contains(QStringLiteral("[ScreenStability] screen still moving after ") + GetParam().logged
                                 + QStringLiteral("s — continuing")));
}

INSTANTIATE_TEST_SUITE_P(Cases, StabilityTimeout,
                         ::testing::Values(TimeoutCase{"Zero", 0.0, 0ms, QStringLiteral("0.0")},
                                           TimeoutCase{"TwoSeconds", 2.0, 2s, QStringLiteral("2.0")},
                                           TimeoutCase{"OneAndAHalf", 1.5, 1500ms, QStringLiteral("1.5")},
                                           TimeoutCase{"Negative", -1.0, 0ms, QStringLiteral("-1.0")}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(StabilityDesktop, ReasonsAreASetNotACount)
{
    monitor.beginWatching(QStringLiteral("workflow"));
    monitor.beginWatching(QStringLiteral("workflow"));
    monitor.endWatching(QStringLiteral("workflow"));
    EXPECT_FALSE(monitor.isPolling());
    pumpEvents();
    EXPECT_EQ(clock.pendingTimerCount(), 0u) << "the poll loop ended";

    monitor.beginWatching(QStringLiteral("workflow"));
    monitor.beginWatching(QStringLiteral("harness"));
    monitor.endWatching(QStringLiteral("workflow"));
    EXPECT_TRUE(monitor.isPolling());
    monitor.endWatching(QStringLiteral("harness"));
    EXPECT_FALSE(monitor.isPolling());
}

struct MovementCase {
    std::string name;
    std::function<void(StabilityDesktop&)> change;
    bool isMovement = false;
};

void PrintTo(const MovementCase& c, std::ostream* out)
{
    *out << c.name;
}

class StabilityMovement : public StabilityDesktop, public ::testing::WithParamInterface<MovementCase> {};

TEST_P(StabilityMovement, OnlyOtherProcessesWindowsCount)
{
    monitor.beginWatching(QStringLiteral("workflow"));
    advanceClock(clock, 100ms);
    GetParam().change(*this);
    advanceClock(clock, 100ms);
    EXPECT_EQ(!monitor.isStable(), GetParam().isMovement);
    EXPECT_EQ(console.contains(kStartedMoving), GetParam().isMovement);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StabilityMovement,
    ::testing::Values(
        MovementCase{"OwnPanelMoves",
                     [](StabilityDesktop& d) { d.desktop.moveWindow(d.ownPanel, Rect(0, 40, 300, 200)); }, false},
        MovementCase{"OwnOverlayOpens", [](StabilityDesktop& d) { d.addWindow(d.selfPid, Rect(0, 0, 1440, 900)); },
                     false},
        MovementCase{"OwnPanelRaised", [](StabilityDesktop& d) { d.desktop.raiseWindow(d.ownPanel); }, false},
        MovementCase{"OtherWindowOnlyRestacked", [](StabilityDesktop& d) { d.desktop.raiseWindow(d.document); }, true},
        MovementCase{"OtherWindowResized",
                     [](StabilityDesktop& d) { d.desktop.moveWindow(d.notes, Rect(200, 150, 601, 400)); }, true},
        MovementCase{"OtherWindowCloses", [](StabilityDesktop& d) { d.desktop.closeWindow(d.notes); }, true}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(StabilityDesktop, MovementWhileUnwatchedMakesBothDatesNow)
{
    monitor.beginWatching(QStringLiteral("nativeDetection"));
    EXPECT_FALSE(console.contains(kStale)) << "the first watch has no baseline to compare with";
    EXPECT_EQ(monitor.lastUnwatchedChangeDate(), ScreenStabilityMonitor::distantPast);
    monitor.endWatching(QStringLiteral("nativeDetection"));
    ASSERT_TRUE(monitor.lastObservedGeometry().has_value());

    advanceClock(clock, 5s);
    nudgeDocument();
    advanceClock(clock, 5s);
    monitor.beginWatching(QStringLiteral("nativeDetection"));
    EXPECT_TRUE(console.contains(kStale));
    EXPECT_EQ(monitor.lastUnwatchedChangeDate(), start + 10s);
    EXPECT_EQ(monitor.lastChangeDate(), start + 10s);
    EXPECT_TRUE(monitor.isStable()) << "right after watching begins the screen counts as stable";
}

TEST_F(StabilityDesktop, BaselineRefreshedWhileUnwatchedHidesEarlierMovement)
{
    monitor.refreshUnwatchedBaseline();
    nudgeDocument();
    monitor.refreshUnwatchedBaseline();
    monitor.beginWatching(QStringLiteral("harness"));
    EXPECT_FALSE(console.contains(kStale));
    EXPECT_EQ(monitor.lastUnwatchedChangeDate(), ScreenStabilityMonitor::distantPast);
}

TEST_F(StabilityDesktop, BaselineRefreshWhilePollingStoresNothing)
{
    monitor.refreshUnwatchedBaseline();
    const auto before = monitor.lastObservedGeometry();
    monitor.beginWatching(QStringLiteral("workflow"));
    nudgeDocument();
    monitor.refreshUnwatchedBaseline();
    EXPECT_EQ(monitor.lastObservedGeometry(), before);
}

TEST_F(StabilityDesktop, EndingWatchKeepsTheLastPolledGeometryAsBaseline)
{
    monitor.beginWatching(QStringLiteral("workflow"));
    nudgeDocument();
    advanceClock(clock, 200ms);
    const auto polled = monitor.captureWindowGeometry();
    monitor.endWatching(QStringLiteral("workflow"));
    EXPECT_EQ(monitor.lastObservedGeometry(), polled);
    EXPECT_TRUE(monitor.isStable());
    // Nothing moved since the last poll: the next watch finds no stale detections.
    monitor.beginWatching(QStringLiteral("workflow"));
    EXPECT_FALSE(console.contains(kStale));
}

// Waits in a task of its own, as the workflow runner does.
Task<void> waitAndRecord(ScreenStabilityMonitor* monitor, double timeoutSeconds, std::optional<bool>* result)
{
    *result = co_await monitor->waitUntilStable(timeoutSeconds);
}

TEST_F(StabilityDesktop, CancelledWaitPausesItsFullLengthAndEndsAtTheDeadline)
{
    monitor.beginWatching(QStringLiteral("workflow"));
    nudgeDocument();
    advanceClock(clock, 200ms);
    ASSERT_FALSE(monitor.isStable());

    TaskScope scope;
    std::optional<bool> result;
    const MonotonicTime waitStart = clock.now();
    const TaskRef waiting = scope.spawn(&waitAndRecord, &monitor, 1.0, &result);
    waiting.cancel();
    // A spinning wait would never give the event loop back here.
    pumpEvents();
    EXPECT_TRUE(waiting.isRunning()) << "cancelling does not end the wait early";
    EXPECT_EQ(clock.nextDeadline(), waitStart + 100ms) << "the next check is a full pause away";

    // The polls go on while the cancelled wait pauses; the screen keeps moving.
    for (int step = 1; step < 10; ++step) {
        advanceClock(clock, 100ms);
        nudgeDocument();
        EXPECT_TRUE(waiting.isRunning()) << "after " << step * 100 << " ms";
    }
    const MonotonicTime lastChange = monitor.lastChangeDate();
    EXPECT_GT(lastChange, waitStart) << "polls ran during the cancelled wait";
    advanceClock(clock, 100ms);
    EXPECT_FALSE(waiting.isRunning());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(clock.now() - waitStart, 1s);
}

TEST_F(StabilityDesktop, CancelledWaitStillEndsWhenTheScreenSettles)
{
    monitor.beginWatching(QStringLiteral("workflow"));
    nudgeDocument();
    advanceClock(clock, 200ms);
    TaskScope scope;
    std::optional<bool> result;
    const TaskRef waiting = scope.spawn(&waitAndRecord, &monitor, 2.0, &result);
    waiting.cancel();
    // Unchanged polls at 400, 600 and 800 ms settle the screen.
    advanceClock(clock, 600ms);
    EXPECT_FALSE(waiting.isRunning());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(sinceStart(), 800ms);
}

}  // namespace
}  // namespace diruzu
