// Bringing the target app forward: activation, raise, minimised windows,
// the settle wait and its cancellation rules, and the point conversion.

#include "ActionDesktop.h"

namespace diruzu::testing {
namespace {

class TargetPreparationTest : public ActionDesktop {};

TEST_F(TargetPreparationTest, AnActiveAppIsOnlyRaised)
{
    auto task = driver->focusTargetWindow(app(textEditPid));
    pumpEvents();
    EXPECT_TRUE(task.isDone());
    task.result();
}

TEST_F(TargetPreparationTest, AnInactiveAppIsActivatedPausedRaisedAndWaitedFor)
{
    auto task = driver->focusTargetWindow(app(notesPid));
    pumpEvents();
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, notesPid);
    advanceClock(clock, std::chrono::milliseconds(79));
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(control.windowOrder().front(), notesWindow);
    // The frame is the same at the first two reads: two reads, one pause.
    advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_FALSE(task.isDone());
    advanceClock(clock, std::chrono::milliseconds(100));
    EXPECT_TRUE(task.isDone());
    task.result();
}

TEST_F(TargetPreparationTest, AWindowThatKeepsMovingEndsTheWaitAfterTwelveReads)
{
    auto task = driver->focusTargetWindow(app(notesPid));
    advanceClock(clock, std::chrono::milliseconds(80));
    for (int move = 1; move <= 11; ++move) {
        control.moveWindow(notesWindow, Rect(200 + move, 150, 600, 400));
        advanceClock(clock, std::chrono::milliseconds(100));
        EXPECT_FALSE(task.isDone()) << "after move " << move;
    }
    advanceClock(clock, std::chrono::milliseconds(100));
    EXPECT_TRUE(task.isDone());
}

TEST_F(TargetPreparationTest, CancellingTheActivationPauseEndsTheOperationBeforeTheRaise)
{
    // A minimised window shows whether the raise step ran.
    control.updateWindow(notesWindow, [&](vd::VirtualWindow& window) { window.isMinimized = true; });
    auto task = driver->focusTargetWindow(app(notesPid));
    pumpEvents();
    task.cancel();
    pumpEvents();
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), CancelledError);
    EXPECT_TRUE(control.window(notesWindow)->isMinimized);
    EXPECT_TRUE(console.lines().filter("restored a minimized window").isEmpty());
}

// The cancellation is ignored, and it does not shorten the pauses either:
// the remaining reads keep their 100 ms apart instead of running back to back.
TEST_F(TargetPreparationTest, CancellingTheSettleWaitIsIgnored)
{
    auto task = driver->focusTargetWindow(app(notesPid));
    advanceClock(clock, std::chrono::milliseconds(80));
    EXPECT_FALSE(task.isDone());
    control.moveWindow(notesWindow, Rect(210, 150, 600, 400));
    task.cancel();
    pumpEvents();
    // The moved frame is read 100 ms after the first read, the equal one
    // 100 ms later; then the wait ends normally.
    advanceClock(clock, std::chrono::milliseconds(199));
    EXPECT_FALSE(task.isDone());
    advanceClock(clock, std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isDone());
    EXPECT_NO_THROW(task.result());
}

TEST_F(TargetPreparationTest, AMinimizedWindowIsRestoredBeforeTheRaise)
{
    control.updateWindow(notesWindow, [&](vd::VirtualWindow& window) { window.isMinimized = true; });
    finish(driver->focusTargetWindow(app(notesPid)));
    EXPECT_FALSE(control.window(notesWindow)->isMinimized);
    EXPECT_EQ(console.lines().filter("restored a minimized window").size(), 1);
}

TEST_F(TargetPreparationTest, ExecutorFocusTargetWindowRecordsNothing)
{
    finish(executor->focusTargetWindow(app(notesPid)));
    EXPECT_TRUE(events.events.empty());
}

// Which calls bring an app forward: an active app is only raised; an
// inactive one, and every just-opened one, is unhidden and activated with
// all its windows, ignoring other apps (options 1 | 2).
struct ActivationCase {
    const char* label;
    bool opened;
    bool targetActive;
    bool expectActivation;
    friend void PrintTo(const ActivationCase& c, std::ostream* out) { *out << c.label; }
};

class ActivationTest : public TargetPreparationTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationTest, UnhidesAndActivatesWithAllWindowsIgnoringOtherApps)
{
    const auto& c = GetParam();
    const ProcessId pid = c.targetActive ? textEditPid : notesPid;
    if (!c.targetActive) {
        services.workspace->hide(pid);
    }
    const std::size_t callsBefore = control.windowServerCalls().size();
    finish(c.opened ? driver->bringOpenedApplicationForward(app(pid)) : driver->focusTargetWindow(app(pid)));

    QStringList activations;
    for (std::size_t index = callsBefore; index < control.windowServerCalls().size(); ++index) {
        if (control.windowServerCalls()[index].startsWith("activate ")) {
            activations << control.windowServerCalls()[index];
        }
    }
    EXPECT_EQ(activations,
              c.expectActivation ? QStringList{QStringLiteral("activate pid=%1 options=3").arg(pid)} : QStringList{});
    EXPECT_FALSE(control.app(pid)->isHidden);
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, pid);
}

INSTANTIATE_TEST_SUITE_P(Cases, ActivationTest,
                         ::testing::Values(ActivationCase{"focusActive", false, true, false},
                                           ActivationCase{"focusInactive", false, false, true},
                                           ActivationCase{"openedActive", true, true, true},
                                           ActivationCase{"openedInactive", true, false, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(TargetPreparationTest, AnOpenedAppIsRaisedAfterItsLongPauseAndWaitedForAfterTheShortOne)
{
    control.updateWindow(notesWindow, [&](vd::VirtualWindow& window) { window.isMinimized = true; });
    const auto started = clock.now();
    auto task = driver->bringOpenedApplicationForward(app(notesPid));
    advanceClock(clock, std::chrono::milliseconds(349));
    EXPECT_TRUE(control.window(notesWindow)->isMinimized);
    advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_FALSE(control.window(notesWindow)->isMinimized);
    // 80 ms more, then the settle wait: two equal reads, one 100 ms pause.
    advanceClock(clock, std::chrono::milliseconds(179));
    EXPECT_FALSE(task.isDone());
    advanceClock(clock, std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isDone());
    task.result();
    EXPECT_EQ(clock.now() - started, std::chrono::milliseconds(530));
}

TEST_F(TargetPreparationTest, CancellingAnOpenedAppsPauseEndsTheOperationBeforeTheRaise)
{
    control.updateWindow(notesWindow, [&](vd::VirtualWindow& window) { window.isMinimized = true; });
    auto task = driver->bringOpenedApplicationForward(app(notesPid));
    advanceClock(clock, std::chrono::milliseconds(200));
    task.cancel();
    pumpEvents();
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), CancelledError);
    EXPECT_TRUE(control.window(notesWindow)->isMinimized);
}

struct ScreenCase {
    const char* label;
    std::vector<Rect> screenFramesBottomLeft;
    std::optional<DisplayId> mainScreen;
    Point expected;
};

void PrintTo(const ScreenCase& c, std::ostream* out)
{
    *out << c.label;
}

class DriverScreenPointTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DriverScreenPointTest, FlipsAgainstThePrimaryScreen)
{
    const auto& c = GetParam();
    ManualClock clock;
    vd::VirtualMac desktop{clock};
    DisplayId id = 1;
    for (const auto& frame : c.screenFramesBottomLeft) {
        vd::VirtualDisplay display;
        display.id = id++;
        display.frameBottomLeft = frame;
        desktop.control().addDisplay(display);
    }
    desktop.control().setMainScreen(c.mainScreen);
    RazovaActionDriver::Environment environment;
    environment.driver = DriverEnvironment{desktop.services(), &clock};
    RazovaActionDriver driver(environment);
    EXPECT_EQ(driver.driverScreenPoint({100, 200}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DriverScreenPointTest,
    ::testing::Values(ScreenCase{"primary", {Rect(1440, 0, 800, 600), Rect(0, 0, 1440, 900)}, 1, Point{100, 700}},
                      ScreenCase{"noneAtOrigin", {Rect(10, 0, 800, 500), Rect(900, 0, 800, 600)}, 2, Point{100, 400}},
                      ScreenCase{"noScreens", {}, std::nullopt, Point{100, 200}}),
    [](const ::testing::TestParamInfo<ScreenCase>& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace diruzu::testing
