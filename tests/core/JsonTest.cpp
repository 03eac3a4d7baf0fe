#include "core/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace diruzu;
using namespace diruzu::json;

namespace {

std::string descriptionOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const JsonDecodeError& error) {
        return error.errorDescription().value_or(QString()).toStdString();
    }
    return "<no error>";
}

TEST(EncodeSortedCompact, SortsEveryLevelAndEscapesLikeTheEventLog)
{
    OrderedJson event;
    event["timestamp"] = "2026-03-05T10:00:00Z";
    event["status"] = "ok";
    event["name"] = "open/url";
    event["metadata"] = OrderedJson{{"z", "1"}, {"a", "https://x.test/p?q=1"}, {"B", "€ ✓"}};
    event["id"] = "A";
    event["category"] = "engine";
    EXPECT_EQ(encodeSortedCompact(event),
              R"({"category":"engine","id":"A","metadata":{"B":"€ ✓","a":"https:\/\/x.test\/p?q=1","z":"1"},)"
              R"("name":"open\/url","status":"ok","timestamp":"2026-03-05T10:00:00Z"})");
    // The unordered type gives the same bytes.
    EXPECT_EQ(encodeSortedCompact(Json::parse(event.dump())), encodeSortedCompact(event));
}

TEST(EncodeSortedCompact, SortsByCodePointNotLocale)
{
    const Json value = {{"b", 1}, {"B", 2}, {"é", 3}, {"e", 4}, {"_", 5}, {"10", 6}, {"9", 7}};
    EXPECT_EQ(encodeSortedCompact(value), R"({"10":6,"9":7,"B":2,"_":5,"b":1,"e":4,"é":3})");
}

struct ScalarCase {
    const char* name;
    Json value;
    const char* encoded;
};

void PrintTo(const ScalarCase& c, std::ostream* out)
{
    *out << c.name;
}

class EncodeScalars : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(EncodeScalars, WritesNumbersAndStringsCompactly)
{
    EXPECT_EQ(encodeSortedCompact(GetParam().value), GetParam().encoded) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeScalars,
    ::testing::Values(
        ScalarCase{"integer", Json(42), "42"}, ScalarCase{"negative", Json(-7), "-7"},
        ScalarCase{"big unsigned", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        ScalarCase{"integral double", Json(3.0), "3"}, ScalarCase{"fraction", Json(0.1), "0.1"},
        ScalarCase{"shortest", Json(0.1 + 0.2), "0.30000000000000004"}, ScalarCase{"exponent", Json(1e-7), "1e-07"},
        ScalarCase{"nan", Json(std::nan("")), "null"}, ScalarCase{"bool", Json(false), "false"},
        ScalarCase{"null", Json(nullptr), "null"},
        ScalarCase{"control characters", Json("a\"b\\c\n\t\x01"), R"("a\"b\\c\n\t\u0001")"},
        ScalarCase{"non-ascii raw", Json("naïve 👍"), "\"naïve 👍\""},
        ScalarCase{"invalid utf8 replaced", Json(std::string("a\xFF\xC3")), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        ScalarCase{"surrogate bytes replaced", Json(std::string("\xED\xA0\x80")),
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        ScalarCase{"nested array", Json::array({1, "x/y", Json::object()}), R"([1,"x\/y",{}])"}));

TEST(EncodeCompact, KeepsInsertionOrderAndSlashesOnRequest)
{
    OrderedJson value;
    value["name"] = "a/b";
    value["age"] = 1.5;
    value["list"] = OrderedJson::array({OrderedJson{{"z", 1}, {"a", 2}}});
    EXPECT_EQ(encodeCompact(value), R"({"name":"a/b","age":1.5,"list":[{"z":1,"a":2}]})");
    EXPECT_EQ(encodeCompact(value, true), R"({"name":"a\/b","age":1.5,"list":[{"z":1,"a":2}]})");
}

TEST(ParseStrict, ReportsLineAndColumn)
{
    EXPECT_EQ(parseStrict(" {\"a\": [1, 2.5, \"x\"]} \n")["a"][1], 2.5);
    const std::pair<const char*, const char*> cases[] = {
        {"{\"a\": 1,\n  \"b\": tru}", "line 2, column 11"},
        {"", "line 1, column 1"},
        {"{\"a\":1} x", "line 1, column 9"},
        {"// note\n{}", "line 1, column 1"},
        {"[1,\n2,\n]", "line 3, column 1"},
    };
    for (const auto& [text, where] : cases) {
        const std::string description = descriptionOf([&] { (void)parseStrict(text); });
        EXPECT_EQ(description.rfind(where, 0), 0u) << text << " -> " << description;
    }
    EXPECT_EQ(parseOrNull("{"), std::nullopt);
    EXPECT_EQ(parseStrictOrdered(R"({"z":1,"a":2})").begin().key(), "z");
}

TEST(ParseStrict, RejectsInvalidUtf8)
{
    EXPECT_THROW((void)parseStrict("\"a\xFF\""), JsonDecodeError);
}

// Text from outside nested thousands deep overflowed the stack in the
// recursive readers after parsing; the parsers refuse it themselves.
struct NestingCase {
    const char* name;
    int depth;
    bool accepted;
};

void PrintTo(const NestingCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string nested(int depth, bool objects)
{
    std::string text;
    for (int level = 0; level < depth; ++level) {
        text += objects ? "{\"a\":" : "[";
    }
    text += "1";
    for (int level = 0; level < depth; ++level) {
        text += objects ? "}" : "]";
    }
    return text;
}

class NestingDepth : public testing::TestWithParam<NestingCase> {};

TEST_P(NestingDepth, RefusesOnlyBeyondTheLimit)
{
    const NestingCase& c = GetParam();
    for (bool objects : {false, true}) {
        const std::string text = nested(c.depth, objects);
        // As trailing text in a longer document, and wrapped in a sibling.
        const std::string wrapped = "[0, " + nested(c.depth - 1, objects) + ", 2]";
        for (const std::string& document : {text, wrapped}) {
            EXPECT_EQ(parseOrNull(document).has_value(), c.accepted) << c.name << " objects=" << objects;
            if (c.accepted) {
                EXPECT_NO_THROW((void)parseStrict(document)) << c.name;
                EXPECT_NO_THROW((void)parseStrictOrdered(document)) << c.name;
            } else {
                EXPECT_EQ(descriptionOf([&] { (void)parseStrict(document); }), "nesting deeper than 64 levels")
                    << c.name;
                EXPECT_EQ(descriptionOf([&] { (void)parseStrictOrdered(document); }), "nesting deeper than 64 levels")
                    << c.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Json, NestingDepth,
                         testing::Values(NestingCase{"shallow", 2, true}, NestingCase{"at_the_limit", 64, true},
                                         NestingCase{"one_beyond", 65, false},
                                         NestingCase{"a_hostile_tool_call", 20000, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ParseStrict, StillReportsSyntaxErrorsAfterDeepButAllowedNesting)
{
    EXPECT_EQ(descriptionOf([] { (void)parseStrict(nested(64, false) + "]"); }).rfind("line 1, column ", 0), 0u);
    EXPECT_FALSE(parseOrNull(nested(64, false) + "]").has_value());
    EXPECT_FALSE(parseOrNull("[[1]").has_value());
}

const Json kDocument = Json::parse(R"({
  "name": "Blender", "count": 3, "ratio": 0.5, "whole": 2.0, "enabled": true, "nothing": null,
  "steps": [{"type": "click"}, {"kind": 1}], "hints": {"x": 1}
})");

// A number too large for a double is reported by the parser as out of range
// rather than as a syntax error; it must still come back as a decode error.
TEST(ParseStrict, RefusesNumbersOutOfRangeAsBadInput)
{
    for (const char* text : {"{\"a\": 1e400}", "[-1e999]"}) {
        EXPECT_THROW(json::parseStrict(text), json::JsonDecodeError) << text;
        EXPECT_THROW(json::parseStrictOrdered(text), json::JsonDecodeError) << text;
        EXPECT_FALSE(json::parseOrNull(text).has_value()) << text;
    }
}

TEST(StrictReaders, ReadPresentValues)
{
    EXPECT_EQ(requireString(kDocument, "name"), "Blender");
    EXPECT_EQ(requireInt(kDocument, "count"), 3);
    EXPECT_EQ(requireInt(kDocument, "whole"), 2);
    EXPECT_EQ(requireNumber(kDocument, "count"), 3.0);
    EXPECT_EQ(requireNumber(kDocument, "ratio"), 0.5);
    EXPECT_TRUE(requireBool(kDocument, "enabled"));
    EXPECT_EQ(requireObject(kDocument, "hints").size(), 1u);
    const Json& steps = requireArray(kDocument, "steps");
    EXPECT_EQ(requireString(steps[0], "type", indexPath("steps", 0)), "click");
    EXPECT_EQ(optionalString(kDocument, "missing"), std::nullopt);
    EXPECT_EQ(optionalString(kDocument, "nothing"), std::nullopt);
    EXPECT_EQ(optionalInt(kDocument, "count"), 3);
    EXPECT_EQ(optionalObject(kDocument, "absent"), nullptr);
    EXPECT_NE(optionalArray(kDocument, "steps"), nullptr);
}

struct ReaderErrorCase {
    const char* name;
    std::function<void()> read;
    const char* description;
};

void PrintTo(const ReaderErrorCase& c, std::ostream* out)
{
    *out << c.name;
}

class StrictReaderErrors : public ::testing::TestWithParam<ReaderErrorCase> {};

TEST_P(StrictReaderErrors, NameTheKeyPath)
{
    EXPECT_EQ(descriptionOf(GetParam().read), GetParam().description) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictReaderErrors,
    ::testing::Values(
        ReaderErrorCase{"missing nested", [] { (void)requireString(kDocument["steps"][1], "type", "steps[1]"); },
                        "missing key \"steps[1].type\""},
        ReaderErrorCase{"wrong type", [] { (void)requireString(kDocument, "count"); },
                        "key \"count\" has the wrong type: expected string, found integer"},
        ReaderErrorCase{"null required", [] { (void)requireBool(kDocument, "nothing"); }, "key \"nothing\" is null"},
        ReaderErrorCase{"fractional int", [] { (void)requireInt(kDocument, "ratio"); },
                        "key \"ratio\" has the wrong type: expected integer, found number"},
        ReaderErrorCase{"optional wrong type", [] { (void)optionalBool(kDocument, "name"); },
                        "key \"name\" has the wrong type: expected bool, found string"},
        ReaderErrorCase{"null as wrong type",
                        [] { (void)optionalString(kDocument, "nothing", {}, NullPolicy::wrongType); },
                        "key \"nothing\" has the wrong type: expected string, found null"},
        ReaderErrorCase{"container not object", [] { (void)requireString(kDocument["steps"], "type", "steps"); },
                        "\"steps\" has the wrong type: expected object, found array"},
        ReaderErrorCase{"top level not object", [] { (void)requireString(Json::array(), "type"); },
                        "top level has the wrong type: expected object, found array"},
        ReaderErrorCase{"array expected", [] { (void)optionalArray(kDocument, "hints", "skill"); },
                        "key \"skill.hints\" has the wrong type: expected array, found object"}));

TEST(StrictReaders, ErrorsDescribeThemselvesThroughTheErrorBase)
{
    try {
        (void)requireString(Json::object(), "type", "steps[0]");
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_EQ(describeError(error).toStdString(), "missing key \"steps[0].type\"");
    }
}

TEST(QStringConversion, RoundTripsUnicode)
{
    const std::string text = "naïve 👍 \xE2\x80\x8B";
    EXPECT_EQ(toStd(toQString(text)), text);
    EXPECT_EQ(toQString("é").size(), 1);
    EXPECT_EQ(toStd(QString()), "");
}

}  // namespace
