#include "JevTestSupport.h"

#include "core/Error.h"

#include <QSet>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using nlohmann::json;
using testing::describedError;
using testing::errorOf;
using testing::JevClientRig;
using testing::JevPeer;
using testing::kJevTestKey;
using testing::pumpUntil;
using testing::runTask;

// Headers the HTTP stack adds on its own; everything else is the client's.
const QSet<QByteArray> kTransportHeaders = {
    "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};

QSet<QByteArray> clientHeaders(const JevPeer::Request& request)
{
    QSet<QByteArray> names;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        if (!kTransportHeaders.contains(it.key())) {
            names.insert(it.key());
        }
    }
    return names;
}

JevQuestions sampleQuestions()
{
    return JevQuestions{
        {QStringLiteral("pick"),
         JevQuestion::choice(QStringLiteral("Which one?"),
                             {{QStringLiteral("c1"), QStringLiteral("button \"Save\"")},
                              {QStringLiteral("__none__"), QStringLiteral("None")}})},
        {QStringLiteral("fits::c1"), JevQuestion::noul(QStringLiteral("Does c1 fit?"))},
        {QStringLiteral("scored"),
         JevQuestion::noul(QStringLiteral("How sure?"),
                           QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("b")}})},
    };
}

struct ProviderCase {
    const char* name;
    std::optional<QString> setting;
    const char* account;
    const char* path;
    const char* model;
};

void PrintTo(const ProviderCase& c, std::ostream* out)
{
    *out << c.name;
}

class JevClientProviderTest : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(JevClientProviderTest, SendsTheExactRequestOfTheChosenProvider)
{
    const ProviderCase& c = GetParam();
    JevClientRig rig;
    rig.keychain.save(QStringLiteral("key-of-") + QString::fromLatin1(c.account), QString::fromLatin1(c.account));
    rig.setProvider(c.setting);
    rig.peer.addReply(JevPeer::Reply::json(
        {{"answers", {{"pick", {{"choice", "c1"}, {"probabilities", {{"c1", 0.9}, {"__none__", 0.1}}}}}}},
         {"model", "jev-7"},
         {"usage", {{"input_tokens", 321}, {"output_tokens", 5}}}}));

    const json state = {{"task", "save the file"}, {"list", {1, 2.5, "a/b"}}};
    const auto result = runTask(rig.client.ask(state, sampleQuestions()));

    ASSERT_EQ(rig.peer.requests().size(), 1u);
    const auto request = rig.peer.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QString::fromLatin1(c.path));
    EXPECT_EQ(request.headers.value("authorization"), "Bearer key-of-" + QByteArray(c.account));
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(clientHeaders(request), (QSet<QByteArray>{"authorization", "content-type"}));
    const json expected = {
        {"state", state},
        {"model", c.model},
        {"questions",
         {{"pick",
           {{"type", "choice"},
            {"instructions", "Which one?"},
            {"criteria", {{"c1", "button \"Save\""}, {"__none__", "None"}}}}},
          {"fits::c1", {{"type", "noul"}, {"instructions", "Does c1 fit?"}}},
          {"scored", {{"type", "noul"}, {"instructions", "How sure?"}, {"criteria", {{"a", "b"}}}}}}},
    };
    EXPECT_EQ(request.json(), expected);

    ASSERT_TRUE(result.answers.contains(QStringLiteral("pick")));
    EXPECT_EQ(result.answers[QStringLiteral("pick")].choice, QStringLiteral("c1"));
    EXPECT_EQ(result.answers[QStringLiteral("pick")].probabilities->value(QStringLiteral("__none__")), 0.1);
    EXPECT_EQ(result.metrics.inputTokens, 321);
    EXPECT_EQ(result.metrics.model, QStringLiteral("jev-7"));
}

INSTANTIATE_TEST_SUITE_P(
    Providers, JevClientProviderTest,
    ::testing::Values(ProviderCase{"unset", std::nullopt, "jevAPIKey", "/v1/systemone", "jev-latest"},
                      ProviderCase{"typeSafe", QStringLiteral("typeSafe"), "jevAPIKey", "/v1/systemone", "jev-latest"},
                      ProviderCase{"other", QStringLiteral("OpenRouter"), "jevAPIKey", "/v1/systemone", "jev-latest"},
                      ProviderCase{"openRouter", QStringLiteral("openRouter"), "openRouterAPIKey", "/api/v1/systemone",
                                   "~typesafe/jev-latest"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(JevClientTest, ReadsTheProviderAndKeyAfreshForEveryCall)
{
    JevClientRig rig;
    (void)runTask(rig.client.ask(json::object(), {}));
    rig.keychain.save(QStringLiteral("second-key"), QStringLiteral("jevAPIKey"));
    (void)runTask(rig.client.ask(json::object(), {}));
    rig.setProvider(QStringLiteral("openRouter"));
    rig.keychain.save(QStringLiteral("router-key"), QStringLiteral("openRouterAPIKey"));
    (void)runTask(rig.client.ask(json::object(), {}));

    ASSERT_EQ(rig.peer.requests().size(), 3u);
    EXPECT_EQ(rig.peer.requests()[0].headers.value("authorization"), "Bearer " + kJevTestKey.toUtf8());
    EXPECT_EQ(rig.peer.requests()[1].headers.value("authorization"), "Bearer second-key");
    EXPECT_EQ(rig.peer.requests()[2].headers.value("authorization"), "Bearer router-key");
    EXPECT_EQ(rig.peer.requests()[2].path, QStringLiteral("/api/v1/systemone"));
}

JevQuestions choiceWithOptions(int count)
{
    QMap<QString, QString> criteria;
    for (int i = 0; i < count; ++i) {
        criteria.insert(QStringLiteral("o%1").arg(i), QStringLiteral("option"));
    }
    return {
        {QStringLiteral("few"), JevQuestion::choice(QStringLiteral("?"), {{QStringLiteral("a"), QStringLiteral("b")}})},
        {QStringLiteral("many"), JevQuestion::choice(QStringLiteral("?"), criteria)}};
}

TEST(JevClientTest, RefusesBeforeSendingWithoutAKeyOrWithTooManyOptions)
{
    struct Case {
        const char* name;
        std::optional<QString> provider;
        std::optional<QString> storedKey;
        int options;
        QString error;
    };
    const Case cases[] = {
        {"no key", std::nullopt, std::nullopt, 2,
         QStringLiteral("No TypeSafe API key. Add one in Diruzu Settings \u2192 General to use JEV.")},
        {"router without its key", QStringLiteral("openRouter"), kJevTestKey, 2,
         QStringLiteral("No OpenRouter API key. Add one in Diruzu Settings \u2192 General to use JEV.")},
        {"256 options", std::nullopt, kJevTestKey, 256,
         QStringLiteral("Jev accepts at most 255 options in one question; this call had 256.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JevClientRig rig;
        rig.keychain.deleteItem(QStringLiteral("jevAPIKey"));
        if (c.storedKey) {
            rig.keychain.save(*c.storedKey, QStringLiteral("jevAPIKey"));
        }
        rig.setProvider(c.provider);
        auto task = rig.client.ask(json::object(), choiceWithOptions(c.options));
        EXPECT_EQ(describedError(errorOf(task)), c.error);
        EXPECT_TRUE(rig.peer.requests().empty());
    }

    JevClientRig rig;
    (void)runTask(rig.client.ask(json::object(), choiceWithOptions(255)));
    ASSERT_EQ(rig.peer.requests().size(), 1u);
    EXPECT_EQ(rig.peer.requests()[0].json()["questions"]["many"]["criteria"].size(), 255u);
}

TEST(JevClientTest, AnEmptyStoredKeyCountsAsMissing)
{
    JevClientRig rig;
    rig.secrets.writeSecret(QStringLiteral("ai.corvane.diruzu"), QStringLiteral("jevAPIKey"), QByteArray());
    auto task = rig.client.ask(json::object(), {});
    EXPECT_EQ(describedError(errorOf(task)),
              QStringLiteral("No TypeSafe API key. Add one in Diruzu Settings \u2192 General to use JEV."));
    EXPECT_TRUE(rig.peer.requests().empty());
}

TEST(JevClientTest, ReportsErrorRepliesWithTheirTexts)
{
    // 350 characters the redactor leaves alone (no long mixed runs).
    const QString plainBody = QStringLiteral("denied; ").repeated(44).left(350);
    // The key sits across character 300: none of it may survive the cut.
    const QString echoing =
        QStringLiteral("x").repeated(295) + QStringLiteral(" ") + kJevTestKey + QStringLiteral(" tail");

    struct Case {
        const char* name;
        JevPeer::Reply reply;
        QString error;
    };
    const Case cases[] = {
        {"long 401", JevPeer::Reply::bytes(401, plainBody.toUtf8()),
         QStringLiteral("Jev returned 401: ") + plainBody.left(300)},
        {"key echoed across the cut", JevPeer::Reply::bytes(403, echoing.toUtf8()),
         QStringLiteral("Jev returned 403: ") + QStringLiteral("x").repeated(295) + QStringLiteral(" [red")},
        {"body not UTF-8", JevPeer::Reply::bytes(500, QByteArray("ok \xff\xfe")), QStringLiteral("Jev returned 500: ")},
        {"redirect", JevPeer::Reply::redirect(302, QStringLiteral("http://127.0.0.1:9/elsewhere")),
         QStringLiteral("Jev returned 302: ")},
        {"200 without answers", JevPeer::Reply::json({{"model", "m"}}),
         QStringLiteral("Jev sent something unreadable: The data couldn\u2019t be read because it is missing.")},
        {"answers not an object", JevPeer::Reply::json({{"answers", {1, 2}}}),
         QStringLiteral("Jev sent something unreadable: The data couldn\u2019t be read because it isn\u2019t in the "
                        "correct format.")},
        {"not JSON", JevPeer::Reply::bytes(200, "<html>"),
         QStringLiteral("Jev sent something unreadable: The data couldn\u2019t be read because it isn\u2019t in the "
                        "correct format.")},
        {"fractional token count",
         JevPeer::Reply::json({{"answers", json::object()}, {"usage", {{"input_tokens", 1.5}}}}),
         QStringLiteral("Jev sent something unreadable: The data couldn\u2019t be read because it isn\u2019t in the "
                        "correct format.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JevClientRig rig;
        rig.peer.addReply(c.reply);
        auto task = rig.client.ask(json::object(), {});
        const QString description = describedError(errorOf(task));
        EXPECT_EQ(description, c.error);
        EXPECT_FALSE(description.contains(kJevTestKey.left(6)));
        // A redirect is answered, never followed.
        EXPECT_EQ(rig.peer.requests().size(), 1u);
    }
}

// Replies are held whole in memory: one past the cap fails as unreadable,
// whatever its status; one at the cap is read.
TEST(JevClientTest, RepliesBeyondOneMebibyteAreRefusedAsUnreadable)
{
    const qsizetype cap = JevClient::kMaximumReplyBytes;
    const QByteArray answers = R"({"answers":{"q":{"noul":0.5}}})";
    const QString refused = QStringLiteral("Jev sent something unreadable: The reply is larger than 1048576 bytes.");
    struct Case {
        const char* name;
        JevPeer::Reply reply;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"exactly at the cap", JevPeer::Reply::bytes(200, answers + QByteArray(cap - answers.size(), ' ')),
         std::nullopt},
        {"one byte past it", JevPeer::Reply::bytes(200, answers + QByteArray(cap + 1 - answers.size(), ' ')), refused},
        {"an error page of 8 MiB", JevPeer::Reply::bytes(500, QByteArray(8 * cap, 'e')), refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JevClientRig rig;
        rig.peer.addReply(c.reply);
        auto task = rig.client.ask(json::object(), {});
        if (c.error) {
            EXPECT_EQ(describedError(errorOf(task)), *c.error);
        } else {
            EXPECT_EQ(runTask(task).answers[QStringLiteral("q")].noul, 0.5);
        }
    }
}

TEST(JevClientTest, MetricsFallBackToTheProviderModelAndZeroTokens)
{
    JevClientRig rig;
    rig.setProvider(QStringLiteral("openRouter"));
    rig.keychain.save(QStringLiteral("router-key"), QStringLiteral("openRouterAPIKey"));
    rig.peer.addReply(JevPeer::Reply::json({{"answers", {{"q", {{"noul", 0.25}, {"extra", "ignored"}}}}}}));
    rig.peer.addReply(JevPeer::Reply::json({{"answers", json::object()}, {"usage", {{"output_tokens", 9}}}}));

    const auto first = runTask(rig.client.ask(json::object(), {}));
    EXPECT_EQ(first.metrics.model, QStringLiteral("~typesafe/jev-latest"));
    EXPECT_EQ(first.metrics.inputTokens, 0);
    EXPECT_EQ(first.answers[QStringLiteral("q")].noul, 0.25);
    const auto second = runTask(rig.client.ask(json::object(), {}));
    EXPECT_EQ(second.metrics.inputTokens, 0);
}

TEST(JevClientTest, TheKeyGoesOnlyToHttpsOrALoopbackHost)
{
    struct Case {
        const char* url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://api.example.com", true}, {"http://127.0.0.1:8080", true}, {"http://127.9.9.9", true},
        {"http://[::1]:80", true},         {"http://LocalHost", true},      {"http://api.example.com", false},
        {"http://10.0.0.1", false},        {"ws://127.0.0.1", false},       {"https://", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JevClient::isTrustedEndpoint(QUrl(QString::fromLatin1(c.url))), c.trusted) << c.url;
    }

    JevClientRig rig;
    JevClient remote(rig.environment(QUrl(QStringLiteral("http://api.example.com:8080"))));
    auto task = remote.ask(json::object(), {});
    EXPECT_EQ(describedError(errorOf(task)),
              QStringLiteral("Jev endpoint http://api.example.com refused: it is neither HTTPS nor a loopback "
                             "address, so the API key was not sent."));

    // The key and option checks come first.
    rig.keychain.deleteItem(QStringLiteral("jevAPIKey"));
    auto keyless = remote.ask(json::object(), {});
    EXPECT_EQ(describedError(errorOf(keyless)),
              QStringLiteral("No TypeSafe API key. Add one in Diruzu Settings \u2192 General to use JEV."));
}

TEST(JevClientTest, ASilentPeerEndsAtTheResourceLimitAsATransportFailure)
{
    JevClientRig rig;
    rig.peer.addReply(JevPeer::Reply::json({{"answers", json::object()}}).held());
    auto task = rig.client.ask(json::object(), {});
    ASSERT_TRUE(pumpUntil([&] { return rig.peer.requests().size() == 1; }));

    testing::advanceClock(rig.clock, std::chrono::milliseconds(29'999));
    EXPECT_FALSE(task.isDone());
    testing::advanceClock(rig.clock, std::chrono::milliseconds(1));
    const auto error = errorOf(task);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const JevTransportError& transport) {
        EXPECT_EQ(transport.kind(), JevTransportError::Kind::timedOut);
    } catch (...) {
        ADD_FAILURE() << describedError(error).toStdString();
    }
    EXPECT_TRUE(pumpUntil([&] { return !rig.peer.isConnectionOpen(0); }));
}

TEST(JevClientTest, ACancelledAskAbortsItsRequest)
{
    JevClientRig rig;
    rig.peer.addReply(JevPeer::Reply::json({{"answers", json::object()}}).held());
    auto task = rig.client.ask(json::object(), {});
    ASSERT_TRUE(pumpUntil([&] { return rig.peer.requests().size() == 1; }));
    task.cancel();
    const auto error = errorOf(task);
    EXPECT_EQ(describedError(error), describedError(std::make_exception_ptr(CancelledError())));
    EXPECT_TRUE(pumpUntil([&] { return !rig.peer.isConnectionOpen(0); }));
}

TEST(JevClientTest, PrewarmsAtMostOncePerMinuteAndTheAskReusesItsConnection)
{
    JevClientRig rig;
    runTask(rig.client.prewarmConnectionIfNeeded());
    testing::advanceClock(rig.clock, std::chrono::seconds(30));
    runTask(rig.client.prewarmConnectionIfNeeded());
    ASSERT_EQ(rig.peer.requests().size(), 1u);
    const auto head = rig.peer.requests()[0];
    EXPECT_EQ(head.method, "HEAD");
    EXPECT_EQ(head.path, QStringLiteral("/v1/systemone"));
    EXPECT_TRUE(clientHeaders(head).isEmpty());
    EXPECT_TRUE(head.body.isEmpty());

    (void)runTask(rig.client.ask(json::object(), {}));
    ASSERT_EQ(rig.peer.requests().size(), 2u);
    EXPECT_EQ(rig.peer.requests()[1].connection, head.connection);

    // 60 s after the first pre-warm is not yet more than a minute.
    testing::advanceClock(rig.clock, std::chrono::seconds(30));
    runTask(rig.client.prewarmConnectionIfNeeded());
    EXPECT_EQ(rig.peer.requests().size(), 2u);
    testing::advanceClock(rig.clock, std::chrono::seconds(1));
    runTask(rig.client.prewarmConnectionIfNeeded());
    EXPECT_EQ(rig.peer.requests().size(), 3u);
    EXPECT_EQ(rig.peer.connectionCount(), 1);
}

TEST(JevClientTest, APrewarmWithoutAKeyOrToAnUntrustedHostSendsNothingButCounts)
{
    JevClientRig rig;
    rig.keychain.deleteItem(QStringLiteral("jevAPIKey"));
    runTask(rig.client.prewarmConnectionIfNeeded());
    rig.keychain.save(kJevTestKey, QStringLiteral("jevAPIKey"));
    testing::advanceClock(rig.clock, std::chrono::seconds(30));
    runTask(rig.client.prewarmConnectionIfNeeded());
    EXPECT_TRUE(rig.peer.requests().empty());

    JevClient remote(rig.environment(QUrl(QStringLiteral("http://api.example.com"))));
    runTask(remote.prewarmConnectionIfNeeded());
    testing::advanceClock(rig.clock, std::chrono::seconds(61));
    runTask(rig.client.prewarmConnectionIfNeeded());
    EXPECT_EQ(rig.peer.requests().size(), 1u);
}

TEST(JevClientTest, ASilentPrewarmGivesUpAfterFourSeconds)
{
    JevClientRig rig;
    rig.peer.addReply(JevPeer::Reply::json({{"answers", json::object()}}).held());
    auto task = rig.client.prewarmConnectionIfNeeded();
    ASSERT_TRUE(pumpUntil([&] { return rig.peer.requests().size() == 1; }));
    testing::advanceClock(rig.clock, std::chrono::milliseconds(3'999));
    EXPECT_FALSE(task.isDone());
    testing::advanceClock(rig.clock, std::chrono::milliseconds(1));
    EXPECT_TRUE(pumpUntil([&] { return task.isDone(); }));
    EXPECT_FALSE(task.isFailed());
}

TEST(JevClientTest, AtMostFourExchangesRunAtOnce)
{
    JevClientRig rig;
    for (int i = 0; i < 6; ++i) {
        rig.peer.addReply(JevPeer::Reply::json({{"answers", json::object()}}).held());
    }
    std::vector<Task<JevClient::AskResult>> asks;
    for (int i = 0; i < 6; ++i) {
        asks.push_back(rig.client.ask(json::object(), {}));
    }
    ASSERT_TRUE(pumpUntil([&] { return rig.peer.requests().size() == 4; }));
    testing::pumpEvents();
    EXPECT_EQ(rig.peer.requests().size(), 4u);

    // A cancelled waiter gives up its turn; a finished exchange passes its
    // slot to the next one.
    asks[4].cancel();
    rig.peer.release(0);
    ASSERT_TRUE(pumpUntil([&] { return rig.peer.requests().size() == 5; }));
    EXPECT_TRUE(asks[4].isFailed());
    EXPECT_LE(rig.peer.connectionCount(), 4);
    for (int i = 1; i < 6; ++i) {
        rig.peer.release(i);
    }
    EXPECT_TRUE(pumpUntil(
        [&] { return std::all_of(asks.begin(), asks.end(), [](const auto& task) { return task.isDone(); }); }));
}

TEST(JevClientTest, AStateThatJsonCannotHoldIsRefusedUnsent)
{
    JevClientRig rig;
    auto task = rig.client.ask(json{{"x", std::nan("")}}, {});
    EXPECT_TRUE(errorOf(task));
    EXPECT_TRUE(rig.peer.requests().empty());
}

}  // namespace
}  // namespace diruzu
