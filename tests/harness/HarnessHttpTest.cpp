#include "harness/HarnessHttp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace diruzu {
namespace {

TEST(HarnessHttpTest, CompletenessFollowsTheFirstContentLengthLine)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool complete;
    };
    const Case cases[] = {
        {"no blank line", "GET /v1/observe HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
        {"lone LF pairs end nothing", "GET / HTTP/1.1\n\n", false},
        {"lone CR pairs end nothing", "GET / HTTP/1.1\r\r", false},
        {"3 of 5 bytes", "POST /v1/act HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", false},
        {"5 of 5 bytes", "POST /v1/act HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", true},
        {"8 of 5 bytes", "POST /v1/act HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcdefgh", true},
        {"capital name", "POST / HTTP/1.1\r\nCONTENT-LENGTH:5\r\n\r\nab", false},
        {"space before colon is no length", "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", true},
        {"first of two lengths", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nab", true},
        {"first of two lengths, larger", "POST / HTTP/1.1\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nab", false},
        {"negative is satisfied", "POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", true},
        {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nab", false},
        {"unreadable is 0", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", true},
        {"past 64 bits is 0", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", true},
        {"largest 64-bit value", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", false},
        {"length in the request line", "content-length:4\r\n\r\nab", false},
        {"only the first length line is read", "content-length:4 x\r\nContent-Length: 9\r\n\r\nab", true},
        {"chunked without length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HarnessHTTPRequest::isComplete(c.bytes), c.complete) << c.name;
    }
}

TEST(HarnessHttpTest, ParsesRequestLinePathHeadersAndBody)
{
    const HarnessHTTPRequest request = HarnessHTTPRequest::parse(
        "get /v1/tasks?limit=5 HTTP/1.1\r\nHost: 127.0.0.1:19474\r\n  X-Twice : one \r\nx-twice: two\r\n"
        ":skipped\r\nNoColon\r\nEmpty:\r\nBlank:   \r\nTime: 10:20\r\nContent-Length: 2\r\n"
        "Content-Length: 7\r\n\r\n5\r\nhello");
    EXPECT_EQ(request.method, "get");
    EXPECT_EQ(request.path, "/v1/tasks");
    EXPECT_EQ(request.headers.value("host"), "127.0.0.1:19474");
    EXPECT_EQ(request.headers.value("x-twice"), "two");
    EXPECT_EQ(request.headers.value("time"), "10:20");
    EXPECT_EQ(request.headers.value("content-length"), "7");
    EXPECT_FALSE(request.headers.contains("empty"));
    EXPECT_TRUE(request.headers.contains("blank"));
    EXPECT_EQ(request.headers.value("blank"), "");
    EXPECT_FALSE(request.headers.contains("nocolon"));
    EXPECT_EQ(request.headers.value("skipped"), QString());
    EXPECT_EQ(request.body, QByteArray("5\r\nhello"));

    const HarnessHTTPRequest incomplete = HarnessHTTPRequest::parse("GET /v1/observe HTTP/1.1\r\n");
    EXPECT_TRUE(incomplete.method.isEmpty());
    EXPECT_TRUE(incomplete.path.isEmpty());
    EXPECT_TRUE(incomplete.headers.isEmpty());

    EXPECT_EQ(HarnessHTTPRequest::parse("GET ?? HTTP/1.1\r\n\r\n").path, "??");
    EXPECT_EQ(HarnessHTTPRequest::parse("GET   http://x/y?q   HTTP/1.1\r\n\r\n").path, "http://x/y");
    EXPECT_EQ(HarnessHTTPRequest::parse("\r\n\r\n").method, "");
}

TEST(HarnessHttpTest, OriginGuardRefusesForeignHostsOriginsAndSites)
{
    struct Case {
        QByteArray headers;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:19474\r\n", std::nullopt},
        {"Host: localhost\r\n", std::nullopt},
        {"Host: LOCALHOST:19474\r\n", std::nullopt},
        {"Host: [::1]:19474\r\n", std::nullopt},
        {"Host: 127.0.0.1\r\n", std::nullopt},
        {"Host: ::1\r\n", "Host header \"::1\" is not local"},
        {"Host: 192.168.1.5:19474\r\n", "Host header \"192.168.1.5:19474\" is not local"},
        {"Host: evil.example:19474\r\n", "Host header \"evil.example:19474\" is not local"},
        {"Host:  \t \r\n", "Host header \"\" is not local"},
        {"Host:\r\n", std::nullopt},
        // Only the harness's own origin: another port on this machine is another site.
        {"Origin: http://127.0.0.1:19474\r\n", std::nullopt},
        {"Origin: http://LOCALHOST:19474\r\n", std::nullopt},
        {"Origin: http://localhost:3000\r\n", "Origin \"http://localhost:3000\" is not local"},
        {"Origin: http://127.0.0.1:8080\r\n", "Origin \"http://127.0.0.1:8080\" is not local"},
        {"Origin: http://127.0.0.1\r\n", "Origin \"http://127.0.0.1\" is not local"},
        {"Origin: https://127.0.0.1:19474\r\n", "Origin \"https://127.0.0.1:19474\" is not local"},
        {"Origin: http://[::1]:19474\r\n", "Origin \"http://[::1]:19474\" is not local"},
        {"Origin: http://127.0.0.1:19474/page\r\n", "Origin \"http://127.0.0.1:19474/page\" is not local"},
        {"Origin: http://user@127.0.0.1:19474\r\n", "Origin \"http://user@127.0.0.1:19474\" is not local"},
        {"Origin: null\r\n", "Origin \"null\" is not local"},
        {"Origin: https://evil.example\r\n", "Origin \"https://evil.example\" is not local"},
        {"Sec-Fetch-Site: same-origin\r\n", std::nullopt},
        {"Sec-Fetch-Site: NONE\r\n", std::nullopt},
        {"Sec-Fetch-Site: same-site\r\n", "Sec-Fetch-Site \"same-site\" means a foreign web page sent this request"},
        {"Sec-Fetch-Site: cross-site\r\n", "Sec-Fetch-Site \"cross-site\" means a foreign web page sent this request"},
        {"Sec-Fetch-Site: Cross-Site\r\nOrigin: null\r\nHost: evil\r\n", "Host header \"evil\" is not local"},
        {"Sec-Fetch-Site: cross-site\r\nOrigin: null\r\n", "Origin \"null\" is not local"},
        // What a client sent is quoted escaped: it cannot close the quote or
        // colour, rewrite or split the console line.
        {"Host: a\"b\\c\x1b[2K\rd\r\n", "Host header \"a\\\"b\\\\c\\x1b[2K\\x0dd\" is not local"},
        {"Origin: x\xe2\x80\xae\xc2\x85y\r\n", "Origin \"x\\u202e\\x85y\" is not local"},
        {"Sec-Fetch-Site: \ttab\x7f\r\n", "Sec-Fetch-Site \"tab\\x7f\" means a foreign web page sent this request"},
    };
    for (const Case& c : cases) {
        const HarnessHTTPRequest request = HarnessHTTPRequest::parse("GET /v1/act HTTP/1.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(harnesshttp::untrustedOriginReason(request, 19474), c.reason) << c.headers.constData();
    }
    EXPECT_EQ(harnesshttp::untrustedOriginReason(HarnessHTTPRequest::parse("GET / HTTP/1.1\r\n\r\n"), 19474),
              std::nullopt);
    // Listening on port 80, a page without a port is the harness's own.
    const HarnessHTTPRequest portless = HarnessHTTPRequest::parse("GET / HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n");
    EXPECT_EQ(harnesshttp::untrustedOriginReason(portless, 80), std::nullopt);
    EXPECT_EQ(harnesshttp::untrustedOriginReason(portless, 19474), "Origin \"http://127.0.0.1\" is not local");
}

// A request arriving in pieces: the state after each piece, with the
// terminator split across pieces and header blocks at and past the limit.
TEST(HarnessHttpTest, RequestScanFollowsTheBufferAsItGrows)
{
    using State = HarnessRequestScan::State;
    constexpr qsizetype kLimit = 64;
    const QByteArray padded = "GET / HTTP/1.1\r\nX: " + QByteArray(kLimit - 19, 'a');
    ASSERT_EQ(padded.size(), kLimit);
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        QList<State> states;
    };
    const Case cases[] = {
        {"terminator split 1+3", {"GET / HTTP/1.1\r", "\n\r\n"}, {State::incomplete, State::complete}},
        {"terminator split 3+1", {"GET / HTTP/1.1\r\n\r", "\n"}, {State::incomplete, State::complete}},
        {"terminator byte by byte",
         {"GET /", "\r", "\n", "\r", "\n"},
         {State::incomplete, State::incomplete, State::incomplete, State::incomplete, State::complete}},
        {"false start then terminator",
         {"GET /\r\n\r", "x\r\n", "\r\n"},
         {State::incomplete, State::incomplete, State::complete}},
        {"body in pieces",
         {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "c", "d"},
         {State::incomplete, State::incomplete, State::complete}},
        {"length line arrives in pieces",
         {"POST / HTTP/1.1\r\nContent-Len", "gth: 2\r\n\r\n", "xy"},
         {State::incomplete, State::incomplete, State::complete}},
        {"header block exactly at the limit",
         {padded, "\r\n\r", "\n"},
         {State::incomplete, State::incomplete, State::complete}},
        {"header block one byte past the limit",
         {padded + "b", "\r\n\r\n"},
         {State::incomplete, State::headerTooLarge}},
        {"no terminator, still possible", {padded + "\r\n\r"}, {State::incomplete}},
        {"no terminator, past the limit", {padded + "\r\n\rb"}, {State::headerTooLarge}},
        {"a long body is not a long header",
         {"POST / HTTP/1.1\r\nContent-Length: 200\r\n\r\n", QByteArray(200, 'b')},
         {State::incomplete, State::complete}},
    };
    for (const Case& c : cases) {
        HarnessRequestScan scan(kLimit);
        QByteArray buffer;
        QList<State> states;
        for (const QByteArray& piece : c.pieces) {
            buffer += piece;
            states << scan.advance(buffer);
        }
        EXPECT_EQ(states, c.states) << c.name;
    }
}

TEST(HarnessHttpTest, ResponseHeadIsExactForEveryStatus)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"}, {500, "Internal Server Error"}};
    for (const Case& c : cases) {
        const HarnessHTTPResponse response = HarnessHTTPResponse::make("{\"ok\":true}", c.code, c.text);
        const QByteArray expected = "HTTP/1.1 " + QByteArray::number(c.code) + " " + c.text
            + "\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
              "Connection: close\r\n\r\n{\"ok\":true}";
        EXPECT_EQ(response.data, expected);
        EXPECT_EQ(response.bodyByteCount, 11);
    }
    const HarnessHTTPResponse empty = HarnessHTTPResponse::make({}, 200, "OK");
    EXPECT_TRUE(empty.data.endsWith("Content-Length: 0\r\nConnection: close\r\n\r\n"));
}

TEST(HarnessHttpTest, RecordsEscapeSlashesAndNonFiniteNumbersFail)
{
    json::OrderedJson record{{"ok", true}, {"path", "/v1/act"}, {"list", {"a/b", 1.5}}};
    record["nested/key"] = json::OrderedJson{{"url", "http://x/"}};
    const HarnessHTTPResponse encoded = harnesshttp::jsonResponse(record);
    EXPECT_EQ(encoded.statusCode, 200);
    EXPECT_TRUE(encoded.data.endsWith(
        R"({"ok":true,"path":"\/v1\/act","list":["a\/b",1.5],"nested\/key":{"url":"http:\/\/x\/"}})"));

    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        const HarnessHTTPResponse failed = harnesshttp::jsonResponse({{"ok", true}, {"deep", {{"x", bad}}}});
        EXPECT_EQ(failed.statusCode, 500);
        EXPECT_EQ(failed.statusText, "Internal Server Error");
        EXPECT_TRUE(failed.data.endsWith("\r\n\r\n{\"ok\":false,\"reason\":\"encoding_failed\"}"));
    }
    EXPECT_EQ(harnesshttp::routerBody({{"message", "POST /v1/tasks"}}), R"({"message":"POST /v1/tasks"})");
}

// 4194304 bytes of 200,000 header lines: a quadratic scan would run into
// the test program's watchdog.
TEST(HarnessHttpTest, LargeHeaderBlockParsesInLinearTime)
{
    QByteArray bytes = "GET /v1/health HTTP/1.1\r\n";
    const QByteArray line = "X-H: 0123456789abc\r\n";
    for (int index = 0; index < 200000; ++index) {
        bytes += line;
    }
    bytes += "X-Last: ";
    bytes += QByteArray(4194304 - bytes.size() - 4, 'y');
    bytes += "\r\n\r\n";
    ASSERT_EQ(bytes.size(), 4194304);
    EXPECT_TRUE(HarnessHTTPRequest::isComplete(bytes));
    const HarnessHTTPRequest request = HarnessHTTPRequest::parse(bytes);
    EXPECT_EQ(request.path, "/v1/health");
    EXPECT_EQ(request.headers.size(), 2);
}

}  // namespace
}  // namespace diruzu
