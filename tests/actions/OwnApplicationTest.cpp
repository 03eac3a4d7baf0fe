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

}  // namespace
}  // namespace diruzu::testing
