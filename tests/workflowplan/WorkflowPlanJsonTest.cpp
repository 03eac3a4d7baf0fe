#include "workflowplan/WorkflowPlan.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace diruzu {
namespace {

using json::Json;

// Names a table's cases after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

WorkflowPlan decodePlan(const std::string& text)
{
    return WorkflowPlan::decode(QByteArray::fromStdString(text));
}

std::string planWithStep(const std::string& step)
{
    return R"({"goal":"Save the note","steps":[)" + step + "]}";
}

WorkflowStep everyFieldStep()
{
    WorkflowStep step;
    step.id = "step_1";
    step.type = WorkflowStep::StepType::drag;
    step.label = "Report.pdf";
    step.targetID = "t-4";
    step.targetMark = 4;
    step.value = "secret";
    step.direction = "down";
    step.amount = 3;
    step.by = "lines";
    step.targetContext = WorkflowStep::TargetContext::currentSelection;
    step.hint = "Drag the report";
    step.hintX = 412;
    step.hintY = 288;
    step.box2DNormalized = std::vector<std::int64_t>{100, 200, 300, 400};
    step.screenNumber = 2;
    step.existingTextHandling = "replace";
    step.modifiers = QStringList{"cmd", "shift"};
    step.destinationHintX = 900;
    step.destinationHintY = 100;
    step.destinationLabel = "Trash";
    step.accessibilityMarkNumber = 7;
    return step;
}

TEST(WorkflowPlanJson, MinimalStepWritesOnlyItsRequiredKeysAndReadsBackEqual)
{
    WorkflowStep step;
    step.id = "step_1";
    step.type = WorkflowStep::StepType::click;
    const auto encoded = step.toJson();
    EXPECT_EQ(json::encodeCompact(encoded), R"({"id":"step_1","type":"click","hint":""})");
    EXPECT_EQ(WorkflowStep::fromJson(Json::parse(encoded.dump())), step);
}

TEST(WorkflowPlanJson, EveryFieldRoundTripsInDeclarationOrder)
{
    WorkflowPlan plan;
    plan.goal = "Tidy the desktop";
    plan.app = "Finder";
    plan.steps = {everyFieldStep()};
    plan.traceID = "workflow_0A1B2C3D";
    const QByteArray text = plan.encode();
    EXPECT_EQ(WorkflowPlan::decode(text), plan);
    EXPECT_EQ(std::hash<WorkflowPlan>()(WorkflowPlan::decode(text)), std::hash<WorkflowPlan>()(plan));

    const auto keys = [](const json::OrderedJson& object) {
        std::vector<std::string> names;
        for (auto it = object.begin(); it != object.end(); ++it) {
            names.push_back(it.key());
        }
        return names;
    };
    EXPECT_EQ(keys(plan.toJson()), (std::vector<std::string>{"goal", "app", "steps", "traceID"}));
    EXPECT_EQ(keys(plan.steps[0].toJson()),
              (std::vector<std::string>{"id",
                                        "type",
                                        "label",
                                        "targetID",
                                        "targetMark",
                                        "value",
                                        "direction",
                                        "amount",
                                        "by",
                                        "targetContext",
                                        "hint",
                                        "hintX",
                                        "hintY",
                                        "box2DNormalized",
                                        "screenNumber",
                                        "existingTextHandling",
                                        "modifiers",
                                        "destinationHintX",
                                        "destinationHintY",
                                        "destinationLabel",
                                        "accessibilityMarkNumber"}));
    EXPECT_TRUE(text.contains(R"("type":"drag")"));
    EXPECT_TRUE(text.contains(R"("targetContext":"currentSelection")"));
}

struct RefusalCase {
    const char* name;
    std::string document;
    // A piece of the error text: the key path, or what was wrong.
    const char* where;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

class WorkflowPlanRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WorkflowPlanRefusal, RefusesTheWholePlanNamingTheKey)
{
    const auto& c = GetParam();
    try {
        decodePlan(c.document);
        ADD_FAILURE() << "decoded " << c.document;
    } catch (const json::JsonDecodeError& error) {
        EXPECT_TRUE(describeError(error).contains(QString::fromUtf8(c.where))) << describeError(error).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkflowPlanRefusal,
    ::testing::Values(
        RefusalCase{"NoHint", planWithStep(R"({"id":"a","type":"click"})"), "steps[0].hint"},
        RefusalCase{"NullHint", planWithStep(R"({"id":"a","type":"click","hint":null})"), "steps[0].hint"},
        RefusalCase{"NoId", planWithStep(R"({"type":"click","hint":""})"), "steps[0].id"},
        RefusalCase{"NumericId", planWithStep(R"({"id":7,"type":"click","hint":""})"), "steps[0].id"},
        RefusalCase{"LowerCaseRawValue", planWithStep(R"({"id":"a","type":"rightclick","hint":""})"), "rightclick"},
        RefusalCase{"CapitalisedRawValue", planWithStep(R"({"id":"a","type":"Click","hint":""})"), "steps[0].type"},
        RefusalCase{"AliasContext", planWithStep(R"({"id":"a","type":"click","hint":"","targetContext":"visible"})"),
                    "steps[0].targetContext"},
        RefusalCase{"FractionalHint", planWithStep(R"({"id":"a","type":"click","hint":"","hintX":2.5})"),
                    "steps[0].hintX"},
        RefusalCase{"TextInBox", planWithStep(R"({"id":"a","type":"click","hint":"","box2DNormalized":[1,"2"]})"),
                    "steps[0].box2DNormalized[1]"},
        RefusalCase{"NullModifier", planWithStep(R"({"id":"a","type":"click","hint":"","modifiers":["cmd",null]})"),
                    "steps[0].modifiers[1]"},
        RefusalCase{"LabelNotText", planWithStep(R"({"id":"a","type":"click","hint":"","label":false})"),
                    "steps[0].label"},
        RefusalCase{"NoGoal", R"({"steps":[]})", "goal"},
        RefusalCase{"StepsNotList", R"({"goal":"g","steps":{}})", "steps"},
        RefusalCase{"NotJson", R"({"goal":"g","steps":[)", "line 1"}),
    CaseName());

TEST(WorkflowPlanJson, OptionalsMayBeNullOrMissingAndUnknownKeysAreIgnored)
{
    const auto plan = decodePlan(R"({"goal":"g","app":null,"extra":{"x":1},"steps":[)"
                                 R"({"id":"a","type":"hover","hint":"h","label":null,"hintX":2.0,"whatever":[1]}]})");
    ASSERT_EQ(plan.steps.size(), 1u);
    const WorkflowStep& step = plan.steps[0];
    EXPECT_FALSE(plan.app.has_value());
    EXPECT_FALSE(plan.traceID.has_value());
    EXPECT_FALSE(step.label.has_value());
    EXPECT_EQ(step.hintX, 2);
    // Nothing is filled in on decoding.
    EXPECT_FALSE(step.modifiers.has_value());
    EXPECT_FALSE(step.amount.has_value());
    EXPECT_FALSE(step.targetContext.has_value());
    EXPECT_EQ(json::encodeCompact(step.toJson()), R"({"id":"a","type":"hover","hint":"h","hintX":2})");
}

TEST(WorkflowPlanJson, AbsentAndEmptyModifiersAreDifferentSteps)
{
    WorkflowStep absent;
    absent.id = "a";
    WorkflowStep empty = absent;
    empty.modifiers = QStringList{};
    EXPECT_NE(absent, empty);
    EXPECT_NE(std::hash<WorkflowStep>()(absent), std::hash<WorkflowStep>()(empty));
    EXPECT_EQ(WorkflowStep::fromJson(Json::parse(empty.toJson().dump())), empty);
}

TEST(WorkflowPlanJson, TraceMetadataNamesGoalAppCountAndTraceOnlyWhenSet)
{
    WorkflowPlan plan;
    plan.goal = "Open the report";
    plan.steps = {everyFieldStep(), everyFieldStep(), everyFieldStep()};
    EXPECT_EQ(plan.traceMetadata(),
              (QMap<QString, QString>{{"goal", "Open the report"}, {"app", "unknown"}, {"step_count", "3"}}));
    plan.app = "Preview";
    plan.traceID = "harness_1";
    EXPECT_EQ(plan.traceMetadata().value("app"), "Preview");
    EXPECT_EQ(plan.traceMetadata().value("trace_id"), "harness_1");
}

struct MakeIDCase {
    const char* name;
    const char* prefix;
    const char* expectedPrefix;
};

void PrintTo(const MakeIDCase& c, std::ostream* out)
{
    *out << c.name;
}

class MakeID : public ::testing::TestWithParam<MakeIDCase> {};

TEST_P(MakeID, KeepsTenLowerCaseLettersOrNumbersAndEightHexDigits)
{
    const auto& c = GetParam();
    const QString id = WorkflowStep::makeID(QString::fromUtf8(c.prefix));
    const QRegularExpression form(QStringLiteral("^%1_[0-9A-F]{8}$").arg(QString::fromUtf8(c.expectedPrefix)));
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeID,
                         ::testing::Values(MakeIDCase{"Punctuation", "Voice!", "voice"},
                                           MakeIDCase{"Empty", "", "action"},
                                           MakeIDCase{"OnlyHyphens", "---", "action"},
                                           MakeIDCase{"SpacesAndCapitals", "Target Less Mode", "targetless"},
                                           MakeIDCase{"Workflow", "workflow", "workflow"},
                                           MakeIDCase{"Unicode", "Übersicht 2", "übersicht2"}),
                         CaseName());

TEST(MakeID, EachIdentifierIsNew)
{
    EXPECT_NE(WorkflowStep::makeID("workflow"), WorkflowStep::makeID("workflow"));
}

struct HintPointCase {
    const char* name;
    std::optional<std::int64_t> hintX;
    std::optional<std::int64_t> hintY;
    std::optional<std::vector<std::int64_t>> box;
    std::optional<Size> screenshot;
    std::optional<Point> expected;
};

void PrintTo(const HintPointCase& c, std::ostream* out)
{
    *out << c.name;
}

class HintPoint : public ::testing::TestWithParam<HintPointCase> {};

TEST_P(HintPoint, UsesTheHintElseTheCentreOfAFourNumberBox)
{
    const auto& c = GetParam();
    WorkflowStep step;
    step.hintX = c.hintX;
    step.hintY = c.hintY;
    step.box2DNormalized = c.box;
    EXPECT_EQ(step.hintPoint(c.screenshot), c.expected);
}

const std::vector<std::int64_t> kBox{100, 200, 300, 400};

INSTANTIATE_TEST_SUITE_P(
    Cases, HintPoint,
    ::testing::Values(HintPointCase{"HintWinsOverBox", 10, 20, kBox, Size{2000, 1000}, Point{10, 20}},
                      HintPointCase{"HintWithoutCapture", 10, 20, std::nullopt, std::nullopt, Point{10, 20}},
                      HintPointCase{"HalfHintUsesBox", 10, std::nullopt, kBox, Size{2000, 1000}, Point{600, 200}},
                      HintPointCase{"UnroundedCentre", std::nullopt, std::nullopt,
                                    std::vector<std::int64_t>{0, 1, 0, 2}, Size{1000, 1000}, Point{1.5, 0}},
                      HintPointCase{"BoxWithoutCapture", std::nullopt, std::nullopt, kBox, std::nullopt, std::nullopt},
                      HintPointCase{"ThreeNumbers", std::nullopt, std::nullopt, std::vector<std::int64_t>{1, 2, 3},
                                    Size{2000, 1000}, std::nullopt},
                      HintPointCase{"FiveNumbers", std::nullopt, std::nullopt, std::vector<std::int64_t>{1, 2, 3, 4, 5},
                                    Size{2000, 1000}, std::nullopt},
                      HintPointCase{"Nothing", std::nullopt, 20, std::nullopt, Size{2000, 1000}, std::nullopt}),
    CaseName());

}  // namespace
}  // namespace diruzu
