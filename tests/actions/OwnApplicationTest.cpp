// Diruzu's own windows and process are never what the executor's input
// reaches: a key panel of Diruzu's gives up the keyboard when the driver
// prepares the target app, so keys posted on every route reach that app.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"

#include <functional>

namespace diruzu::testing {
namespace {

// Diruzu's own key panel, up beside TextEdit's window and holding the
// keyboard, as the setup panel at first launch or the Control+K panel.
class OwnApplicationTest : public ActionDesktop {
protected:
    void showKeyPanel()
    {
        OwnWindows& own = *services.ownWindows;
        panel = own.addWindow({QStringLiteral("Diruzu"), Rect(1000, 30, 320, 380), 3, false, false});
        ASSERT_NE(panel, 0u);
        own.orderFront(panel);
        own.setInputHandler(panel, [this](const SynthesizedEvent& event) { reachedDiruzu.push_back(event); });
        own.makeKeyWindow(panel);
        ASSERT_TRUE(own.isKeyWindow(panel));
    }

    OwnWindowId panel = 0;
    std::vector<SynthesizedEvent> reachedDiruzu;
};

// One way the executor posts keys for TextEdit, which is already in front,
// and what TextEdit's field then holds.
struct KeyRouteCase {
    const char* name;
    // "shortcutRouteOverride", when set.
    std::optional<QString> routeOverride;
    std::function<Task<void>(ActionExecutor&, RunningApplication)> press;
    QString value;
    AXTextRange selection;
};

void PrintTo(const KeyRouteCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeysForTheFrontApp : public OwnApplicationTest, public ::testing::WithParamInterface<KeyRouteCase> {};

TEST_P(KeysForTheFrontApp, ReachItAndNotDiruzusKeyPanel)
{
    const KeyRouteCase& c = GetParam();
    if (c.routeOverride) {
        settings.setValue(kShortcutRouteOverrideSettingKey, *c.routeOverride);
    }
    showKeyPanel();
    finish(c.press(*executor, app(textEditPid)));
    pumpEvents();

    EXPECT_TRUE(reachedDiruzu.empty()) << reachedDiruzu.size() << " events reached Diruzu's panel";
    EXPECT_FALSE(services.ownWindows->isKeyWindow(panel));
    EXPECT_TRUE(services.ownWindows->isVisible(panel)) << "the panel only gives up the keyboard";
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, textEditPid);
    EXPECT_EQ(valueOf(fieldKey).toStdString(), c.value.toStdString());
    const AXTextRange selection = control.element(fieldKey)->selectedRange;
    EXPECT_EQ(selection.location, c.selection.location);
    EXPECT_EQ(selection.length, c.selection.length);
}

INSTANTIATE_TEST_SUITE_P(Routes, KeysForTheFrontApp,
                         ::testing::Values(
                             // "," is missing from the driver package's key tables: it goes
                             // through the plain Quartz key.
                             KeyRouteCase{"PunctuationKey", std::nullopt,
                                          [](ActionExecutor& executor, RunningApplication textEdit) {
                                              return executor.pressKey(QStringLiteral(","), textEdit);
                                          },
                                          QStringLiteral("hello world,"), AXTextRange{12, 0}},
                             // The same key with Command falls back to the hardware route; TextEdit
                             // has no command for it, so its text stays as it was.
                             KeyRouteCase{"PunctuationShortcut", std::nullopt,
                                          [](ActionExecutor& executor, RunningApplication textEdit) {
                                              return executor.pressKeyboardShortcut(QStringLiteral("cmd+,"), textEdit);
                                          },
                                          QStringLiteral("hello world"), AXTextRange{11, 0}},
                             KeyRouteCase{"HardwareRouteOverride", QStringLiteral("hardware"),
                                          [](ActionExecutor& executor, RunningApplication textEdit) {
                                              return executor.pressKeyboardShortcut(QStringLiteral("cmd+a"), textEdit);
                                          },
                                          QStringLiteral("hello world"), AXTextRange{0, 11}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---------------------------------------------------------------- Diruzu as the target app

// One operation aimed at Diruzu's own process (given as the target app, or
// named to be opened), and the event the executor records for it ("": none).
struct OwnTargetCase {
    const char* name;
    std::function<Task<void>(ActionExecutor&, RunningApplication)> act;
    const char* event;
};

void PrintTo(const OwnTargetCase& c, std::ostream* out)
{
    *out << c.name;
}

// Global AppKit points in TextEdit's window (top-left (500, 300) and (600, 300)).
constexpr Point kInTextEdit{500, 600};
constexpr Point kFurtherInTextEdit{600, 600};

Task<void> openingApplication(ActionExecutor& executor, QString name)
{
    Task<std::optional<RunningApplication>> opening = executor.openApplication(std::move(name));
    (void)co_await std::move(opening);
}

class StepsForDiruzuItself : public OwnApplicationTest, public ::testing::WithParamInterface<OwnTargetCase> {
protected:
    StepsForDiruzuItself()
    {
        // Diruzu also installed under another name, found by its identifier.
        vd::InstalledApp installed;
        installed.path = QStringLiteral("/Applications/Diruzu Companion.app");
        installed.bundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        installed.infoDictionary["CFBundleName"] = QStringLiteral("Diruzu Companion");
        control.addInstalledApp(installed);
    }
};

TEST_P(StepsForDiruzuItself, AreRefusedBeforeAnythingIsSent)
{
    const OwnTargetCase& c = GetParam();
    const RunningApplication own = services.workspace->currentApplication();
    ASSERT_EQ(own.localizedName, QStringLiteral("Diruzu"));
    const std::size_t activations = control.activations().size();
    control.clearPostedEvents();

    std::optional<ActionExecutorError> refusal;
    try {
        finish(c.act(*executor, own));
    } catch (const ActionExecutorError& error) {
        refusal = error;
    }
    pumpEvents();

    ASSERT_TRUE(refusal) << "the step was carried out";
    EXPECT_TRUE(refusal->isOwnApplicationTarget());
    EXPECT_EQ(refusal->kind(), ActionExecutorError::Kind::targetAppUnavailable);
    EXPECT_EQ(refusal->message().toStdString(),
              "Diruzu does not operate itself, so nothing was sent to \"Diruzu\". "
              "Name the app this step is meant for.");
    EXPECT_TRUE(control.postedEvents().empty());
    EXPECT_EQ(control.activations().size(), activations);
    EXPECT_TRUE(control.openRecords().empty());
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, textEditPid);
    EXPECT_EQ(notifications, 0);
    if (*c.event) {
        EXPECT_EQ(events.statuses().last().toStdString(), std::string(c.event) + "/failed");
        EXPECT_EQ(events.events.back().message, refusal->message());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, StepsForDiruzuItself,
    ::testing::Values(
        OwnTargetCase{"Shortcut",
                      [](ActionExecutor& executor, RunningApplication own) {
                          return executor.pressKeyboardShortcut(QStringLiteral("cmd+q"), own);
                      },
                      "keyboard_shortcut"},
        OwnTargetCase{"Key",
                      [](ActionExecutor& executor, RunningApplication own) {
                          return executor.pressKey(QStringLiteral("return"), own);
                      },
                      "press_key"},
        OwnTargetCase{
            "Click",
            [](ActionExecutor& executor, RunningApplication own) { return executor.click(kInTextEdit, own, {}); },
            "click"},
        OwnTargetCase{"Hover",
                      [](ActionExecutor& executor, RunningApplication own) { return executor.hover(kInTextEdit, own); },
                      "hover"},
        OwnTargetCase{"Drag",
                      [](ActionExecutor& executor, RunningApplication own) {
                          return executor.drag(kInTextEdit, kFurtherInTextEdit, own);
                      },
                      "drag"},
        OwnTargetCase{"Scroll",
                      [](ActionExecutor& executor, RunningApplication own) {
                          return executor.scroll(QStringLiteral("down"), 3, QStringLiteral("line"), std::nullopt, own);
                      },
                      "scroll"},
        OwnTargetCase{"Typing",
                      [](ActionExecutor& executor, RunningApplication own) -> Task<void> {
                          Task<TextEntryMethod> typing = executor.typeText(QStringLiteral("quit"), own);
                          (void)co_await std::move(typing);
                      },
                      "type_text"},
        OwnTargetCase{"FocusedValue",
                      [](ActionExecutor& executor, RunningApplication own) {
                          return executor.setFocusedValue(QStringLiteral("quit"), own);
                      },
                      "set_focused_value"},
        OwnTargetCase{"FieldPreparation",
                      [](ActionExecutor& executor, RunningApplication own) {
                          return executor.prepareFocusedField(InputDeliveryRules::ExistingTextPolicy::replace, own);
                      },
                      ""},
        OwnTargetCase{"Focusing",
                      [](ActionExecutor& executor, RunningApplication own) { return executor.focusTargetWindow(own); },
                      ""},
        OwnTargetCase{"OpeningByName",
                      [](ActionExecutor& executor, RunningApplication) {
                          return openingApplication(executor, QStringLiteral(" diruzu "));
                      },
                      "open_application"},
        OwnTargetCase{"OpeningByBundleIdentifier",
                      [](ActionExecutor& executor, RunningApplication) {
                          return openingApplication(executor, QStringLiteral("ai.corvane.diruzu"));
                      },
                      "open_application"},
        OwnTargetCase{"OpeningByInstalledName",
                      [](ActionExecutor& executor, RunningApplication) {
                          return openingApplication(executor, QStringLiteral("Diruzu Companion"));
                      },
                      "open_application"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// With no app given and none remembered, the frontmost app is the target:
// Diruzu in front is refused as well.
TEST_F(OwnApplicationTest, DiruzuInFrontIsNoTargetEither)
{
    control.setFrontmostApp(services.workspace->currentApplication().pid);
    control.clearPostedEvents();
    try {
        finish(executor->pressKeyboardShortcut(QStringLiteral("cmd+q"), std::nullopt));
        ADD_FAILURE() << "the shortcut was pressed";
    } catch (const ActionExecutorError& refusal) {
        EXPECT_TRUE(refusal.isOwnApplicationTarget());
    }
    EXPECT_TRUE(control.postedEvents().empty());
}

}  // namespace
}  // namespace diruzu::testing
