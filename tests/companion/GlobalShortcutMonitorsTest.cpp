// The four shortcut monitors fed by the user's input on the virtual desktop:
// each table drives the desktop and reads what one monitor published, with
// all four running at once as in the application.

#include "TaskTestSupport.h"
#include "companion/GlobalShortcutMonitors.h"
#include "core/Console.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using namespace eventflags;
using Step = std::function<void(vd::VirtualDesktopControl&)>;

constexpr std::uint16_t kEscape = 53;
constexpr std::uint16_t kK = 40;
constexpr std::uint16_t kJ = 38;

QString pointText(Point point)
{
    return QStringLiteral("(%1,%2)").arg(point.x).arg(point.y);
}

// All four monitors on one small desktop; every publication becomes a line
// "<monitor> <what>".
class ShortcutMonitorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto loaded = vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/companion-apps.json"), clock);
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        desktop = std::move(loaded.desktop);
        const DesktopServices services = desktop->services();
        pushToTalk = std::make_unique<GlobalPushToTalkShortcutMonitor>(services.eventTaps, services.displays);
        textCommand = std::make_unique<GlobalTextCommandShortcutMonitor>(services.eventTaps, services.displays);
        radial = std::make_unique<GlobalRadialInputShortcutMonitor>(services.eventTaps, services.displays);
        highlight = std::make_unique<GlobalHighlightShortcutMonitor>(services.eventTaps, services.displays);
        subscribeAll();
        for (GlobalShortcutMonitor* monitor : monitors()) {
            monitor->start();
        }
        diruzu::testing::pumpEvents();
    }

    std::vector<GlobalShortcutMonitor*> monitors()
    {
        return {pushToTalk.get(), textCommand.get(), radial.get(), highlight.get()};
    }

    void subscribeAll()
    {
        subscriptions.push_back(
            pushToTalk->shortcutTransitionPublisher().subscribe([this](const PushToTalkShortcutTransition& transition) {
                lines.append(transition == PushToTalkShortcutTransition::pressed ? "ptt pressed" : "ptt released");
            }));
        subscriptions.push_back(pushToTalk->escapeKeyPressedPublisher().subscribe(
            [this](const ShortcutSignal&) { lines.append("ptt esc"); }));
        subscriptions.push_back(textCommand->shortcutPressedPublisher().subscribe(
            [this](const ShortcutSignal&) { lines.append("text K"); }));
        subscriptions.push_back(
            radial->switcherTransitionPublisher().subscribe([this](const RadialSwitcherTransition& transition) {
                if (const auto* began = std::get_if<RadialSwitcherBegan>(&transition)) {
                    lines.append("radial began" + pointText(began->location));
                } else if (const auto* moved = std::get_if<RadialSwitcherMoved>(&transition)) {
                    lines.append("radial moved" + pointText(moved->location));
                } else {
                    lines.append("radial ended" + pointText(std::get<RadialSwitcherEnded>(transition).location));
                }
            }));
        subscriptions.push_back(
            highlight->highlightTransitionPublisher().subscribe([this](const HighlightTransition& transition) {
                if (const auto* began = std::get_if<HighlightBegan>(&transition)) {
                    lines.append("highlight began" + pointText(began->location));
                } else if (const auto* moved = std::get_if<HighlightMoved>(&transition)) {
                    lines.append("highlight moved" + pointText(moved->location));
                } else {
                    lines.append("highlight ended");
                }
            }));
    }

    // Each step's input, then its queued callbacks and publications.
    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            step(desktop->control());
            diruzu::testing::pumpEvents();
        }
    }

    GlobalShortcutMonitor& byName(const QString& name)
    {
        if (name == "ptt") {
            return *pushToTalk;
        }
        if (name == "text") {
            return *textCommand;
        }
        if (name == "radial") {
            return *radial;
        }
        return *highlight;
    }
    bool isPressed(const QString& name) const
    {
        if (name == "ptt") {
            return pushToTalk->isShortcutCurrentlyPressed();
        }
        if (name == "radial") {
            return radial->isShortcutCurrentlyPressed();
        }
        return name == "highlight" && highlight->isHighlightShortcutCurrentlyPressed();
    }

    QStringList linesOf(const QString& monitor) const
    {
        QStringList result;
        for (const QString& line : lines) {
            if (line.startsWith(monitor + ' ')) {
                result.append(line.mid(monitor.size() + 1));
            }
        }
        return result;
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    std::unique_ptr<GlobalPushToTalkShortcutMonitor> pushToTalk;
    std::unique_ptr<GlobalTextCommandShortcutMonitor> textCommand;
    std::unique_ptr<GlobalRadialInputShortcutMonitor> radial;
    std::unique_ptr<GlobalHighlightShortcutMonitor> highlight;
    std::vector<PublisherSubscription> subscriptions;
    QStringList lines;
    console::Capture console;
};

// ---- steps of the user's input
Step mods(EventFlags flags)
{
    return [flags](vd::VirtualDesktopControl& control) { control.userPressesModifiers(flags); };
}
Step press(std::uint16_t keyCode, EventFlags flags)
{
    return [keyCode, flags](vd::VirtualDesktopControl& control) { control.userPressesKey(keyCode, flags); };
}
Step hold(std::uint16_t keyCode)
{
    return [keyCode](vd::VirtualDesktopControl& control) { control.userHoldsKey(keyCode); };
}
Step repeat(std::uint16_t keyCode, int count)
{
    return [keyCode, count](vd::VirtualDesktopControl& control) { control.userRepeatsKey(keyCode, count); };
}
Step release(std::uint16_t keyCode)
{
    return [keyCode](vd::VirtualDesktopControl& control) { control.userReleasesKey(keyCode); };
}
// Top-left points.
Step moveTo(double x, double y)
{
    return [x, y](vd::VirtualDesktopControl& control) { control.userMovesPointer(Point{x, y}); };
}
Step drag(Point from, Point to, MouseButton button)
{
    return [from, to, button](vd::VirtualDesktopControl& control) { control.userDrags(from, to, button, 2); };
}

struct MonitorCase {
    const char* name;
    const char* monitor;
    std::vector<Step> steps;
    QStringList expected;
    // Stop the monitor under test after the steps.
    bool stopAfterwards = false;
    QStringList expectedAfterStop = {};
    friend void PrintTo(const MonitorCase& monitorCase, std::ostream* out) { *out << monitorCase.name; }
};

class MonitorTable : public ShortcutMonitorsTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorTable, PublishesTheChordsTransitions)
{
    const MonitorCase& monitorCase = GetParam();
    run(monitorCase.steps);
    EXPECT_EQ(linesOf(monitorCase.monitor), monitorCase.expected);
    if (!monitorCase.stopAfterwards) {
        return;
    }
    lines.clear();
    GlobalShortcutMonitor& monitor = byName(monitorCase.monitor);
    monitor.stop();
    diruzu::testing::pumpEvents();
    EXPECT_EQ(linesOf(monitorCase.monitor), monitorCase.expectedAfterStop);
    EXPECT_FALSE(isPressed(monitorCase.monitor));
    EXPECT_FALSE(monitor.isRunning());
    // Nothing more reaches a stopped monitor.
    run({mods(control | option | command), mods(control | shift), press(kK, control), mods(0), moveTo(10, 10)});
    EXPECT_EQ(linesOf(monitorCase.monitor), monitorCase.expectedAfterStop);
}

std::string caseName(const ::testing::TestParamInfo<MonitorCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    PushToTalk, MonitorTable,
    ::testing::Values(
        MonitorCase{"HoldAndLetGo",
                    "ptt",
                    {mods(control), mods(control | option), mods(control), mods(0)},
                    {"pressed", "released"}},
        MonitorCase{"ShiftAddedReleasesAndLetGoPressesAgain",
                    "ptt",
                    {mods(control | option), mods(control | option | shift), mods(control | option)},
                    {"pressed", "released", "pressed"}},
        MonitorCase{"CapsLockIsIgnored",
                    "ptt",
                    {mods(alphaShift | control | option), mods(alphaShift)},
                    {"pressed", "released"}},
        MonitorCase{
            "KeysDoNotChangeTheHold", "ptt", {mods(control | option), press(kJ, control | option)}, {"pressed"}},
        MonitorCase{"EveryEscapeKeyDownRepeatsIncluded",
                    "ptt",
                    {hold(kEscape), repeat(kEscape, 2), release(kEscape), press(kEscape, command)},
                    {"esc", "esc", "esc", "esc"}},
        MonitorCase{
            "EscapeWhileHeld", "ptt", {mods(control | option), press(kEscape, control | option)}, {"pressed", "esc"}},
        MonitorCase{"StopMidChordPublishesNothing", "ptt", {mods(control | option)}, {"pressed"}, true, {}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    TextCommand, MonitorTable,
    ::testing::Values(
        MonitorCase{"OnePress", "text", {mods(control), press(kK, control), mods(0)}, {"K"}},
        MonitorCase{
            "RepeatingKGivesOneSignal", "text", {mods(control), hold(kK), repeat(kK, 3), release(kK), mods(0)}, {"K"}},
        MonitorCase{"KAgainWhileControlStaysDownGivesNone",
                    "text",
                    {mods(control), hold(kK), release(kK), hold(kK), release(kK)},
                    {"K"}},
        MonitorCase{"ControlReleasedAndPressedAgainGivesASecond",
                    "text",
                    {mods(control), press(kK, control), mods(0), mods(control), press(kK, control)},
                    {"K", "K"}},
        MonitorCase{"OptionHeldAsWellGivesNone", "text", {mods(control | option), press(kK, control | option)}, {}},
        MonitorCase{"CapsLockIsIgnored", "text", {mods(alphaShift | control), press(kK, alphaShift | control)}, {"K"}},
        MonitorCase{"StopMidPressClearsTheLatch", "text", {mods(control), hold(kK)}, {"K"}, true, {}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    RadialInput, MonitorTable,
    ::testing::Values(MonitorCase{"MovesBeforeTheChordSendNothing",
                                  "radial",
                                  {mods(control | option), moveTo(100, 100), mods(control | option | command),
                                   moveTo(200, 150), drag({200, 150}, {300, 250}, MouseButton::left), moveTo(320, 260),
                                   mods(control | option)},
                                  // A drag's events are handled after it: each reads where the
                                  // pointer is then.
                                  {"began(100,600)", "moved(200,550)", "moved(300,450)", "moved(300,450)",
                                   "moved(300,450)", "moved(320,440)", "ended(320,440)"}},
                      MonitorCase{"RightDragMoves",
                                  "radial",
                                  {mods(control | option | command), drag({400, 300}, {500, 400}, MouseButton::right)},
                                  {"began(500,300)", "moved(500,300)", "moved(500,300)", "moved(500,300)"}},
                      MonitorCase{"CapsLockIsIgnored",
                                  "radial",
                                  {mods(alphaShift | control | option | command), mods(alphaShift)},
                                  {"began(500,300)", "ended(500,300)"}},
                      MonitorCase{"ShiftBreaksTheChord",
                                  "radial",
                                  {mods(control | option | command), mods(control | option | command | shift)},
                                  {"began(500,300)", "ended(500,300)"}},
                      MonitorCase{"StopMidGestureEndsItWhereThePointerIs",
                                  "radial",
                                  {mods(control | option | command), moveTo(40, 60)},
                                  {"began(500,300)", "moved(40,640)"},
                                  true,
                                  {"ended(40,640)"}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Highlight, MonitorTable,
    ::testing::Values(
        MonitorCase{"PressedWithoutMovingBeginsAtOnce", "highlight", {mods(control | shift)}, {"began(500,300)"}},
        MonitorCase{
            "StrokeAndRelease",
            "highlight",
            {mods(control | shift), moveTo(510, 300), drag({510, 300}, {530, 320}, MouseButton::left), mods(control),
             mods(0)},
            {"began(500,300)", "moved(510,400)", "moved(530,380)", "moved(530,380)", "moved(530,380)", "ended"}},
        MonitorCase{"RightDragExtends",
                    "highlight",
                    {mods(control | shift), drag({500, 400}, {520, 400}, MouseButton::right)},
                    {"began(500,300)", "moved(520,300)", "moved(520,300)", "moved(520,300)"}},
        MonitorCase{"CapsLockDuringTheStrokeSendsNothing",
                    "highlight",
                    {mods(control | shift), mods(alphaShift | control | shift), mods(control | shift)},
                    {"began(500,300)"}},
        MonitorCase{"CommandAddedEnds",
                    "highlight",
                    {mods(control | shift), mods(control | shift | command)},
                    {"began(500,300)", "ended"}},
        MonitorCase{"StopMidStrokeEnds",
                    "highlight",
                    {mods(control | shift), moveTo(520, 380)},
                    {"began(500,300)", "moved(520,320)"},
                    true,
                    {"ended"}}),
    caseName);

TEST_F(ShortcutMonitorsTest, PointsAreWhereThePointerIsWhenHandledNotWhereTheEventWas)
{
    run({mods(control | shift)});
    desktop->control().userMovesPointer(Point{100, 100});
    // The pointer jumps before the move's callback runs.
    desktop->services().displays->warpPointer(Point{600, 500});
    diruzu::testing::pumpEvents();
    EXPECT_EQ(linesOf("highlight"), (QStringList{"began(500,300)", "moved(600,200)"}));
}

TEST_F(ShortcutMonitorsTest, ChordChangesReachEveryMonitorFromOneEvent)
{
    run({mods(control | option), mods(control | option | command)});
    // The taps hear one event in no set order among themselves.
    EXPECT_EQ(linesOf("ptt"), (QStringList{"pressed", "released"}));
    EXPECT_EQ(linesOf("radial"), QStringList{"began(500,300)"});
}

TEST_F(ShortcutMonitorsTest, TwoStartsMakeOneTap)
{
    pushToTalk->start();
    run({press(kEscape, 0)});
    EXPECT_EQ(linesOf("ptt"), QStringList{"esc"});
}

TEST_F(ShortcutMonitorsTest, ATapDisabledByTimeoutIsEnabledAgainWithoutPublishing)
{
    desktop->control().disableTapsByTimeout();
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(lines.isEmpty());
    run({mods(control | option), press(kEscape, 0), mods(control), press(kK, control), mods(control | shift)});
    EXPECT_EQ(linesOf("ptt"), (QStringList{"pressed", "esc", "released"}));
    EXPECT_EQ(linesOf("text"), QStringList{"K"});
    EXPECT_EQ(linesOf("highlight"), QStringList{"began(500,300)"});
}

TEST_F(ShortcutMonitorsTest, EventsStillQueuedWhenStoppedAreNotHandled)
{
    desktop->control().userPressesModifiers(control | option);
    pushToTalk->stop();
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_FALSE(pushToTalk->isShortcutCurrentlyPressed());
}

TEST_F(ShortcutMonitorsTest, ACancelledSubscriptionWithAnEndPendingRunsNothing)
{
    run({mods(control | shift), mods(control | option | command)});
    lines.clear();
    highlight->stop();
    radial->stop();
    // The ends are queued; the subscriptions go before their turn.
    for (PublisherSubscription& subscription : subscriptions) {
        subscription.cancel();
    }
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(lines.isEmpty());
}

TEST(ShortcutPublisherTest, NothingQueuedIsDeliveredOnceThePublisherIsGone)
{
    auto publisher = std::make_unique<ShortcutPublisher<int>>();
    QList<int> received;
    PublisherSubscription subscription = publisher->subscribe([&](const int& value) { received.append(value); });
    publisher->send(1);
    publisher->send(2);
    EXPECT_TRUE(received.isEmpty()) << "delivered before the sender returned";
    diruzu::testing::pumpEvents();
    EXPECT_EQ(received, (QList<int>{1, 2}));
    publisher->send(3);
    publisher.reset();
    diruzu::testing::pumpEvents();
    EXPECT_EQ(received, (QList<int>{1, 2}));
}

TEST_F(ShortcutMonitorsTest, AChordHeldBeforeTheStartBeginsAStrokeOnTheFirstMove)
{
    highlight->stop();
    run({mods(control | shift)});
    highlight->start();
    run({moveTo(200, 100)});
    EXPECT_EQ(linesOf("highlight"), QStringList{"began(200,600)"});
}

TEST_F(ShortcutMonitorsTest, WithoutTrustNoTapIsMadeAndEachStartSaysSo)
{
    for (GlobalShortcutMonitor* monitor : monitors()) {
        monitor->stop();
    }
    desktop->control().setAccessibilityTrusted(false);
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (GlobalShortcutMonitor* monitor : monitors()) {
            monitor->start();
            EXPECT_FALSE(monitor->isRunning());
        }
    }
    const QStringList expected{"⚠️ Global push-to-talk: couldn't create CGEvent tap",
                               "⚠️ Global text command: couldn't create CGEvent tap",
                               "⚠️ Global radial input: couldn't create CGEvent tap",
                               "⚠️ Global highlight: couldn't create CGEvent tap"};
    EXPECT_EQ(console.lines(), expected + expected);
}

}  // namespace
}  // namespace diruzu
