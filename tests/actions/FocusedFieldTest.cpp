// The focused field: what the executor tells about it, preparing it before
// typing, and writing its value.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"
#include "Skills/MarkdownAppSkillRegistry.h"

#include <QDir>
#include <QTemporaryDir>

namespace diruzu::testing {
namespace {

using Policy = InputDeliveryRules::ExistingTextPolicy;

class FocusedFieldTest : public ActionDesktop {
protected:
    vd::ElementKey focusNew(const QString& role, const QString& subrole, const AXValue& value)
    {
        const auto key = addElement(textEditWindow, role, "other", Rect(120, 580, 300, 20));
        if (!subrole.isEmpty()) {
            control.updateElement(key, [&](vd::VirtualElement& field) { field.attributes["AXSubrole"] = subrole; });
        }
        control.updateElement(key, [&](vd::VirtualElement& element) { element.attributes["AXValue"] = value; });
        control.setFocusedElement(textEditPid, key);
        return key;
    }
};

TEST_F(FocusedFieldTest, TextInputRoleAndItsRefusalLine)
{
    AccessibilityService& accessibility = *services.accessibility;
    EXPECT_EQ(ActionExecutor::focusedTextInputRole(accessibility, textEditPid), QString("AXTextArea"));
    focusNew("AXTextField", "AXSearchField", QString("q"));
    EXPECT_EQ(ActionExecutor::focusedTextInputRole(accessibility, textEditPid), QString("AXTextField/AXSearchField"));
    focusNew("AXButton", "", QString());
    EXPECT_EQ(ActionExecutor::focusedTextInputRole(accessibility, textEditPid), std::nullopt);
    EXPECT_TRUE(console.contains("[ActionExecutor] focused element \"AXButton\" does not look like a text input"));
}

TEST_F(FocusedFieldTest, ContentsNeverGiveAPasswordAndValuesAreCut)
{
    focusNew("AXTextField", "AXSecureTextField", QString("hunter2"));
    const auto secure = ActionExecutor::focusedFieldContents(*services.accessibility, textEditPid);
    EXPECT_EQ(secure.role, QString("AXTextField"));
    EXPECT_EQ(secure.subrole, QString("AXSecureTextField"));
    EXPECT_EQ(secure.value, std::nullopt);

    control.setElementValue(fieldKey, QString("y").repeated(5000));
    control.setFocusedElement(textEditPid, fieldKey);
    EXPECT_EQ(ActionExecutor::focusedElementValue(*services.accessibility, textEditPid)->size(), 4000);
    control.setElementValue(fieldKey, QString("z").repeated(600000));
    const auto huge = ActionExecutor::focusedFieldContents(*services.accessibility, textEditPid);
    EXPECT_EQ(huge.role, QString("AXTextArea"));
    EXPECT_EQ(huge.value, std::nullopt);
}

TEST_F(FocusedFieldTest, KeepPutsTheCaretAfterTheLastUtf16Unit)
{
    control.setElementValue(fieldKey, QString::fromUtf8("ab😀cd"));  // 5 characters, 6 units
    finish(executor->prepareFocusedField(Policy::keep, app(textEditPid)));
    EXPECT_EQ(control.element(fieldKey)->selectedRange, (AXTextRange{6, 0}));
    EXPECT_TRUE(console.contains("[ActionExecutor] moved the caret to the end of the field's 6 characters"));
}

TEST_F(FocusedFieldTest, ReplaceSelectsTheTextElseFallsBackToSelectAll)
{
    finish(executor->prepareFocusedField(Policy::replace, app(textEditPid)));
    EXPECT_EQ(control.element(fieldKey)->selectedRange, (AXTextRange{0, 11}));

    control.setAttributeError(fieldKey, "AXSelectedTextRange", AXError::cannotComplete);
    control.clearPostedEvents();
    auto task = executor->prepareFocusedField(Policy::replace, app(textEditPid));
    pumpEvents();
    EXPECT_FALSE(task.isDone());  // the 80 ms after Command+A
    advanceClock(clock, std::chrono::milliseconds(80));
    ASSERT_TRUE(task.isDone());
    task.result();
    EXPECT_FALSE(postedOfType({EventType::keyDown}).empty());
    EXPECT_TRUE(
        console.contains("[ActionExecutor] selected the field's existing text with Select All for replacement"));
}

TEST_F(FocusedFieldTest, InsertAtCaretTouchesNothingEvenWithoutTrust)
{
    control.setAccessibilityTrusted(false);
    finish(executor->prepareFocusedField(Policy::insertAtCaret, app(notesPid)));
    EXPECT_TRUE(control.postedEvents().empty());
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, textEditPid);
}

TEST_F(FocusedFieldTest, SetFocusedValueReplacesTheValueOrTheArmedRange)
{
    finish(executor->setFocusedValue("fresh", app(textEditPid)));
    EXPECT_EQ(valueOf(fieldKey), "fresh");
    EXPECT_TRUE(
        console.contains(QStringLiteral("[ActionExecutor] RAZOVA set focused AXValue on pid=%1").arg(textEditPid)));

    executor->armTextReplacement(textEditPid, 0, 2);
    finish(executor->setFocusedValue("FR", app(textEditPid)));
    EXPECT_EQ(valueOf(fieldKey), "FResh");
    EXPECT_FALSE(driver->pendingTextReplacementRanges().isArmed(textEditPid));
    EXPECT_EQ(notifications, 2);
}

// --- skill-directed physical keys ------------------------------------------------

class PhysicalKeysTest : public ActionDesktop {
protected:
    PhysicalKeysTest()
    {
        EXPECT_TRUE(folder.isValid());
        QDir(folder.path()).mkpath("cwd/.claude/skills");
        writeSkill(R"({"kind": "numericModalText", "delivery": "physicalKeys", "maxLength": 6,
                    "characters": "0123456789"})");
        locations.homeFolder = folder.path() + "/home";
        locations.currentFolder = folder.path() + "/cwd";
        RazovaActionDriver::Environment environment = driver->environment();
        // Loads like the shared registry: once, when first asked for.
        environment.skills = [this]() -> const MarkdownAppSkillRegistry* {
            if (!registry) {
                registry.emplace(MarkdownAppSkillRegistry::load(locations));
            }
            return &*registry;
        };
        skilled = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(environment), events);
    }

    // The TextEdit skill with one input policy; read when typing first asks.
    void writeSkill(const QByteArray& policy)
    {
        QFile file(folder.path() + "/cwd/.claude/skills/textedit.md");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"(# TextEdit codes

```diruzu-runtime-hints
{"appMatchers": {"names": ["TextEdit"], "bundleIdentifiers": ["com.apple.TextEdit"]},
 "commandAliases": [], "plannerInstructions": [],
 "inputPolicies": [)"
                   + policy + R"(]}
```
)");
    }

    QTemporaryDir folder;
    SkillSearchLocations locations;
    std::optional<MarkdownAppSkillRegistry> registry;
    std::unique_ptr<ActionExecutor> skilled;
};

TEST_F(PhysicalKeysTest, ASkillPolicyTypesACodeWithPlainKeysAndNeverPrintsIt)
{
    // Making the driver loads nothing; the first typing does.
    EXPECT_FALSE(registry.has_value());
    const auto method = finish(skilled->typeText(" 123456 ", app(textEditPid)));
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(registry->skills().size(), 1u);
    EXPECT_EQ(method, TextEntryMethod::physicalKeys);
    const auto downs = postedOfType({EventType::keyDown});
    ASSERT_EQ(downs.size(), 6u);
    EXPECT_EQ(downs[0].event.keyCode, 18);
    EXPECT_EQ(downs[1].postedAt - downs[0].postedAt, std::chrono::milliseconds(35));
    EXPECT_TRUE(console.contains("[ActionExecutor] typed skill-directed modal input \"•••• (6 characters)\""));
    EXPECT_FALSE(console.lines().join("\n").contains("123456"));
    for (const QString& other : {QString("1234567"), QString("12a"), QString("abc")}) {
        EXPECT_NE(finish(skilled->typeText(other, app(textEditPid))), TextEntryMethod::physicalKeys);
    }
}

// A character without a key fails the typing after the keys before it went
// in; no other way of entering the text is tried.
TEST_F(PhysicalKeysTest, ACharacterWithoutAKeyStopsTheCodeWhereItIs)
{
    // No allowed characters given: any text with a digit is typed by keys.
    writeSkill(R"({"kind": "numericModalText", "delivery": "physicalKeys"})");
    control.clearPostedEvents();
    try {
        finish(skilled->typeText(QString::fromUtf8("4\u20ac"), app(textEditPid)));
        ADD_FAILURE() << "expected a failure";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.kind(), ActionExecutorError::Kind::unparseableKeyboardShortcut);
        EXPECT_EQ(error.payload(), QString::fromUtf8("\u20ac"));
    }
    const auto downs = postedOfType({EventType::keyDown});
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].event.keyCode, 21);
    EXPECT_EQ(valueOf(fieldKey), "hello world4");
}

}  // namespace
}  // namespace diruzu::testing
