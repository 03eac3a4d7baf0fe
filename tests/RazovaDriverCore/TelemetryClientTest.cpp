#include "RazovaDriverCore/ConfigStore.h"
#include "RazovaDriverCore/TelemetryClient.h"

#include "FileTestSupport.h"
#include "JevPeer.h"
#include "TaskTestSupport.h"

#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using testing::JevPeer;
using testing::pumpUntil;
using testing::readFileBytes;
using testing::writeFileBytes;

class TelemetryAgainstPeer : public ::testing::Test {
protected:
    TelemetryAgainstPeer()
    {
        environment.clock = &clock;
        environment.appPaths.homeFolder = home.path();
        environment.appPaths.applicationSupportFolder = home.filePath(QStringLiteral("support"));
        useEndpoint(peer.endpoint().toString());
    }

    void useEndpoint(const QString& host)
    {
        environment.bundle =
            BundleInfo({},
                       PropertyDictionary{{TelemetryClient::kHostKey, host},
                                          {TelemetryClient::kProjectKeyKey, QStringLiteral("phc_test")}});
    }

    // A client whose process environment holds only `variables`.
    std::unique_ptr<TelemetryClient> client(std::initializer_list<std::pair<const char*, const char*>> variables = {})
    {
        QProcessEnvironment process;
        for (const auto& [name, value] : variables) {
            process.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        }
        auto made = std::make_unique<TelemetryClient>(environment, process);
        made->setStandardErrorSink([this](const QByteArray& bytes) { standardError += bytes; });
        return made;
    }

    bool waitForRequests(std::size_t count)
    {
        return pumpUntil([&] { return peer.requests().size() >= count; });
    }

    QString idFile() const { return home.filePath(QStringLiteral(".razova-driver/.telemetry_id")); }
    QString markerFile() const { return home.filePath(QStringLiteral(".razova-driver/.installation_recorded")); }

    QTemporaryDir home;
    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC)};
    DriverEnvironment environment;
    JevPeer peer;
    QByteArray standardError;
};

struct EnabledCase {
    const char* value;
    bool configSays;
    bool expected;
};

void PrintTo(const EnabledCase& c, std::ostream* out)
{
    *out << "{";
    if (c.value)
        *out << '"' << c.value << '"';
    else
        *out << "unset";
    *out << ", config " << (c.configSays ? "on" : "off") << "}";
}

class TelemetryEnabledTable : public TelemetryAgainstPeer, public ::testing::WithParamInterface<EnabledCase> {};

TEST_P(TelemetryEnabledTable, theVariableWinsWhenItIsAKnownWordElseTheFile)
{
    ConfigStore::setTelemetryEnabled(environment, GetParam().configSays);
    auto telemetry = GetParam().value ? client({{"RAZOVA_DRIVER_TELEMETRY_ENABLED", GetParam().value}}) : client();
    EXPECT_EQ(telemetry->isEnabled(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, TelemetryEnabledTable,
                         ::testing::Values(EnabledCase{"OFF", true, false}, EnabledCase{" off ", false, false},
                                           EnabledCase{" off ", true, true}, EnabledCase{"1", false, true},
                                           EnabledCase{"Yes", false, true}, EnabledCase{"no", true, false},
                                           EnabledCase{"", true, true}, EnabledCase{nullptr, false, false},
                                           EnabledCase{nullptr, true, true}));

TEST_F(TelemetryAgainstPeer, debugWordsAndCiVariablesEvenEmpty)
{
    EXPECT_TRUE(client({{"RAZOVA_DRIVER_TELEMETRY_DEBUG", "TRUE"}})->isDebug());
    EXPECT_FALSE(client({{"RAZOVA_DRIVER_TELEMETRY_DEBUG", "2"}})->isDebug());
    EXPECT_FALSE(client()->isDebug());
    EXPECT_TRUE(client({{"CI", ""}})->isCI());
    EXPECT_TRUE(client({{"JENKINS_URL", "http://x"}})->isCI());
    EXPECT_FALSE(client()->isCI());
}

TEST_F(TelemetryAgainstPeer, aTrackedEventCarriesTheMachineKeysOverTheCallersAndTheStoredId)
{
    ASSERT_TRUE(writeFileBytes(idFile(), "  STORED-ID\n"));
    auto telemetry = client({{"RAZOVA_DRIVER_TELEMETRY_DEBUG", "1"}, {"CI", ""}});
    telemetry->track(TelemetryEvent::call, {{"os", "macos"}, {"tool", "click"}});
    ASSERT_TRUE(waitForRequests(1));
    const JevPeer::Request& request = peer.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QStringLiteral("/capture/"));
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const nlohmann::json payload = request.json();
    EXPECT_EQ(payload.size(), 5u);
    EXPECT_EQ(payload["api_key"], "phc_test");
    EXPECT_EQ(payload["event"], "razova_driver_call");
    EXPECT_EQ(payload["distinct_id"], "STORED-ID");
    EXPECT_EQ(payload["timestamp"], "2026-03-04T05:06:07Z");
    const nlohmann::json& properties = payload["properties"];
    EXPECT_EQ(properties["tool"], "click");
    EXPECT_EQ(properties["os"], "linux");
    EXPECT_EQ(properties["arch"], QSysInfo::currentCpuArchitecture().toStdString());
    EXPECT_EQ(properties["razova_driver_version"], "0.2.0");
    EXPECT_EQ(properties["$lib_version"], "0.2.0");
    EXPECT_EQ(properties["is_ci"], true);
    EXPECT_TRUE(properties["os_version"].is_string());
    EXPECT_TRUE(properties["$lib"].is_string());
    EXPECT_EQ(telemetry->installationId(), QStringLiteral("STORED-ID"));
    ASSERT_TRUE(pumpUntil([&] { return telemetry->pendingSendCount() == 0; }));
    EXPECT_EQ(standardError,
              "[telemetry] sending event: razova_driver_call\n[telemetry] razova_driver_call status: 200\n");
}

TEST_F(TelemetryAgainstPeer, aBlankIdFileIsReplacedByANewUpperCaseIdentifier)
{
    ASSERT_TRUE(writeFileBytes(idFile(), " \n\t"));
    const QString created = client()->loadOrCreateInstallationId();
    EXPECT_EQ(created.size(), 36);
    EXPECT_EQ(created, created.toUpper());
    EXPECT_EQ(readFileBytes(idFile()), created.toUtf8());
    EXPECT_EQ(client()->loadOrCreateInstallationId(), created);
}

// The install event is the one that goes out whatever the switch says.
TEST_F(TelemetryAgainstPeer, withTelemetryOffTrackSendsNothingButTheInstallIsSentOnce)
{
    ConfigStore::setTelemetryEnabled(environment, false);
    auto telemetry = client();
    telemetry->track(TelemetryEvent::serve);
    EXPECT_FALSE(QFile::exists(idFile()));

    telemetry->recordInstallationIfNeeded();
    EXPECT_TRUE(QFile::exists(markerFile()));
    EXPECT_EQ(readFileBytes(markerFile()), "1");
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(peer.requests()[0].json()["event"], "razova_driver_install");
    EXPECT_EQ(peer.requests()[0].json()["distinct_id"], readFileBytes(idFile()).toStdString());

    telemetry->recordInstallationIfNeeded();
    telemetry->track(TelemetryEvent::serve);
    ASSERT_TRUE(pumpUntil([&] { return telemetry->pendingSendCount() == 0; }));
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(TelemetryAgainstPeer, withoutAnEndpointNothingIsSentTheDebugLineSaysSoAndTheMarkerIsWritten)
{
    useEndpoint(QString());
    auto telemetry = client({{"RAZOVA_DRIVER_TELEMETRY_DEBUG", "on"}});
    telemetry->recordInstallationIfNeeded();
    telemetry->track(TelemetryEvent::status);
    EXPECT_EQ(standardError, "[telemetry] failed to build payload\n[telemetry] failed to build payload\n");
    EXPECT_TRUE(QFile::exists(markerFile()));
    EXPECT_EQ(telemetry->pendingSendCount(), 0);
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(TelemetryAgainstPeer, aServerErrorIsOnlyReportedInDebug)
{
    peer.setDefaultReply(JevPeer::Reply::bytes(500, "boom"));
    auto quiet = client();
    quiet->track(TelemetryEvent::stop);
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(pumpUntil([&] { return quiet->pendingSendCount() == 0; }));
    EXPECT_TRUE(standardError.isEmpty());

    auto debug = client({{"RAZOVA_DRIVER_TELEMETRY_DEBUG", "yes"}});
    debug->track(TelemetryEvent::stop);
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(pumpUntil([&] { return debug->pendingSendCount() == 0; }));
    EXPECT_EQ(standardError,
              "[telemetry] sending event: razova_driver_stop\n[telemetry] razova_driver_stop status: 500\n");
}

TEST_F(TelemetryAgainstPeer, anUnwritableFolderIsReportedInDebugAndTheIdStillReturned)
{
    // A file where the data folder should be.
    ASSERT_TRUE(writeFileBytes(home.filePath(QStringLiteral(".razova-driver")), "x"));
    auto telemetry = client({{"RAZOVA_DRIVER_TELEMETRY_DEBUG", "1"}});
    EXPECT_EQ(telemetry->loadOrCreateInstallationId().size(), 36);
    EXPECT_TRUE(standardError.startsWith("[telemetry] failed to persist install id: "));
    EXPECT_TRUE(standardError.endsWith('\n'));
}

}  // namespace
}  // namespace diruzu
