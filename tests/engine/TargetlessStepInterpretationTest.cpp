// Targetless steps: a goal's wording turned into a complete key, shortcut,
// text, app or address step, with the app skill's aliases consulted for keys.

#include "engine/TargetlessStepInterpretation.h"

#include "QtPrinters.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "core/Clock.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = platform::virtualdesktop;
using StepType = WorkflowStep::StepType;

MarkdownAppSkill skillNamed(const QString& name, const QString& bundleIdentifier,
                            std::vector<MarkdownAppSkillRuntimeHints::CommandAlias> aliases)
{
    MarkdownAppSkill skill;
    skill.name = name;
    skill.runtimeHints.appMatchers =
        MarkdownAppSkillRuntimeHints::AppMatchers{QStringList{bundleIdentifier}, QStringList{name}};
    skill.runtimeHints.commandAliases = std::move(aliases);
    return skill;
}

// A desktop whose front app is Figma, whose skill knows "submit" both as a
// key press and (later) as a shortcut; Blender has a skill of its own name.
class TargetlessTest : public ::testing::Test {
protected:
    TargetlessTest()
        : skills({skillNamed(QStringLiteral("Figma"), QStringLiteral("com.figma.Desktop"),
                             {{{QStringLiteral("submit")}, QStringLiteral("pressKey"), QStringLiteral("Enter")},
                              {{QStringLiteral("send")}, QStringLiteral("keyboardShortcut"), QStringLiteral("Cmd+S")}}),
                  skillNamed(QStringLiteral("blender"), QStringLiteral("org.blenderfoundation.blender"), {})})
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        mac.control().addDisplay(display);
        frontmost(QStringLiteral("Figma"), QStringLiteral("com.figma.Desktop"));
    }

    void frontmost(const QString& name, const QString& bundleIdentifier)
    {
        vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = bundleIdentifier;
        mac.control().setFrontmostApp(mac.control().addApp(app));
    }

    TargetlessContext context() { return {&skills, mac.services().workspace}; }

    ManualClock clock;
    vd::VirtualMac mac{clock};
    MarkdownAppSkillRegistry skills;
};

TEST_F(TargetlessTest, KeyNamesComeFromTheAliasOfAPressKeyThenFromTheWordTable)
{
    struct Case {
        const char* goal;
        std::optional<QString> app;
        std::optional<QString> key;
    };
    const Case cases[] = {
        {"Enter", std::nullopt, QStringLiteral("Return")},
        // Its match key is not "enter" and holds neither confirm nor apply.
        {"Press enter", std::nullopt, std::nullopt},
        {"Cancel and apply", std::nullopt, QStringLiteral("Return")},
        {"hit Escape", std::nullopt, QStringLiteral("Escape")},
        {"cancel", std::nullopt, QStringLiteral("Escape")},
        // The app named has no skill: the frontmost app's alias answers.
        {"submit", QStringLiteral("Unknown App"), QStringLiteral("Enter")},
        // An alias of another kind is no key.
        {"send", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(targetlessKeyName(context(), QString::fromUtf8(c.goal), c.app), c.key) << c.goal;
    }
}

TEST(TargetlessWords, ShortcutsNeedTheWholeGoalAndTypedTextKeepsItsCase)
{
    struct Case {
        const char* goal;
        std::optional<QString> shortcut;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"Select all", QStringLiteral("Cmd+A"), std::nullopt},
        {"select-all!", QStringLiteral("Cmd+A"), std::nullopt},
        {"Select all text", std::nullopt, std::nullopt},
        {"Redo", QStringLiteral("Cmd+Shift+Z"), std::nullopt},
        {"  Type Hello World  ", std::nullopt, QStringLiteral("Hello World")},
        {"WRITE Dear team", std::nullopt, QStringLiteral("Dear team")},
        {"enter  42 ", std::nullopt, QStringLiteral("42")},
        {"type", std::nullopt, std::nullopt},
        {"type    ", std::nullopt, std::nullopt},
        {"typed text", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(targetlessShortcut(QString::fromUtf8(c.goal)), c.shortcut) << c.goal;
        EXPECT_EQ(targetlessTypedText(QString::fromUtf8(c.goal)), c.text) << c.goal;
    }
}

TEST_F(TargetlessTest, RequestsBecomeStepsWithThePayloadInTheRightField)
{
    struct Case {
        const char* name;
        StepType actionType;
        const char* goal;
        std::optional<QString> app;
        std::optional<QString> targetLabel;
        // Absent: no targetless step.
        std::optional<StepType> type;
        std::optional<QString> label;
        std::optional<QString> value;
    };
    const Case cases[] = {
        {"app from label", StepType::openApp, "open it", QStringLiteral("Safari"), QStringLiteral(" Mail "),
         StepType::openApp, QStringLiteral("Mail"), std::nullopt},
        {"app from app", StepType::openApp, "open it", QStringLiteral("Safari"), QStringLiteral("  "),
         StepType::openApp, QStringLiteral("Safari"), std::nullopt},
        {"app from goal", StepType::openApp, " Calendar ", std::nullopt, std::nullopt, StepType::openApp,
         QStringLiteral("Calendar"), std::nullopt},
        {"url from goal", StepType::openURL, "https://example.com", std::nullopt, std::nullopt, StepType::openURL,
         QStringLiteral("https://example.com"), std::nullopt},
        {"shortcut from goal", StepType::keyboardShortcut, "Undo", std::nullopt, std::nullopt,
         StepType::keyboardShortcut, QStringLiteral("Cmd+Z"), std::nullopt},
        {"no shortcut", StepType::keyboardShortcut, "Undo twice", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"key", StepType::pressKey, "Enter", std::nullopt, std::nullopt, StepType::pressKey, QStringLiteral("Return"),
         std::nullopt},
        {"no key", StepType::pressKey, "Press enter", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"text in value", StepType::type, "Type Hello", std::nullopt, std::nullopt, StepType::type, std::nullopt,
         QStringLiteral("Hello")},
        {"label text in value", StepType::type, "whatever", std::nullopt, QStringLiteral("secret"), StepType::type,
         std::nullopt, QStringLiteral("secret")},
        {"blender delete", StepType::click, "Confirm delete", QStringLiteral("Blender"), std::nullopt,
         StepType::pressKey, QStringLiteral("Return"), std::nullopt},
        {"blender apply delete by label", StepType::click, "apply", QStringLiteral("Blender"), QStringLiteral("Delete"),
         StepType::pressKey, QStringLiteral("Return"), std::nullopt},
        {"delete elsewhere", StepType::click, "Confirm delete", QStringLiteral("Finder"), std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"plain click", StepType::click, "Save", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        PointerActionRequest request;
        request.goal = QString::fromUtf8(c.goal);
        request.app = c.app;
        request.actionType = c.actionType;
        request.targetLabel = c.targetLabel;
        const auto step = targetlessStep(context(), request);
        ASSERT_EQ(step.has_value(), c.type.has_value()) << c.name;
        if (!step) {
            continue;
        }
        EXPECT_EQ(step->type, *c.type) << c.name;
        EXPECT_EQ(step->label, c.label) << c.name;
        EXPECT_EQ(step->value, c.value) << c.name;
        EXPECT_EQ(step->id, QStringLiteral("harness_targetless_step")) << c.name;
        EXPECT_EQ(step->hint, request.goal) << c.name;
        EXPECT_FALSE(step->targetID || step->targetMark || step->targetContext || step->hintX) << c.name;
    }
}

TEST_F(TargetlessTest, BlenderIsRecognisedByItsSkillItsNameOrTheFrontmostBundle)
{
    EXPECT_TRUE(isBlenderContext(context(), QStringLiteral("blender")));
    EXPECT_TRUE(isBlenderContext(context(), QStringLiteral("My Blender 4")));
    EXPECT_FALSE(isBlenderContext(context(), std::nullopt));
    frontmost(QStringLiteral("Blender"), QStringLiteral("org.blenderfoundation.blender"));
    EXPECT_TRUE(isBlenderContext(context(), std::nullopt));
}

TEST_F(TargetlessTest, FillingCompletesOnlyAMissingPayloadAndDropsTheOtherFields)
{
    WorkflowStep shortcut;
    shortcut.id = QStringLiteral("s1");
    shortcut.type = StepType::keyboardShortcut;
    shortcut.label = QStringLiteral("Cmd+S");
    EXPECT_EQ(fillTargetlessPayload(context(), shortcut, QStringLiteral("Select all"), std::nullopt), shortcut);

    // Spaces count as a label: left for the payload check to refuse.
    WorkflowStep spaces = shortcut;
    spaces.label = QStringLiteral("  ");
    EXPECT_EQ(fillTargetlessPayload(context(), spaces, QStringLiteral("Select all"), std::nullopt), spaces);

    WorkflowStep empty = shortcut;
    empty.label = QString();
    empty.modifiers = QStringList{QStringLiteral("cmd")};
    EXPECT_EQ(fillTargetlessPayload(context(), empty, QStringLiteral("nothing known"), std::nullopt), empty);

    WorkflowStep typing;
    typing.id = QStringLiteral("t1");
    typing.type = StepType::type;
    typing.hint = QStringLiteral("the body");
    typing.targetMark = 4;
    typing.existingTextHandling = QStringLiteral("replace");
    typing.destinationLabel = QStringLiteral("x");
    const WorkflowStep filled = fillTargetlessPayload(context(), typing, QStringLiteral("Write Dear team"), {});
    WorkflowStep expected = typing;
    expected.value = QStringLiteral("Dear team");
    expected.existingTextHandling.reset();
    expected.destinationLabel.reset();
    EXPECT_EQ(filled, expected);

    WorkflowStep key;
    key.type = StepType::pressKey;
    EXPECT_EQ(fillTargetlessPayload(context(), key, QStringLiteral("submit"), QStringLiteral("Figma")).label,
              QStringLiteral("Enter"));
}

TEST(TargetlessDescriptions, PlannedAndGroundedStepsCarryExactlyTheirFields)
{
    WorkflowStep typing;
    typing.type = StepType::type;
    typing.value = QStringLiteral("hello");
    const DiruzuEnginePlannedActionStep planned = targetlessPlannedStep(typing);
    EXPECT_EQ(planned.type, "type");
    EXPECT_EQ(planned.label, "hello");
    EXPECT_EQ(planned.targetID, "targetless");
    EXPECT_EQ(planned.targetMark, 0);
    EXPECT_EQ(planned.hint, "Run targetless type action \"hello\"");
    EXPECT_EQ(planned.matchedSource, "semantic");
    EXPECT_EQ(planned.matchedConfidence, 1.0);
    WorkflowStep scroll;
    scroll.type = StepType::scroll;
    EXPECT_EQ(targetlessPlannedStep(scroll).label, "scroll");
    scroll.direction = QStringLiteral("down");
    EXPECT_EQ(targetlessPlannedStep(scroll).label, "down");

    LocalPerceptionTargetCache::SnapshotTarget target;
    target.id = QStringLiteral("ocr:New Note:10:20:60:40");
    target.mark = 7;
    target.label = QStringLiteral("New Note");
    target.normalizedBox2D = {20, 10, 40, 60};
    WorkflowStep expected;
    expected.id = QStringLiteral("action_1");
    expected.type = StepType::doubleClick;
    expected.label = target.label;
    expected.targetID = target.id;
    expected.targetMark = 7;
    expected.targetContext = WorkflowStep::TargetContext::visibleElement;
    expected.hint = QStringLiteral("Use local perception target \"New Note\"");
    expected.box2DNormalized = std::vector<std::int64_t>{20, 10, 40, 60};
    EXPECT_EQ(groundedTargetStep(StepType::doubleClick, target, QStringLiteral("action_1")), expected);
}

}  // namespace
}  // namespace diruzu
