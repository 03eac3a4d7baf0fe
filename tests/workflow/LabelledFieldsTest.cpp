// Type and set-value steps on a form whose fields and slider are named only
// by static texts: the label search finds the text (as the accessibility
// tier does when the field has no title of its own), and the step must act on
// the control the text labels, or fail without acting on the text.

#include "TextFieldStepsSupport.h"

namespace diruzu::testing {
namespace {

class LabelledFields : public TextFieldSteps {
protected:
    LabelledFields() : TextFieldSteps(QStringLiteral("honest-desktop.json"))
    {
        // The label search answers with the static text that carries the
        // words, as the accessibility tier does for an untitled field.
        perception.resolver = [this](const QString& label) -> std::optional<ElementResolver::Resolution> {
            for (const char* id :
                 {"name-label", "password-label", "brightness-label", "code-label", "notes-label", "terms-label"}) {
                const QString text = valueOf(QString::fromLatin1(id));
                if (text.startsWith(label)) {
                    ElementResolver::Resolution resolution = resolutionOf(QString::fromLatin1(id));
                    resolution.label = label;
                    resolution.matchedTitle = text;
                    resolution.labelMatchText = text;
                    return resolution;
                }
            }
            return std::nullopt;
        };
    }
};

struct LabelledCase {
    const char* name;
    StepType type;
    const char* label;
    const char* value;
    const char* control;
    const char* shown;  // the control's value afterwards
};

void PrintTo(const LabelledCase& c, std::ostream* out)
{
    *out << c.name;
}

class LabelledFieldCases : public LabelledFields, public ::testing::WithParamInterface<LabelledCase> {};

TEST_P(LabelledFieldCases, TheStepReachesTheControlTheTextLabels)
{
    const LabelledCase& c = GetParam();
    run(stepOf(c.type, QString::fromLatin1(c.label), QString::fromLatin1(c.value)));
    EXPECT_TRUE(completed()) << runner->currentStepFailureMessage().value_or("").toStdString();
    const AXValue shown = desktop.element(key(QString::fromLatin1(c.control)))->attributes.at("AXValue");
    EXPECT_EQ(shown.text() ? *shown.text() : QString::number(shown.number().value_or(-1)), QString::fromUtf8(c.shown));
    EXPECT_EQ(clicksPosted(), c.type == StepType::type ? 1 : 0) << "one click into the field, none on the text";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelledFieldCases,
    ::testing::Values(LabelledCase{"FieldOnTheLabelsRow", StepType::type, "Name", "Ada", "name-field", "Ada"},
                      LabelledCase{"PasswordFieldWithAPlaceholder", StepType::type, "Password", "hunter22",
                                   "password-field", "hunter22"},
                      LabelledCase{"TextAreaBelowTheLabel", StepType::type, "Notes", "Call back", "notes-area",
                                   "Call back"},
                      LabelledCase{"SliderBesideTheLabel", StepType::setValue, "Brightness", "80", "brightness", "80"}),
    CaseName());

// A control that names the text its title element wins over a nearer one.
TEST_F(LabelledFields, TheControlWhoseTitleElementIsTheTextWins)
{
    const AXElement nameLabel = desktop.reference(key(QStringLiteral("name-label")));
    desktop.updateElement(key(QStringLiteral("notes-area")), [&nameLabel](vd::VirtualElement& area) {
        area.attributes[QStringLiteral("AXTitleUIElement")] = AXValue(nameLabel);
    });
    run(stepOf(StepType::type, QStringLiteral("Name"), QStringLiteral("Ada")));
    EXPECT_EQ(valueOf(QStringLiteral("notes-area")), QStringLiteral("Ada"));
    EXPECT_EQ(valueOf(QStringLiteral("name-field")), QString());
}

TEST_F(LabelledFields, ATextThatLabelsNoFieldIsNeitherClickedNorTypedInto)
{
    run(stepOf(StepType::type, QStringLiteral("Terms"), QStringLiteral("agreed")));
    EXPECT_EQ(runner->currentStepFailureReason(), "target_not_resolved");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "Could not find \"Terms\": the closest match, \"Terms apply\", is not a field that takes text.");
    EXPECT_EQ(clicksPosted(), 0);
    EXPECT_TRUE(events.named("typed_text_readback").empty());
}

// The field is clicked twice and still has no focus: typing "anyway" sends
// the keys nowhere, and the read-back cannot see them.
TEST_F(LabelledFields, TypingIntoAFieldThatNeverTookFocusFails)
{
    run(stepOf(StepType::type, QStringLiteral("Invite code"), QStringLiteral("ABCD-1234")));
    EXPECT_EQ(clicksPosted(), 2);
    EXPECT_TRUE(console.contains("[Workflow] type step: no text input has focus after clicking \"Invite code\" — "
                                 "typing anyway"));
    EXPECT_EQ(readbackStatus(), "unverified");
    EXPECT_FALSE(completed());
    EXPECT_EQ(runner->currentStepFailureReason(), "field_not_focused");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "No text input took keyboard focus after clicking \"Invite code\", and its text could not be read "
              "back. Nothing shows that the text was typed: click into the field (point_2d) and type again.");
    EXPECT_EQ(valueOf(QStringLiteral("code-field")), QString());
    EXPECT_FALSE(console.lines().join('\n').contains("ABCD-1234")) << "typed text never reaches the console";
}

TEST_F(LabelledFields, SettingAValueWhereNoFieldTookFocusFailsWithoutWriting)
{
    run(stepOf(StepType::setValue, QStringLiteral("Invite code"), QStringLiteral("ABCD-1234")));
    EXPECT_EQ(runner->currentStepFailureReason(), "field_not_focused");
    EXPECT_TRUE(runner->currentStepFailureMessage().value_or("").endsWith(
        "The value was not set: click into the field (point_2d) and try again."));
    EXPECT_FALSE(events.names("action").contains("set_focused_value/started"));
    EXPECT_EQ(valueOf(QStringLiteral("code-field")), QString());
}

// Keys typed while no text input has focus show nowhere: the step says so.
TEST_F(LabelledFields, TypingWithNothingFocusedFails)
{
    WorkflowStep step = stepOf(StepType::type, std::nullopt, QStringLiteral("hello"));
    step.targetContext = WorkflowStep::TargetContext::focusedElement;
    run(step);
    EXPECT_EQ(runner->currentStepFailureReason(), "field_not_focused");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "No text input had keyboard focus, and no field's text could be read back. Nothing shows that the text "
              "was typed: click into the field (point_2d) and type again.");

    desktop.setFocusedElement(kForm, key(QStringLiteral("name-field")));
    run(step);
    EXPECT_TRUE(completed());
    EXPECT_EQ(valueOf(QStringLiteral("name-field")), QStringLiteral("hello"));
}

}  // namespace
}  // namespace diruzu::testing
