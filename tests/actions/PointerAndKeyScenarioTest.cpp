// Clicks, hover, drag, keys and shortcuts through the executor on the
// virtual desktop: the events that reach it and what they do there.

#include "ActionDesktop.h"
#include "LosingKeyboardEventPoster.h"
#include "actions/ActionExecutorError.h"
#include "RazovaDriverCore/AXInput.h"

namespace diruzu::testing {
namespace {

using Channel = vd::EventChannel;

struct KeyTrace {
    EventType type;
    std::uint16_t keyCode;
    EventFlags flags;
    friend bool operator==(const KeyTrace&, const KeyTrace&) = default;
};

std::ostream& operator<<(std::ostream& out, const KeyTrace& trace)
{
    return out << (trace.type == EventType::keyDown ? "down " : "up ") << trace.keyCode << " flags 0x" << std::hex
               << trace.flags << std::dec;
}

class PointerAndKeyScenarioTest : public ActionDesktop {
protected:
    std::vector<KeyTrace> hidKeyTrace() const
    {
        std::vector<KeyTrace> trace;
        for (const auto& posted : control.postedEvents()) {
            if (posted.channel == Channel::hidEventTap
                && (posted.event.type == EventType::keyDown || posted.event.type == EventType::keyUp)) {
                trace.push_back({posted.event.type, posted.event.keyCode, posted.event.flags});
            }
        }
        return trace;
    }

    RunningApplication chrome()
    {
        const ProcessId pid = addApp("Google Chrome", "com.google.Chrome");
        addWindow(pid, Rect(50, 50, 900, 700));
        control.setFrontmostApp(pid);
        return app(pid);
    }
};

TEST_F(PointerAndKeyScenarioTest, ClickOnABackgroundAppActivatesRaisesAndPresses)
{
    const Point buttonCentre{340, 312};
    finish(executor->click(appKit(buttonCentre), app(notesPid), {}));

    EXPECT_EQ(services.workspace->frontmostApplication()->pid, notesPid);
    EXPECT_EQ(control.windowOrder().front(), notesWindow);
    EXPECT_EQ(valueOf(statusKey), "pressed");
    EXPECT_EQ(
        console.lines().filter("RAZOVA left-clicked"),
        QStringList{QStringLiteral("[ActionExecutor] RAZOVA left-clicked x1 pid=%1 at (340.0, 312.0)").arg(notesPid)});
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(events.statuses(), (QStringList{"click/started", "click/ok"}));
    EXPECT_EQ(events.events[0].metadata.value("target_app"), "Notes");
    EXPECT_EQ(events.events[0].metadata.value("y"), "588.0");
}

TEST_F(PointerAndKeyScenarioTest, WithTheSwitchOffNothingReachesTheDesktop)
{
    executor->setActionDriverEnabledProvider([] { return false; });
    auto task = executor->click(appKit({340, 312}), app(notesPid), {});
    EXPECT_THROW(finish(std::move(task)), ActionExecutorError);
    EXPECT_TRUE(control.postedEvents().empty());
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, textEditPid);
    EXPECT_EQ(valueOf(statusKey), "idle");
    EXPECT_EQ(events.statuses(), (QStringList{"click/started", "click/failed"}));
    EXPECT_EQ(events.events[1].message, QString("RAZOVA action driver is disabled."));
    EXPECT_EQ(notifications, 0);
}

TEST_F(PointerAndKeyScenarioTest, WithoutAnyAppTheClickFailsBeforeAnyEvent)
{
    vd::VirtualMac empty{clock};
    RazovaActionDriver::Environment environment;
    environment.driver = DriverEnvironment{empty.services(), &clock};
    RazovaActionDriver bare(environment);
    try {
        finish(bare.click({10, 10}, std::nullopt, {}));
        ADD_FAILURE() << "expected targetAppUnavailable";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.message(), "No target app is available for this autopilot action.");
    }
    EXPECT_TRUE(empty.control().postedEvents().empty());
}

TEST_F(PointerAndKeyScenarioTest, TheLastExternalAppComesBeforeTheFrontmostOne)
{
    lastExternalApplication = app(notesPid);
    EXPECT_EQ(driver->resolveTargetApplication(std::nullopt).pid, notesPid);
    lastExternalApplication.reset();
    EXPECT_EQ(driver->resolveTargetApplication(std::nullopt).pid, textEditPid);
}

TEST_F(PointerAndKeyScenarioTest, AFailedClickPrintsNothingAndPostsNothing)
{
    control.failEventCreation(vd::EventCreationKind::mouse, -1);
    auto task = executor->click(appKit({340, 312}), app(textEditPid), {"cmd"});
    EXPECT_ANY_THROW(finish(std::move(task)));
    EXPECT_TRUE(console.lines().filter("clicked").isEmpty());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(events.statuses(), (QStringList{"click/started", "click/failed"}));
}

TEST_F(PointerAndKeyScenarioTest, HoverApproachesFromThreePointsOffAndEndsOnTarget)
{
    finish(executor->hover(appKit({100, 100}), app(textEditPid)));
    const auto moves = postedOfType({EventType::mouseMoved});
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].event.locationTopLeft, (Point{97, 97}));
    EXPECT_EQ(moves[1].event.locationTopLeft, (Point{100, 100}));
    EXPECT_EQ(moves[0].channel, Channel::hidEventTap);
    EXPECT_EQ(moves[1].postedAt - moves[0].postedAt, std::chrono::milliseconds(40));
    EXPECT_TRUE(console.contains(
        QStringLiteral("[ActionExecutor] moved the pointer to (100.0, 100.0) on pid=%1").arg(textEditPid)));
    EXPECT_EQ(notifications, 1);
}

TEST_F(PointerAndKeyScenarioTest, AHoverWhoseMoveCannotBeMadeFailsInsteadOfReportingOk)
{
    control.failEventCreation(vd::EventCreationKind::mouse, 1);
    auto task = executor->hover(appKit({100, 100}), app(textEditPid));
    try {
        finish(std::move(task));
        ADD_FAILURE() << "expected a failure";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.kind(), ActionExecutorError::Kind::inputEventNotDelivered);
    }
    EXPECT_EQ(events.statuses(), (QStringList{"hover/started", "hover/failed"}));
    EXPECT_EQ(notifications, 0);
}

TEST_F(PointerAndKeyScenarioTest, DragArrivesAtItsDropPoint)
{
    finish(executor->drag(appKit({200, 200}), appKit({500, 450}), app(textEditPid)));
    const auto ups = postedOfType({EventType::leftMouseUp});
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].event.locationTopLeft, (Point{500, 450}));
    EXPECT_EQ(postedOfType({EventType::leftMouseDragged}).size(), 24u);
    EXPECT_TRUE(console.contains(
        QStringLiteral("[ActionExecutor] RAZOVA dragged from (200.0, 200.0) to (500.0, 450.0) on pid=%1")
            .arg(textEditPid)));
    EXPECT_EQ(notifications, 1);
}

TEST_F(PointerAndKeyScenarioTest, DeleteConsumesTheArmedRange)
{
    executor->armTextReplacement(textEditPid, 5, 6);  // " world"
    finish(executor->pressKey("Backspace", app(textEditPid)));
    EXPECT_EQ(valueOf(fieldKey), "hello");
    EXPECT_FALSE(driver->pendingTextReplacementRanges().isArmed(textEditPid));
    EXPECT_EQ(events.statuses(), (QStringList{"arm_text_replacement/ok", "press_key/started", "press_key/ok"}));
}

TEST_F(PointerAndKeyScenarioTest, DeleteIgnoresARangeArmedForAnotherProcessAndForwardDeleteIgnoresAll)
{
    driver->armTextReplacement(notesPid, 0, 3);
    finish(executor->pressKey("delete", app(textEditPid)));
    EXPECT_EQ(valueOf(fieldKey), "hello worl");
    EXPECT_TRUE(driver->pendingTextReplacementRanges().isArmed(notesPid));
}

TEST_F(PointerAndKeyScenarioTest, ARefusedRangeStopsTheDeleteAndStaysArmed)
{
    control.setAttributeError(fieldKey, "AXSelectedTextRange", AXError::cannotComplete);
    driver->armTextReplacement(textEditPid, 0, 5);
    control.clearPostedEvents();
    EXPECT_THROW(finish(executor->pressKey("delete", app(textEditPid))), AXInputError);
    EXPECT_TRUE(driver->pendingTextReplacementRanges().isArmed(textEditPid));
    EXPECT_TRUE(postedOfType({EventType::keyDown, EventType::keyUp}).empty());
}

struct KeyFallbackCase {
    const char* key;
    bool quartzFallback;
    std::uint16_t code;
};

void PrintTo(const KeyFallbackCase& c, std::ostream* out)
{
    *out << c.key;
}

class KeyPressTest : public PointerAndKeyScenarioTest, public ::testing::WithParamInterface<KeyFallbackCase> {};

TEST_P(KeyPressTest, UsesTheDriverElseThePlainQuartzKey)
{
    const auto& c = GetParam();
    finish(executor->pressKey(c.key, app(textEditPid)));
    const auto keys = postedOfType({EventType::keyDown, EventType::keyUp});
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].event.keyCode, c.code);
    if (c.quartzFallback) {
        EXPECT_EQ(keys[0].channel, Channel::hidEventTap);
        EXPECT_EQ(keys[0].event.flags, 0u);
        EXPECT_EQ(console.lines().filter("Quartz fallback pressed key").size(), 1);
    } else {
        EXPECT_EQ(keys[0].targetPid, std::optional<ProcessId>(textEditPid));
        EXPECT_TRUE(console.contains(QStringLiteral("[ActionExecutor] RAZOVA pressed key \"%1\" on pid=%2")
                                         .arg(QString::fromUtf8(c.key))
                                         .arg(textEditPid)));
    }
    EXPECT_EQ(notifications, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPressTest,
                         ::testing::Values(KeyFallbackCase{"Return", false, 36}, KeyFallbackCase{"enter", false, 36},
                                           KeyFallbackCase{"⏎", false, 36}, KeyFallbackCase{"Page Down", false, 121},
                                           KeyFallbackCase{"a", false, 0}, KeyFallbackCase{"=", true, 24},
                                           KeyFallbackCase{"]", true, 30}));

struct LostKeyPressCase {
    const char* label;
    std::set<int> lostKeyboardEvents;  // driver down, driver up, then the fallback's
    // The key events that arrived: "app" for the driver's post to the
    // process, "hid" for the fallback's.
    QStringList arrived;
    // The fallback's console line, or the failure's message when empty.
    QString consoleLine;
    QString failure;
    friend void PrintTo(const LostKeyPressCase& c, std::ostream* out) { *out << c.label; }
};

class LostKeyPressTest : public PointerAndKeyScenarioTest, public ::testing::WithParamInterface<LostKeyPressCase> {};

// However the driver's key press breaks, the key goes in exactly once and is
// released, or the press fails: never a second key-down.
TEST_P(LostKeyPressTest, TheKeyGoesInOnceAndIsReleased)
{
    const LostKeyPressCase& c = GetParam();
    LosingKeyboardEventPoster poster(*services.eventPoster, c.lostKeyboardEvents);
    RazovaActionDriver::Environment environment = driver->environment();
    environment.driver.desktop.eventPoster = &poster;
    ActionExecutor losing(std::make_unique<RazovaActionDriver>(environment), events);
    control.clearPostedEvents();

    std::optional<QString> failure;
    try {
        finish(losing.pressKey("a", app(textEditPid)));
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.kind(), ActionExecutorError::Kind::inputEventNotDelivered);
        failure = error.message();
    }

    QStringList arrived;
    for (const auto& posted : postedOfType({EventType::keyDown, EventType::keyUp})) {
        EXPECT_EQ(posted.event.keyCode, 0u);
        arrived << QStringLiteral("%1 %2").arg(posted.channel == Channel::hidEventTap ? "hid" : "app",
                                               posted.event.type == EventType::keyDown ? "down" : "up");
    }
    EXPECT_EQ(arrived, c.arrived);
    if (c.failure.isEmpty()) {
        EXPECT_FALSE(failure) << failure->toStdString();
        EXPECT_TRUE(console.contains(c.consoleLine.arg(textEditPid))) << console.lines().join("\n").toStdString();
        EXPECT_EQ(notifications, 1);
    } else {
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(events.statuses(), (QStringList{"press_key/started", "press_key/failed"}));
        EXPECT_EQ(notifications, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lost, LostKeyPressTest,
    ::testing::Values(
        LostKeyPressCase{"driverKeyDown",
                         {0},
                         {"hid down", "hid up"},
                         "[ActionExecutor] Quartz fallback pressed key \"a\" on pid=%1 after RAZOVA failed: "
                         "Failed to create key event for code=0 down=true.",
                         {}},
        LostKeyPressCase{"driverKeyUp",
                         {1},
                         {"app down", "hid up"},
                         "[ActionExecutor] Quartz fallback released key \"a\" on pid=%1 after RAZOVA failed: "
                         "Failed to create key event for code=0 down=false.",
                         {}},
        LostKeyPressCase{"everyKeyUp",
                         {1, 2},
                         {"app down"},
                         {},
                         "The input did not reach the app: key-up of key code 0 could not be created or posted."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(PointerAndKeyScenarioTest, AKeyUnknownEverywhereFailsAfterTheDriver)
{
    try {
        finish(executor->pressKey("capslock", app(textEditPid)));
        ADD_FAILURE() << "expected a failure";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error, ActionExecutorError::unparseableKeyboardShortcut("capslock"));
    }
    EXPECT_EQ(events.events.back().message, QString("Couldn't parse keyboard shortcut \"capslock\"."));
    EXPECT_EQ(notifications, 0);
}

TEST_F(PointerAndKeyScenarioTest, AKeyWithModifiersIsAShortcut)
{
    finish(executor->pressKey("Command-A", app(textEditPid)));
    EXPECT_TRUE(console.contains(
        QStringLiteral("[ActionExecutor] pressed shortcut \"Command-A\" as cmd+a on pid=%1 (menu route)")
            .arg(textEditPid)));
    EXPECT_EQ(notifications, 1);
}

// --- shortcut routes ---------------------------------------------------------

// The renderer route delivered the combination but could not make its
// key-up: sending it again on the hardware path would run it twice (⌘W
// closing two windows). Only the release follows.
TEST_F(PointerAndKeyScenarioTest, AShortcutWhoseKeyUpWasLostIsReleasedNotSentAgain)
{
    const auto browser = chrome();
    LosingKeyboardEventPoster poster(*services.eventPoster, {1});
    RazovaActionDriver::Environment environment = driver->environment();
    environment.driver.desktop.eventPoster = &poster;
    ActionExecutor losing(std::make_unique<RazovaActionDriver>(environment), events);
    control.clearPostedEvents();

    finish(losing.pressKeyboardShortcut("Cmd+W", browser));

    QStringList arrived;
    for (const auto& posted : postedOfType({EventType::keyDown, EventType::keyUp})) {
        arrived << QStringLiteral("%1 %2 %3")
                       .arg(posted.channel == Channel::hidEventTap ? "hid" : "app",
                            posted.event.type == EventType::keyDown ? "down" : "up")
                       .arg(posted.event.keyCode);
    }
    // One key-down in all (to the app, as the renderer route posts it), then
    // the missing key-up on the hardware path.
    EXPECT_EQ(arrived.filter(" down ").size(), 1) << arrived.join(", ").toStdString();
    EXPECT_EQ(arrived.last(), QStringLiteral("hid up 13"));
    EXPECT_TRUE(console.contains(QStringLiteral("released the key on the hardware keyboard path")))
        << console.lines().join("\n").toStdString();
    EXPECT_FALSE(console.contains(QStringLiteral("using the hardware keyboard path")));
    EXPECT_EQ(notifications, 1);
}


TEST_F(PointerAndKeyScenarioTest, ARendererFailureFallsBackToTheHardwareRoute)
{
    const auto browser = chrome();
    control.clearPostedEvents();
    control.failEventCreation(vd::EventCreationKind::keyboard, 1);
    finish(executor->pressKeyboardShortcut("Cmd+Shift+T", browser));

    const EventFlags both = eventflags::command | eventflags::shift;
    EXPECT_EQ(hidKeyTrace(),
              (std::vector<KeyTrace>{{EventType::keyDown, 55, both},
                                     {EventType::keyDown, 56, both},
                                     {EventType::keyDown, 17, both},
                                     {EventType::keyUp, 17, both},
                                     {EventType::keyUp, 56, 0},
                                     {EventType::keyUp, 55, 0}}));
    EXPECT_EQ(postedOfType({EventType::keyDown, EventType::keyUp}).size(), 6u);
    const QStringList lines = console.lines();
    EXPECT_TRUE(console.contains("[ActionExecutor] driver could not send cmd+shift+t (Failed to create key event for "
                                 "code=17 down=true.) — using the hardware keyboard path"))
        << lines.join("\n").toStdString();
    EXPECT_TRUE(console.contains(
        QStringLiteral("[ActionExecutor] pressed shortcut \"Cmd+Shift+T\" as cmd+shift+t on pid=%1 (hardware route)")
            .arg(browser.pid)));
    EXPECT_EQ(notifications, 1);
}

struct RouteCase {
    const char* label;
    const char* bundleIdentifier;
    std::optional<QString> overrideSetting;
    bool expectAuthentication;
    const char* routeWord;
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << c.label;
}

class ShortcutRouteScenarioTest : public PointerAndKeyScenarioTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ShortcutRouteScenarioTest, PicksTheRouteFromTheAppAndTheOverride)
{
    const auto& c = GetParam();
    const ProcessId pid = addApp("Target", c.bundleIdentifier);
    addWindow(pid, Rect(10, 40, 400, 300));
    control.setFrontmostApp(pid);
    if (c.overrideSetting) {
        settings.setValue(kShortcutRouteOverrideSettingKey, *c.overrideSetting);
    }
    control.clearPostedEvents();
    finish(executor->pressKeyboardShortcut("cmd+s", app(pid)));
    const auto keys = postedOfType({EventType::keyDown, EventType::keyUp});
    ASSERT_FALSE(keys.empty());
    if (QString(c.routeWord) == "hardware") {
        EXPECT_EQ(keys.front().channel, Channel::hidEventTap);
    } else {
        EXPECT_EQ(keys.front().targetPid, std::optional<ProcessId>(pid));
        EXPECT_EQ(keys.front().hasAuthenticationMessage, c.expectAuthentication);
    }
    EXPECT_TRUE(console.contains(QStringLiteral("(%1 route)").arg(c.routeWord)));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ShortcutRouteScenarioTest,
    ::testing::Values(RouteCase{"chrome", "COM.GOOGLE.CHROME", std::nullopt, true, "renderer"},
                      RouteCase{"safari", "com.apple.Safari", std::nullopt, false, "menu"},
                      RouteCase{"overrideHardware", "com.apple.Safari", QString(" Hardware "), false, "hardware"},
                      RouteCase{"overrideIgnored", "com.apple.Safari", QString("keyboard"), false, "menu"},
                      RouteCase{"overrideMenuOnChrome", "com.google.Chrome", QString("menu"), false, "menu"}),
    [](const ::testing::TestParamInfo<RouteCase>& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(PointerAndKeyScenarioTest, AnElectronFrameworkMakesAnAppChromiumFamily)
{
    vd::InstalledApp installed;
    installed.path = "/Applications/Slack.app";
    installed.bundleIdentifier = "com.tinyspeck.slackmacgap";
    installed.contents = QStringList{"Contents/Frameworks/Electron Framework.framework"};
    control.addInstalledApp(installed);
    RunningApplication slack;
    slack.pid = 4242;
    slack.bundleIdentifier = "com.tinyspeck.slackmacgap";
    slack.bundlePath = "/Applications/Slack.app";
    EXPECT_TRUE(driver->isChromiumBrowser(slack));
    EXPECT_TRUE(driver->isChromiumBrowser(slack));
    slack.bundlePath = "/Applications/Plain.app";
    EXPECT_FALSE(driver->isChromiumBrowser(slack));
    slack.bundlePath.reset();
    EXPECT_FALSE(driver->isChromiumBrowser(slack));
}

TEST_F(PointerAndKeyScenarioTest, HardwareRouteRefusesUnknownModifiersBeforePostingAnything)
{
    for (const QStringList& tokens : {QStringList{"fn", "f5"}, QStringList{"cmd", "capslock"}, QStringList{}}) {
        EXPECT_THROW(driver->sendShortcutWithHardwareKeyboard(tokens), ActionExecutorError);
    }
    EXPECT_TRUE(control.postedEvents().empty());
    try {
        driver->sendShortcutWithHardwareKeyboard({"fn", "f5"});
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.payload(), "fn");
    }
}

// A key-down that cannot be made must not leave the modifiers held: the
// releases still go out, and the shortcut fails instead of reporting ok.
TEST_F(PointerAndKeyScenarioTest, ALostHardwareEventStillReleasesEveryKeyAndFails)
{
    settings.setValue(kShortcutRouteOverrideSettingKey, QString("hardware"));
    control.failEventCreation(vd::EventCreationKind::keyboard, 1);
    auto task = executor->pressKeyboardShortcut("cmd+shift+t", app(textEditPid));
    try {
        finish(std::move(task));
        ADD_FAILURE() << "expected a failure";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.kind(), ActionExecutorError::Kind::inputEventNotDelivered);
        EXPECT_TRUE(error.message().contains("key-down of key code 55")) << error.message().toStdString();
    }
    const EventFlags both = eventflags::command | eventflags::shift;
    EXPECT_EQ(
        hidKeyTrace(),
        (std::vector<KeyTrace>{{EventType::keyUp, 17, both}, {EventType::keyUp, 56, 0}, {EventType::keyUp, 55, 0}}));
    EXPECT_EQ(events.statuses(), (QStringList{"keyboard_shortcut/started", "keyboard_shortcut/failed"}));
    EXPECT_EQ(notifications, 0);
}

}  // namespace
}  // namespace diruzu::testing
