// The API key travels in the URL's query and nowhere else: not in console
// lines, error texts, close descriptions or Qt's own messages, whether it is
// written as given or percent-encoded.
#include "LiveClientHarness.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using testing::clientFailure;
using testing::GeminiLivePeer;
using testing::LiveClientHarness;
using testing::pumpUntil;
using Action = GeminiLivePeer::Action;
using Transport = GeminiLivePeer::Transport;

// Not key-shaped, so only the client's own replacement can hide it.
const QString kSpacedKey = QStringLiteral("s3cr3t ké/y+9");

// Collects what Qt logs while it lives.
class QtMessages {
public:
    QtMessages() { s_previous = qInstallMessageHandler(&QtMessages::handle); }
    ~QtMessages() { qInstallMessageHandler(s_previous); }
    static QStringList taken()
    {
        QMutexLocker locker(&s_mutex);
        return std::exchange(s_messages, {});
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker locker(&s_mutex);
        s_messages.append(message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_messages;
};

QStringList keyForms()
{
    return {kSpacedKey, QString::fromLatin1(QUrl::toPercentEncoding(kSpacedKey)),
            QStringLiteral("s3cr3t%20k%C3%A9/y+9"), QStringLiteral("s3cr3t%20k")};
}

void expectNoKey(const QString& text, const char* where)
{
    for (const QString& form : keyForms()) {
        EXPECT_FALSE(text.contains(form))
            << where << " shows the key as '" << form.toStdString() << "': " << text.toStdString();
    }
}

struct KeyCase {
    const char* name;
    Transport transport;
    bool usesUntrustingClient;
    GeminiLivePeer::Script script;
};

void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyStaysSecret : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyStaysSecret, inLinesErrorsAndQtMessages)
{
    const KeyCase& c = GetParam();
    QtMessages qtMessages;
    LiveClientHarness harness(c.transport,
                              c.usesUntrustingClient
                                  ? std::optional<QSslConfiguration>(QSslConfiguration::defaultConfiguration())
                                  : std::nullopt);
    harness.peer.addScript(c.script);
    auto task = harness.connect(kSpacedKey);
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    testing::pumpEvents();

    if (harness.peer.connectionCount() > 0) {
        // The key did reach the service, percent-encoded by the URL.
        EXPECT_EQ(harness.peer.connection(0).query, QStringLiteral("key=s3cr3t%20k%C3%A9/y+9"));
    }
    const auto error = clientFailure(task);
    ASSERT_TRUE(error);
    expectNoKey(describeError(*error), "the error");
    expectNoKey(harness.console.lines().join(QLatin1Char('\n')), "the console");
    expectNoKey(qtMessages.taken().join(QLatin1Char('\n')), "Qt's messages");
    for (const auto& event : harness.events) {
        if (event.error) {
            expectNoKey(describeError(event.error), "the event's error");
        }
    }
    expectNoKey(harness.client.lastCloseDescription().value_or(QString()), "the close description");
}

const QString kEchoedReason = QStringLiteral("bad key ") + kSpacedKey + QStringLiteral(" in ?key=s3cr3t%20k%C3%A9/y+9");

INSTANTIATE_TEST_SUITE_P(
    Failures, KeyStaysSecret,
    ::testing::Values(KeyCase{"closeReasonEchoesTheKey",
                              Transport::ws,
                              false,
                              {false, GeminiLivePeer::SetupReply::never, {Action::close(1008, kEchoedReason)}}},
                      KeyCase{"closeReasonEchoesTheKeyOverTls",
                              Transport::wss,
                              false,
                              {false, GeminiLivePeer::SetupReply::never, {Action::close(1008, kEchoedReason)}}},
                      KeyCase{"refusedHandshake", Transport::ws, false, {true, GeminiLivePeer::SetupReply::never, {}}},
                      KeyCase{"untrustedCertificate", Transport::wss, true, {}},
                      KeyCase{
                          "drop", Transport::wss, false, {false, GeminiLivePeer::SetupReply::never, {Action::drop()}}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(GeminiLiveKey, closeDescriptionKeepsTheReasonAroundTheKey)
{
    LiveClientHarness harness;
    harness.peer.addScript({false, GeminiLivePeer::SetupReply::never, {Action::close(1008, kEchoedReason)}});
    auto task = harness.connect(kSpacedKey);
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    const auto error = clientFailure(task);
    ASSERT_TRUE(error);
    EXPECT_EQ(describeError(*error),
              QStringLiteral("Gemini closed the connection during setup: close 1008: bad key "
                             "[redacted key] in ?key=[redacted key]"));
}

TEST(GeminiLiveKey, keyShapedTextInADescriptionIsRedactedToo)
{
    LiveClientHarness harness;
    harness.peer.addScript({false,
                            GeminiLivePeer::SetupReply::never,
                            {Action::close(1008, "quota for AIzaSyA1b2C3d4E5f6G7h8I9j0KLMNOPQRSTU")}});
    auto task = harness.connect();
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    const auto error = clientFailure(task);
    ASSERT_TRUE(error);
    EXPECT_EQ(describeError(*error),
              QStringLiteral("Gemini closed the connection during setup: close 1008: quota for [redacted key]"));
}

}  // namespace
}  // namespace diruzu
