// The runner's small rules: trace maps, frame and modifier texts, the canvas
// rule, app lookups and mark numbers.

#include "WorkflowTestSupport.h"

#include <limits>

namespace diruzu::testing {
namespace {

using Fields = WorkflowRunner::TraceFields;

struct StepFieldsCase {
    const char* name;
    WorkflowStep step;
    // Expected values; an entry with a null value must be absent.
    std::vector<std::pair<const char*, const char*>> fields;
};

void PrintTo(const StepFieldsCase& c, std::ostream* out)
{
    *out << c.name;
}

WorkflowStep stepWith(StepType type, std::optional<QString> label, std::optional<QString> value)
{
    WorkflowStep step = makeStep(type, std::move(label), QStringLiteral("the hint"));
    step.value = std::move(value);
    return step;
}

WorkflowStep pointedStep()
{
    WorkflowStep step = makeStep(StepType::click);
    step.hintX = 412;
    step.hintY = 288;
    step.box2DNormalized = std::vector<std::int64_t>{};
    step.targetID = QStringLiteral("t-1");
    step.targetMark = 12;
    return step;
}

WorkflowStep halfPointedStep()
{
    WorkflowStep step = makeStep(StepType::click);
    step.hintX = 412;
    return step;
}

class StepFields : public ::testing::TestWithParam<StepFieldsCase> {};

TEST_P(StepFields, DescribeTheStepAndNeverTheTypedText)
{
    const Fields fields = WorkflowRunner::stepTraceFields(GetParam().step);
    for (const auto& [key, value] : GetParam().fields) {
        if (value) {
            EXPECT_EQ(fields.value(key), QString::fromUtf8(value)) << key;
        } else {
            EXPECT_FALSE(fields.contains(key)) << key;
        }
    }
}

const QString kLongValue = QString(200, QLatin1Char('x'));
const std::string kEightyCharacters(80, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, StepFields,
    ::testing::Values(StepFieldsCase{"Bare",
                                     makeStep(StepType::click),
                                     {{"step_id", "step_1"},
                                      {"action_type", "click"},
                                      {"label", "none"},
                                      {"value_preview", "none"},
                                      {"target_id", "none"},
                                      {"target_mark", "none"},
                                      {"hint", ""},
                                      {"box_2d", nullptr},
                                      {"hint_pixel", nullptr}}},
                      StepFieldsCase{
                          "Pointed",
                          pointedStep(),
                          {{"hint_pixel", "412.0,288.0"}, {"box_2d", ""}, {"target_id", "t-1"}, {"target_mark", "12"}}},
                      StepFieldsCase{"HalfAPoint", halfPointedStep(), {{"hint_pixel", nullptr}}},
                      StepFieldsCase{"LongShortcutValue",
                                     stepWith(StepType::keyboardShortcut, "Save", kLongValue),
                                     {{"value_preview", kEightyCharacters.c_str()}, {"label", "Save"}}},
                      StepFieldsCase{"TypedValueMasked",
                                     stepWith(StepType::type, "Password", "hunter2"),
                                     {{"value_preview", "•••• (7 characters)"}, {"label", "Password"}}},
                      StepFieldsCase{"TypedLabelMaskedWithoutValue",
                                     stepWith(StepType::type, "s3cret", std::nullopt),
                                     {{"value_preview", "none"}, {"label", "•••• (6 characters)"}}},
                      StepFieldsCase{"SetValueMasked",
                                     stepWith(StepType::setValue, "PIN", "1234"),
                                     {{"value_preview", "•••• (4 characters)"}, {"label", "PIN"}}},
                      StepFieldsCase{"SetValueLabelMasked",
                                     stepWith(StepType::setValue, "1234", std::nullopt),
                                     {{"label", "•••• (4 characters)"}}}),
    CaseName());

TEST(ResolutionFields, WriteOneDecimalAndOptionalKeysOnlyWhenPresent)
{
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = {640.25, 377.5};
    resolution.displayFrame = Rect(0, 0, 1440, 900);
    resolution.label = QStringLiteral("Save");
    resolution.source = ElementResolver::ResolutionSource::nativeDetectorCache;
    Fields fields = WorkflowRunner::resolutionTraceFields(resolution);
    EXPECT_EQ(fields,
              (Fields{{"resolved_label", "Save"},
                      {"resolution_source", "native_detector"},
                      {"resolved_x", "640.2"},
                      {"resolved_y", "377.5"},
                      {"display_frame", "0.0,0.0,1440.0,900.0"}}));
    resolution.jevVerdictSummary = QStringLiteral("picked 2 of 3");
    resolution.globalScreenRect = Rect(600, 360, 80, 35);
    resolution.source = ElementResolver::ResolutionSource::llmRawCoordinates;
    fields = WorkflowRunner::resolutionTraceFields(resolution);
    EXPECT_EQ(fields.value("jev_verdict"), "picked 2 of 3");
    EXPECT_EQ(fields.value("resolved_rect"), "600.0,360.0,680.0,395.0");
    EXPECT_EQ(fields.value("resolution_source"), "llm_raw_coordinates");
}

TEST(SmallTexts, FrameTextCutsTowardZeroAndIsEmptyForUnusableNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(WorkflowRunner::frameText(Rect(10.9, -3.2, 100.6, 20.0)), "10,-3,100x20");
    EXPECT_EQ(WorkflowRunner::frameText(Rect(-0.5, 0, -10, 5)), "-10,0,10x5");
    EXPECT_EQ(WorkflowRunner::frameText(Rect(nan, 0, 10, 10)), "");
    EXPECT_EQ(WorkflowRunner::frameText(Rect(0, 0, infinity, 10)), "");
    EXPECT_EQ(WorkflowRunner::frameText(Rect(0, 1e300, 10, 10)), "");
}

TEST(SmallTexts, CanonicalModifiersKeepKnownWordsOnceInOrder)
{
    EXPECT_EQ(WorkflowRunner::canonicalModifiers({"Command", "cmd", "shift", "hyper"}), (QStringList{"cmd", "shift"}));
    EXPECT_EQ(WorkflowRunner::canonicalModifiers({" Alt ", "control.", "Globe", "opt"}),
              (QStringList{"option", "ctrl", "fn"}));
    EXPECT_TRUE(WorkflowRunner::canonicalModifiers({}).isEmpty());
}

TEST(SmallTexts, KeyStepCandidatesPutTheValueFirstAndDropRepeats)
{
    EXPECT_EQ(WorkflowRunner::keyStepCandidates(stepWith(StepType::keyboardShortcut, "Save", "cmd+s")),
              (QStringList{"cmd+s", "Save"}));
    EXPECT_EQ(WorkflowRunner::keyStepCandidates(stepWith(StepType::pressKey, " Return ", "Return")),
              (QStringList{"Return"}));
    EXPECT_EQ(WorkflowRunner::keyStepCandidates(stepWith(StepType::pressKey, "return", "Return")),
              (QStringList{"Return", "return"}));
    EXPECT_TRUE(WorkflowRunner::keyStepCandidates(stepWith(StepType::pressKey, "   ", std::nullopt)).isEmpty());
}

TEST(SmallTexts, PauseSummaries)
{
    using Reason = WorkflowRunner::PauseReason;
    EXPECT_EQ(Reason::userSwitchedToUnrelatedApp("com.apple.Safari").summary(), "switched to com.apple.Safari");
    EXPECT_EQ(Reason::modalDialogPresented(std::nullopt).summary(), "dialog appeared");
    EXPECT_EQ(Reason::modalDialogPresented(QString()).summary(), "dialog appeared");
    EXPECT_EQ(Reason::modalDialogPresented("Save?").summary(), "dialog appeared: Save?");
    EXPECT_EQ(Reason::postClickStateUnchanged("OK").summary(), "click on \"OK\" didn't seem to register");
    EXPECT_EQ(Reason::actionRequiresRidiruzar("Save").summary(), "\"Save\" needs Ridiruzar");
    EXPECT_NE(Reason::modalDialogPresented(std::nullopt), Reason::modalDialogPresented(QString()));
}

struct CanvasCase {
    const char* name;
    StepType type;
    const char* app;
    const char* label;
    bool hasPoint;
    ElementResolver::ResolutionSource source;
    std::optional<Rect> rect;
    const char* expected;
};

void PrintTo(const CanvasCase& c, std::ostream* out)
{
    *out << c.name;
}

class CanvasRule : public ::testing::TestWithParam<CanvasCase> {};

TEST_P(CanvasRule, FlagsLabelShapedDetectorResultsForVisualObjects)
{
    const CanvasCase& c = GetParam();
    WorkflowStep step = makeStep(c.type, QString::fromUtf8(c.label));
    if (c.hasPoint) {
        step.hintX = 10;
        step.hintY = 20;
    }
    ElementResolver::Resolution resolution;
    resolution.source = c.source;
    resolution.globalScreenRect = c.rect;
    const WorkflowPlan plan = makePlan({step}, QString::fromUtf8(c.app), QStringLiteral("Inspect the scene"));
    EXPECT_EQ(WorkflowRunner::canvasVisualObjectReason(resolution, step, plan),
              c.expected ? std::optional(QString::fromUtf8(c.expected)) : std::nullopt);
}

using Source = ElementResolver::ResolutionSource;
constexpr const char* kNeedsPoint = "canvas_visual_object_needs_point_2d_or_box_2d";
constexpr const char* kPrefersPoint = "canvas_visual_object_prefers_llm_coordinates";

INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasRule,
    ::testing::Values(CanvasCase{"LabelShapedCube", StepType::observe, "Blender", "the cube", false,
                                 Source::nativeDetectorCache, Rect(0, 0, 90, 18), kNeedsPoint},
                      CanvasCase{"LabelShapedCubeWithPoint", StepType::observe, "Blender", "the cube", true,
                                 Source::nativeDetectorCache, Rect(0, 0, 90, 18), kPrefersPoint},
                      CanvasCase{"NoRect", StepType::observe, "Figma", "a shape", false, Source::localPerceptionCache,
                                 std::nullopt, kNeedsPoint},
                      CanvasCase{"SquareRect", StepType::observe, "Blender", "the cube", false,
                                 Source::nativeDetectorCache, Rect(0, 0, 60, 60), nullptr},
                      CanvasCase{"ThinRect", StepType::observe, "Blender", "the cube", false,
                                 Source::nativeDetectorCache, Rect(0, 0, 90, 0.5), kNeedsPoint},
                      CanvasCase{"TooHigh", StepType::observe, "Blender", "the cube", false,
                                 Source::nativeDetectorCache, Rect(0, 0, 300, 81), nullptr},
                      CanvasCase{"ClickNever", StepType::click, "Blender", "the cube", false,
                                 Source::nativeDetectorCache, Rect(0, 0, 90, 18), nullptr},
                      CanvasCase{"CubeButton", StepType::observe, "Blender", "the cube button", false,
                                 Source::nativeDetectorCache, Rect(0, 0, 90, 18), nullptr},
                      CanvasCase{"NotCanvasApp", StepType::observe, "Notes", "the cube", false,
                                 Source::nativeDetectorCache, Rect(0, 0, 90, 18), nullptr},
                      CanvasCase{"AccessibilitySource", StepType::observe, "Blender", "the cube", false,
                                 Source::accessibilityTree, Rect(0, 0, 90, 18), nullptr}),
    CaseName());

TEST(CanvasRule, WordListsAndApps)
{
    EXPECT_TRUE(WorkflowRunner::isCanvasApp(QStringLiteral("Adobe Photoshop 2025")));
    EXPECT_FALSE(WorkflowRunner::isCanvasApp(std::nullopt));
    EXPECT_TRUE(WorkflowRunner::mentionsCanvasObject(QStringLiteral("add a torus")));
    EXPECT_TRUE(WorkflowRunner::mentionsCanvasControl(QStringLiteral("open the submenu")));
    EXPECT_FALSE(WorkflowRunner::mentionsCanvasObject(QStringLiteral("press save")));
}

TEST_F(RunnerTest, BundleIdentifierOfTheFirstAppWhoseNameOrIdentifierContainsTheName)
{
    vd::VirtualApp helper;
    helper.name = QStringLiteral("Notes Helper");
    helper.bundleIdentifier = QStringLiteral("com.example.NotesHelper");
    desktop.addApp(helper);
    vd::VirtualApp nameless;
    nameless.name = QString();
    nameless.bundleIdentifier = QStringLiteral("org.example.Daemon");
    desktop.addApp(nameless);

    EXPECT_EQ(runner->bundleIDForRunningApp(QStringLiteral("NOTE")), "com.apple.Notes");
    EXPECT_EQ(runner->bundleIDForRunningApp(QStringLiteral("notes helper")), "com.example.NotesHelper");
    EXPECT_EQ(runner->bundleIDForRunningApp(QStringLiteral("example.daemon")), "org.example.Daemon");
    EXPECT_EQ(runner->bundleIDForRunningApp(QStringLiteral(" Notes")), std::nullopt);
    EXPECT_EQ(runner->bundleIDForRunningApp(QString()), std::nullopt);
    EXPECT_EQ(runner->bundleIDForRunningApp(std::nullopt), std::nullopt);
}

TEST_F(RunnerTest, VisionOnlyAppsAndFlaggedAppsSkipAccessibility)
{
    perception.flaggedApps.insert(QStringLiteral("figma"));
    EXPECT_TRUE(runner->skipsAccessibilityForApp(QStringLiteral("BLENDER 4.2")));
    EXPECT_TRUE(perception.callsStartingWith("isFlagged").isEmpty());
    EXPECT_TRUE(runner->skipsAccessibilityForApp(QStringLiteral("Figma")));
    EXPECT_FALSE(runner->skipsAccessibilityForApp(QStringLiteral("Notes")));
    EXPECT_FALSE(runner->skipsAccessibilityForApp(QString()));
    EXPECT_FALSE(runner->skipsAccessibilityForApp(std::nullopt));
}

TEST_F(RunnerTest, FrontmostOtherApplicationIsNeverDiruzu)
{
    EXPECT_EQ(runner->frontmostOtherApplication()->localizedName, "Notes");
    desktop.setFrontmostApp(desktop.selfApp()->pid);
    EXPECT_FALSE(runner->frontmostOtherApplication());
}

TEST_F(RunnerTest, ClickTargetStateJoinsRoleLabelValueSelectionAndFrame)
{
    vd::VirtualElement toggle;
    toggle.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXCheckBox");
    toggle.attributes[QStringLiteral("AXValue")] = 1;
    toggle.attributes[QStringLiteral("AXSelected")] = true;
    toggle.frameTopLeft = Rect(220, 200, 20, 20);
    const auto key = desktop.addElement(desktop.window(notesWindow)->element, toggle);
    perception.localInspectAnswer = [&](Point) {
        ScreenPointInspector::Inspection inspection;
        inspection.label = QStringLiteral("Bold");
        inspection.source = QStringLiteral("local perception");
        inspection.role = QStringLiteral("AXCheckBox");
        inspection.frame = Rect(220.7, 680, 20, 20);
        inspection.element = desktop.reference(key);
        return std::optional(inspection);
    };
    EXPECT_EQ(runner->clickTargetStateDescription({230, 690}), "AXCheckBox|Bold|1|true|220,680,20x20");
    EXPECT_EQ(perception.callsStartingWith("inspect"), (QStringList{"inspect", "inspectLocalPerception"}));

    perception.localInspectAnswer = [](Point) {
        ScreenPointInspector::Inspection inspection;
        inspection.label = QStringLiteral("Bold");
        return std::optional(inspection);
    };
    EXPECT_FALSE(runner->clickTargetStateDescription({230, 690})) << "no element, no state";
}

// ---- mark numbers

class MarkNumbers : public RunnerTest {
protected:
    MarkNumbers()
    {
        vd::VirtualElement button;
        button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
        button.frameTopLeft = Rect(300, 300, 80, 24);
        saveKey = desktop.addElement(desktop.window(notesWindow)->element, button);
        perception.marks[7] = mark(QStringLiteral("Save"), saveKey);
        perception.frames[saveKey] = Rect(300, 576, 80, 24);
    }

    AccessibilityTreeResolver::ElementMark mark(const QString& label, vd::ElementKey key)
    {
        AccessibilityTreeResolver::ElementMark result;
        result.role = QStringLiteral("button");
        result.label = label;
        result.elementReference = AccessibilityElementReference{desktop.reference(key)};
        return result;
    }

    std::optional<ElementResolver::Resolution> resolve(std::int64_t number, const QString& label)
    {
        WorkflowStep step = makeStep(StepType::click);
        step.accessibilityMarkNumber = number;
        return runner->resolveMarkNumber(step, label);
    }

    vd::ElementKey saveKey = 0;
};

TEST_F(MarkNumbers, AKnownMarkOnScreenResolvesToItsElement)
{
    const auto resolution = resolve(7, QString());
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->globalScreenPoint, (Point{340, 588}));
    EXPECT_EQ(resolution->displayFrame, Rect(0, 0, 1440, 900));
    EXPECT_EQ(resolution->label, "Save");
    EXPECT_EQ(resolution->source, ElementResolver::ResolutionSource::accessibilityTree);
    EXPECT_EQ(resolution->globalScreenRect, Rect(300, 576, 80, 24));
    EXPECT_EQ(resolution->matchedTitle, "Save");
    EXPECT_EQ(resolution->matchedRole, "AXButton");
    EXPECT_EQ(resolution->accessibilityElement, desktop.reference(saveKey));
    EXPECT_TRUE(console.contains("[Workflow] ✓ mark 7 → \"Save\" [AXButton]"));
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty());

    // A label that agrees keeps its own text.
    EXPECT_EQ(resolve(7, QStringLiteral("Save as…"))->label, "Save as…");

    runner->logMarkResolved(*resolution, makeStep(StepType::click));
    const auto resolved = events.named("resolved");
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].metadata.value("mark_number"), "");
    EXPECT_EQ(resolved[0].metadata.value("resolution_source"), "accessibility_tree");
    EXPECT_EQ(resolved[0].metadata.value("resolved_rect"), "300.0,576.0,380.0,600.0");
}

TEST_F(MarkNumbers, ARefusedMarkLeavesOneNoteSayingWhy)
{
    struct Case {
        const char* name;
        std::int64_t number;
        const char* label;
        std::function<void()> arrange;
        const char* note;
    };
    const Case cases[] = {
        {"Missing", 3, "", [] {}, "Mark 3 is not in the element list Diruzu last sent, so the label was used instead."},
        {"Zero", 0, "", [] {}, "Mark 0 is not in the element list Diruzu last sent, so the label was used instead."},
        {"Huge", 1ll << 40, "", [] {},
         "Mark 1099511627776 is not in the element list Diruzu last sent, so the label was used instead."},
        {"Unrelated", 7, " Cancel ", [] {},
         "Mark 7 is \"Save\", not \" Cancel \", so the label was used instead. Read the number from the latest "
         "element list."},
        {"Thin", 7, "", [this] { perception.frames[saveKey] = Rect(300, 576, 1, 24); },
         "Mark 7 (\"Save\") is no longer on screen, so the label was used instead."},
        {"OffScreen", 7, "", [this] { perception.frames[saveKey] = Rect(5000, 5000, 80, 24); },
         "Mark 7 (\"Save\") is no longer on screen, so the label was used instead."},
        {"NoFrame", 7, "", [this] { perception.frames.erase(saveKey); },
         "Mark 7 (\"Save\") is no longer on screen, so the label was used instead."},
        {"NoElement", 7, "", [this] { perception.marks[7].elementReference.reset(); },
         "Mark 7 (\"Save\") is no longer on screen, so the label was used instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(makePlan({makeStep(StepType::click)}));
        perception.marks[7] = mark(QStringLiteral("Save"), saveKey);
        perception.frames[saveKey] = Rect(300, 576, 80, 24);
        c.arrange();
        EXPECT_FALSE(resolve(c.number, QString::fromUtf8(c.label)));
        EXPECT_FALSE(resolve(c.number, QString::fromUtf8(c.label)));
        EXPECT_EQ(runner->lastStepNotesForGemini(), QStringList{QString::fromUtf8(c.note)});
    }
}

}  // namespace
}  // namespace diruzu::testing
