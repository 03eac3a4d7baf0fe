#include "RazovaDriverCore/ConfigStore.h"

#include "FileTestSupport.h"
#include "QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace diruzu {
namespace {

using testing::readFileBytes;
using testing::writeFileBytes;

class ConfigStoreFiles : public ::testing::Test {
protected:
    ConfigStoreFiles()
    {
        environment.appPaths.homeFolder = folder.filePath(QStringLiteral("home"));
        environment.appPaths.applicationSupportFolder = folder.filePath(QStringLiteral("support"));
        environment.logSink = [this](const DriverLogMessage& message) { logged.push_back(message); };
    }

    QString path() const { return ConfigStore::configFilePath(environment); }
    void store(const QByteArray& bytes) { ASSERT_TRUE(writeFileBytes(path(), bytes)); }

    QTemporaryDir folder;
    DriverEnvironment environment;
    std::vector<DriverLogMessage> logged;
};

RazovaDriverConfig configWith(const std::function<void(RazovaDriverConfig&)>& change)
{
    RazovaDriverConfig config;
    change(config);
    return config;
}

TEST_F(ConfigStoreFiles, withoutAFileLoadGivesTheDefaultsAndWritesNothing)
{
    const RazovaDriverConfig loaded = ConfigStore(environment).load();
    EXPECT_EQ(loaded.schemaVersion, 1);
    EXPECT_TRUE(loaded.agentCursor.enabled);
    EXPECT_EQ(loaded.agentCursor.motion, (AgentCursorConfig::Motion{0.3, 0.3, 0.25, 0.0, 0.72}));
    EXPECT_EQ(loaded.agentCursor.style, AgentCursorConfig::Style{});
    EXPECT_EQ(loaded.captureMode, CaptureMode::som);
    EXPECT_TRUE(loaded.telemetryEnabled);
    EXPECT_TRUE(loaded.autoUpdateEnabled);
    EXPECT_EQ(loaded.maxImageDimension, 1568);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(logged.empty());
}

struct ConfigDecodeCase {
    const char* name;
    const char* file;
    RazovaDriverConfig expected;
};

void PrintTo(const ConfigDecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConfigDecodeTable : public ConfigStoreFiles, public ::testing::WithParamInterface<ConfigDecodeCase> {};

TEST_P(ConfigDecodeTable, eachKeyFallsBackOnItsOwnButMotionAndStyleAsAWhole)
{
    store(GetParam().file);
    EXPECT_EQ(ConfigStore(environment).load(), GetParam().expected);
    EXPECT_EQ(ConfigStore::loadConfig(environment), GetParam().expected);
    EXPECT_TRUE(logged.empty());
}

const AgentCursorConfig::Motion kStoredMotion{0.1, 0.2, 0.3, -0.5, 0.9};

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigDecodeTable,
    ::testing::Values(
        ConfigDecodeCase{"partial", R"({"telemetry_enabled": false})",
                         configWith([](auto& c) { c.telemetryEnabled = false; })},
        ConfigDecodeCase{"screenshot", R"({"capture_mode": "screenshot"})",
                         configWith([](auto& c) { c.captureMode = CaptureMode::vision; })},
        ConfigDecodeCase{"axMode", R"({"capture_mode": "ax", "schema_version": 3})", configWith([](auto& c) {
                             c.captureMode = CaptureMode::ax;
                             c.schemaVersion = 3;
                         })},
        ConfigDecodeCase{"unknownMode", R"({"capture_mode": "pixels", "auto_update_enabled": false})",
                         configWith([](auto& c) { c.autoUpdateEnabled = false; })},
        ConfigDecodeCase{"wrongTypes",
                         R"({"telemetry_enabled": "no", "max_image_dimension": 12.5, "schema_version": null})",
                         RazovaDriverConfig{}},
        ConfigDecodeCase{"motionWithoutSpring",
                         R"({"agent_cursor": {"enabled": false, "style": {"bloom_color": "#fff"},
                "motion": {"start_handle": 0.1, "end_handle": 0.2, "arc_size": 0.3, "arc_flow": -0.5}}})",
                         configWith([](auto& c) {
                             c.agentCursor.enabled = false;
                             c.agentCursor.style.bloomColor = QStringLiteral("#fff");
                         })},
        ConfigDecodeCase{"wholeMotion",
                         R"({"agent_cursor": {"motion": {"start_handle": 0.1, "end_handle": 0.2, "arc_size": 0.3,
                             "arc_flow": -0.5, "spring": 0.9}}})",
                         configWith([](auto& c) { c.agentCursor.motion = kStoredMotion; })},
        ConfigDecodeCase{"motionNumberAsText",
                         R"({"agent_cursor": {"motion": {"start_handle": 0.1, "end_handle": 0.2, "arc_size": 0.3,
                             "arc_flow": -0.5, "spring": "0.9"}}})",
                         RazovaDriverConfig{}},
        // A number no motion could use counts as a bad number.
        ConfigDecodeCase{"motionNumberAbsurd",
                         R"({"agent_cursor": {"enabled": false, "motion": {"start_handle": 0.1, "end_handle": 0.2,
                             "arc_size": 0.3, "arc_flow": -0.5, "spring": 1e300}}})",
                         configWith([](auto& c) { c.agentCursor.enabled = false; })},
        ConfigDecodeCase{"motionNumbersAtTheBound",
                         R"({"agent_cursor": {"motion": {"start_handle": 100, "end_handle": -100, "arc_size": 0.3,
                             "arc_flow": -0.5, "spring": 0.9}}})",
                         configWith([](auto& c) {
                             c.agentCursor.motion = AgentCursorConfig::Motion{100, -100, 0.3, -0.5, 0.9};
                         })},
        ConfigDecodeCase{"motionNumberPastTheBound",
                         R"({"agent_cursor": {"motion": {"start_handle": 0.1, "end_handle": 0.2, "arc_size": -100.5,
                             "arc_flow": -0.5, "spring": 0.9}}})",
                         RazovaDriverConfig{}},
        // One bad field empties the whole style, not just that field.
        ConfigDecodeCase{"styleWithOneBadField",
                         R"({"agent_cursor": {"enabled": false, "style": {"bloom_color": "#abc",
                             "image_path": "~/a.png", "gradient_colors": ["#f00", 7]}}})",
                         configWith([](auto& c) { c.agentCursor.enabled = false; })},
        ConfigDecodeCase{"styleNotAnObject", R"({"agent_cursor": {"style": ["#f00"]}})", RazovaDriverConfig{}},
        ConfigDecodeCase{"styleNulls",
                         R"({"agent_cursor": {"style": {"bloom_color": null, "image_path": "/x/c.png"}}})",
                         configWith([](auto& c) { c.agentCursor.style.imagePath = QStringLiteral("/x/c.png"); })},
        ConfigDecodeCase{"camelCase",
                         R"({"telemetryEnabled": false, "agentCursor": {"style": {"gradientColors": ["#f00"]}}})",
                         configWith([](auto& c) {
                             c.telemetryEnabled = false;
                             c.agentCursor.style.gradientColors = QStringList{QStringLiteral("#f00")};
                         })}),
    [](const ::testing::TestParamInfo<ConfigDecodeCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ConfigStoreFiles, aZeroDimensionIsFixedAndWrittenByLoadButNotByTheQuietRead)
{
    const QByteArray stored = R"({"max_image_dimension": 0, "telemetry_enabled": false})";
    store(stored);
    EXPECT_EQ(ConfigStore::loadConfig(environment).maxImageDimension, 0);
    EXPECT_EQ(readFileBytes(path()), stored);

    const RazovaDriverConfig loaded = ConfigStore(environment).load();
    EXPECT_EQ(loaded.maxImageDimension, 1568);
    EXPECT_FALSE(loaded.telemetryEnabled);
    EXPECT_EQ(ConfigStore::loadConfig(environment), loaded);
}

TEST_F(ConfigStoreFiles, aFileThatIsNotJsonGivesTheDefaultsIsLoggedOnceAndStaysUnchanged)
{
    const QByteArray stored = "telemetry_enabled = false\n";
    store(stored);
    EXPECT_EQ(ConfigStore(environment).load(), RazovaDriverConfig{});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, DriverLogLevel::error);
    EXPECT_EQ(logged[0].subsystem, QStringLiteral("com.halvern.driver"));
    EXPECT_EQ(logged[0].category, QStringLiteral("ConfigStore"));
    EXPECT_EQ(logged[0].message,
              QStringLiteral("Failed to decode config at %1: The data couldn\u2019t be read because "
                             "it isn\u2019t in the correct format. \u2014 falling back to defaults")
                  .arg(path()));
    EXPECT_EQ(ConfigStore::loadConfig(environment), RazovaDriverConfig{});
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(readFileBytes(path()), stored);

    store("[1, 2]");
    EXPECT_EQ(ConfigStore(environment).load(), RazovaDriverConfig{});
    EXPECT_EQ(logged.size(), 2u);
}

// A file with one trailing comma read as the defaults, and the next write
// saved the defaults over it: capture mode, image size, cursor and update
// settings were lost. Every writer now moves such a file aside first.
TEST_F(ConfigStoreFiles, aWriterMovesAFileItCouldNotReadAsideBeforeWriting)
{
    const QByteArray unreadable[] = {
        R"({"capture_mode": "ax", "max_image_dimension": 900, "telemetry_enabled": true,})",
        "[1, 2]",
        R"({"capture_mode": )" + QByteArray(10'000, '[') + QByteArray(10'000, ']') + "}",
    };
    const std::pair<const char*, std::function<void(const DriverEnvironment&)>> writers[] = {
        {"setTelemetryEnabled", [](const auto& with) { ConfigStore::setTelemetryEnabled(with, false); }},
        {"setAutoUpdateEnabled", [](const auto& with) { ConfigStore::setAutoUpdateEnabled(with, false); }},
        {"update", [](const auto& with) { ConfigStore(with).update([](RazovaDriverConfig&) {}); }},
        {"save", [](const auto& with) { ConfigStore(with).save(RazovaDriverConfig{}); }},
        {"reset", [](const auto& with) { ConfigStore(with).reset(); }},
    };
    const QString aside = path() + QStringLiteral(".bad");
    for (const QByteArray& bytes : unreadable) {
        for (const auto& [name, write] : writers) {
            SCOPED_TRACE(name + (" on " + bytes.left(40).toStdString()));
            store(bytes);
            ASSERT_TRUE(writeFileBytes(aside, "an older unreadable file"));
            logged.clear();
            write(environment);
            EXPECT_EQ(readFileBytes(aside), bytes);
            EXPECT_NO_THROW((void)ConfigStore::decode(readFileBytes(path())));
            const QString line =
                QStringLiteral("Moved unreadable config at %1 aside to %2 before writing").arg(path(), aside);
            const auto moved = std::find_if(logged.begin(), logged.end(),
                                            [&](const DriverLogMessage& message) { return message.message == line; });
            ASSERT_NE(moved, logged.end());
            EXPECT_EQ(moved->level, DriverLogLevel::error);
            EXPECT_EQ(moved->subsystem, QStringLiteral("com.halvern.driver"));
            EXPECT_EQ(moved->category, QStringLiteral("ConfigStore"));
        }
    }

    // A readable file is written over in place; nothing goes aside.
    ASSERT_TRUE(QFile::remove(aside));
    store(R"({"capture_mode": "ax", "max_image_dimension": 900})");
    logged.clear();
    ConfigStore::setTelemetryEnabled(environment, false);
    EXPECT_FALSE(QFile::exists(aside));
    EXPECT_TRUE(logged.empty());
    const RazovaDriverConfig kept = ConfigStore::loadConfig(environment);
    EXPECT_EQ(kept.captureMode, CaptureMode::ax);
    EXPECT_EQ(kept.maxImageDimension, 900);
    EXPECT_FALSE(kept.telemetryEnabled);
}

// Where the unreadable file cannot go aside, nothing is written over it.
TEST_F(ConfigStoreFiles, anUnreadableFileThatCannotGoAsideIsNotWrittenOver)
{
    const QByteArray bytes = R"({"capture_mode": "ax",})";
    store(bytes);
    ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral(".bad/occupied")));
    EXPECT_THROW(ConfigStore::setTelemetryEnabled(environment, false), ConfigStoreError);
    EXPECT_THROW(ConfigStore(environment).update([](RazovaDriverConfig&) {}), ConfigStoreError);
    EXPECT_EQ(readFileBytes(path()), bytes);
}

TEST_F(ConfigStoreFiles, theDefaultFileHasSortedKeysAnEmptyStyleAndWritesTheModeAsText)
{
    ConfigStore(environment).reset();
    const QByteArray written = readFileBytes(path());
    const QList<QByteArray> keys{"\"agent_cursor\"",        "\"auto_update_enabled\"", "\"capture_mode\"",
                                 "\"max_image_dimension\"", "\"schema_version\"",      "\"telemetry_enabled\""};
    qsizetype previous = -1;
    for (const QByteArray& key : keys) {
        const qsizetype at = written.indexOf(key);
        EXPECT_GT(at, previous) << key.constData();
        previous = at;
    }
    const json::Json parsed = json::parseStrict(written.toStdString());
    EXPECT_EQ(parsed["agent_cursor"]["style"], json::Json::object());
    EXPECT_EQ(parsed["agent_cursor"]["motion"].size(), 5u);
    EXPECT_EQ(parsed["capture_mode"], "som");
    EXPECT_TRUE(written.contains('\n'));

    // "screenshot" is read as vision and written back under its own name.
    store(R"({"capture_mode": "screenshot"})");
    ConfigStore(environment).update([](RazovaDriverConfig&) {});
    EXPECT_EQ(json::parseStrict(readFileBytes(path()).toStdString())["capture_mode"], "vision");
}

TEST_F(ConfigStoreFiles, slashesAreWrittenPlainAndTheFolderIsNamedAfterTheBundle)
{
    EXPECT_EQ(ConfigStore::folderName(BundleInfo()), QStringLiteral("Razova Driver"));
    EXPECT_EQ(ConfigStore::folderName(BundleInfo({}, PropertyDictionary{{QStringLiteral("CFBundleName"), QString()}})),
              QStringLiteral("Razova Driver"));
    environment.bundle = BundleInfo({}, PropertyDictionary{{QStringLiteral("CFBundleName"), QStringLiteral("Host")}});
    EXPECT_EQ(ConfigStore::configDirectory(environment), folder.filePath(QStringLiteral("support/Host")));

    ConfigStore(environment).update([](RazovaDriverConfig& config) {
        config.agentCursor.style.imagePath = QStringLiteral("/Users/me/cursor.png");
    });
    EXPECT_TRUE(readFileBytes(path()).contains(R"("image_path": "/Users/me/cursor.png")"));
    EXPECT_EQ(ConfigStore::loadConfig(environment).agentCursor.style.imagePath, QStringLiteral("/Users/me/cursor.png"));
}

TEST_F(ConfigStoreFiles, aFailedWriteIsThrownAndLeavesTheOldFile)
{
    store(R"({"telemetry_enabled": false})");
    // A file where the folder should be: the folder cannot be made.
    environment.bundle =
        BundleInfo({}, PropertyDictionary{{QStringLiteral("CFBundleName"), QStringLiteral("Blocked")}});
    ASSERT_TRUE(writeFileBytes(folder.filePath(QStringLiteral("support/Blocked")), "x"));
    EXPECT_THROW(ConfigStore::setTelemetryEnabled(environment, true), ConfigStoreError);
    EXPECT_THROW(ConfigStore(environment).reset(), ConfigStoreError);

    // A body that throws saves nothing.
    environment.bundle = BundleInfo();
    EXPECT_THROW(ConfigStore(environment).update([](RazovaDriverConfig& config) {
        config.telemetryEnabled = true;
        throw ConfigStoreError(QStringLiteral("stop"));
    }),
                 ConfigStoreError);
    EXPECT_FALSE(ConfigStore::loadConfig(environment).telemetryEnabled);
}

TEST_F(ConfigStoreFiles, aSetterInsideAnUpdateReturnsAndBothChangesStay)
{
    const int value = ConfigStore(environment).update([this](RazovaDriverConfig& config) {
        ConfigStore::setAutoUpdateEnabled(environment, false);
        config.captureMode = CaptureMode::ax;
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(ConfigStore::loadConfig(environment).captureMode, CaptureMode::ax);
}

// The setters used to write beside an update: the update then saved the
// configuration it had read before the setter, and the setter's change was
// lost.
TEST_F(ConfigStoreFiles, aSetterRacingAnUpdateKeepsBothChanges)
{
    ConfigStore(environment).reset();
    std::promise<void> bodyEntered;
    std::promise<void> setterDone;
    std::future<void> setterFinished = setterDone.get_future();
    std::thread setter([&] {
        bodyEntered.get_future().wait();
        ConfigStore::setTelemetryEnabled(environment, false);
        setterDone.set_value();
    });
    ConfigStore(environment).update([&](RazovaDriverConfig& config) {
        bodyEntered.set_value();
        // Give the setter its chance to write in the middle; with the lock it
        // cannot until this update has saved.
        setterFinished.wait_for(std::chrono::milliseconds(200));
        config.captureMode = CaptureMode::vision;
    });
    setter.join();
    const RazovaDriverConfig stored = ConfigStore::loadConfig(environment);
    EXPECT_EQ(stored.captureMode, CaptureMode::vision);
    EXPECT_FALSE(stored.telemetryEnabled);
}

// No file text holds them, but a value built in memory can.
TEST(MotionNumbers, notFiniteGiveTheDefaultMotion)
{
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        const json::Json stored = {
            {"agent_cursor",
             {{"enabled", false},
              {"motion",
               {{"start_handle", 0.1}, {"end_handle", bad}, {"arc_size", 0.3}, {"arc_flow", 0}, {"spring", 1}}}}}};
        const RazovaDriverConfig config = RazovaDriverConfig::fromJson(stored);
        EXPECT_EQ(config.agentCursor.motion, AgentCursorConfig::Motion{});
        EXPECT_FALSE(config.agentCursor.enabled);
    }
}

TEST(CaptureModeNames, threeNamesAndTheOldOneAnythingElseIsAnError)
{
    EXPECT_EQ(captureModeFromName(QStringLiteral("vision")), CaptureMode::vision);
    EXPECT_EQ(captureModeFromName(QStringLiteral("screenshot")), CaptureMode::vision);
    EXPECT_EQ(captureModeFromName(QStringLiteral("ax")), CaptureMode::ax);
    EXPECT_EQ(captureModeFromName(QStringLiteral("som")), CaptureMode::som);
    EXPECT_EQ(captureModeName(CaptureMode::vision), QStringLiteral("vision"));
    try {
        captureModeFromName(QStringLiteral("SOM"));
        ADD_FAILURE() << "no error";
    } catch (const json::JsonDecodeError& error) {
        EXPECT_EQ(describeError(error), QStringLiteral("Unknown capture_mode: SOM. Expected one of: vision, ax, som."));
    }
}

}  // namespace
}  // namespace diruzu
