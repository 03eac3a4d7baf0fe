#include "FileTestSupport.h"
#include "eventlog/PipelineLogEvent.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

PipelineLogEvent fixedEvent()
{
    PipelineLogEvent event;
    event.id = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    event.timestamp = QStringLiteral("2026-03-05T14:07:09.042Z");
    event.category = QStringLiteral("app");
    event.name = QStringLiteral("launch");
    event.status = QStringLiteral("ok");
    return event;
}

struct GoldenCase {
    const char* what;
    PipelineLogEvent event;
    std::string line;
};

void PrintTo(const GoldenCase& c, std::ostream* out)
{
    *out << c.what;
}

GoldenCase withMessage(const char* what, std::optional<QString> message, PipelineLogMetadata metadata, std::string line)
{
    PipelineLogEvent event = fixedEvent();
    event.message = std::move(message);
    event.metadata = std::move(metadata);
    return {what, event, std::move(line)};
}

class PipelineLogEventGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PipelineLogEventGoldenTest, EncodesTheDayFileLineAndReadsItBack)
{
    const GoldenCase& c = GetParam();
    EXPECT_EQ(c.event.encodedLine(), c.line) << c.what;
    const auto decoded = PipelineLogEvent::decodeLine(c.line);
    ASSERT_TRUE(decoded.has_value()) << c.what;
    EXPECT_EQ(*decoded, c.event) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Golden, PipelineLogEventGoldenTest,
    ::testing::Values(
        withMessage("no message, empty metadata", std::nullopt, {},
                    R"({"category":"app","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","metadata":{},"name":"launch",)"
                    R"("status":"ok","timestamp":"2026-03-05T14:07:09.042Z"})"),
        withMessage("empty message is written", QString(), {},
                    R"({"category":"app","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","message":"","metadata":{},)"
                    R"("name":"launch","status":"ok","timestamp":"2026-03-05T14:07:09.042Z"})"),
        withMessage("slashes escaped, metadata keys sorted, UTF-8 kept",
                    QStringLiteral("Opened https://example.com/a \"quoted\"\nnext"),
                    {{QStringLiteral("url"), QStringLiteral("file:///tmp/x")},
                     {QStringLiteral("app_build"), QStringLiteral("42")},
                     {QStringLiteral("frontmost_app"), QStringLiteral("Café ☕")}},
                    R"({"category":"app","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                    R"("message":"Opened https:\/\/example.com\/a \"quoted\"\nnext",)"
                    R"("metadata":{"app_build":"42","frontmost_app":"Café ☕","url":"file:\/\/\/tmp\/x"},)"
                    R"("name":"launch","status":"ok","timestamp":"2026-03-05T14:07:09.042Z"})")));

struct RejectCase {
    const char* what;
    std::string line;
};

void PrintTo(const RejectCase& c, std::ostream* out)
{
    *out << c.what;
}

class PipelineLogEventRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(PipelineLogEventRejectTest, IsNotAnEvent)
{
    EXPECT_FALSE(PipelineLogEvent::decodeLine(GetParam().line).has_value()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipelineLogEventRejectTest,
    ::testing::Values(
        RejectCase{"missing metadata", R"({"category":"a","id":"1","name":"n","status":"s","timestamp":"t"})"},
        RejectCase{"missing id", R"({"category":"a","metadata":{},"name":"n","status":"s","timestamp":"t"})"},
        RejectCase{"status not a string",
                   R"({"category":"a","id":"1","metadata":{},"name":"n","status":1,"timestamp":"t"})"},
        RejectCase{"metadata value not a string",
                   R"({"category":"a","id":"1","metadata":{"k":2},"name":"n","status":"s","timestamp":"t"})"},
        RejectCase{"message not a string",
                   R"({"category":"a","id":"1","message":5,"metadata":{},"name":"n","status":"s","timestamp":"t"})"},
        RejectCase{"array", R"([1,2])"}, RejectCase{"truncated", R"({"category":"a","id":"1","metadata":{},"na)"},
        RejectCase{"invalid UTF-8",
                   "{\"category\":\"a\xff\",\"id\":\"1\",\"metadata\":{},\"name\":\"n\",\"status\":\"s\",\"timestamp\":"
                   "\"t\"}"}));

// The line is written directly for speed; it must stay byte for byte the
// sorted document encoding, including where UTF-16 and UTF-8 orders differ
// and where two keys encode alike.
TEST(PipelineLogEventTest, TheDirectLineIsTheSortedDocumentEncoding)
{
    const QChar loneHigh(char16_t(0xD800));
    const QChar loneLow(char16_t(0xDC00));
    const std::pair<std::optional<QString>, PipelineLogMetadata> cases[] = {
        {std::nullopt, {}},
        {QStringLiteral("a/b \\ \"q\" \t\x01 </script>"), {{QStringLiteral("k/1"), QStringLiteral("v/1")}}},
        // U+FF01 sorts after U+1F600 in UTF-16 (a surrogate) but before it in UTF-8.
        {QStringLiteral("x"),
         {{QStringLiteral("\uFF01"), QStringLiteral("full-width")},
          {QStringLiteral("\U0001F600"), QStringLiteral("emoji")},
          {QStringLiteral("b"), QStringLiteral("")}}},
        // Unpaired surrogates both encode as U+FFFD: one key survives.
        {QString(loneHigh) + QStringLiteral("m"),
         {{QString(loneHigh), QStringLiteral("first")}, {QString(loneLow), QStringLiteral("second")}}},
    };
    for (const auto& [message, metadata] : cases) {
        PipelineLogEvent event = fixedEvent();
        event.message = message;
        event.metadata = metadata;
        EXPECT_EQ(event.encodedLine(), json::encodeSortedCompact(event.toJson()));
    }
}

TEST(PipelineLogEventTest, IgnoresUnknownKeysAndReadsNullMessageAsAbsent)
{
    const auto event = PipelineLogEvent::decodeLine(
        R"({"category":"a","extra":[1],"id":"1","message":null,"metadata":{"k":"v"},"name":"n","status":"s","timestamp":"t"})");
    ASSERT_TRUE(event.has_value());
    EXPECT_FALSE(event->message.has_value());
    EXPECT_EQ(event->metadata.value(QStringLiteral("k")), QStringLiteral("v"));
}

}  // namespace
}  // namespace diruzu
