// Window list, window server, workspace, capture and scenario files.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr ProcessId kBackPid = 200;
constexpr ProcessId kFrontPid = 300;

class VirtualDesktopWorld : public ::testing::Test {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};

    std::vector<QString> names(std::uint32_t options)
    {
        std::vector<QString> result;
        const auto list = world.services.windowServer->copyWindowListInfo(options, 0);
        for (const auto& entry : *list)
            result.push_back(entry.count(windowlist::kName) ? *entry.at(windowlist::kName).toString() : QString());
        return result;
    }
};

TEST_F(VirtualDesktopWorld, WindowListComesFrontToBackWithLayersAndOptions)
{
    auto list = world.services.windowServer->copyWindowListInfo(windowlist::optionAll, 0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(names(0), (std::vector<QString>{"Panel", "Front Window", "Back Window"}));
    EXPECT_EQ((*list)[0].at(windowlist::kLayer).toInteger(), 25);
    EXPECT_EQ((*list)[1].at(windowlist::kLayer).toInteger(), 0);
    EXPECT_EQ((*list)[1].at(windowlist::kOwnerPID).toInteger(), kFrontPid);
    const PropertyValue& bounds = (*list)[2].at(windowlist::kBounds);
    EXPECT_EQ(bounds.member(windowlist::kBoundsX)->toDouble(), 100.0);
    EXPECT_EQ(bounds.member(windowlist::kBoundsWidth)->toDouble(), 400.0);

    // A desktop-icons window shows with option 0 only; a hidden app's
    // windows drop out of the on-screen list.
    VirtualWindow icons;
    icons.pid = kBackPid;
    icons.title = QStringLiteral("Icons");
    icons.layer = -2147483603;
    icons.isDesktopElement = true;
    icons.boundsTopLeft = Rect(0, 0, 1000, 700);
    world.control().addWindow(icons);
    EXPECT_EQ(names(0).back(), QStringLiteral("Icons"));
    EXPECT_EQ(names(16).size(), 3u);
    world.services.workspace->hide(kBackPid);
    EXPECT_EQ(names(17), (std::vector<QString>{"Panel", "Front Window"}));
    EXPECT_EQ(names(16).size(), 3u);

    world.control().setWindowListUnavailable(true);
    EXPECT_FALSE(world.services.windowServer->copyWindowListInfo(0, 0));
}

TEST_F(VirtualDesktopWorld, WindowListEntriesCanLoseOrMistypeKeys)
{
    world.updateWindow("back-window", [](VirtualWindow& back) {
        back.removedEntryKeys.insert(windowlist::kBounds);
        back.entryOverrides[windowlist::kNumber] = QStringLiteral("not a number");
    });
    auto list = world.services.windowServer->copyWindowListInfo(0, 0);
    const auto& entry = list->back();
    EXPECT_FALSE(entry.count(windowlist::kBounds));
    EXPECT_FALSE(entry.at(windowlist::kNumber).toInteger());
    EXPECT_TRUE(entry.at(windowlist::kNumber).isString());
}

TEST_F(VirtualDesktopWorld, PrivateFunctionsFocusWithoutRaisingAndCanGoMissing)
{
    WindowServer& server = *world.services.windowServer;
    const WindowId back = world.window("back-window").id;
    std::int32_t owner = 0;
    ASSERT_EQ(server.getWindowOwner(server.mainConnectionID(), back, owner), 0);
    ProcessSerialNumber psn;
    ASSERT_EQ(server.getConnectionPSN(owner, psn), 0);
    FocusEventRecord record{};
    record[0x04] = 0xF8;
    record[0x08] = 0x0D;
    record[0x3C] = static_cast<std::uint8_t>(back & 0xFF);
    record[0x3D] = static_cast<std::uint8_t>((back >> 8) & 0xFF);
    record[0x8A] = 0x01;
    EXPECT_EQ(server.postEventRecordTo(psn, record), 0);
    // The window became the app's focused window, and nothing moved forward.
    auto focused = world.services.accessibility->copyAttributeValue(
        world.services.accessibility->applicationElement(kBackPid), QStringLiteral("AXFocusedWindow"));
    EXPECT_EQ(focused.value.element(), world.control().reference(world.window("back-window").element));
    EXPECT_EQ(names(17)[1], QStringLiteral("Front Window"));
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);

    // Switching the front process and giving it back.
    ProcessSerialNumber previous;
    ASSERT_EQ(server.getFrontProcess(previous), 0);
    EXPECT_EQ(server.setFrontProcessWithOptions(psn, back, 0x400), 0);
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kBackPid);
    EXPECT_EQ(server.setFrontProcessWithOptions(previous, 0, 0x400), 0);
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);

    world.control().setWindowServerFunctionAvailable(WindowServerFunction::getWindowOwner, false);
    EXPECT_FALSE(server.isAvailable(WindowServerFunction::getWindowOwner));
    EXPECT_NE(server.getWindowOwner(server.mainConnectionID(), back, owner), 0);
    EXPECT_EQ(owner, 0);

    // Spaces: a window held by another Space only.
    world.updateWindow("back-window", [](VirtualWindow& window) { window.spaces = {2}; });
    const PropertyValue spaces = server.copySpacesForWindows(server.spacesMainConnectionID(), 7,
                                                             PropertyList{PropertyValue(std::int64_t(back))});
    EXPECT_EQ(spaces, PropertyValue(PropertyList{PropertyValue(std::int64_t(2))}));
    EXPECT_EQ(server.getActiveSpace(server.spacesMainConnectionID()), 1u);
    world.control().setWindowServerFunctionAvailable(WindowServerFunction::spacesGroup, false);
    EXPECT_TRUE(server.copySpacesForWindows(0, 7, PropertyList{PropertyValue(std::int64_t(back))}).isNull());
}

TEST_F(VirtualDesktopWorld, OwnWindowsAreAbsentFromAScreenshotThatExcludesThem)
{
    ScreenCapturer& capturer = *world.services.screenCapturer;
    ShareableContent content = diruzu::testing::runTask(capturer.shareableContent(false, true));
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].width, 1000);
    std::vector<WindowId> own;
    const QString ownBundle = *world.services.workspace->currentApplication().bundleIdentifier;
    for (const auto& window : content.windows) {
        if (window.owningApplication && window.owningApplication->bundleIdentifier == ownBundle)
            own.push_back(window.windowId);
    }
    ASSERT_EQ(own.size(), 1u);

    const QSize size(500, 350);
    std::vector<ShareableApplication> ownApplication;
    for (const auto& application : content.applications) {
        if (application.bundleIdentifier == ownBundle)
            ownApplication.push_back(application);
    }
    ASSERT_EQ(ownApplication.size(), 1u);
    const QImage withOwn = diruzu::testing::runTask(capturer.captureDisplay(7, size, {}, {}));
    const QImage withoutOwn = diruzu::testing::runTask(capturer.captureDisplay(7, size, own, {}));
    const QImage withoutOwnApplication = diruzu::testing::runTask(capturer.captureDisplay(7, size, {}, ownApplication));
    ASSERT_EQ(withOwn.size(), size);
    EXPECT_EQ(withoutOwnApplication, withoutOwn);
    // The same desktop with the panel closed gives the same pixels.
    world.control().closeWindow(own.front());
    const QImage closed = diruzu::testing::runTask(capturer.captureDisplay(7, size, {}, {}));
    EXPECT_NE(withOwn, withoutOwn);
    EXPECT_EQ(withoutOwn.convertToFormat(QImage::Format_RGB32), closed.convertToFormat(QImage::Format_RGB32));
}

TEST_F(VirtualDesktopWorld, CaptureWithoutPermissionFailsWithTheUserDeclinedError)
{
    world.control().setScreenRecordingGranted(false);
    EXPECT_FALSE(world.services.permissions->preflightScreenCaptureAccess());
    try {
        diruzu::testing::runTask(world.services.screenCapturer->shareableContent(false, true));
        ADD_FAILURE() << "expected an error";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error.code(), ScreenCaptureError::userDeclined);
    }
    world.control().setScreenRecordingRequestAnswer(true);
    EXPECT_TRUE(world.services.permissions->requestScreenCaptureAccess());
    EXPECT_TRUE(world.services.permissions->preflightScreenCaptureAccess());
}

struct LaunchCase {
    const char* name;
    const char* path;
    bool expectApplication;
    bool expectError;
};

// Stable test names in CTest: the case is printed by its name, not its bytes.
void PrintTo(const LaunchCase& c, std::ostream* out)
{
    *out << c.name;
}

class Launching : public VirtualDesktopWorld, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(Launching, CompletesWithAnAppAnErrorOrNeitherAndRecordsTheConfiguration)
{
    const LaunchCase& c = GetParam();
    OpenConfiguration configuration;
    configuration.activates = false;
    configuration.arguments = QStringList{QStringLiteral("--remote-debugging-port=9222")};
    const auto result =
        diruzu::testing::runTask(world.services.workspace->openApplication(QString::fromLatin1(c.path), configuration));
    EXPECT_EQ(result.application.has_value(), c.expectApplication);
    EXPECT_EQ(result.error.has_value(), c.expectError);
    ASSERT_EQ(world.control().openRecords().size(), 1u);
    EXPECT_EQ(world.control().openRecords()[0].configuration, configuration);
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);
}

INSTANTIATE_TEST_SUITE_P(Completions, Launching,
                         ::testing::Values(LaunchCase{"application", "/Applications/Launcher Test.app", true, false},
                                           LaunchCase{"error", "/Applications/Failing.app", false, true},
                                           LaunchCase{"neither", "/Applications/Silent.app", false, false},
                                           LaunchCase{"notInstalled", "/Applications/Nothing.app", false, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(VirtualDesktopWorld, LaunchedAppComesUpWithItsWindowAndIsReusedAfterwards)
{
    Workspace& workspace = *world.services.workspace;
    ASSERT_EQ(workspace.applicationPathForBundleIdentifier(QStringLiteral("COM.example.launched")),
              QStringLiteral("/Applications/Launcher Test.app"));
    const auto first =
        diruzu::testing::runTask(workspace.openApplication(QStringLiteral("/Applications/Launcher Test.app"), {}));
    ASSERT_TRUE(first.application);
    EXPECT_TRUE(first.application->isActive);
    EXPECT_EQ(names(17)[1], QStringLiteral("Launched"));
    const auto second =
        diruzu::testing::runTask(workspace.openApplication(QStringLiteral("/Applications/Launcher Test.app"), {}));
    EXPECT_EQ(second.application->pid, first.application->pid);
    EXPECT_EQ(*workspace.contentsOfDirectory(QStringLiteral("/Applications")),
              (QStringList{"Failing.app", "Launcher Test.app", "Silent.app"}));
}

TEST(WorkflowAppsDesktop, WindowsCarryTheSubroleTheScenarioGives)
{
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/workflow-apps.json")};
    const auto subrole = [&world](const char* window) {
        const auto read = world.services.accessibility->copyAttributeValue(
            world.control().reference(world.window(window).element), QStringLiteral("AXSubrole"));
        return read.value.text().value_or(QString());
    };
    EXPECT_EQ(subrole("calendar-dialog"), QStringLiteral("AXDialog"));
    EXPECT_EQ(subrole("security-dialog"), QStringLiteral("AXSystemDialog"));
    EXPECT_EQ(subrole("colors-palette"), QStringLiteral("AXFloatingWindow"));
    EXPECT_EQ(subrole("notes-window"), QStringLiteral("AXStandardWindow"));
}

TEST(WorkflowAppsDesktop, ARunningAppWithoutAWindowShowsOneWhenOpenedAgain)
{
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/workflow-apps.json")};
    Workspace& workspace = *world.services.workspace;
    const auto windowTitles = [&world](ProcessId pid) {
        QStringList titles;
        for (WindowId id : world.control().windowOrder()) {
            if (world.control().window(id)->pid == pid)
                titles << world.control().window(id)->title;
        }
        return titles;
    };
    constexpr ProcessId kPreview = 400;
    ASSERT_TRUE(windowTitles(kPreview).isEmpty());
    auto reopen = workspace.openApplication(QStringLiteral("/Applications/Preview.app"), {});
    world.clock.advance(std::chrono::milliseconds(400));
    diruzu::testing::pumpEvents();
    EXPECT_TRUE(windowTitles(kPreview).isEmpty()) << "the window comes after the launch delay";
    ASSERT_TRUE(
        diruzu::testing::advanceUntilDone(world.clock, reopen, std::chrono::milliseconds(50), std::chrono::seconds(2)));
    EXPECT_EQ(reopen.result().application->pid, kPreview);
    EXPECT_EQ(windowTitles(kPreview), QStringList{QStringLiteral("Open")});
    EXPECT_EQ(workspace.frontmostApplication()->pid, kPreview);

    // Opened again with its window showing, or opened for a document, it
    // gets no further empty window.
    auto again = workspace.openApplication(QStringLiteral("/Applications/Preview.app"), {});
    ASSERT_TRUE(
        diruzu::testing::advanceUntilDone(world.clock, again, std::chrono::milliseconds(50), std::chrono::seconds(2)));
    EXPECT_EQ(windowTitles(kPreview).size(), 1);
    auto notes = workspace.openApplication(QStringLiteral("/Applications/Notes.app"), {});
    ASSERT_TRUE(
        diruzu::testing::advanceUntilDone(world.clock, notes, std::chrono::milliseconds(50), std::chrono::seconds(2)));
    EXPECT_EQ(windowTitles(300), QStringList{QStringLiteral("Notes")});
}

TEST_F(VirtualDesktopWorld, ActivationNotificationsArriveOnTheWorkspaceCenter)
{
    diruzu::testing::pumpEvents();  // what loading the desktop posted
    std::vector<int> activated;
    QObject context;
    world.services.workspace->notificationCenter().addObserver(
        workspacenotification::didActivateApplication, &context, [&](const QString&, const QVariantMap& info) {
            activated.push_back(info.value(workspacenotification::pidKey).toInt());
        });
    world.control().userClicks({200, 120});  // on the background window
    diruzu::testing::pumpEvents();
    EXPECT_EQ(activated, std::vector<int>{kBackPid});
    EXPECT_EQ(world.services.displays->pointerLocationTopLeft(), (Point{200, 120}));

    // An app that ignores activation stays behind.
    world.control().updateApp(kFrontPid, [](VirtualApp& app) { app.ignoresActivation = true; });
    EXPECT_TRUE(world.services.workspace->activate(kFrontPid, activation::activateIgnoringOtherApps));
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kBackPid);
}

TEST(DesktopScenarioFiles, DefaultDesktopLoadsWithItsApps)
{
    LoadedDesktop world{QStringLiteral("resources/desktops/default.json")};
    ASSERT_TRUE(world.desktop);
    QStringList bundles;
    for (const auto& app : world.services.workspace->runningApplications())
        bundles << app.bundleIdentifier.value_or(QString());
    for (const char* expected :
         {"com.apple.finder", "com.apple.TextEdit", "com.apple.Notes", "com.google.Chrome", "ai.corvane.diruzu"})
        EXPECT_TRUE(bundles.contains(QString::fromLatin1(expected))) << expected;
    EXPECT_EQ(world.services.workspace->frontmostApplication()->bundleIdentifier, QStringLiteral("com.apple.TextEdit"));
    EXPECT_EQ(world.services.workspace->currentApplication().bundleIdentifier, QStringLiteral("ai.corvane.diruzu"));
    EXPECT_TRUE(world.services.workspace->applicationPathForBundleIdentifier(QStringLiteral("com.apple.Safari")));
    EXPECT_EQ(world.services.workspace->defaultApplicationPathToOpenURL(QUrl(QStringLiteral("https://a.example"))),
              QStringLiteral("/Applications/Google Chrome.app"));
    EXPECT_TRUE(world.services.workspace->isDirectory(
        QStringLiteral("/Applications/Visual Studio Code.app/Contents/Frameworks/Electron Framework.framework")));
    EXPECT_EQ(world.text("chrome-address"), QStringLiteral("https://example.com/"));
}

TEST(DesktopScenarioFiles, BrowserPageChangesWithTheAddressAndReturn)
{
    LoadedDesktop world{QStringLiteral("resources/desktops/default.json")};
    ASSERT_TRUE(world.desktop);
    const ProcessId chrome = world.control().appByBundleIdentifier(QStringLiteral("com.google.Chrome"))->pid;
    world.services.accessibility->setAttributeValue(world.reference("chrome-address"), QStringLiteral("AXValue"),
                                                    QStringLiteral("www.iana.org/domains/example"));
    world.services.accessibility->setAttributeValue(world.reference("chrome-address"), QStringLiteral("AXFocused"),
                                                    true);
    for (bool down : {true, false}) {
        auto event = world.services.eventPoster->createKeyboardEvent(EventOrigin::noSource, 36, down);
        event->flags = 0;
        world.services.eventPoster->postToPid(chrome, *event);
    }
    EXPECT_EQ(world.window("chrome-window").title, QStringLiteral("Example Domains"));
}

// The message page: Return in the message field sends its text into the
// conversation and empties the field; an empty field sends nothing.
TEST(DesktopScenarioFiles, MessageFieldSendsItsTextOnReturn)
{
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/message-page.json")};
    ASSERT_TRUE(world.desktop);
    world.control().navigate(300, QStringLiteral("https://chat.example.com/messages"));
    const auto pressReturn = [&world] {
        for (bool down : {true, false}) {
            auto event = world.services.eventPoster->createKeyboardEvent(EventOrigin::noSource, 36, down);
            event->flags = 0;
            world.services.eventPoster->postToPid(300, *event);
        }
    };
    world.services.accessibility->setAttributeValue(world.reference("message-field"), QStringLiteral("AXFocused"),
                                                    true);
    pressReturn();
    EXPECT_EQ(world.text("sent-message"), QString()) << "nothing to send";

    world.services.accessibility->setAttributeValue(world.reference("message-field"), QStringLiteral("AXValue"),
                                                    QStringLiteral("see you at noon"));
    pressReturn();
    EXPECT_EQ(world.text("sent-message"), QStringLiteral("see you at noon"));
    EXPECT_EQ(world.text("message-field"), QString());
}

struct MalformedCase {
    const char* name;
    const char* text;
    const char* expectedFragment;
};

// Stable test names in CTest: the case is printed by its name, not its bytes.
void PrintTo(const MalformedCase& c, std::ostream* out)
{
    *out << c.name;
}

class MalformedScenario : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedScenario, IsRefusedNamingTheFileAndWhere)
{
    ManualClock clock;
    const auto loaded = loadDesktopScenarioText(QByteArray(GetParam().text), QStringLiteral("broken.json"), clock);
    EXPECT_FALSE(loaded.desktop);
    EXPECT_TRUE(loaded.error.startsWith(QStringLiteral("broken.json: "))) << loaded.error.toStdString();
    EXPECT_TRUE(loaded.error.contains(QString::fromUtf8(GetParam().expectedFragment))) << loaded.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedScenario,
    ::testing::Values(
        MalformedCase{"syntax", "{\n  \"apps\": [,]\n}", "line 2, column"},
        MalformedCase{"unknownKey", R"({"apps": [{"name": "A", "windws": []}]})", "apps[0].windws"},
        MalformedCase{"wrongType", R"({"apps": [{"name": "A", "windows": [{"frame": "big"}]}]})",
                      "apps[0].windows[0].frame"},
        MalformedCase{"badFrame", R"({"displays": [{"id": 1, "frame": [0, 0, 10]}]})", "displays[0].frame"},
        MalformedCase{"missingRole",
                      R"({"apps": [{"name": "A", "windows": [{"frame": [0,0,1,1], "elements": [{"title": "x"}]}]}]})",
                      "apps[0].windows[0].elements[0].role"},
        MalformedCase{
            "unknownContextMenuKey",
            R"({"apps": [{"name": "A", "windows": [{"frame": [0,0,1,1], "elements": [{"role": "AXTextArea", "contextMenu": [{"title": "Copy", "colour": 1}]}]}]}]})",
            "apps[0].windows[0].elements[0].contextMenu[0].colour"},
        MalformedCase{
            "contextMenuNotAList",
            R"({"apps": [{"name": "A", "windows": [{"frame": [0,0,1,1], "elements": [{"role": "AXTextArea", "contextMenu": {"title": "Copy"}}]}]}]})",
            "apps[0].windows[0].elements[0].contextMenu"},
        MalformedCase{
            "badReaction",
            R"({"apps": [{"name": "A", "windows": [{"frame": [0,0,1,1], "elements": [{"role": "AXButton", "onPress": [{"explode": 1}]}]}]}]})",
            "apps[0].windows[0].elements[0].onPress[0].explode"},
        MalformedCase{
            "sendWithoutField",
            R"({"apps": [{"name": "A", "windows": [{"frame": [0,0,1,1], "elements": [{"role": "AXTextField", "onReturn": [{"send": {"into": "x"}}]}]}]}]})",
            "apps[0].windows[0].elements[0].onReturn[0].send.field"},
        MalformedCase{"unknownSubrole",
                      R"({"apps": [{"name": "A", "windows": [{"frame": [0,0,1,1], "subrole": "AXSheet"}]}]})",
                      "apps[0].windows[0].subrole"},
        MalformedCase{"badTemplate",
                      R"({"installedApps": [{"path": "/Applications/X.app", "launch": {"app": {"name": 3}}}]})",
                      "installedApps[0].launch.app.name"},
        MalformedCase{"twoActions", R"({"user": {"events": [{"at": 1, "type": "a", "click": [1, 2]}]}})",
                      "user.events[0]"},
        MalformedCase{"noAction", R"({"user": {"events": [{"at": 1}]}})", "user.events[0]"},
        MalformedCase{"negativeTime", R"({"user": {"events": [{"at": -1, "type": "a"}]}})", "user.events[0].at"},
        MalformedCase{"unknownAction", R"({"user": {"events": [{"at": 1, "scream": "a"}]}})", "user.events[0].scream"},
        MalformedCase{"pressWithoutKey", R"({"user": {"events": [{"at": 1, "press": "ctrl"}]}})",
                      "user.events[0].press"},
        MalformedCase{
            "namedKeyAsMenuShortcut",
            R"({"apps": [{"name": "A", "windows": [{"frame": [0,0,1,1], "elements": [{"role": "AXMenuItem", "shortcut": "cmd+return"}]}]}]})",
            "apps[0].windows[0].elements[0].shortcut"},
        MalformedCase{"notAChord", R"({"user": {"events": [{"at": 1, "hold": "ctrl+banana"}]}})",
                      "user.events[0].hold"},
        MalformedCase{"clickWithoutPoint", R"({"user": {"events": [{"at": 1, "click": [1]}]}})",
                      "user.events[0].click"},
        MalformedCase{"clickOnNoText", R"({"user": {"events": [{"at": 1, "click": "  "}]}})", "user.events[0].click"},
        MalformedCase{"clickInAWindowWithoutAPoint",
                      R"({"user": {"events": [{"at": 1, "click": {"window": "Notes"}}]}})", "user.events[0].click.at"},
        MalformedCase{"scrollWithoutPixels", R"({"user": {"events": [{"at": 1, "scroll": [1, 2]}]}})",
                      "user.events[0].scroll"},
        MalformedCase{"dragWithOnePoint", R"({"user": {"events": [{"at": 1, "drag": [[1, 2]]}]}})",
                      "user.events[0].drag"},
        MalformedCase{"snapshotOutsideItsFolder", R"({"user": {"events": [{"at": 1, "snapshot": "../x"}]}})",
                      "user.events[0].snapshot"},
        MalformedCase{"missingRecording", R"({"user": {"microphone": "/nonexistent/voice.wav"}})", "user.microphone"},
        MalformedCase{"portOutOfRange", R"({"apps": [{"name": "A", "listeningPorts": [9222, 70000]}]})",
                      "apps[0].listeningPorts[1]"},
        MalformedCase{"portNotANumber", R"({"apps": [{"name": "A", "listeningPorts": ["9222"]}]})",
                      "apps[0].listeningPorts[0]"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DesktopScenarioFiles, MissingFileIsRefusedWithItsPath)
{
    ManualClock clock;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("absent.json"));
    const auto loaded = loadDesktopScenario(path, clock);
    EXPECT_FALSE(loaded.desktop);
    EXPECT_TRUE(loaded.error.startsWith(path)) << loaded.error.toStdString();
}

// A window whose elements nest `depth` deep, each the only child of the one
// before.
QByteArray nestedScenario(int depth)
{
    std::string elements;
    for (int level = 1; level < depth; ++level)
        elements += R"({"role": "AXGroup", "children": [)";
    elements += R"({"role": "AXGroup"})";
    for (int level = 1; level < depth; ++level)
        elements += "]}";
    return QByteArray::fromStdString(R"({"apps": [{"name": "A", "windows": [{"frame": [0, 0, 10, 10], "elements": [)"
                                     + elements + "]}]}]}");
}

// The builders recurse: a file nested 20,000 deep overflowed the stack.
TEST(DesktopScenarioFiles, NestingBeyondTheLimitIsRefusedNamingWhereAndNothingIsBuilt)
{
    ManualClock clock;
    // Past the JSON reader's own bound the file is refused before it is a tree.
    const auto deepest = loadDesktopScenarioText(nestedScenario(20000), QStringLiteral("deepest.json"), clock);
    EXPECT_FALSE(deepest.desktop);
    EXPECT_TRUE(deepest.error.startsWith(QStringLiteral("deepest.json: ")) && deepest.error.contains(u"nesting"))
        << deepest.error.left(200).toStdString();

    // Inside the reader's bound but past the scenario's own, the error names where.
    const auto deep = loadDesktopScenarioText(nestedScenario(25), QStringLiteral("deep.json"), clock);
    EXPECT_FALSE(deep.desktop);
    EXPECT_TRUE(deep.error.startsWith(
        QStringLiteral("deep.json: key \"apps[0].windows[0].elements[0].children[0].children[0].children[0].")))
        << deep.error.left(200).toStdString();
    EXPECT_TRUE(deep.error.endsWith(QStringLiteral(" nests deeper than 40 levels")))
        << deep.error.right(80).toStdString();

    // Elements fifteen deep are well inside it.
    const auto fine = loadDesktopScenarioText(nestedScenario(15), QStringLiteral("fine.json"), clock);
    EXPECT_TRUE(fine.desktop) << fine.error.toStdString();
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
