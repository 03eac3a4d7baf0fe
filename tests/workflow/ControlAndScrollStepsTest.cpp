// Set-value steps on controls, scroll steps, the secrecy of typed text in a
// real day file, and type and set-value work that a stop or a newer plan
// leaves behind.

#include "TextFieldStepsSupport.h"

#include "DayFileSupport.h"

namespace diruzu::testing {
namespace {

// ---------------------------------------------------------------- control values

TEST_F(TextFieldSteps, ASliderIsSetThroughItsThumb)
{
    perception.resolver = [this](const QString&) { return resolutionOf("volume-thumb"); };
    run(stepOf(StepType::setValue, "Volume", "50"));
    EXPECT_EQ(numberOf("volume"), 50);
    const auto set = events.named("set_control_value", "action");
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].metadata.value("role"), "AXSlider") << "the thumb's parent is set";
    EXPECT_EQ(runner->lastStepNotesForGemini(), QStringList{"\"Volume\" now at 50%."});
    ASSERT_EQ(pointed.size(), 1u);
    EXPECT_EQ(runner->lastResolvedGlobalScreenPoint(), pointed[0].globalScreenPoint);
    EXPECT_TRUE(completed());
}

TEST_F(TextFieldSteps, ACheckboxIsTurnedOnAndOff)
{
    run(stepOf(StepType::setValue, "Mute", "on"));
    EXPECT_EQ(numberOf("mute"), 1);
    EXPECT_EQ(runner->lastStepNotesForGemini(), QStringList{"\"Mute\" turned on."});
    run(stepOf(StepType::setValue, "Mute", "off"));
    EXPECT_EQ(numberOf("mute"), 0);
    EXPECT_EQ(runner->lastStepNotesForGemini(), QStringList{"\"Mute\" turned off."});
}

TEST_F(TextFieldSteps, OnlyAPointAsksForAControlAndNamesItTheControl)
{
    perception.resolver = [this](const QString&) {
        auto resolution = resolutionOf("mute");
        resolution.matchedTitle.reset();
        return resolution;
    };
    WorkflowStep step = stepOf(StepType::setValue, std::nullopt, "sideways");
    step.hintX = 400;
    step.hintY = 300;
    run(step);
    ASSERT_FALSE(perception.resolveCalls.empty());
    EXPECT_EQ(perception.resolveCalls[0].label, "control");
    EXPECT_FALSE(perception.resolveCalls[0].requiresTextField);
    EXPECT_EQ(runner->currentStepFailureReason(), "control_value_not_set");
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), "the control");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "\"the control\" could not be set to \"sideways\": \"sideways\" does not say whether to turn it on or "
              "off. Use on or off.");
    // The engine reads the value; the logs show it masked.
    for (const auto& event : events.events) {
        EXPECT_FALSE(event.message.value_or(QString()).contains("sideways")) << event.name.toStdString();
    }
    EXPECT_FALSE(console.lines().join('\n').contains("sideways"));
}

TEST_F(TextFieldSteps, AValueThatIsTheLabelLooksForNoControl)
{
    desktop.setFocusedElement(kForm, key("email-field"));
    run(stepOf(StepType::setValue, "50", "50"));
    EXPECT_TRUE(perception.callsStartingWith("waitUntilStable").isEmpty());
    EXPECT_TRUE(perception.resolveCalls.empty());
    EXPECT_EQ(valueOf("email-field"), "50");
}

// ---------------------------------------------------------------- scroll

struct ScrollCase {
    const char* name;
    WorkflowStep step;
    const char* direction;
    const char* amount;
    const char* granularity;
    bool hasPoint;
    const char* search;  // the pane search asked for ("" none)
};

void PrintTo(const ScrollCase& c, std::ostream* out)
{
    *out << c.name;
}

class Scrolls : public TextFieldSteps, public ::testing::WithParamInterface<ScrollCase> {};

WorkflowStep scrollStep(std::optional<QString> label, std::optional<QString> value,
                        std::optional<std::int64_t> amount = std::nullopt, std::optional<QString> by = std::nullopt)
{
    WorkflowStep step = TextFieldSteps::stepOf(StepType::scroll, std::move(label), std::move(value));
    step.amount = amount;
    step.by = std::move(by);
    return step;
}

WorkflowStep pointedScroll()
{
    WorkflowStep step = scrollStep("Messages", std::nullopt);
    step.hintX = 440;
    step.hintY = 1100;
    return step;
}

TEST_P(Scrolls, ReadTheStepAndRecordOnePair)
{
    const ScrollCase& row = GetParam();
    // The pane stands away from both of its ends, so a scroll either way moves it.
    const Point pane = resolutionOf("messages").globalScreenPoint;
    desktop.userScrolls({pane.x, kScreenHeight - pane.y}, -400);
    ASSERT_GT(desktop.element(key("messages"))->scrollOffset.y, 0);
    run(row.step);
    const auto scrolls = events.named("scroll", "action");
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0].status, "started");
    EXPECT_EQ(scrolls[1].status, "ok");
    EXPECT_EQ(scrolls[0].metadata, scrolls[1].metadata);
    EXPECT_EQ(scrolls[0].metadata.value("direction"), row.direction);
    EXPECT_EQ(scrolls[0].metadata.value("amount"), row.amount);
    EXPECT_EQ(scrolls[0].metadata.value("granularity"), row.granularity);
    EXPECT_EQ(scrolls[0].metadata.contains("x"), row.hasPoint);
    EXPECT_EQ(scrolls[0].metadata.value("target_pid"), "200");
    EXPECT_EQ(perception.callsStartingWith("pollAccessibilityTree"),
              *row.search ? QStringList{QString::fromUtf8(row.search)} : QStringList{});
    EXPECT_TRUE(completed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scrolls,
    ::testing::Values(ScrollCase{"UpInValueWithAPane", scrollStep("Messages", "Up"), "up", "3", "line", true,
                                 "pollAccessibilityTree Messages Form 0.4 0.08"},
                      ScrollCase{"OnlyADirectionWord", scrollStep(" down ", std::nullopt), "down", "3", "line", false,
                                 ""},
                      ScrollCase{"ZeroPages", scrollStep(std::nullopt, std::nullopt, 0, QStringLiteral("page")), "down",
                                 "0", "page", false, ""},
                      ScrollCase{"APointWinsOverTheLabel", pointedScroll(), "down", "3", "line", true, ""}),
    CaseName());

TEST_F(TextFieldSteps, APaneFoundByItsLabelIsScrolled)
{
    run(scrollStep("Messages", "down", 2));
    EXPECT_GT(desktop.element(key("messages"))->scrollOffset.y, 0);
    EXPECT_EQ(runner->lastResolvedGlobalScreenPoint(), resolutionOf("messages").globalScreenPoint);
}

// The driver counts wheel events at a bar already at its end as done: the
// step used to complete with nothing moved.
TEST_F(TextFieldSteps, APaneAlreadyAtItsEndIsNotScrolledAndSaysSo)
{
    run(scrollStep("Messages", "up"));
    EXPECT_EQ(runner->currentStepFailureReason(), "scroll_at_end");
    EXPECT_TRUE(events.named("scroll", "action").empty()) << "nothing was scrolled";
    EXPECT_EQ(desktop.element(key("messages"))->scrollOffset.y, 0);
}

TEST_F(TextFieldSteps, AScrollThatThrowsFailsWithItsDirection)
{
    ScriptedTypingDriver& driver = useScriptedDriver();
    driver.scrollError = QStringLiteral("The wheel is stuck.");
    run(scrollStep(std::nullopt, "left"));
    const auto scrolls = events.named("scroll", "action");
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[1].status, "failed");
    EXPECT_EQ(scrolls[1].message, "The wheel is stuck.");
    EXPECT_EQ(scrolls[0].metadata, scrolls[1].metadata);
    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), "scroll left");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "Scrolling left failed: The wheel is stuck. Use direction up, down, left or right.");
}

// Diruzu's panel over the form: the wheel and the click into a field would
// reach the panel's own controls, so neither step sends anything.
TEST_F(TextFieldSteps, ScrollAndTypeStepsUnderDiruzusPanelAreRefusedAsCovered)
{
    OwnWindows& own = *mac.services().ownWindows;
    const OwnWindowId panel = own.addWindow({QStringLiteral("Diruzu"), Rect(100, 150, 700, 450), 3, false, false});
    ASSERT_NE(panel, 0u);
    own.orderFront(panel);
    std::vector<SynthesizedEvent> reachedDiruzu;
    own.setInputHandler(panel, [&](const SynthesizedEvent& event) { reachedDiruzu.push_back(event); });

    run(scrollStep("Messages", "down"));
    EXPECT_EQ(runner->currentStepFailureReason(), "target_covered");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "Diruzu's own panel covers the area to scroll; close the panel and try again.");
    EXPECT_EQ(desktop.element(key("messages"))->scrollOffset.y, 0);
    const auto scrolls = events.named("scroll", "action");
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[1].status, "failed");

    run(stepOf(StepType::type, "Email address", "someone@example.com"));
    EXPECT_EQ(runner->currentStepFailureReason(), "target_covered");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "Diruzu's own panel covers \"Email address\"; close the panel and try again.");
    EXPECT_EQ(valueOf("email-field"), "");

    // The field given as a point: the refusal names where the click was
    // refused, the field's centre.
    perception.resolver = [this](const QString& label) {
        return elementTitled(label == QLatin1String("field") ? QStringLiteral("Email address") : label);
    };
    WorkflowStep atPoint = stepOf(StepType::type, std::nullopt, "someone@example.com");
    atPoint.hintX = 400;
    atPoint.hintY = 300;
    run(atPoint);
    EXPECT_EQ(runner->currentStepFailureReason(), "target_covered");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "Diruzu's own panel covers (590.0, 192.0); close the panel and try again.");
    EXPECT_EQ(valueOf("email-field"), "");
    pumpEvents();
    EXPECT_TRUE(reachedDiruzu.empty());
    EXPECT_TRUE(desktop.postedEvents().empty()) << "neither a wheel event nor a click was sent";
}

TEST_F(TextFieldSteps, AGuidedScrollPausesWithItsHint)
{
    ridiruzar = false;
    run(scrollStep("Messages", "down"));
    ASSERT_TRUE(runner->pausedReason());
    EXPECT_EQ(runner->pausedReason()->summary(), "\"Fill it in\" needs Ridiruzar");
    EXPECT_TRUE(events.names("action").isEmpty());
}

// ---------------------------------------------------------------- stale work

TEST_F(TextFieldSteps, ANewPlanDuringTheWaitAfterTheFirstClickStopsTheSecond)
{
    start(makePlan({stepOf(StepType::type, "Slow field", "hello")}, QStringLiteral("Form")));
    ASSERT_TRUE(runUntil([this] { return events.names("action").contains("click/ok"); }));
    runFor(std::chrono::milliseconds(100));
    start(makePlan({makeStep(StepType::pressKey, "Return")}, QStringLiteral("Form")));
    runFor(std::chrono::seconds(2));
    EXPECT_EQ(clicksPosted(), 1);
    EXPECT_FALSE(console.contains("did not take focus"));
    EXPECT_FALSE(events.names("action").contains("type_text/started"));
    EXPECT_EQ(valueOf("slow-field"), "");
}

TEST_F(TextFieldSteps, AStopDuringTheReadbackEndsTheStepSilently)
{
    start(makePlan({stepOf(StepType::type, "Name", "new")}, QStringLiteral("Form")));
    ASSERT_TRUE(runUntil([this] { return events.names("action").contains("type_text/ok"); }));
    runFor(std::chrono::milliseconds(50));
    runner->stop();
    runFor(std::chrono::seconds(3));
    EXPECT_TRUE(events.named("typed_text_readback").empty());
    EXPECT_TRUE(events.named("complete").empty());
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty());
    EXPECT_FALSE(runner->lastTypedTextReadback());
}

TEST_F(TextFieldSteps, AReturnNoteNeverReachesThePlanThatReplacedTheStep)
{
    ScriptedTypingDriver& driver = useScriptedDriver();
    driver.pressHold = std::chrono::milliseconds(300);
    desktop.setFocusedElement(kForm, key("email-field"));
    start(makePlan({stepOf(StepType::type, std::nullopt, "hello\n")}, QStringLiteral("Form")));
    ASSERT_TRUE(runUntil([&driver] { return !driver.pressedKeys.isEmpty(); }));
    ridiruzar = false;
    const auto second = start(makePlan({makeStep(StepType::pressKey, "Escape")}, QStringLiteral("Form")));
    runFor(std::chrono::seconds(1));
    EXPECT_EQ(runner->currentOperationToken(), second);
    EXPECT_TRUE(runner->pausedReason());
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty())
        << runner->lastStepNotesForGemini().join('\n').toStdString();
    EXPECT_TRUE(events.named("complete").empty());
}

TEST_F(TextFieldSteps, AStopDuringTheStabilityWaitMovesNoControl)
{
    perception.stabilityHold = std::chrono::milliseconds(500);
    start(makePlan({stepOf(StepType::setValue, "Volume", "80")}, QStringLiteral("Form")));
    runFor(std::chrono::milliseconds(200));
    runner->stop();
    runFor(std::chrono::seconds(2));
    EXPECT_EQ(numberOf("volume"), 20);
    EXPECT_TRUE(pointed.empty());
    EXPECT_FALSE(runner->lastResolvedGlobalScreenPoint());
    EXPECT_TRUE(events.names("action").isEmpty());
}

// ---------------------------------------------------------------- secrets in the day file

struct SecretCase {
    const char* name;
    WorkflowStep step;
    bool isRidiruzar;
    bool hasFocusedField = true;
};

void PrintTo(const SecretCase& c, std::ostream* out)
{
    *out << c.name;
}

class Secrets : public TextFieldSteps, public ::testing::WithParamInterface<SecretCase> {
protected:
    Secrets()
    {
        RazovaActionDriver::Environment driverEnvironment;
        driverEnvironment.driver = DriverEnvironment{mac.services(), &clock};
        driverEnvironment.settings = &settings;
        fileExecutor =
            std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driverEnvironment), *dayFile.store);
        makeRunner(fileExecutor.get(), dayFile.store.get());
    }
    ~Secrets() override { runner.reset(); }

    DayFile dayFile{clock, settings};
    std::unique_ptr<ActionExecutor> fileExecutor;
};

const QString kPassword = QStringLiteral("Tr0ub4dor&3");

WorkflowStep secretStep(StepType type, std::optional<QString> label, std::optional<QString> value, bool hasPoint)
{
    WorkflowStep step = TextFieldSteps::stepOf(type, std::move(label), std::move(value));
    if (hasPoint) {
        step.hintX = 2000;
        step.hintY = 1500;
    }
    return step;
}

TEST_P(Secrets, NeverReachTheDayFileOrTheConsole)
{
    const SecretCase& row = GetParam();
    ridiruzar = row.isRidiruzar;
    if (row.hasFocusedField) {
        desktop.setFocusedElement(kForm, key("password-field"));
    }
    // Nothing is found at a point: the field is missing.
    perception.resolver = [this](const QString& label) {
        return label == QLatin1String("field") ? std::nullopt : elementTitled(label);
    };
    run(row.step);
    const QByteArray written = dayFile.text();
    EXPECT_FALSE(written.isEmpty());
    EXPECT_FALSE(written.contains(kPassword.toUtf8())) << written.toStdString();
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
    }
    if (!row.isRidiruzar) {
        ASSERT_TRUE(runner->pausedReason());
        EXPECT_TRUE(console.contains("[Workflow] paused — \"•••• (11 characters)\" needs Ridiruzar"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Secrets,
    ::testing::Values(
        SecretCase{"TypeValueGuided", secretStep(StepType::type, kPassword, kPassword, false), false},
        SecretCase{"TypeValue", secretStep(StepType::type, "Password", kPassword, false), true},
        SecretCase{"TypeLabelAloneGuided", secretStep(StepType::type, kPassword, std::nullopt, true), false},
        SecretCase{"TypeLabelAloneAtAMissingField", secretStep(StepType::type, kPassword, std::nullopt, true), true,
                   false},
        SecretCase{"SetValueGuided", secretStep(StepType::setValue, "Password", kPassword, false), false},
        SecretCase{"SetValue", secretStep(StepType::setValue, "Password", kPassword, false), true},
        SecretCase{"SetValueOnASlider", secretStep(StepType::setValue, "Volume", kPassword, false), true}),
    CaseName());

TEST_F(TextFieldSteps, ABlankLabelPrintsEmptyQuotes)
{
    perception.resolver = nullptr;
    WorkflowStep step = stepOf(StepType::type, "   ", "x");
    step.hintX = 10;
    step.hintY = 10;
    run(step);
    EXPECT_TRUE(console.contains("[Workflow] type step: could not resolve field \"\" and no text input has focus"));
    EXPECT_TRUE(console.contains("[Workflow] type step: refusing to type — nothing matches \"the text field at the "
                                 "given point\" and no text input has focus"));
}

TEST_F(TextFieldSteps, ALabelThatIsTheTextIsShownMaskedWhileFocusing)
{
    perception.resolver = nullptr;
    WorkflowStep step = stepOf(StepType::type, " hunter2 ", "hunter2");
    step.hintX = 10;
    step.hintY = 10;
    run(step);
    EXPECT_TRUE(console.contains(
        "[Workflow] type step: could not resolve field \"•••• (7 characters)\" and no text input has focus"));
}

}  // namespace
}  // namespace diruzu::testing
