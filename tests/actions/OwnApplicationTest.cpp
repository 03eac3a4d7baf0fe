// Diruzu's own windows and process are never what the executor's input
// reaches: a key panel of Diruzu's gives up the keyboard just before a step
// posts its first key, so keys posted on every route reach the target app;
// a step that posts no key, or is refused first, leaves the keyboard with
// the panel, where the user types.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"
#include "Skills/MarkdownAppSkillRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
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
    // A skill of TextEdit's asks for codes of digits to be typed as
    // physical keys (on the hardware route, where the key window takes them).
    bool physicalKeysSkill = false;
};

Task<void> typing(ActionExecutor& executor, RunningApplication target, QString text, TextEntryMethodSet forbidden = {})
{
    Task<TextEntryMethod> typed = executor.typeText(std::move(text), std::move(target), std::move(forbidden));
    (void)co_await std::move(typed);
}

// TextEdit's skill with a policy that types codes of digits as physical keys.
class PhysicalKeysSkill {
public:
    PhysicalKeysSkill()
    {
        QDir(folder.path()).mkpath(QStringLiteral("cwd/.claude/skills"));
        QFile file(folder.path() + QStringLiteral("/cwd/.claude/skills/textedit.md"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(# TextEdit codes

```diruzu-runtime-hints
{"appMatchers": {"names": ["TextEdit"], "bundleIdentifiers": ["com.apple.TextEdit"]},
 "commandAliases": [], "plannerInstructions": [],
 "inputPolicies": [{"kind": "numericModalText", "delivery": "physicalKeys", "maxLength": 6,
                    "characters": "0123456789"}]}
```
)");
        file.close();
        locations.homeFolder = folder.path() + QStringLiteral("/home");
        locations.currentFolder = folder.path() + QStringLiteral("/cwd");
        registry.emplace(MarkdownAppSkillRegistry::load(locations));
    }

    const MarkdownAppSkillRegistry* skills() const { return &*registry; }

private:
    QTemporaryDir folder;
    SkillSearchLocations locations;
    std::optional<MarkdownAppSkillRegistry> registry;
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
    std::optional<PhysicalKeysSkill> skill;
    ActionExecutor* acting = executor.get();
    std::unique_ptr<ActionExecutor> skilled;
    if (c.physicalKeysSkill) {
        skill.emplace();
        RazovaActionDriver::Environment environment = driver->environment();
        environment.skills = [&skill] { return skill->skills(); };
        skilled = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(environment), events);
        acting = skilled.get();
    }
    showKeyPanel();
    finish(c.press(*acting, app(textEditPid)));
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
                                          QStringLiteral("hello world"), AXTextRange{0, 11}},
                             KeyRouteCase{"TypedText", std::nullopt,
                                          [](ActionExecutor& executor, RunningApplication textEdit) {
                                              return typing(executor, textEdit, QStringLiteral("!"));
                                          },
                                          QStringLiteral("hello world!"), AXTextRange{12, 0}},
                             // Neither keys nor accessibility: Command-V.
                             KeyRouteCase{"PastedText", std::nullopt,
                                          [](ActionExecutor& executor, RunningApplication textEdit) {
                                              return typing(executor, textEdit, QStringLiteral("!"),
                                                            {TextEntryMethod::keystrokes,
                                                             TextEntryMethod::accessibilityInsertion});
                                          },
                                          QStringLiteral("hello world!"), AXTextRange{12, 0}},
                             KeyRouteCase{"SkillsPhysicalKeys", std::nullopt,
                                          [](ActionExecutor& executor, RunningApplication textEdit) {
                                              return typing(executor, textEdit, QStringLiteral("42"));
                                          },
                                          QStringLiteral("hello world42"), AXTextRange{13, 0}, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---------------------------------------------------------------- steps that post no key

// A step for TextEdit, in front, that posts no key (or is refused before it
// would), and the refusal it ends with ("": none).
struct KeylessCase {
    const char* name;
    std::function<Task<void>(ActionExecutor&, RunningApplication)> act;
    const char* refusal;
};

void PrintTo(const KeylessCase& c, std::ostream* out)
{
    *out << c.name;
}

// A global AppKit point on Diruzu's panel (top-left (1100, 200)), and one in
// TextEdit's field, beside it.
constexpr Point kOnThePanel{1100, 700};
constexpr Point kInTextEditsField{500, 600};

class KeylessSteps : public OwnApplicationTest, public ::testing::WithParamInterface<KeylessCase> {};

TEST_P(KeylessSteps, LeaveTheKeyboardWithDiruzusKeyPanel)
{
    const KeylessCase& c = GetParam();
    showKeyPanel();
    std::string refusal;
    try {
        finish(c.act(*executor, app(textEditPid)));
    } catch (const ActionExecutorError& error) {
        refusal = error.message().toStdString();
    }
    pumpEvents();
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_EQ(refusal.empty(), !*c.refusal) << refusal;
    EXPECT_TRUE(reachedDiruzu.empty()) << reachedDiruzu.size() << " events reached Diruzu's panel";
    EXPECT_TRUE(services.ownWindows->isKeyWindow(panel));

    // What the user types next goes into the panel, not into TextEdit.
    const QString before = valueOf(fieldKey);
    control.userTypes(QStringLiteral("RETKEY42"));
    pumpEvents();
    EXPECT_EQ(valueOf(fieldKey).toStdString(), before.toStdString());
    const auto keyDowns = std::count_if(reachedDiruzu.begin(), reachedDiruzu.end(),
                                        [](const SynthesizedEvent& event) { return event.type == EventType::keyDown; });
    EXPECT_EQ(keyDowns, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KeylessSteps,
    ::testing::Values(KeylessCase{"ClickRefusedAsCovered",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return executor.click(kOnThePanel, textEdit, {});
                                  },
                                  "Diruzu's own panel"},
                      KeylessCase{"Hover",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return executor.hover(kInTextEditsField, textEdit);
                                  },
                                  ""},
                      // Without a point, onto TextEdit's window.
                      KeylessCase{"Scroll",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return executor.scroll(QStringLiteral("down"), 3, QStringLiteral("line"),
                                                             std::nullopt, textEdit);
                                  },
                                  ""},
                      KeylessCase{"ScrollRefusedForItsDirection",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return executor.scroll(QStringLiteral("sideways"), 3, QStringLiteral("line"),
                                                             std::nullopt, textEdit);
                                  },
                                  "sideways"},
                      KeylessCase{"ValueSet",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return executor.setFocusedValue(QStringLiteral("fresh"), textEdit);
                                  },
                                  ""},
                      KeylessCase{"TextInsertedThroughAccessibility",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return typing(executor, textEdit, QStringLiteral("!"),
                                                    {TextEntryMethod::physicalKeys, TextEntryMethod::keystrokes});
                                  },
                                  ""},
                      KeylessCase{"FieldSelectedThroughAccessibility",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return executor.prepareFocusedField(
                                          InputDeliveryRules::ExistingTextPolicy::replace, textEdit);
                                  },
                                  ""},
                      // Two keys in one shortcut: refused once TextEdit is prepared,
                      // before any key.
                      KeylessCase{"ShortcutRefusedBeforeItsKeys",
                                  [](ActionExecutor& executor, RunningApplication textEdit) {
                                      return executor.pressKeyboardShortcut(QStringLiteral("cmd+a+b"), textEdit);
                                  },
                                  "cmd+a+b"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A scroll whose wheel does not move the area falls back to keys: the panel
// gives up the keyboard before the first of them.
TEST_F(OwnApplicationTest, AScrollFallingBackToKeysTakesTheKeyboardFirst)
{
    const auto area =
        addElement(textEditWindow, QStringLiteral("AXScrollArea"), QStringLiteral("area"), Rect(120, 580, 700, 100));
    control.updateElement(area, [](vd::VirtualElement& list) { list.contentSize = Size(700, 1000); });
    vd::VirtualElement bar;
    bar.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXScrollBar");
    bar.attributes[QStringLiteral("AXOrientation")] = QStringLiteral("AXVerticalOrientation");
    bar.frameTopLeft = Rect(805, 580, 15, 100);
    control.addElement(area, bar);
    control.setScrollBehaviour(area, vd::ScrollBehaviour::stuck);
    showKeyPanel();

    finish(executor->scroll(QStringLiteral("down"), 3, QStringLiteral("line"), appKit({400, 620}), app(textEditPid)));
    pumpEvents();
    EXPECT_EQ(postedOfType({EventType::keyDown}).size(), 3u);
    EXPECT_TRUE(reachedDiruzu.empty()) << reachedDiruzu.size() << " events reached Diruzu's panel";
    EXPECT_FALSE(services.ownWindows->isKeyWindow(panel));
}

// A click delivered into TextEdit's window takes the keyboard from the panel,
// as the user's own click there does.
TEST_F(OwnApplicationTest, AClickInTheTargetAppTakesTheKeyboardAsTheUsersWould)
{
    showKeyPanel();
    finish(executor->click(kInTextEditsField, app(textEditPid), {}));
    pumpEvents();
    EXPECT_TRUE(reachedDiruzu.empty()) << reachedDiruzu.size() << " events reached Diruzu's panel";
    EXPECT_FALSE(services.ownWindows->isKeyWindow(panel));

    control.userTypes(QStringLiteral("!"));
    pumpEvents();
    EXPECT_TRUE(reachedDiruzu.empty());
    EXPECT_EQ(valueOf(fieldKey).toStdString(), "hello world!");
}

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
