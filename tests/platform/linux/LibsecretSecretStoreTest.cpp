// Without a working Secret Service the store fails, and fails soon: reads
// find nothing, writes report failure, nothing hangs. Each case runs in a
// child process of this test program, because libsecret keeps one
// connection per process.
#include "platform/linux/LibsecretSecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <iostream>
#include <optional>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace diruzu {
namespace {

constexpr const char* kChildVariable = "DIRUZU_TEST_SECRET_CHILD_TIMEOUT_MS";
const QByteArray kSecret = "sk-do-not-print-me";

// Runs only as the child of the test below, on the bus it was given.
TEST(LibsecretUnreachableChild, EveryOperationFails)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs only as a child of LibsecretUnreachable";
    LibsecretSecretStore store(std::chrono::milliseconds(qEnvironmentVariableIntValue(kChildVariable)));

    const auto write = store.writeSecret("ai.corvane.diruzu", "geminiAPIKey", kSecret);
    const auto read = store.readSecret("ai.corvane.diruzu", "geminiAPIKey");
    const auto removal = store.deleteSecret("ai.corvane.diruzu", "geminiAPIKey");
    const auto search = store.servicesWithAccount("geminiAPIKey");
    EXPECT_TRUE(write.isFailed());
    EXPECT_TRUE(read.isFailed());
    EXPECT_TRUE(read.value.isEmpty());
    EXPECT_TRUE(removal.isFailed());
    EXPECT_TRUE(search.isFailed());
    for (const QString& description :
         {write.failureDescription, read.failureDescription, removal.failureDescription, search.failureDescription}) {
        EXPECT_FALSE(description.isEmpty());
        EXPECT_FALSE(description.contains(QString::fromLatin1(kSecret)));
        std::cout << "failure: " << description.toStdString() << '\n';
    }
}

// A socket that accepts connections (the kernel queues them) and never says
// a word: a bus that hangs.
class SilentSocket {
public:
    explicit SilentSocket(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(),
                    std::min<std::size_t>(static_cast<std::size_t>(encoded.size()), sizeof(address.sun_path) - 1));
        m_listening =
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 16) == 0;
    }
    ~SilentSocket() { ::close(m_fd); }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool isListening() const { return m_listening; }

private:
    int m_fd;
    bool m_listening = false;
};

struct UnreachableCase {
    const char* name;
    bool silentBus;  // else no bus at all at the address
    int childTimeoutMilliseconds;
    const char* expectedFailure;
};

void PrintTo(const UnreachableCase& c, std::ostream* out)
{
    *out << c.name;
}

class LibsecretUnreachable : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(LibsecretUnreachable, FailsWithoutHanging)
{
    const UnreachableCase& scenario = GetParam();
    QTemporaryDir folder;
    const QString socketPath = QDir(folder.path()).filePath(QStringLiteral("bus"));
    std::optional<SilentSocket> silent;
    if (scenario.silentBus) {
        silent.emplace(socketPath);
        ASSERT_TRUE(silent->isListening());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socketPath);
    environment.insert(QString::fromLatin1(kChildVariable), QString::number(scenario.childTimeoutMilliseconds));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LibsecretUnreachableChild.EveryOperationFails")});
    // A watchdog, not a measurement: the no-bus case would only reach it by
    // waiting for its far longer bound.
    const bool finished = child.waitForFinished(20'000);
    if (!finished)
        child.kill();
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(finished) << "the child hung:\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("failure: ") + QString::fromLatin1(scenario.expectedFailure)), 4)
        << output.toStdString();
    EXPECT_FALSE(output.contains(QString::fromLatin1(kSecret)));
}

INSTANTIATE_TEST_SUITE_P(Buses, LibsecretUnreachable,
                         ::testing::Values(UnreachableCase{"NoBusAtTheAddress", false, 600'000,
                                                           "no Secret Service is reachable"},
                                           UnreachableCase{"BusThatNeverAnswers", true, 300,
                                                           "the Secret Service did not answer within 300 ms"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace diruzu
