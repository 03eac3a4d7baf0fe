// Sliders, steppers and two-state controls set through accessibility, and
// the exact sentences the driver answers and fails with.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"

#include <cmath>

namespace diruzu::testing {
namespace {

struct TargetCase {
    QString request;
    double minimum;
    double maximum;
    std::optional<double> expected;
};

void PrintTo(const TargetCase& c, std::ostream* out)
{
    *out << "{\"" << c.request.toStdString() << "\", " << c.minimum << ", " << c.maximum << "}";
}

class ControlTargetValueTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ControlTargetValueTest, ReadsWordsPercentagesAndNumbers)
{
    const auto& c = GetParam();
    const auto value = RazovaActionDriver::controlTargetValue(c.request, c.minimum, c.maximum);
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.request.toStdString();
    if (value) {
        EXPECT_DOUBLE_EQ(*value, *c.expected) << c.request.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlTargetValueTest,
                         ::testing::Values(TargetCase{"75%", 0, 100, 75.0}, TargetCase{"half", 0, 100, 50.0},
                                           TargetCase{" MAX ", 0, 100, 100.0}, TargetCase{"mute", 0, 100, 0.0},
                                           TargetCase{"150", 0, 100, 100.0}, TargetCase{"40", 0, 1, 0.4},
                                           TargetCase{"0.4", 0, 1, 0.4}, TargetCase{"40 per cent", 0, 1, 0.4},
                                           TargetCase{"250", 0, 1, 1.0}, TargetCase{"loud", 0, 100, std::nullopt},
                                           TargetCase{"50", 5, 5, std::nullopt}, TargetCase{"", 0, 100, std::nullopt},
                                           // Not finite numbers: never written into a control.
                                           TargetCase{"nan", 0, 100, std::nullopt},
                                           TargetCase{"inf", 0, 100, std::nullopt},
                                           TargetCase{"-infinity", 0, 100, std::nullopt},
                                           TargetCase{"0x1A", 0, 100, std::nullopt}));

TEST(ControlWordsTest, ToggleIntentAndReports)
{
    using Intent = RazovaActionDriver::ToggleIntent;
    for (const QString& on : QStringList{"Turn On", " YES ", "1", "tick"}) {
        EXPECT_EQ(RazovaActionDriver::toggleIntent(on), Intent::on) << on.toStdString();
    }
    for (const QString& off : QStringList{"0", "untick", "Turn Off", "deselect"}) {
        EXPECT_EQ(RazovaActionDriver::toggleIntent(off), Intent::off) << off.toStdString();
    }
    EXPECT_EQ(RazovaActionDriver::toggleIntent("maybe"), Intent::undecided);
    EXPECT_EQ(RazovaActionDriver::describeControlValue(0.0, 1.0, 0.4), "now at 40%");
    EXPECT_EQ(RazovaActionDriver::describeControlValue(std::nullopt, 100.0, 5), "now at 5.0");
    EXPECT_EQ(RazovaActionDriver::describeControlValue(std::nullopt, std::nullopt, 0.25), "now at 0.25");
    // Just below the minimum rounds to zero percent, without a sign.
    EXPECT_EQ(RazovaActionDriver::describeControlValue(0.0, 100.0, -0.1), "now at 0%");
}

class ControlValueScenarioTest : public ActionDesktop {
protected:
    vd::ElementKey addControl(const QString& role, std::optional<double> value, std::optional<double> minimum,
                              std::optional<double> maximum)
    {
        const auto key = addElement(textEditWindow, role, role.toLower(), Rect(150, 600, 200, 20));
        control.updateElement(key, [&](vd::VirtualElement& element) {
            if (value) {
                element.attributes["AXValue"] = *value;
            }
            if (minimum) {
                element.attributes["AXMinValue"] = *minimum;
            }
            if (maximum) {
                element.attributes["AXMaxValue"] = *maximum;
            }
        });
        return key;
    }

    QString set(vd::ElementKey key, const QString& role, const QString& request)
    {
        return finish(executor->setControlValue(request, control.reference(key), role, app(textEditPid)));
    }

    QString failure(vd::ElementKey key, const QString& role, const QString& request)
    {
        try {
            set(key, role, request);
        } catch (const ActionExecutorError& error) {
            EXPECT_EQ(error.kind(), ActionExecutorError::Kind::controlValueNotSettable);
            return error.message();
        }
        ADD_FAILURE() << "expected a refusal for " << request.toStdString();
        return {};
    }

    double number(vd::ElementKey key)
    {
        return vd::storedAttribute(*control.element(key), "AXValue").number().value_or(NAN);
    }
};

TEST_F(ControlValueScenarioTest, SliderIsWrittenDirectlyAndReported)
{
    const auto slider = addControl("AXSlider", 20, 0, 100);
    EXPECT_EQ(set(slider, "AXSlider", "40"), "now at 40%");
    EXPECT_DOUBLE_EQ(number(slider), 40);
    EXPECT_TRUE(console.contains("[ActionExecutor] set AXSlider through accessibility: now at 40%"));
    EXPECT_EQ(events.events.back().message, QString("now at 40%"));
    EXPECT_EQ(notifications, 1);
}

struct SentenceCase {
    const char* label;
    QString role;
    std::optional<double> value;
    QString request;
    QString sentence;
};

void PrintTo(const SentenceCase& c, std::ostream* out)
{
    *out << c.label;
}

class ControlSentenceTest : public ControlValueScenarioTest, public ::testing::WithParamInterface<SentenceCase> {};

TEST_P(ControlSentenceTest, RefusesWithTheExactSentence)
{
    const auto& c = GetParam();
    const auto key = addControl(c.role, c.value, 0, 100);
    EXPECT_EQ(failure(key, c.role, c.request), c.sentence);
    EXPECT_EQ(notifications, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, ControlSentenceTest,
    ::testing::Values(
        SentenceCase{
            "badRequest", "AXSlider", 20, " loud ",
            "\"loud\" is not a value this control understands. Give a number, a percentage, or max, min or half."},
        SentenceCase{
            "notANumber", "AXSlider", 20, "nan",
            "\"nan\" is not a value this control understands. Give a number, a percentage, or max, min or half."},
        SentenceCase{"unreadable", "AXSlider", std::nullopt, "40",
                     "The control's value cannot be read through accessibility, so it cannot be set this way. Click or "
                     "drag it instead."},
        SentenceCase{"noOnOff", "AXCheckBox", 0, "Maybe",
                     "\"Maybe\" does not say whether to turn it on or off. Use on or off."},
        SentenceCase{"radioOff", "AXRadioButton", 1, "off",
                     "A radio button is turned off by choosing another option in its group."}),
    [](const ::testing::TestParamInfo<SentenceCase>& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(ControlValueScenarioTest, CheckboxesAndRadioButtonsReportTheirState)
{
    const auto checkbox = addControl("AXCheckBox", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(set(checkbox, "AXCheckBox", "off"), "was already off");
    EXPECT_EQ(set(checkbox, "AXCheckBox", "on"), "turned on");
    EXPECT_DOUBLE_EQ(number(checkbox), 1);
    const auto radio = addControl("AXRadioButton", 0, std::nullopt, std::nullopt);
    EXPECT_EQ(set(radio, "AXRadioButton", "off"), "was already off");
}

// Checkboxes may answer their state as a Boolean rather than 0 or 1; both
// are platform numbers and read the same.
struct ToggleStateCase {
    const char* label;
    AXValue state;
    QString request;
    QString report;
    int presses;
};

void PrintTo(const ToggleStateCase& c, std::ostream* out)
{
    *out << c.label;
}

class ToggleStateTest : public ControlValueScenarioTest, public ::testing::WithParamInterface<ToggleStateCase> {};

TEST_P(ToggleStateTest, ReadsTheStateWhateverItsNumberType)
{
    const auto& c = GetParam();
    const auto checkbox = addControl("AXCheckBox", std::nullopt, std::nullopt, std::nullopt);
    control.updateElement(checkbox, [&](vd::VirtualElement& box) { box.attributes["AXValue"] = c.state; });
    EXPECT_EQ(set(checkbox, "AXCheckBox", c.request), c.report);
    EXPECT_EQ(vd::storedAttribute(*control.element(checkbox), "DZPressCount").integer().value_or(0), c.presses);
}

INSTANTIATE_TEST_SUITE_P(
    States, ToggleStateTest,
    ::testing::Values(ToggleStateCase{"trueOn", AXValue(true), "on", "was already on", 0},
                      ToggleStateCase{"falseOff", AXValue(false), "off", "was already off", 0},
                      ToggleStateCase{"falseOn", AXValue(false), "on", "turned on", 1},
                      ToggleStateCase{"trueOff", AXValue(true), "off", "turned off", 1},
                      ToggleStateCase{"integerOn", AXValue(std::int64_t(1)), "on", "was already on", 0}),
    [](const ::testing::TestParamInfo<ToggleStateCase>& caseInfo) { return std::string(caseInfo.param.label); });

struct IgnoringSliderCase {
    const char* label;
    std::optional<double> minimum;
    std::optional<double> maximum;
    QString request;
    friend void PrintTo(const IgnoringSliderCase& c, std::ostream* out) { *out << c.label; }
};

class IgnoringSliderTest : public ControlValueScenarioTest, public ::testing::WithParamInterface<IgnoringSliderCase> {};

// A slider that ignores the write and every increment never left 20: that is
// a refusal, whatever the range, never a report of where it "is now".
TEST_P(IgnoringSliderTest, IsNotAccepted)
{
    const auto& c = GetParam();
    const auto slider = addControl("AXSlider", 20, c.minimum, c.maximum);
    control.setWriteBehaviour(slider, vd::WriteBehaviour::ignore);
    EXPECT_EQ(
        failure(slider, "AXSlider", c.request),
        "The control did not accept a new value through accessibility. Click or drag it, or use its keyboard keys.");
    EXPECT_DOUBLE_EQ(number(slider), 20);
}

INSTANTIATE_TEST_SUITE_P(Ranges, IgnoringSliderTest,
                         ::testing::Values(IgnoringSliderCase{"zeroToHundred", 0.0, 100.0, "60"},
                                           IgnoringSliderCase{"noRange", std::nullopt, std::nullopt, "20.5"},
                                           // A backwards range leaves only the 0.0001 floor as slack.
                                           IgnoringSliderCase{"backwardsRange", 100.0, 0.0, "20.5"}),
                         [](const ::testing::TestParamInfo<IgnoringSliderCase>& caseInfo) {
                             return std::string(caseInfo.param.label);
                         });

TEST_F(ControlValueScenarioTest, ASliderIncrementFailureStopsAtOnce)
{
    const auto slider = addControl("AXSlider", 20, 0, 100);
    control.setWriteBehaviour(slider, vd::WriteBehaviour::ignore);
    control.setActionError(slider, "AXIncrement", AXError::cannotComplete);
    EXPECT_EQ(
        failure(slider, "AXSlider", "60"),
        "The control did not accept a new value through accessibility. Click or drag it, or use its keyboard keys.");
}

}  // namespace
}  // namespace diruzu::testing
