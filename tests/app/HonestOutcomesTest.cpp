// One-step plans sent through the harness on a desktop of forms, toolbars and
// a long article: every answer's `ok` must agree with what the desktop then
// shows. A field named only by a text beside it, a slider named the same way,
// near-twin toolbar buttons, a button under the document text, a field that
// never takes focus and a page already at its end.

#include "HarnessOnVirtualDesktop.h"

namespace diruzu {
namespace {

using namespace std::chrono_literals;

class HonestOutcomesTest : public diruzu::testing::HarnessOnVirtualDesktop {
protected:
    void SetUp() override { launch(QStringLiteral("tests/fixtures/desktops/honest-desktop.json")); }

    json::Json runStep(const std::string& app, const std::string& step)
    {
        return answer("POST", "/v1/workflow-plan",
                      QByteArray::fromStdString(R"({"goal": "one honest step", "app": ")" + app + R"(", "steps": [)"
                                                + step + "]}"));
    }

    AXValue valueOf(const char* id) const
    {
        const auto element = desktop->control().elementById(QString::fromLatin1(id));
        if (!element) {
            ADD_FAILURE() << "no element " << id;
            return {};
        }
        const auto value = element->attributes.find(QStringLiteral("AXValue"));
        return value == element->attributes.end() ? AXValue() : value->second;
    }

    QString textOf(const char* id) const { return valueOf(id).text().value_or(QStringLiteral("(not text)")); }

    std::int64_t pressesOf(const char* id) const
    {
        const auto element = desktop->control().elementById(QString::fromLatin1(id));
        const auto count = element->attributes.find(QStringLiteral("DZPressCount"));
        return count == element->attributes.end() ? 0 : count->second.integer().value_or(0);
    }
};

struct FieldCase {
    std::string name;
    std::string step;
    const char* element;
    QString shown;
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.name;
}

class FieldsNamedByTheirLabels : public HonestOutcomesTest, public ::testing::WithParamInterface<FieldCase> {};

// The word beside (or above) a field is a static text: the step must reach
// the field itself, or it types into nothing.
TEST_P(FieldsNamedByTheirLabels, ReachTheFieldTheTextLabels)
{
    const FieldCase& field = GetParam();
    const json::Json answered = runStep("Form", field.step);
    EXPECT_EQ(answered["ok"], true) << answered.dump();
    EXPECT_EQ(answered["workflowOutcome"]["status"], "completed") << answered.dump();
    EXPECT_EQ(textOf(field.element), field.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Form, FieldsNamedByTheirLabels,
    ::testing::Values(FieldCase{"FieldBesideItsLabel", R"({"type": "type", "label": "Name", "value": "Ada Lovelace"})",
                                "name-field", QStringLiteral("Ada Lovelace")},
                      FieldCase{"PasswordFieldWithOnlyAPlaceholder",
                                R"({"type": "type", "label": "Password", "value": "hunter22"})", "password-field",
                                QStringLiteral("hunter22")},
                      FieldCase{"TextAreaBelowItsLabel", R"({"type": "type", "label": "Notes", "value": "Call back"})",
                                "notes-area", QStringLiteral("Call back")}),
    [](const ::testing::TestParamInfo<FieldCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(HonestOutcomesTest, ASliderNamedByTheTextBesideItTakesTheValue)
{
    const json::Json answered = runStep("Form", R"({"type": "setValue", "label": "Brightness", "value": "80"})");
    EXPECT_EQ(answered["ok"], true) << answered.dump();
    EXPECT_EQ(valueOf("brightness").number(), std::optional(80.0));
}

// Typing "anyway" into a field that never took focus used to complete the
// plan with the text nowhere on the screen.
TEST_F(HonestOutcomesTest, TypingIntoAFieldThatNeverTookFocusFails)
{
    const json::Json answered = runStep("Form", R"({"type": "type", "label": "Invite code", "value": "ABCD-1234"})");
    EXPECT_EQ(answered["ok"], false) << answered.dump();
    EXPECT_EQ(answered["workflowOutcome"]["status"], "action_failed") << answered.dump();
    EXPECT_EQ(answered["workflowOutcome"]["reason"], "field_not_focused") << answered.dump();
    EXPECT_EQ(textOf("code-field"), QString());
    EXPECT_EQ(answered.dump().find("ABCD-1234"), std::string::npos) << "the typed text stays out of the answer";
}

TEST_F(HonestOutcomesTest, ALabelThatLabelsNoFieldIsNotTypedInto)
{
    const json::Json answered = runStep("Form", R"({"type": "type", "label": "Terms", "value": "agreed"})");
    EXPECT_EQ(answered["ok"], false) << answered.dump();
    for (const char* field : {"name-field", "password-field", "code-field", "notes-area"}) {
        EXPECT_EQ(textOf(field), QString()) << field;
    }
}

struct ToolbarCase {
    std::string name;
    std::string label;
    const char* button;
    QString status;
};

void PrintTo(const ToolbarCase& c, std::ostream* out)
{
    *out << c.name;
}

class NearTwinButtons : public HonestOutcomesTest, public ::testing::WithParamInterface<ToolbarCase> {};

TEST_P(NearTwinButtons, TheNamedOneIsPressed)
{
    const ToolbarCase& twin = GetParam();
    const json::Json answered = runStep("Editor", R"({"type": "click", "label": ")" + twin.label + R"("})");
    EXPECT_EQ(answered["ok"], true) << answered.dump();
    EXPECT_EQ(textOf("editor-status"), twin.status);
    for (const char* button : {"save", "save-as", "save-all"}) {
        EXPECT_EQ(pressesOf(button), std::string(button) == twin.button ? 1 : 0) << button;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Editor, NearTwinButtons,
    ::testing::Values(ToolbarCase{"Save", "Save", "save", QStringLiteral("Saved")},
                      ToolbarCase{"SaveAs", "Save As…", "save-as", QStringLiteral("Saved as a copy")},
                      ToolbarCase{"SaveAll", "Save All", "save-all", QStringLiteral("Saved all documents")}),
    [](const ::testing::TestParamInfo<ToolbarCase>& caseInfo) { return caseInfo.param.name; });

// The accessibility tree has "Export", but its point holds the document's
// text: pressing there would act on the document, not on Export.
TEST_F(HonestOutcomesTest, AClickWhosePointIsCoveredFailsWithoutPressing)
{
    const json::Json answered = runStep("Editor", R"({"type": "click", "label": "Export"})");
    EXPECT_EQ(answered["ok"], false) << answered.dump();
    EXPECT_EQ(answered["workflowOutcome"]["reason"], "target_covered") << answered.dump();
    EXPECT_EQ(pressesOf("export"), 0);
    EXPECT_EQ(textOf("editor-status"), QStringLiteral("Ready"));
    EXPECT_EQ(textOf("document"), QStringLiteral("Document · Quarterly report, first draft"));
}

// The at-end check reads the bar of the area under the point itself: the
// point inspector names no element on a scroll area's background, and a
// scroll at the end of this page used to complete.
TEST_F(HonestOutcomesTest, ScrollingPastTheEndSaysNothingMoved)
{
    const json::Json first = runStep("Reader", R"({"type": "scroll", "label": "Article", "direction": "down"})");
    EXPECT_EQ(first["ok"], true) << first.dump();

    // The reader drags the article to its end.
    const Point insideArticle{360, 700};
    desktop->control().userScrolls(insideArticle, -100000);
    ASSERT_GT(desktop->control().elementById(QStringLiteral("article"))->scrollOffset.y, 2400 - 320 - 1);

    const json::Json atEnd = runStep("Reader", R"({"type": "scroll", "label": "Article", "direction": "down"})");
    EXPECT_EQ(atEnd["ok"], false) << atEnd.dump();
    EXPECT_EQ(atEnd["workflowOutcome"]["reason"], "scroll_at_end") << atEnd.dump();

    const json::Json back = runStep("Reader", R"({"type": "scroll", "label": "Article", "direction": "up"})");
    EXPECT_EQ(back["ok"], true) << back.dump();
}

}  // namespace
}  // namespace diruzu
