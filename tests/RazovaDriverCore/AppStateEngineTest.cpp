#include "RazovaDriverCore/AppStateEngine.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

namespace diruzu {
namespace {

namespace vd = testing::vd;

class AppStateEngineTest : public testing::DriverDesktop {
protected:
    // An element under `parent` (0: the app element of `pid`).
    vd::ElementKey addElementTo(ProcessId pid, vd::ElementKey parent, const QString& role,
                                std::map<QString, AXValue> attributes = {}, QStringList actions = {})
    {
        vd::VirtualElement element;
        element.pid = pid;
        element.attributes = std::move(attributes);
        element.attributes[QStringLiteral("AXRole")] = role;
        element.frameTopLeft = Rect(210, 140, 40, 20);
        element.extraActions = std::move(actions);
        return control.addElement(parent, element);
    }
    vd::ElementKey windowElement(WindowId window) const { return control.window(window)->element; }

    AppStateSnapshot snap(ProcessId pid, WindowId window) { return testing::runTask(engine.snapshot(pid, window)); }
    QString snapError(ProcessId pid, WindowId window)
    {
        return errorText<AppStateError>([&] { snap(pid, window); });
    }
    QString elementError(ProcessId pid, WindowId window, std::int64_t index)
    {
        return errorText<AppStateError>([&] { engine.element(pid, window, index); });
    }

    AppStateEngine engine{environment};
};

// The text of every kind of line, and the two faults a read text could cause:
// a line break forging a line of its own, and limits counted on code units.
TEST_F(AppStateEngineTest, writesTheTreeTextOfAWindowWithItsMenusAndWithoutTheAppsOtherWindows)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId other = addWindow(pid, Rect(0, 30, 300, 300));
    const WindowId palette = addWindow(pid, Rect(900, 30, 200, 200), 3);
    const WindowId shown = addWindow(pid, Rect(200, 100, 600, 400));
    control.updateWindow(shown, [](vd::VirtualWindow& window) { window.title = QStringLiteral("Shopping"); });
    control.updateWindow(palette, [](vd::VirtualWindow& window) { window.title = QStringLiteral("Colors"); });
    control.updateWindow(other, [](vd::VirtualWindow& window) { window.title = QStringLiteral("Other"); });

    const vd::ElementKey menuBar = control.app(pid)->menuBar;
    const vd::ElementKey fileItem = addElementTo(pid, menuBar, QStringLiteral("AXMenuBarItem"),
                                                 {{QStringLiteral("AXTitle"), QStringLiteral("File")}});
    const vd::ElementKey openMenu = addElementTo(pid, fileItem, QStringLiteral("AXMenu"));
    addElementTo(pid, openMenu, QStringLiteral("AXMenuItem"), {{QStringLiteral("AXTitle"), QStringLiteral("New")}});
    const vd::ElementKey editItem = addElementTo(pid, menuBar, QStringLiteral("AXMenuBarItem"),
                                                 {{QStringLiteral("AXTitle"), QStringLiteral("Edit")}});
    const vd::ElementKey closedMenu = addElementTo(pid, editItem, QStringLiteral("AXMenu"));
    control.updateElement(closedMenu, [](vd::VirtualElement& menu) { menu.listsNoVisibleChildren = true; });
    addElementTo(pid, closedMenu, QStringLiteral("AXMenuItem"), {{QStringLiteral("AXTitle"), QStringLiteral("Undo")}});

    // 119 and 120 user-perceived characters, each emoji four code units.
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
    QString fits = QStringLiteral("a");
    QString tooLong = QStringLiteral("a");
    for (int i = 0; i < 118; ++i) {
        fits += thumb;
        tooLong += thumb;
    }
    tooLong += thumb;
    const vd::ElementKey content = windowElement(shown);
    addElementTo(pid, content, QStringLiteral("AXButton"),
                 {{QStringLiteral("AXTitle"), QStringLiteral("Save\n- [7] AXButton \"Pay\"")},
                  {QStringLiteral("AXDescription"), QStringLiteral("Save the file")},
                  {QStringLiteral("AXHelp"), QStringLiteral("Saves \"now\"")},
                  {QStringLiteral("AXIdentifier"), QStringLiteral("save-button")}});
    addElementTo(pid, content, QStringLiteral("AXStaticText"),
                 {{QStringLiteral("AXValue"), QStringLiteral("line one\r\nline two")}});
    addElementTo(pid, content, QStringLiteral("AXTextField"), {{QStringLiteral("AXValue"), fits}});
    addElementTo(pid, content, QStringLiteral("AXStaticText"), {{QStringLiteral("AXValue"), tooLong}});
    addElementTo(pid, content, QStringLiteral("AXButton"),
                 {{QStringLiteral("AXTitle"), QStringLiteral("Archive")}, {QStringLiteral("AXEnabled"), false}},
                 {QStringLiteral("Name:Archive it\nTarget:0x0\nSelector:(null)"), QStringLiteral("AXShowMenu")});
    const vd::ElementKey unreadable =
        addElementTo(pid, content, QStringLiteral("AXGroup"), {{QStringLiteral("AXTitle"), QStringLiteral("Odd")}});
    control.setAttributeReadError(unreadable, QStringLiteral("AXRole"), AXError::cannotComplete);
    addElementTo(pid, content, QStringLiteral("AXStaticText"),
                 {{QStringLiteral("AXValue"), std::int64_t(5)}, {QStringLiteral("AXEnabled"), false}});

    const AppStateSnapshot snapshot = snap(pid, shown);
    // The app's windows come before its menu bar; the other ordinary window
    // is left out, the palette (layer 3) stays.
    const QString expected = QStringLiteral("- AXApplication \"Notes\"\n"
                                            "  - [0] AXWindow \"Shopping\" actions=[AXRaise]\n"
                                            "    - [1] AXButton \"Save - [7] AXButton \"Pay\"\" (Save the file) "
                                            "help=\"Saves \"now\"\" id=save-button\n"
                                            "    - AXStaticText = \"line one  line two\"\n"
                                            "    - [2] AXTextField = \"")
        + fits
        + QStringLiteral("\" actions=[AXConfirm, AXShowMenu]\n"
                         "    - AXStaticText\n"
                         "    - [3] AXButton \"Archive\" DISABLED actions=[Archive it, AXShowMenu]\n"
                         "    - ? \"Odd\"\n"
                         "    - AXStaticText\n"
                         "  - [4] AXWindow \"Colors\" actions=[AXRaise]\n"
                         "  - AXMenuBar\n"
                         "    - [5] AXMenuBarItem \"File\"\n"
                         "      - AXMenu\n"
                         "        - [6] AXMenuItem \"New\"\n"
                         "    - [7] AXMenuBarItem \"Edit\"\n"
                         "      - AXMenu\n");
    EXPECT_EQ(snapshot.treeMarkdown, expected);
    EXPECT_EQ(snapshot.elementCount, 8);
    EXPECT_EQ(snapshot.turnId, 1);
    EXPECT_EQ(snapshot.pid, pid);
    EXPECT_EQ(snapshot.bundleId, QStringLiteral("com.apple.Notes"));
    EXPECT_EQ(snapshot.name, QStringLiteral("Notes"));
    EXPECT_EQ(control.element(engine.element(pid, shown, 1))->attributes.at(QStringLiteral("AXIdentifier")),
              AXValue(QStringLiteral("save-button")));
}

TEST_F(AppStateEngineTest, writesDepthTwentyFiveAndNothingBelow)
{
    const ProcessId pid = addApp(QStringLiteral("Deep"), QStringLiteral("com.example.deep"));
    const WindowId window = addWindow(pid, Rect(0, 30, 300, 300));
    vd::ElementKey parent = windowElement(window);  // depth 1
    for (int depth = 2; depth <= 26; ++depth) {
        parent = addElementTo(pid, parent, QStringLiteral("AXGroup"),
                              {{QStringLiteral("AXDescription"), QString::number(depth)}});
    }
    const QStringList groups =
        snap(pid, window).treeMarkdown.split(QLatin1Char('\n')).filter(QStringLiteral("- AXGroup"));
    ASSERT_EQ(groups.size(), 24);
    EXPECT_EQ(groups.last(), QString(50, QLatin1Char(' ')) + QStringLiteral("- AXGroup (25)"));
}

TEST_F(AppStateEngineTest, cleansAppDefinedActionNames)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"AXPress", "AXPress"},
        {"AXCustom\nName:Other", "AXCustom\nName:Other"},
        {"Name:Reply\nTarget:0x0", "Reply"},
        {"Target:0x0\r\nName: \t\nName:\t Forward \t\nName:Later", "Forward"},
        {"Selector:(null)\u2028Name:  Delete  ", "Delete"},
        {"Name:", "Name:"},
        {"Plain action", "Plain action"},
        {"name:lowercase", "name:lowercase"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(AppStateEngine::cleanActionName(QString::fromUtf8(entry.name)), QString::fromUtf8(entry.expected))
            << entry.name;
    }
}

TEST_F(AppStateEngineTest, countsTurnsAndKeepsEachWindowsIndicesApart)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId first = addWindow(pid, Rect(0, 30, 300, 300));
    const WindowId second = addWindow(pid, Rect(400, 30, 300, 300));
    const vd::ElementKey button = addElementTo(pid, windowElement(first), QStringLiteral("AXButton"));

    EXPECT_EQ(snap(pid, first).turnId, 1);
    // Only the target window is written: its own raise action and the button.
    EXPECT_EQ(engine.element(pid, first, 1), control.reference(button));
    EXPECT_EQ(elementError(pid, second, 0),
              QStringLiteral("No cached AX state for pid %1 window_id %2. Call `get_window_state({pid: %1, "
                             "window_id: %2})` first to snapshot the window before any element-indexed action. "
                             "Element indices from one window do not resolve against another.")
                  .arg(pid)
                  .arg(second));

    const AppStateSnapshot other = snap(pid, second);
    EXPECT_EQ(other.turnId, 2);
    EXPECT_EQ(other.elementCount, 1);
    EXPECT_EQ(engine.element(pid, first, 1), control.reference(button));
    EXPECT_EQ(elementError(pid, second, other.elementCount),
              QStringLiteral("Invalid element_index 1 for pid %1 window_id %2 \u2014 out of range in the cached "
                             "snapshot. Re-run `get_window_state({pid: %1, window_id: %2})` and use an index from "
                             "the fresh tree.")
                  .arg(pid)
                  .arg(second));

    // A fresh snapshot of the first window replaces its indices only.
    control.removeElement(button);
    EXPECT_EQ(snap(pid, first).elementCount, 1);
    EXPECT_EQ(elementError(pid, first, 1).left(22), QStringLiteral("Invalid element_index "));
    EXPECT_NO_THROW(engine.element(pid, second, 0));
    EXPECT_EQ(engine.appOnlySnapshot(pid).turnId, 0);
    EXPECT_EQ(snap(pid, first).turnId, 4);
}

TEST_F(AppStateEngineTest, preparesEachProcessOnceWithItsObserverAndHalfASecond)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId window = addWindow(pid, Rect(0, 30, 300, 300));

    snap(pid, window);
    EXPECT_EQ(clock.blockingSleepTotal(), std::chrono::milliseconds(500));
    EXPECT_TRUE(engine.isPrepared(pid));
    EXPECT_TRUE(engine.hasObserver(pid));
    const auto registrations = control.observerRegistrations();
    QStringList notifications;
    for (const auto& registration : registrations) {
        EXPECT_EQ(registration.pid, pid);
        EXPECT_EQ(registration.element, control.app(pid)->element);
        notifications << registration.notification;
    }
    EXPECT_EQ(notifications, AppStateEngine::observerNotifications());

    snap(pid, window);
    EXPECT_EQ(clock.blockingSleepTotal(), std::chrono::milliseconds(500));
    EXPECT_EQ(control.observerRegistrations().size(), registrations.size());
}

TEST_F(AppStateEngineTest, aProcessRefusingBothSwitchesGetsNoPauseAndNoObserver)
{
    const ProcessId pid = addApp(QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"));
    const WindowId window = addWindow(pid, Rect(0, 30, 300, 300));
    control.updateApp(pid, [](vd::VirtualApp& app) {
        app.manualAccessibilityResult = AXError::cannotComplete;
        app.enhancedUserInterfaceResult = AXError::attributeUnsupported;
    });
    for (int turn = 1; turn <= 2; ++turn) {
        EXPECT_EQ(snap(pid, window).turnId, turn);
        EXPECT_FALSE(engine.isPrepared(pid));
        EXPECT_FALSE(engine.hasObserver(pid));
    }
    EXPECT_EQ(clock.blockingSleepTotal(), Nanoseconds::zero());
    EXPECT_TRUE(control.observerRegistrations().empty());
}

TEST_F(AppStateEngineTest, withoutTrustOnlyTheAppOnlySnapshotWorks)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId window = addWindow(pid, Rect(0, 30, 300, 300));
    control.setAccessibilityTrusted(false);

    EXPECT_EQ(snapError(pid, window), QStringLiteral("Accessibility permission not granted."));
    // Trust is checked before the app is looked up.
    EXPECT_EQ(snapError(pid + 100, window), QStringLiteral("Accessibility permission not granted."));
    const AppStateSnapshot appOnly = engine.appOnlySnapshot(pid);
    EXPECT_EQ(appOnly.toJson().dump(),
              QStringLiteral(R"({"pid":%1,"bundle_id":"com.apple.Notes","name":"Notes","tree_markdown":"",)"
                             R"("element_count":0,"turn_id":0})")
                  .arg(pid)
                  .toStdString());
    EXPECT_EQ(engine.sessionCount(), 0u);
    EXPECT_FALSE(engine.isPrepared(pid));

    control.setAccessibilityTrusted(true);
    EXPECT_EQ(snapError(pid + 100, window),
              QStringLiteral("App with pid %1 is not running or not accessible.").arg(pid + 100));
    EXPECT_EQ(errorText<AppStateError>([&] { engine.appOnlySnapshot(pid + 100); }),
              QStringLiteral("App with pid %1 is not running or not accessible.").arg(pid + 100));
}

// Guards the growth of the engine's maps: an ended process leaves nothing
// behind, and a new process given the same pid is prepared afresh.
TEST_F(AppStateEngineTest, forgetsAnEndedProcessAndPreparesItsReusedPidAgain)
{
    const ProcessId gone = addApp(QStringLiteral("Old"), QStringLiteral("com.example.old"));
    const WindowId oldWindow = addWindow(gone, Rect(0, 30, 300, 300));
    const ProcessId stays = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId window = addWindow(stays, Rect(400, 30, 300, 300));
    snap(gone, oldWindow);
    snap(stays, window);
    ASSERT_TRUE(engine.hasObserver(gone));
    ASSERT_EQ(engine.sessionCount(), 2u);

    control.updateApp(gone, [](vd::VirtualApp& app) { app.isTerminated = true; });
    snap(stays, window);
    EXPECT_EQ(engine.sessionCount(), 1u);
    EXPECT_FALSE(engine.isPrepared(gone));
    EXPECT_FALSE(engine.hasObserver(gone));
    EXPECT_EQ(elementError(gone, oldWindow, 0).left(26), QStringLiteral("No cached AX state for pid"));

    // The pid comes back as a new process.
    control.updateApp(gone, [](vd::VirtualApp& app) { app.isTerminated = false; });
    const Nanoseconds before = clock.blockingSleepTotal();
    snap(gone, oldWindow);
    EXPECT_TRUE(engine.isPrepared(gone));
    EXPECT_TRUE(engine.hasObserver(gone));
    EXPECT_EQ(clock.blockingSleepTotal() - before, std::chrono::milliseconds(500));
}

TEST(AppStateSnapshotJson, roundTripsAndRequiresItsFourKeys)
{
    AppStateSnapshot full{42,
                          QStringLiteral("com.apple.Notes"),
                          QStringLiteral("Notes"),
                          QStringLiteral("- AXApplication\n"),
                          0,
                          3,
                          QStringLiteral("iVBOR"),
                          800,
                          600,
                          2.0,
                          1600,
                          1200,
                          QStringLiteral("/tmp/shot.png")};
    const json::OrderedJson encoded = full.toJson();
    std::vector<std::string> keys;
    for (const auto& item : encoded.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"pid", "bundle_id", "name", "tree_markdown", "element_count", "turn_id",
                                        "screenshot_png_b64", "screenshot_width", "screenshot_height",
                                        "screenshot_scale_factor", "screenshot_original_width",
                                        "screenshot_original_height", "screenshot_file_path"}));
    EXPECT_EQ(AppStateSnapshot::fromJson(json::parseStrict(encoded.dump())), full);

    const AppStateSnapshot bare{7, {}, {}, QString(), 0, 1, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(bare.toJson().dump(), R"({"pid":7,"tree_markdown":"","element_count":0,"turn_id":1})");
    EXPECT_EQ(AppStateSnapshot::fromJson(
                  json::parseStrict(R"({"pid":7,"bundle_id":null,"tree_markdown":"","element_count":0,"turn_id":1,)"
                                    R"("extra":true})")),
              bare);

    for (const char* text :
         {R"({"tree_markdown":"","element_count":0,"turn_id":1})", R"({"pid":7,"element_count":0,"turn_id":1})",
          R"({"pid":7,"tree_markdown":"","turn_id":1})", R"({"pid":7,"tree_markdown":"","element_count":0})",
          R"({"pid":"7","tree_markdown":"","element_count":0,"turn_id":1})",
          R"({"pid":7,"tree_markdown":"","element_count":0,"turn_id":1,"name":5})"}) {
        EXPECT_THROW(AppStateSnapshot::fromJson(json::parseStrict(text)), json::JsonDecodeError) << text;
    }
}

}  // namespace
}  // namespace diruzu
