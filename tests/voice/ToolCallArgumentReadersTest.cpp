// Reading the model's loosely shaped tool arguments.
#include "voice/ToolCallArgumentReaders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace diruzu {
namespace {

using json::Json;
using namespace ToolCallArgumentReaders;

struct StepsCase {
    const char* name;
    const char* arguments;
    const char* steps;  // the expected list of step objects
};

void PrintTo(const StepsCase& c, std::ostream* out)
{
    *out << c.name;
}

class WorkflowSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(WorkflowSteps, readsEveryShapeTheModelSends)
{
    const StepsCase& c = GetParam();
    const std::vector<Json> steps = workflowSteps(Json::parse(c.arguments));
    EXPECT_EQ(Json(steps), Json::parse(c.steps));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkflowSteps,
    ::testing::Values(StepsCase{"list", R"({"goal":"g","steps":[{"type":"click","label":"OK"}]})",
                                R"([{"type":"click","label":"OK"}])"},
                      StepsCase{"jsonTextOfTheList", R"({"steps":"[{\"type\":\"click\",\"label\":\"OK\"}]"})",
                                R"([{"type":"click","label":"OK"}])"},
                      StepsCase{"oneObject", R"({"steps":{"label":"OK"}})", R"([{"label":"OK"}])"},
                      StepsCase{"emptyListFallsBackToTopLevelKeys",
                                R"({"steps":[],"type":"click","label":"OK","goal":"g","app":"a"})",
                                R"([{"type":"click","label":"OK"}])"},
                      StepsCase{"stepWhenStepsIsAbsent", R"({"step":{"label":"Send"}})", R"([{"label":"Send"}])"},
                      StepsCase{"stepWhenStepsGivesNothing", R"({"steps":"not json","step":"{\"label\":\"Send\"}"})",
                                R"([{"label":"Send"}])"},
                      StepsCase{"pointAloneMakesAStep", R"({"point_2d":[1,2],"to_label":"Bin","unknown":1})",
                                R"([{"point_2d":[1,2],"to_label":"Bin"}])"},
                      StepsCase{"goalAndAppOnly", R"({"goal":"g","app":"a"})", "[]"},
                      StepsCase{"valueOnly", R"({"value":"x","hint":"h"})", "[]"},
                      StepsCase{"notAnObject", R"([{"label":"OK"}])", "[]"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(WorkflowStepDictionaries, listOfMixedValuesIsReadElementByElement)
{
    const Json value = Json::array({Json{{"label", "a"}}, R"([{"label":"b"},{"label":"c"}])", 7, Json::array()});
    EXPECT_EQ(Json(workflowStepDictionaries(value)), R"([{"label":"a"},{"label":"b"},{"label":"c"}])"_json);
    EXPECT_TRUE(workflowStepDictionaries(Json("\"a fragment\"")).empty());
    EXPECT_TRUE(workflowStepDictionaries(Json(3)).empty());
    EXPECT_TRUE(workflowStepDictionaries(Json(nullptr)).empty());
}

TEST(KnownWorkflowStepArguments, keepsTheSixteenStepKeys)
{
    EXPECT_EQ(knownWorkflowStepArgumentKeys().size(), 16);
    Json arguments = Json::object();
    for (const QString& key : knownWorkflowStepArgumentKeys()) {
        arguments[key.toStdString()] = 1;
    }
    const Json known = knownWorkflowStepArguments(arguments);
    arguments["goal"] = "g";
    arguments["app"] = "a";
    arguments["steps"] = Json::array();
    EXPECT_EQ(knownWorkflowStepArguments(arguments), known);
    EXPECT_EQ(known.size(), 16U);
}

struct IntArrayCase {
    const char* name;
    Json value;
    std::optional<std::vector<std::int64_t>> numbers;
};

TEST(ParseIntArray, readsListsTextsAndNumberTexts)
{
    using Numbers = std::vector<std::int64_t>;
    const IntArrayCase cases[] = {
        {"list", Json::array({500, 300}), Numbers{500, 300}},
        {"jsonText", "[500, 300]", Numbers{500, 300}},
        {"commaAndSpace", "500, 300", Numbers{500, 300}},
        {"singleSpace", "500 300", Numbers{500, 300}},
        {"listOfTexts", Json::array({"500", "300"}), Numbers{500, 300}},
        {"fractionsRounded", Json::array({499.5, "-0.5"}), Numbers{500, -1}},
        {"tabsAndNewlines", "\t1,\n2 ,, 3", Numbers{1, 2, 3}},
        {"emptyList", Json::array(), std::nullopt},
        {"emptyText", "", std::nullopt},
        {"parentheses", "(500, 300)", std::nullopt},
        {"numberAndWord", Json::array({500, "left"}), std::nullopt},
        {"emptyJsonList", "[]", std::nullopt},
        {"jsonObjectText", R"({"y":1})", std::nullopt},
        {"nestedList", Json::array({Json::array({1})}), std::nullopt},
        {"number", 5, std::nullopt},
    };
    for (const IntArrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseIntArray(&c.value), c.numbers);
    }
    EXPECT_EQ(parseIntArray(nullptr), std::nullopt);
}

struct NumberCase {
    const char* name;
    Json value;
    std::optional<std::int64_t> number;
};

TEST(ParseNumber, readsIntegersFractionsAndTheirTexts)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const NumberCase cases[] = {
        {"signedTextWithSpaces", " +42 ", 42},
        {"fraction", 41.5, 42},
        {"fractionText", "41.5", 42},
        {"exponentText", "4.15e1", 42},
        {"negativeText", "-7", -7},
        {"negativeHalf", -12.5, -13},
        {"integer", 12, 12},
        {"word", "forty", std::nullopt},
        {"emptyText", "", std::nullopt},
        {"spacesOnly", " \n", std::nullopt},
        {"largestText", "9223372036854775807", kMax},
        {"smallestText", "-9223372036854775808", kMin},
        {"beyondLargestText", "9223372036854775808", std::nullopt},
        {"twentyFiveDigits", "1234567890123456789012345", std::nullopt},
        {"beyondLargestInteger", Json(std::uint64_t{9223372036854775808ULL}), std::nullopt},
        {"largestInteger", Json(kMax), kMax},
        {"tenToTheNineteen", 1e19, std::nullopt},
        {"tenToTheNineteenText", "1e19", std::nullopt},
        {"infText", "inf", std::nullopt},
        {"nanText", "nan", std::nullopt},
        {"hexText", "0x1A", std::nullopt},
        {"overflowingText", "1e999", std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
        {"bool", true, std::nullopt},
        {"list", Json::array({1}), std::nullopt},
        {"null", nullptr, std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseNumber(&c.value), c.number);
    }
    EXPECT_EQ(parseNumber(nullptr), std::nullopt);
}

}  // namespace
}  // namespace diruzu
