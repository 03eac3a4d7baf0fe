// Type and set-value steps on virtual fields: what they refuse, which field
// they focus, what happens to text a field already holds, how the text goes
// in and is read back, and that the text never shows in the clear.

#include "TextFieldStepsSupport.h"

#include "actions/TypedTextMask.h"

namespace diruzu::testing {
namespace {

using Readback = InputDeliveryRules::TypedTextReadback;

// ---------------------------------------------------------------- guards

struct GuardCase {
    const char* name;
    WorkflowStep step;
    const char* app;
    const char* reason;  // "" when the step completes
    const char* failureLabel;
    const char* messageStart;
};

void PrintTo(const GuardCase& c, std::ostream* out)
{
    *out << c.name;
}

class Guards : public TextFieldSteps, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(Guards, RefuseOrCarryOutTheStep)
{
    const GuardCase& row = GetParam();
    run(row.step, QString::fromLatin1(row.app));
    const QString reason = QString::fromLatin1(row.reason);
    if (reason.isEmpty()) {
        EXPECT_TRUE(completed()) << runner->currentStepFailureMessage().value_or("").toStdString();
        return;
    }
    EXPECT_EQ(runner->currentStepFailureReason(), reason);
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), QString::fromUtf8(row.failureLabel));
    const QString message = runner->currentStepFailureMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(row.messageStart))) << message.toStdString();
    EXPECT_FALSE(completed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Guards,
    ::testing::Values(
        GuardCase{"EmptyValueWithALabel", TextFieldSteps::stepOf(StepType::type, "Name", ""), "Form", "missing_value",
                  "Name", "A type step needs the text in value (and the field's name in label)."},
        GuardCase{"TypeWithNothing", TextFieldSteps::stepOf(StepType::type, std::nullopt, std::nullopt), "Form",
                  "missing_value", "type", "A type step needs the text in value"},
        GuardCase{"SetValueWithNothing", TextFieldSteps::stepOf(StepType::setValue, std::nullopt, std::nullopt), "Form",
                  "missing_value", "setValue",
                  "A setValue step needs the value in value (and the control's name in label)."},
        GuardCase{"SetValueEmptyValue", TextFieldSteps::stepOf(StepType::setValue, "Volume", ""), "Form",
                  "missing_value", "Volume", "A setValue step needs the value"},
        GuardCase{"WhiteSpaceIsTyped", TextFieldSteps::stepOf(StepType::type, "Name", "   "), "Form", "", "", ""},
        // The slider refuses the word: the step fails without trying a field.
        GuardCase{"RefusedControlValue", TextFieldSteps::stepOf(StepType::setValue, "Volume", "loud"), "Form",
                  "control_value_not_set", "Volume",
                  "\"Volume\" could not be set to \"loud\": \"loud\" is not a value this control understands."},
        GuardCase{"FocusedValueWriteThrows", TextFieldSteps::stepOf(StepType::setValue, "Locked", "x"), "Stubborn",
                  "action_failed", "Locked", "The value could not be set on the focused field: "}),
    CaseName());

TEST_F(TextFieldSteps, WhiteSpaceGoesIntoTheFieldAndARefusedControlTriesNoField)
{
    run(stepOf(StepType::type, "Name", "   "));
    EXPECT_EQ(valueOf("name-field"), "   ");
    EXPECT_EQ(readbackStatus(), "unverified");

    run(stepOf(StepType::setValue, "Volume", "loud"));
    EXPECT_FALSE(events.names("action").contains("set_focused_value/started"));
    EXPECT_EQ(numberOf("volume"), 20);
}

TEST_F(TextFieldSteps, AValueNoControlTakesIsWrittenIntoTheField)
{
    desktop.setFocusedElement(kForm, key("email-field"));
    run(stepOf(StepType::setValue, "Size", "Large"));
    // The pop-up button is no settable control (nor a field): the value goes
    // into the field that has focus.
    EXPECT_FALSE(events.names("action").contains("set_control_value/started"));
    EXPECT_TRUE(events.names("action").contains("set_focused_value/ok"));
    EXPECT_EQ(valueOf("email-field"), "Large");
    EXPECT_TRUE(completed());
}

// ---------------------------------------------------------------- focusing

TEST_F(TextFieldSteps, AContextWithoutAFieldFocusesNothing)
{
    for (const auto context :
         {WorkflowStep::TargetContext::focusedElement, WorkflowStep::TargetContext::currentHighlight,
          WorkflowStep::TargetContext::currentSelection}) {
        desktop.setFocusedElement(kForm, key("notes-area"));
        perception.calls.clear();
        WorkflowStep step = stepOf(StepType::type, "Name", "hi");
        step.targetContext = context;
        run(step);
        EXPECT_TRUE(perception.callsStartingWith("waitUntilStable").isEmpty());
        EXPECT_TRUE(perception.resolveCalls.empty());
        EXPECT_EQ(clicksPosted(), 0);
        EXPECT_EQ(events.named("typed_text_readback").back().metadata.value("existing_text"), "leaveCaretAlone");
    }
    EXPECT_EQ(valueOf("notes-area"), "Line onehihihi") << "typed at the caret, three times";
}

TEST_F(TextFieldSteps, ALabelThatIsTheTextNamesNoField)
{
    desktop.setFocusedElement(kForm, key("email-field"));
    run(stepOf(StepType::type, "Email", std::nullopt));
    EXPECT_TRUE(perception.resolveCalls.empty());
    EXPECT_EQ(valueOf("email-field"), "Email");

    WorkflowStep boxed = stepOf(StepType::type, "  ", std::nullopt);
    boxed.box2DNormalized = std::vector<std::int64_t>{100, 100, 120, 300};
    boxed.value = QStringLiteral("x");
    perception.resolver = nullptr;
    run(boxed);
    ASSERT_FALSE(perception.resolveCalls.empty());
    EXPECT_EQ(perception.resolveCalls[0].label, "field");
    EXPECT_TRUE(perception.resolveCalls[0].requiresTextField);
    EXPECT_TRUE(perception.resolveCalls[0].hasOwnPoint);
}

struct FocusCase {
    const char* name;
    const char* label;
    bool hasPoint;
    const char* candidateId;  // what the resolver answers with
    const char* candidateTitle;  // its name; "" keeps the element's title
    const char* focusedId;  // a field focused from the start ("" none)
    const char* expectedLine;  // a console line that must appear ("" none)
    const char* typedInto;  // the field that ends with the text ("" none)
    const char* failure;  // the failure message, when the step fails
};

void PrintTo(const FocusCase& c, std::ostream* out)
{
    *out << c.name;
}

class Focusing : public TextFieldSteps, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(Focusing, FindsTheFieldOrKeepsTheFocusedOne)
{
    const FocusCase& row = GetParam();
    const QString candidateId = QString::fromLatin1(row.candidateId);
    const QString title = QString::fromUtf8(row.candidateTitle);
    perception.resolver = [&](const QString&) -> std::optional<ElementResolver::Resolution> {
        if (candidateId.isEmpty()) {
            return std::nullopt;
        }
        auto resolution = resolutionOf(candidateId);
        if (!title.isEmpty()) {
            resolution.matchedTitle = title;
        }
        return resolution;
    };
    if (*row.focusedId) {
        desktop.setFocusedElement(kForm, key(QString::fromLatin1(row.focusedId)));
    }
    WorkflowStep step = stepOf(StepType::type, QString::fromUtf8(row.label), "typed");
    if (row.hasPoint) {
        step.hintX = 500;
        step.hintY = 300;
    }
    run(step);
    if (*row.expectedLine) {
        EXPECT_TRUE(console.contains(QString::fromUtf8(row.expectedLine))) << console.lines().join('\n').toStdString();
    }
    if (*row.typedInto) {
        EXPECT_TRUE(valueOf(QString::fromLatin1(row.typedInto)).contains("typed"));
        EXPECT_TRUE(completed());
    }
    if (*row.failure) {
        EXPECT_EQ(runner->currentStepFailureReason(), "target_not_resolved");
        EXPECT_EQ(runner->currentStepFailureMessage(), QString::fromUtf8(row.failure));
        EXPECT_EQ(clicksPosted(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Focusing,
    ::testing::Values(
        FocusCase{"SharedWordAccepted", "Email", false, "email-field", "", "", "", "email-field", ""},
        FocusCase{"PrefixAccepted", "To", false, "email-field", "To recipients", "", "", "email-field", ""},
        FocusCase{"UnrelatedNameRejected", "Email", false, "search-field", "", "", "", "",
                  "Could not find \"Email\": the closest match, \"Search\", is not a field that takes text."},
        FocusCase{"UnrelatedNameWithAPointAccepted", "Email", true, "search-field", "", "", "", "search-field", ""},
        FocusCase{"ButtonRejectedEvenWithAPoint", "Email", true, "send-button", "", "email-field",
                  "[Workflow] type step: nothing matches \"Email\" (best was \"Send\") — keeping the focused "
                  "AXTextField",
                  "email-field", ""},
        FocusCase{"NothingFoundKeepsTheFocusedField", "Email", false, "", "", "notes-area",
                  "[Workflow] type step: could not resolve field \"Email\" — typing into the focused AXTextArea",
                  "notes-area", ""},
        FocusCase{"NothingFoundAndNothingFocused", "Email", false, "", "", "",
                  "[Workflow] type step: could not resolve field \"Email\" and no text input has focus", "",
                  "Could not find \"Email\" on screen within 3.5s. It may not be visible yet, or it may be named "
                  "differently: check the screenshot and the element list."}),
    CaseName());

TEST_F(TextFieldSteps, AFocusedFieldIsKeptOnlyOnceASecondHasPassed)
{
    perception.resolver = nullptr;
    desktop.setFocusedElement(kForm, key("email-field"));
    run(stepOf(StepType::type, "Email", "a"));
    // Passes at 0, 0.2, ..., 1.0 s: the sixth is the first after a second.
    EXPECT_EQ(perception.resolveCalls.size(), 6u);
    EXPECT_EQ(valueOf("email-field"), "a");
}

TEST_F(TextFieldSteps, AtTheDeadlineAFieldThatJustTookFocusStillWins)
{
    perception.resolver = nullptr;
    const vd::ElementKey email = key("email-field");
    clock.scheduleAt(clock.now() + std::chrono::milliseconds(3500),
                     [this, email] { desktop.setFocusedElement(kForm, email); });
    run(stepOf(StepType::type, "Email", "late"));
    EXPECT_EQ(perception.resolveCalls.size(), 19u) << "the pass at 3.6 s finds the focus before the deadline";
    EXPECT_EQ(valueOf("email-field"), "late");
    EXPECT_TRUE(completed());
}

TEST_F(TextFieldSteps, AnAppThatDoesNotAnswerIsNamedInTheExplanation)
{
    perception.resolver = nullptr;
    const vd::ElementKey formElement = desktop.app(kForm)->element;
    desktop.setAttributeReadError(formElement, QStringLiteral("AXRole"), AXError::cannotComplete);
    run(stepOf(StepType::type, "Email", "x"));
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "Could not find \"Email\": Form is not answering accessibility requests right now, so its fields cannot "
              "be found by name; give point_2d for the field, or submit an observe step and try again.");

    perception.failureExplanation = QStringLiteral("no element is labelled Email");
    desktop.setAttributeReadError(formElement, QStringLiteral("AXRole"), AXError::failure);
    run(stepOf(StepType::type, "Email", "x"));
    EXPECT_EQ(runner->currentStepFailureMessage(), "Could not find \"Email\": no element is labelled Email.");
}

TEST_F(TextFieldSteps, AFieldSlowToTakeFocusIsClickedTwice)
{
    run(stepOf(StepType::type, "Slow field", "hello"));
    EXPECT_EQ(clicksPosted(), 2);
    EXPECT_TRUE(console.contains(
        "[Workflow] type step: \"Slow field\" did not take focus on the first click — clicking it again"));
    EXPECT_FALSE(console.contains("no text input has focus after clicking"));
    EXPECT_EQ(valueOf("slow-field"), "hello");
    EXPECT_EQ(readbackStatus(), "landed");
}

TEST_F(TextFieldSteps, WithoutATargetAppOneClickAndNoFocusTest)
{
    run(stepOf(StepType::type, "Slow field", "hello"), std::nullopt);
    EXPECT_EQ(clicksPosted(), 1);
    EXPECT_FALSE(console.contains("did not take focus"));
    ASSERT_EQ(events.named("click", "action").size(), 2u);
    EXPECT_FALSE(events.named("click", "action")[0].metadata.contains("target_pid"));
}

TEST_F(TextFieldSteps, ANoneFitsVerdictLeavesANoteAndTheResolverIsAskedAfterIt)
{
    perception.stepContextAnswer = JevTargetArbitration::StepContext{};
    perception.arbitrationNoneFits = QStringLiteral("None of the on-screen matches is \"Email\"");
    run(stepOf(StepType::type, "Email", "x"));
    EXPECT_EQ(perception.callsStartingWith("resolveWithArbitration"), QStringList{"resolveWithArbitration Email 1"});
    ASSERT_FALSE(perception.resolveCalls.empty());
    EXPECT_TRUE(perception.resolveCalls[0].hasJevNoneFitsExplanation);
    EXPECT_TRUE(runner->lastStepNotesForGemini().contains(
        "None of the on-screen matches is \"Email\". Check on the screenshot that the right thing happened."));
}

// ---------------------------------------------------------------- existing text

struct PolicyCase {
    const char* name;
    const char* fieldId;
    const char* existingText;  // "" none
    bool hasBox;
    const char* policy;
    const char* finalValue;
    const char* note;  // the existing-text note ("" none)
};

void PrintTo(const PolicyCase& c, std::ostream* out)
{
    *out << c.name;
}

class Policies : public TextFieldSteps, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(Policies, DecideWhatHappensToTheFieldsText)
{
    const PolicyCase& row = GetParam();
    const QString id = QString::fromLatin1(row.fieldId);
    // The caret at the start, so that leaving it alone shows.
    desktop.updateElement(key(id), [](vd::VirtualElement& field) { field.selectedRange = {0, 0}; });
    WorkflowStep step =
        stepOf(StepType::type, vd::textAttribute(*desktop.element(key(id)), QStringLiteral("AXTitle")), "new");
    if (*row.existingText) {
        step.existingTextHandling = QString::fromLatin1(row.existingText);
    }
    if (row.hasBox) {
        step.box2DNormalized = std::vector<std::int64_t>{100, 100, 200, 300};
    }
    run(step);
    ASSERT_EQ(events.named("typed_text_readback").size(), 1u) << console.lines().join('\n').toStdString();
    EXPECT_EQ(events.named("typed_text_readback")[0].metadata.value("existing_text"), row.policy);
    EXPECT_EQ(valueOf(id), QString::fromUtf8(row.finalValue));
    QStringList existingNotes;
    for (const QString& note : runner->lastStepNotesForGemini()) {
        if (note.contains("existing_text")) {
            existingNotes.append(note);
        }
    }
    EXPECT_EQ(existingNotes, *row.note ? QStringList{QString::fromUtf8(row.note)} : QStringList{});
    EXPECT_TRUE(completed());
}

const char* const kReplacedOld =
    "The field held \"old\"; the new text replaced it. To add to a field's text instead, send existing_text \"keep\".";
const char* const kAppended = "The field already held text; the new text was added at its end. To replace a field's "
                              "text instead, send existing_text \"replace\".";

INSTANTIATE_TEST_SUITE_P(
    Cases, Policies,
    ::testing::Values(
        PolicyCase{"TextField", "name-field", "", false, "replace", "new", kReplacedOld},
        PolicyCase{"SearchField", "search-field", "", false, "replace", "new",
                   "The field held \"previous query\"; the new text replaced it. To add to a field's text instead, "
                   "send existing_text \"keep\"."},
        PolicyCase{"TextAreaAppends", "notes-area", "", false, "appendAtEnd", "Line onenew", kAppended},
        // The click put the caret after the text; nothing moves it.
        PolicyCase{"TextAreaWithABoxLeavesTheCaret", "notes-area", "", true, "leaveCaretAlone", "Line onenew", ""},
        PolicyCase{"EmptyField", "email-field", "", false, "leaveCaretAlone", "new", ""},
        PolicyCase{"SecureFieldIsNeverKnownEmpty", "password-field", "", false, "leaveCaretAlone", "new", ""},
        PolicyCase{"ClearFirstWord", "name-field", "Clear first", false, "replace", "new", kReplacedOld},
        PolicyCase{"AppendOnAnEmptyField", "email-field", "append", false, "leaveCaretAlone", "new", ""},
        PolicyCase{"UnknownWordFallsToTheDefault", "notes-area", "overwrite all", false, "appendAtEnd", "Line onenew",
                   kAppended}),
    CaseName());

// ---------------------------------------------------------------- entering and reading back

TEST_F(TextFieldSteps, AnIgnoredInsertionThenAnUnchangedPasteFailsTheStep)
{
    // Too long for key events: accessibility first, then the clipboard.
    const QString longText = QString(130, QLatin1Char('x'));
    desktop.setFocusedElement(kStubborn, key("deaf-field"));
    run(stepOf(StepType::type, "Deaf", longText), QStringLiteral("Stubborn"), std::chrono::seconds(12));
    EXPECT_EQ(runner->currentStepFailureReason(), "typed_text_not_in_field");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "The text was sent 2 different ways but the focused field still shows what it showed before (\"\"). "
              "The field may not have keyboard focus: click into it (point_2d) and type again.");
    ASSERT_EQ(events.named("typed_text_readback").size(), 1u);
    EXPECT_EQ(events.named("typed_text_readback")[0].metadata.value("methods_tried"), "accessibility,clipboard");
    EXPECT_EQ(readbackStatus(), "not_landed");
    EXPECT_TRUE(console.contains(
        "[Workflow] type step: the field did not change after accessibility — trying the next way of entering text"));
}

TEST_F(TextFieldSteps, AnUnchangedFirstPasteFailsAtOnce)
{
    // A line break inside: no key events; the refused write leads to the paste.
    desktop.setFocusedElement(kStubborn, key("locked-field"));
    run(stepOf(StepType::type, "Locked", "two\nlines"), QStringLiteral("Stubborn"), std::chrono::seconds(12));
    EXPECT_EQ(runner->currentStepFailureReason(), "typed_text_not_in_field");
    EXPECT_TRUE(runner->currentStepFailureMessage()->startsWith("The text was sent 1 different ways"));
    EXPECT_EQ(events.named("typed_text_readback")[0].metadata.value("methods_tried"), "clipboard");
}

TEST_F(TextFieldSteps, DroppedKeysCompleteWithANoteAndStillPressReturn)
{
    desktop.setFocusedElement(kStubborn, key("deaf-field"));
    run(stepOf(StepType::type, "Deaf", "hello\n"), QStringLiteral("Stubborn"));
    EXPECT_TRUE(completed());
    EXPECT_EQ(readbackStatus(), "not_landed");
    EXPECT_EQ(events.named("typed_text_readback")[0].metadata.value("methods_tried"), "keystrokes");
    EXPECT_EQ(runner->lastStepNotesForGemini(),
              (QStringList{"The focused field's text did not change after typing (it shows \"\"). If the text is not "
                           "on the screenshot, click into the field (point_2d) and type again. A field that hides "
                           "what is typed, such as a password prompt, also looks unchanged: do not retype into one.",
                           "The text ended with a line break, so Diruzu pressed Return after typing it."}));
    EXPECT_TRUE(events.names("action").contains("press_key/ok"));
    EXPECT_EQ(valueOf("deaf-field"), "");
}

TEST_F(TextFieldSteps, AFirstAttemptThatThrowsFailsTheStep)
{
    executor->setActionDriverEnabledProvider([] { return false; });
    desktop.setFocusedElement(kForm, key("name-field"));
    run(stepOf(StepType::type, std::nullopt, "hi"));
    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), "text field for typing");
    EXPECT_TRUE(runner->currentStepFailureMessage()->startsWith("The text could not be typed: "));
    EXPECT_TRUE(events.named("typed_text_readback").empty());
    EXPECT_FALSE(runner->lastTypedTextReadback());
}

struct EntryCase {
    const char* name;
    const char* fieldValue;  // the field before
    const char* text;
    std::vector<ScriptedTypingDriver::Typing> typings;
    const char* status;
    const char* methods;
    const char* note;  // a note that must be there ("" none)
};

void PrintTo(const EntryCase& c, std::ostream* out)
{
    *out << c.name;
}

class Entry : public TextFieldSteps, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entry, ReadsTheFieldBack)
{
    const EntryCase& row = GetParam();
    ScriptedTypingDriver& driver = useScriptedDriver();
    driver.field = key("email-field");
    driver.typings.assign(row.typings.begin(), row.typings.end());
    desktop.setElementValue(driver.field, QString::fromUtf8(row.fieldValue));
    desktop.setFocusedElement(kForm, driver.field);
    run(stepOf(StepType::type, std::nullopt, QString::fromUtf8(row.text)));
    EXPECT_EQ(readbackStatus(), row.status);
    EXPECT_EQ(events.named("typed_text_readback")[0].metadata.value("methods_tried"), row.methods);
    if (*row.note) {
        EXPECT_TRUE(runner->lastStepNotesForGemini().contains(QString::fromUtf8(row.note)))
            << runner->lastStepNotesForGemini().join('\n').toStdString();
    }
    EXPECT_TRUE(completed());
}

using Typing = ScriptedTypingDriver::Typing;
constexpr auto kKeys = TextEntryMethod::keystrokes;
constexpr auto kAccessibility = TextEntryMethod::accessibilityInsertion;

INSTANTIATE_TEST_SUITE_P(
    Cases, Entry,
    ::testing::Values(
        EntryCase{
            "CaseAndSpacesIgnored", "", "Hello   World", {Typing{kKeys, "hello world"}}, "landed", "keystrokes", ""},
        EntryCase{"ReformattedText",
                  "",
                  "5551234567",
                  {Typing{kKeys, "(555) 123-4567"}},
                  "unverified",
                  "keystrokes",
                  "After typing, the field shows \"(555) 123-4567\", which is not the text as typed; check it on the "
                  "screenshot."},
        // Only an ignored insertion is retried, and a retry that throws
        // completes without the clipboard.
        EntryCase{"IgnoredInsertionThenNothingLeft",
                  "",
                  "hello",
                  {Typing{kAccessibility, std::nullopt}, Typing{std::nullopt, std::nullopt}},
                  "not_landed",
                  "accessibility",
                  "The focused field's text did not change after typing (it shows \"\"). If the text is not on the "
                  "screenshot, click into the field (point_2d) and type again. A field that hides what is typed, such "
                  "as a password prompt, also looks unchanged: do not retype into one."}),
    CaseName());

TEST_F(TextFieldSteps, TextAlreadyInTheFieldIsNoProofThatItLanded)
{
    // The keys are dropped: "banana" stays, and it already holds an "a".
    desktop.setFocusedElement(kStubborn, key("fruit-field"));
    WorkflowStep step = stepOf(StepType::type, std::nullopt, "a");
    step.existingTextHandling = QStringLiteral("insert");
    run(step, QStringLiteral("Stubborn"));
    EXPECT_EQ(readbackStatus(), "unverified");
    EXPECT_EQ(valueOf("fruit-field"), "banana");
}

TEST_F(TextFieldSteps, ASecureFieldReadsBackUnverifiedAfterTwoReads)
{
    desktop.setFocusedElement(kForm, key("password-field"));
    start(makePlan({stepOf(StepType::type, std::nullopt, "hunter2")}, QStringLiteral("Form")));
    ASSERT_TRUE(runUntil([this] { return events.names("action").contains("type_text/ok"); }));
    const MonotonicTime typed = clock.now();
    ASSERT_TRUE(runUntil([this] { return !events.named("typed_text_readback").empty(); }));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - typed).count(), 200);
    EXPECT_EQ(readbackStatus(), "unverified");
    for (const QString& note : runner->lastStepNotesForGemini()) {
        EXPECT_FALSE(note.startsWith("After typing, the field shows")) << note.toStdString();
    }
    EXPECT_EQ(valueOf("password-field"), "hunter2");
}

TEST_F(TextFieldSteps, ALineBreakAloneTypesNothingAndPressesReturn)
{
    desktop.setFocusedElement(kForm, key("notes-area"));
    run(stepOf(StepType::type, std::nullopt, "\n"));
    EXPECT_FALSE(events.names("action").contains("type_text/started"));
    EXPECT_EQ(readbackStatus(), "unverified");
    EXPECT_EQ(events.named("typed_text_readback")[0].metadata.value("methods_tried"), "");
    EXPECT_TRUE(events.names("action").contains("press_key/ok"));
    EXPECT_EQ(runner->lastStepNotesForGemini(),
              QStringList{"The text ended with a line break, so Diruzu pressed Return after typing it."});
    EXPECT_EQ(valueOf("notes-area"), "Line one\n");
}

}  // namespace
}  // namespace diruzu::testing
