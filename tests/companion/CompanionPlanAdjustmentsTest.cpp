// The rewrites of submitted steps and the pieces of binding a plan to the
// user's text, as pure functions.

#include "QtPrinters.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "WorkflowTestSupport.h"
#include "companion/CompanionPlanAdjustments.h"
#include "core/Console.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using namespace planadjustments;
using TargetContext = WorkflowStep::TargetContext;

WorkflowStep step(StepType type, std::optional<QString> label = std::nullopt,
                  std::optional<QString> value = std::nullopt)
{
    WorkflowStep result = makeStep(type, std::move(label));
    result.value = std::move(value);
    return result;
}

// A skill for Notes whose alias names "select all" differently from the
// built-in shortcut.
MarkdownAppSkillRegistry notesSkills()
{
    MarkdownAppSkill skill;
    skill.name = QStringLiteral("Notes");
    MarkdownAppSkillRuntimeHints::AppMatchers matchers;
    matchers.names = {QStringLiteral("Notes")};
    skill.runtimeHints.appMatchers = matchers;
    skill.runtimeHints.commandAliases.push_back(
        {{QStringLiteral("select all")}, QStringLiteral("pressKey"), QStringLiteral("Cmd+Option+A")});
    return MarkdownAppSkillRegistry({skill});
}

// ---------------------------------------------------------------- Notes

struct NotesCase {
    const char* name;
    const char* app;
    StepType type;
    const char* label;
    const char* hint;
    StepType expectedType;
    const char* expectedLabel;
    const char* expectedHint;
};

void PrintTo(const NotesCase& c, std::ostream* out)
{
    *out << c.name;
}

class NotesRule : public ::testing::TestWithParam<NotesCase> {};

TEST_P(NotesRule, RewritesOnlyTheNewNoteStepInNotes)
{
    const NotesCase& c = GetParam();
    WorkflowStep original = step(c.type, QString::fromUtf8(c.label), QStringLiteral("kept"));
    original.hint = QString::fromUtf8(c.hint);
    original.hintX = 10;
    original.hintY = 20;
    original.targetMark = 4;
    original.targetContext = TargetContext::visibleElement;
    original.screenNumber = 2;
    console::Capture console;
    const auto steps = applyNotesStepRules({original}, QString::fromUtf8(c.app));
    ASSERT_EQ(steps.size(), 1u);
    const WorkflowStep& rewritten = steps[0];
    EXPECT_EQ(rewritten.type, c.expectedType);
    EXPECT_EQ(rewritten.label, QString::fromUtf8(c.expectedLabel));
    EXPECT_EQ(rewritten.hint, QString::fromUtf8(c.expectedHint));
    if (QString::fromUtf8(c.expectedLabel) != QLatin1String("Cmd+N")) {
        EXPECT_EQ(rewritten, original);
        EXPECT_TRUE(console.lines().isEmpty());
        return;
    }
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("[Workflow] normalized Notes \"New Note\" click to Cmd+N")});
    // Kept and cleared fields of the shortcut.
    EXPECT_EQ(rewritten.id, original.id);
    EXPECT_EQ(rewritten.value, original.value);
    EXPECT_EQ(rewritten.targetContext, original.targetContext);
    EXPECT_EQ(rewritten.screenNumber, original.screenNumber);
    EXPECT_EQ(rewritten.hintX, std::nullopt);
    EXPECT_EQ(rewritten.hintY, std::nullopt);
    EXPECT_EQ(rewritten.targetMark, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotesRule,
    ::testing::Values(
        NotesCase{"ClickInNotes", "Notes", StepType::click, "New Note", "", StepType::keyboardShortcut, "Cmd+N",
                  "Create a new note"},
        NotesCase{"CapitalAndTrailingSpace", "Notes ", StepType::click, " new note ", "", StepType::keyboardShortcut,
                  "Cmd+N", "Create a new note"},
        NotesCase{"ShortcutKeepsItsHint", "notes", StepType::keyboardShortcut, "New Note", "make one",
                  StepType::keyboardShortcut, "Cmd+N", "make one"},
        NotesCase{"OtherApp", "TextEdit", StepType::click, "New Note", "", StepType::click, "New Note", ""},
        NotesCase{"NoApp", "", StepType::click, "New Note", "", StepType::click, "New Note", ""},
        NotesCase{"OtherLabel", "Notes", StepType::click, "New Folder", "", StepType::click, "New Folder", ""},
        NotesCase{"PressKeyStays", "Notes", StepType::pressKey, "New Note", "", StepType::pressKey, "New Note", ""}),
    CaseName{});

// ---------------------------------------------------------------- key names

struct KeyCase {
    const char* name;
    const char* app;
    StepType type;
    const char* label;
    StepType expectedType;
    const char* expectedLabel;
};

void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SemanticKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SemanticKeys, SpokenNamesBecomeShortcutsAndASkillAliasWins)
{
    const KeyCase& c = GetParam();
    const MarkdownAppSkillRegistry skills = notesSkills();
    WorkflowStep original = step(c.type, QString::fromUtf8(c.label));
    original.targetMark = 7;
    original.hintX = 1;
    original.hintY = 2;
    console::Capture console;
    const auto steps = normalizeSemanticKeySteps({original}, QString::fromUtf8(c.app), &skills);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].type, c.expectedType);
    EXPECT_EQ(steps[0].label, QString::fromUtf8(c.expectedLabel));
    const bool rewritten = QString::fromUtf8(c.expectedLabel) != QString::fromUtf8(c.label);
    EXPECT_EQ(steps[0].targetMark, rewritten ? std::nullopt : std::optional<std::int64_t>(7));
    EXPECT_EQ(steps[0].hintX, 1);  // kept either way
    if (rewritten) {
        EXPECT_EQ(console.lines(),
                  QStringList{QStringLiteral("[Workflow] normalized semantic key \"%1\" to %2")
                                  .arg(QString::fromUtf8(c.label).trimmed(), QString::fromUtf8(c.expectedLabel))});
    } else {
        EXPECT_TRUE(console.lines().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SemanticKeys,
    ::testing::Values(
        KeyCase{"PressKeySelectAll", "TextEdit", StepType::pressKey, "Select All", StepType::keyboardShortcut, "Cmd+A"},
        KeyCase{"TrimmedLabelInTheLine", "TextEdit", StepType::keyboardShortcut, " Redo ", StepType::keyboardShortcut,
                "Cmd+Shift+Z"},
        KeyCase{"PunctuationIgnored", "", StepType::keyboardShortcut, "Save!", StepType::keyboardShortcut, "Cmd+S"},
        KeyCase{"ShortcutTextStays", "TextEdit", StepType::keyboardShortcut, "cmd+s", StepType::keyboardShortcut,
                "cmd+s"},
        KeyCase{"TypeStepStays", "TextEdit", StepType::type, "copy", StepType::type, "copy"},
        KeyCase{"UnknownKeyStays", "TextEdit", StepType::pressKey, "Return", StepType::pressKey, "Return"},
        KeyCase{"SkillAliasWins", " NOTES ", StepType::keyboardShortcut, "Select All", StepType::pressKey,
                "Cmd+Option+A"},
        KeyCase{"BuiltInInTheSkillsApp", "Notes", StepType::pressKey, "Undo", StepType::keyboardShortcut, "Cmd+Z"}),
    CaseName{});

TEST(SemanticKeys, WithoutSkillsOnlyTheBuiltInNames)
{
    EXPECT_EQ(semanticKeyShortcut(QStringLiteral("selectall"), QStringLiteral("notes"), nullptr),
              (SemanticKeyShortcut{StepType::keyboardShortcut, QStringLiteral("Cmd+A")}));
    EXPECT_EQ(semanticKeyShortcut(QStringLiteral("paste"), QString(), nullptr),
              (SemanticKeyShortcut{StepType::keyboardShortcut, QStringLiteral("Cmd+V")}));
    EXPECT_EQ(semanticKeyShortcut(QStringLiteral("delete"), QString(), nullptr), std::nullopt);
}

// ---------------------------------------------------------------- typing

WorkflowStep typing(std::optional<QString> value, std::optional<QString> label = std::nullopt)
{
    return step(StepType::type, std::move(label), std::move(value));
}

WorkflowStep marked(WorkflowStep base, std::int64_t mark)
{
    base.targetMark = mark;
    return base;
}

WorkflowStep atPoint(WorkflowStep base, std::int64_t x, std::int64_t y)
{
    base.hintX = x;
    base.hintY = y;
    return base;
}

WorkflowStep withTargetID(WorkflowStep base, const char* id)
{
    base.targetID = QString::fromLatin1(id);
    return base;
}

struct CoalesceCase {
    const char* name;
    std::vector<WorkflowStep> steps;
    // The value (else the label) of each resulting step.
    QStringList expectedTexts;
    // The count in the coalescing line; 0: no line.
    int printedCount;
};

void PrintTo(const CoalesceCase& c, std::ostream* out)
{
    *out << c.name;
}

class Coalescing : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(Coalescing, RunsIntoOneFieldBecomeOnePaste)
{
    const CoalesceCase& c = GetParam();
    console::Capture console;
    const auto result = coalesceConsecutiveTypeSteps(c.steps);
    QStringList texts;
    for (const WorkflowStep& s : result) {
        texts.append(s.value.value_or(s.label.value_or(QStringLiteral("-"))));
    }
    EXPECT_EQ(texts, c.expectedTexts);
    const QStringList expectedLines = c.printedCount == 0
        ? QStringList{}
        : QStringList{
            QStringLiteral("[Workflow] coalesced %1 consecutive type steps into one paste").arg(c.printedCount)};
    EXPECT_EQ(console.lines(), expectedLines);
}

const QString kName = QStringLiteral("Name");
const QString kEmail = QStringLiteral("Email");

INSTANTIATE_TEST_SUITE_P(
    Cases, Coalescing,
    ::testing::Values(
        CoalesceCase{"HelloWorld", {typing("Hello"), typing("World")}, {QStringLiteral("Hello\n\nWorld")}, 2},
        CoalesceCase{"LabelIsTheTextWithoutValue", {typing(std::nullopt, "hi")}, {QStringLiteral("hi")}, 0},
        CoalesceCase{"EmptyTextsKeepTheFirst", {typing(""), typing("")}, {QString()}, 0},
        CoalesceCase{
            "EmptyValueNeverTypesTheFieldLabel", {typing("", "Email"), typing("x", "Email")}, {QStringLiteral("x")}, 0},
        CoalesceCase{"OtherStepsBreakRuns",
                     {typing("a"), step(StepType::pressKey, QStringLiteral("Tab")), typing("b"), typing("c")},
                     {QStringLiteral("a"), QStringLiteral("Tab"), QStringLiteral("b\n\nc")},
                     2},
        // Text meant for Email must not be pasted into Name.
        CoalesceCase{"NameThenEmailStayTwo",
                     {typing("Ada", kName), typing("ada@example.com", kEmail)},
                     {QStringLiteral("Ada"), QStringLiteral("ada@example.com")},
                     0},
        CoalesceCase{"SameFieldAnyCaseMerges",
                     {typing("Ada", kName), typing("Lovelace", QStringLiteral(" name "))},
                     {QStringLiteral("Ada\n\nLovelace")},
                     2},
        CoalesceCase{"UnnamedJoinsTheNamedRun",
                     {typing("Ada", kName), typing("Lovelace")},
                     {QStringLiteral("Ada\n\nLovelace")},
                     2},
        CoalesceCase{"NamedAfterUnnamedStartsANewRun",
                     {typing("Ada"), typing("ada@example.com", kEmail)},
                     {QStringLiteral("Ada"), QStringLiteral("ada@example.com")},
                     0},
        CoalesceCase{"DifferentMarks",
                     {marked(typing("a"), 1), marked(typing("b"), 2), marked(typing("c"), 2)},
                     {QStringLiteral("a"), QStringLiteral("b\n\nc")},
                     2},
        CoalesceCase{"DifferentHintPoints",
                     {atPoint(typing("a"), 10, 10), atPoint(typing("b"), 10, 90)},
                     {QStringLiteral("a"), QStringLiteral("b")},
                     0},
        CoalesceCase{"DifferentTargetIDs",
                     {withTargetID(typing("a"), "ax:1"), withTargetID(typing("b"), "ax:2")},
                     {QStringLiteral("a"), QStringLiteral("b")},
                     0}),
    CaseName{});

TEST(Coalescing, TheMergedStepTakesItsFieldsFromTheFirstAndLastMembers)
{
    WorkflowStep first = typing("Hello", QStringLiteral("Body"));
    first.id = QStringLiteral("first");
    first.targetMark = 3;
    first.modifiers = QStringList{QStringLiteral("cmd")};
    first.destinationLabel = QStringLiteral("There");
    first.destinationHintX = 5;
    first.destinationHintY = 6;
    first.existingTextHandling = QStringLiteral("replace");
    WorkflowStep last = typing("World");
    last.id = QStringLiteral("last");
    last.hint = QStringLiteral("the body");
    last.targetContext = TargetContext::focusedElement;
    last.direction = QStringLiteral("down");
    last.amount = 2;
    last.by = QStringLiteral("line");

    const auto result = coalesceConsecutiveTypeSteps({first, last});
    ASSERT_EQ(result.size(), 1u);
    WorkflowStep expected = first;
    expected.value = QStringLiteral("Hello\n\nWorld");
    expected.hint = last.hint;
    expected.targetContext = last.targetContext;
    expected.direction = last.direction;
    expected.amount = last.amount;
    expected.by = last.by;
    expected.modifiers.reset();
    expected.destinationLabel.reset();
    expected.destinationHintX.reset();
    expected.destinationHintY.reset();
    EXPECT_EQ(result[0], expected);

    // A run of one is rebuilt the same way: its modifiers go.
    const auto single = coalesceConsecutiveTypeSteps({typing(std::nullopt, QStringLiteral("hi"))});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].value, QStringLiteral("hi"));
    EXPECT_EQ(single[0].modifiers, std::nullopt);
}

TEST(StepNormalization, NotesThenKeysThenTyping)
{
    const auto result = normalizeWorkflowSteps({step(StepType::click, QStringLiteral("New Note")), typing("Milk"),
                                                typing("Eggs"), step(StepType::pressKey, QStringLiteral("select all"))},
                                               QStringLiteral("Notes"), nullptr);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].label, QStringLiteral("Cmd+N"));
    EXPECT_EQ(result[1].value, QStringLiteral("Milk\n\nEggs"));
    EXPECT_EQ(result[2].type, StepType::keyboardShortcut);
    EXPECT_EQ(result[2].label, QStringLiteral("Cmd+A"));
}

// ---------------------------------------------------------------- text context

WorkflowStep aimedAt(WorkflowStep base, std::optional<TargetContext> context)
{
    base.targetContext = context;
    return base;
}

struct TextContextCase {
    const char* name;
    std::vector<WorkflowStep> steps;
    bool usesTextContext;
};

void PrintTo(const TextContextCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextContext : public ::testing::TestWithParam<TextContextCase> {};

TEST_P(TextContext, OnlyEditsOfTheUsersTextWithoutOpeningAnything)
{
    EXPECT_EQ(planUsesTextContext(WorkflowPlan{QStringLiteral("g"), std::nullopt, GetParam().steps, std::nullopt}),
              GetParam().usesTextContext);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextContext,
    ::testing::Values(TextContextCase{"Highlight", {aimedAt(typing("x"), TargetContext::currentHighlight)}, true},
                      TextContextCase{"SelectionAfterAClick",
                                      {step(StepType::click, QStringLiteral("Body")),
                                       aimedAt(typing("x"), TargetContext::currentSelection)},
                                      true},
                      TextContextCase{"NoContext", {step(StepType::click, QStringLiteral("Body")), typing("x")}, false},
                      TextContextCase{"FocusedElement", {aimedAt(typing("x"), TargetContext::focusedElement)}, false},
                      TextContextCase{"OpenAppFirst",
                                      {step(StepType::openApp, QStringLiteral("Notes")),
                                       aimedAt(typing("x"), TargetContext::currentSelection)},
                                      false},
                      TextContextCase{"OpenURLLast",
                                      {aimedAt(typing("x"), TargetContext::currentSelection),
                                       step(StepType::openURL, QStringLiteral("example.com"))},
                                      false}),
    CaseName{});

struct EditCase {
    const char* name;
    WorkflowStep step;
    bool edits;
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.name;
}

class EditsSelection : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditsSelection, TypingSettingAndDeleting)
{
    EXPECT_EQ(stepEditsSelectedText(GetParam().step), GetParam().edits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditsSelection,
    ::testing::Values(EditCase{"Type", typing("x"), true},
                      EditCase{"SetValueOnSelection",
                               aimedAt(step(StepType::setValue, std::nullopt, QStringLiteral("x")),
                                       TargetContext::currentSelection),
                               true},
                      EditCase{"BackspaceWithPeriod", step(StepType::pressKey, QStringLiteral(" Backspace. ")), true},
                      EditCase{"DelWithColons", step(StepType::pressKey, QStringLiteral(":DEL;")), true},
                      EditCase{"Return", step(StepType::pressKey, QStringLiteral("Return")), false},
                      EditCase{"TypeIntoVisibleElement", aimedAt(typing("x"), TargetContext::visibleElement), false},
                      EditCase{"Click", step(StepType::click, QStringLiteral("Delete")), false}),
    CaseName{});

struct LeadingClickCase {
    const char* name;
    std::vector<WorkflowStep> steps;
    std::optional<QString> selectedText;
    bool dropped;
};

void PrintTo(const LeadingClickCase& c, std::ostream* out)
{
    *out << c.name;
}

class LeadingClick : public ::testing::TestWithParam<LeadingClickCase> {};

TEST_P(LeadingClick, DroppedOnlyWhenItWouldLeaveTheSelection)
{
    const LeadingClickCase& c = GetParam();
    console::Capture console;
    const auto result = dropRedundantLeadingClick(c.steps, c.selectedText);
    EXPECT_EQ(result.size(), c.dropped ? c.steps.size() - 1 : c.steps.size());
    if (c.dropped) {
        EXPECT_EQ(result.front(), c.steps[1]);
        EXPECT_EQ(console.lines(),
                  QStringList{QStringLiteral("[FocusHighlight] preserving existing text context — dropping leading ")
                              + WorkflowStep::rawValue(c.steps[0].type) + QStringLiteral(" step")});
    } else {
        EXPECT_TRUE(console.lines().isEmpty());
    }
}

const std::optional<QString> kReport = QStringLiteral("the Quarterly  report\nfor 2024");

INSTANTIATE_TEST_SUITE_P(
    Cases, LeadingClick,
    ::testing::Values(
        LeadingClickCase{"LabelInTheSelection",
                         {step(StepType::click, QStringLiteral("quarterly report")), typing("x")},
                         kReport,
                         true},
        LeadingClickCase{"SecondAimsAtTheHighlight",
                         {step(StepType::doubleClick, QStringLiteral("Elsewhere")),
                          aimedAt(step(StepType::pressKey, QStringLiteral("Delete")), TargetContext::currentHighlight)},
                         kReport,
                         true},
        LeadingClickCase{
            "LabelNotInTheSelection", {step(StepType::click, QStringLiteral("Summary")), typing("x")}, kReport, false},
        LeadingClickCase{"NoSelectedText",
                         {step(StepType::click, QStringLiteral("quarterly report")), typing("x")},
                         std::nullopt,
                         false},
        LeadingClickCase{"EmptySelectedText",
                         {step(StepType::click, QStringLiteral("quarterly report")), typing("x")},
                         QString(),
                         false},
        LeadingClickCase{"OneStep", {step(StepType::click, QStringLiteral("quarterly report"))}, kReport, false},
        LeadingClickCase{"RightClickFirst",
                         {step(StepType::rightClick, QStringLiteral("quarterly report")), typing("x")},
                         kReport,
                         false},
        LeadingClickCase{"ScrollSecond",
                         {step(StepType::click, QStringLiteral("quarterly report")),
                          step(StepType::scroll, std::nullopt, QStringLiteral("down"))},
                         kReport,
                         false}),
    CaseName{});

TEST(LeadingClick, CollapsedLowercaseWords)
{
    EXPECT_EQ(collapsedLowercaseWords(QStringLiteral("  The Quarterly\n\nReport \t 2024 ")),
              QStringLiteral("the quarterly report 2024"));
    EXPECT_EQ(collapsedLowercaseWords(QStringLiteral(" \n ")), QString());
}

// ---------------------------------------------------------------- the model's space

struct PixelCase {
    const char* name;
    std::optional<std::vector<std::int64_t>> point;
    std::optional<std::vector<std::int64_t>> box;
    std::optional<Size> capture;
    std::optional<PixelPoint> expected;
};

void PrintTo(const PixelCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModelSpace : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ModelSpace, CaptureElseLastDetectionSizeTruncated)
{
    const PixelCase& c = GetParam();
    EXPECT_EQ(screenshotPixelPoint(c.point, c.box, c.capture, Size{1512, 982}), c.expected);
}

using Coordinates = std::vector<std::int64_t>;

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelSpace,
    ::testing::Values(
        PixelCase{"PointOnTheCapture", Coordinates{500, 250}, std::nullopt, Size{3024, 1964}, PixelPoint{756, 982}},
        PixelCase{"PointWithoutCapture", Coordinates{500, 250}, std::nullopt, std::nullopt, PixelPoint{378, 491}},
        // 1512 × 333 / 1000 = 503.496 and 982 × 333 / 1000 = 327.006.
        PixelCase{"Truncated", Coordinates{333, 333}, std::nullopt, std::nullopt, PixelPoint{503, 327}},
        PixelCase{"BoxCentreOnTheCapture", std::nullopt, Coordinates{100, 200, 300, 401}, Size{1000, 500},
                  PixelPoint{300, 100}},
        PixelCase{"BoxWithoutCapture", std::nullopt, Coordinates{0, 0, 1000, 1000}, std::nullopt, PixelPoint{756, 491}},
        PixelCase{"PointWinsOverBox", Coordinates{0, 0}, Coordinates{0, 0, 1000, 1000}, Size{100, 100},
                  PixelPoint{0, 0}},
        PixelCase{"ShortPointFallsToTheBox", Coordinates{5}, Coordinates{0, 0, 1000, 1000}, Size{100, 100},
                  PixelPoint{50, 50}},
        PixelCase{"ShortBox", std::nullopt, Coordinates{1, 2, 3}, Size{100, 100}, std::nullopt},
        PixelCase{"Neither", std::nullopt, std::nullopt, Size{100, 100}, std::nullopt}),
    CaseName{});

}  // namespace
}  // namespace diruzu::testing
