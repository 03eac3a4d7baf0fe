#include "workflowplan/WorkflowStep.h"

#include <gtest/gtest.h>

#include <string>

namespace diruzu {
namespace {

using StepType = WorkflowStep::StepType;
using TargetContext = WorkflowStep::TargetContext;

// Names a table's cases after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

std::optional<QString> text(const char* value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

struct HarnessCase {
    const char* name;
    const char* input;  // null: missing
    StepType expected;
};

void PrintTo(const HarnessCase& c, std::ostream* out)
{
    *out << c.name;
}

class HarnessReader : public ::testing::TestWithParam<HarnessCase> {};

TEST_P(HarnessReader, ReadsAliasesThenLowerCaseRawValuesElseClick)
{
    EXPECT_EQ(WorkflowStep::parseLenient(text(GetParam().input)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HarnessReader,
    ::testing::Values(
        HarnessCase{"Missing", nullptr, StepType::click}, HarnessCase{"Empty", "", StepType::click},
        HarnessCase{"Unknown", "teleport", StepType::click}, HarnessCase{"CapitalClick", "Click", StepType::click},
        HarnessCase{"CapitalScroll", "Scroll", StepType::scroll},
        HarnessCase{"TwoWords", "Open URL", StepType::openURL}, HarnessCase{"Shouted", "OBSERVE", StepType::observe},
        HarnessCase{"Tap", "tap", StepType::click}, HarnessCase{"Underscore", "right_click", StepType::rightClick},
        HarnessCase{"Hyphen", "drag-and-drop", StepType::drag}, HarnessCase{"Set", "set", StepType::setValue},
        HarnessCase{"Wait", "Wait", StepType::waitForState}, HarnessCase{"TypeText", "type text", StepType::type}),
    CaseName());

struct ToolCase {
    const char* name;
    const char* input;
    const char* expected;  // null: none
};

void PrintTo(const ToolCase& c, std::ostream* out)
{
    *out << c.name;
}

class ToolReader : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolReader, ReadsOnlyItsRows)
{
    EXPECT_EQ(WorkflowStep::parseToolStepType(text(GetParam().input)), text(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolReader,
    ::testing::Values(ToolCase{"MoveTo", "move_to", "hover"}, ToolCase{"KeyCombo", "Key-Combo", "keyboardShortcut"},
                      ToolCase{"Visit", "visit", "openURL"}, ToolCase{"QuestionMarks", "???", "click"},
                      ToolCase{"Missing", nullptr, "click"}, ToolCase{"Unknown", "teleport", nullptr},
                      ToolCase{"Typing", "Typing", "type"}, ToolCase{"ScrollUp", "scroll up", "scroll"},
                      ToolCase{"Look", "look", "observe"}, ToolCase{"ContextMenu", "context menu", "rightClick"}),
    CaseName());

struct ContextCase {
    const char* name;
    const char* input;
    std::optional<TargetContext> expected;
};

void PrintTo(const ContextCase& c, std::ostream* out)
{
    *out << c.name;
}

class ContextReader : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextReader, ReadsAliasesOrNothing)
{
    EXPECT_EQ(WorkflowStep::parseLenientTargetContext(text(GetParam().input)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContextReader,
    ::testing::Values(ContextCase{"PaintedHighlight", "Painted Highlight", TargetContext::currentHighlight},
                      ContextCase{"ActiveField", "active field", TargetContext::focusedElement},
                      ContextCase{"OnScreen", "on-screen", TargetContext::visibleElement},
                      ContextCase{"SelectedText", "selected_text", TargetContext::currentSelection},
                      ContextCase{"Empty", "", std::nullopt}, ContextCase{"Missing", nullptr, std::nullopt},
                      ContextCase{"Unknown", "window", std::nullopt}),
    CaseName());

struct ValidationCase {
    const char* name;
    const char* kind;
    const char* label;
    const char* value;
    bool hasPoint;
    bool hasDropTarget;
    const char* expected;  // null: complete
};

void PrintTo(const ValidationCase& c, std::ostream* out)
{
    *out << c.name;
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, GivesTheKindsSentenceOrNothing)
{
    const auto& c = GetParam();
    EXPECT_EQ(WorkflowStep::validationError(QString::fromUtf8(c.kind), text(c.label), text(c.value), c.hasPoint,
                                            c.hasDropTarget),
              text(c.expected));
}

constexpr const char* kClickMessage =
    "A click step needs the visible label of the element in label, or point_2d when it has no label.";
constexpr const char* kWhatToDrag = "A drag step needs what to drag: its visible label in label, or point_2d.";
constexpr const char* kWhereToDrop =
    "A drag step needs where to drop it: to_point_2d, or to_label naming the element to drop on.";

INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(ValidationCase{"BlankClickLabel", "click", "   ", nullptr, false, false, kClickMessage},
                      ValidationCase{"ClickWithPoint", "click", "   ", nullptr, true, false, nullptr},
                      ValidationCase{
                          "RightClickKindUnchanged", "rightClick", nullptr, nullptr, false, false,
                          "A rightClick step needs the visible label of the element in label, or point_2d when it has "
                          "no label."},
                      ValidationCase{"HoverWithLabel", "hover", "Help", nullptr, false, false, nullptr},
                      ValidationCase{"TypeLabelAlone", "type", "Search", nullptr, false, false, nullptr},
                      ValidationCase{"TypeNothing", "type", " ", "\n", false, false,
                                     "A type step needs the text in value (and the field's name in label)."},
                      ValidationCase{"SetValueNothing", "setValue", nullptr, nullptr, false, false,
                                     "A setValue step needs the text in value (and the field's name in label)."},
                      ValidationCase{"DragNoDrop", "drag", "File", nullptr, false, false, kWhereToDrop},
                      ValidationCase{"DragNothingWithDrop", "drag", nullptr, nullptr, false, true, kWhatToDrag},
                      ValidationCase{"DragNothingNoDrop", "drag", nullptr, nullptr, false, false, kWhatToDrag},
                      ValidationCase{"DragPointAndDrop", "drag", nullptr, nullptr, true, true, nullptr},
                      ValidationCase{"OpenAppBlank", "openApp", "  ", nullptr, false, false,
                                     "An openApp step needs the app's name in label."},
                      ValidationCase{"OpenURLValueOnly", "openURL", nullptr, "example.com", false, false,
                                     "An openURL step needs the address in label."},
                      ValidationCase{"ShortcutValue", "keyboardShortcut", nullptr, "cmd+s", false, false, nullptr},
                      ValidationCase{"ShortcutNothing", "keyboardShortcut", nullptr, nullptr, false, false,
                                     "A keyboardShortcut step needs the combination in label, such as command+s."},
                      ValidationCase{"PressKeyNothing", "pressKey", "", nullptr, false, false,
                                     "A pressKey step needs the key's name in label, such as Return."},
                      ValidationCase{"ScrollAlways", "scroll", nullptr, nullptr, false, false, nullptr},
                      ValidationCase{"ObserveAlways", "observe", nullptr, nullptr, false, false, nullptr},
                      ValidationCase{"CapitalClickUnknown", "Click", nullptr, nullptr, false, false, nullptr}),
    CaseName());

TEST(CanonicalStepTexts, OpenURLTargetTextTakesTheFirstAddressOrPath)
{
    struct Case {
        const char* label;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"Open page", "example.com", "example.com"},
        {"  ~/Documents/report.pdf  ", nullptr, "~/Documents/report.pdf"},
        {"localhost:3000", nullptr, "localhost:3000"},
        {"two words", nullptr, nullptr},
        {"/Users/me/My Notes.txt", "example.com", "/Users/me/My Notes.txt"},
        {"   ", "\thttps://example.org\n", "https://example.org"},
        {"a.b c", "nothing", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WorkflowStep::openURLTargetText(text(c.label), text(c.value)), text(c.expected))
            << (c.label ? c.label : "(none)");
    }
}

TEST(CanonicalStepTexts, RawValuesRoundTripInTheModelsOrder)
{
    QStringList names;
    for (StepType type : WorkflowStep::allStepTypes()) {
        names.append(WorkflowStep::rawValue(type));
        EXPECT_EQ(WorkflowStep::stepTypeFromRawValue(WorkflowStep::rawValue(type)), type);
    }
    EXPECT_EQ(names.join(','),
              "click,rightClick,doubleClick,tripleClick,hover,drag,openApp,openURL,keyboardShortcut,"
              "pressKey,type,setValue,scroll,waitForState,observe");
    EXPECT_EQ(WorkflowStep::targetContextFromRawValue("focusedElement"), TargetContext::focusedElement);
    EXPECT_EQ(WorkflowStep::targetContextFromRawValue("FocusedElement"), std::nullopt);
}

}  // namespace
}  // namespace diruzu
