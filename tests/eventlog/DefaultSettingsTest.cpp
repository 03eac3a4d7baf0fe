#include "FileTestSupport.h"
#include "eventlog/BuildInfo.h"
#include "eventlog/DefaultSettings.h"
#include "platform/BundleInfo.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/linux/FileSettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

std::map<QString, bool> allValues(const SettingsStore& settings)
{
    std::map<QString, bool> values;
    for (BoolSetting setting : kAllBoolSettings) {
        values[boolSettingKey(setting)] = boolSettingValue(settings, setting);
    }
    return values;
}

const std::map<QString, bool> kFreshValues = {
    {"hasCompletedModeSetup", false},
    {"hasScreenContentPermission", false},
    {"isAccurateGroundingEnabled", false},
    {"isRidiruzarEnabled", true},
    {"isRazovaActionDriverEnabled", true},
    {"isDetectionOverlayEnabled", false},
    {"isNekoModeEnabled", false},
    {"isScreenshotStreamingEnabled", true},
    {"hasPreviouslyConfirmedScreenRecordingPermission", false},
};

TEST(BoolSettingTest, AFreshUserReadsTheFallbacksBeforeAndAfterRegistration)
{
    InMemorySettingsStore settings;
    EXPECT_EQ(allValues(settings), kFreshValues);
    registerDefaultSettings(settings);
    EXPECT_EQ(allValues(settings), kFreshValues);
    const PropertyDictionary registered = settings.registeredDefaults();
    EXPECT_EQ(registered.size(), 10u);
    EXPECT_EQ(registered.at("NSInitialToolTipDelay"), PropertyValue(0));
    EXPECT_FALSE(settings.persistentDomain(settings.domainName()).has_value());  // registering stores nothing
}

struct StoredCase {
    const char* what;
    PropertyValue stored;
    bool expected;
};

void PrintTo(const StoredCase& c, std::ostream* out)
{
    *out << c.what;
}

class BoolSettingStoredValueTest : public ::testing::TestWithParam<StoredCase> {};

TEST_P(BoolSettingStoredValueTest, ReadsStoredBoolsAndZeroOrOneElseTheFallback)
{
    InMemorySettingsStore settings;
    registerDefaultSettings(settings);
    settings.setValue("isRidiruzarEnabled", GetParam().stored);
    EXPECT_EQ(boolSettingValue(settings, BoolSetting::isRidiruzarEnabled), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, BoolSettingStoredValueTest,
                         ::testing::Values(StoredCase{"stored false wins", PropertyValue(false), false},
                                           StoredCase{"integer 0", PropertyValue(0), false},
                                           StoredCase{"double 1", PropertyValue(1.0), true},
                                           StoredCase{"integer 2 is not a Bool", PropertyValue(2), true},
                                           StoredCase{"text is not a Bool", PropertyValue("false"), true}));

TEST(BoolSettingTest, AStoredFalseStaysFalseAfterARestart)
{
    QTemporaryDir folder;
    {
        FileSettingsStore settings(folder.path(), "ai.test.restart");
        registerDefaultSettings(settings);
        ASSERT_TRUE(settings.setValue("isRidiruzarEnabled", PropertyValue(false)));
    }
    FileSettingsStore restarted(folder.path(), "ai.test.restart");
    registerDefaultSettings(restarted);
    EXPECT_FALSE(boolSettingValue(restarted, BoolSetting::isRidiruzarEnabled));
    EXPECT_EQ(restarted.value("isRidiruzarEnabled"), PropertyValue(false));
}

TEST(BuildInfoTest, HasExactlyFourTextEntriesAndUnknownVersionsWithoutBundleInformation)
{
    const PipelineLogMetadata bare = buildInfoMetadata(BundleInfo());
    EXPECT_EQ(bare.keys(), (QStringList{"app_build", "app_version", "behavior_revision", "os_version"}));
    EXPECT_EQ(bare.value("app_version"), "unknown");
    EXPECT_EQ(bare.value("app_build"), "unknown");
    EXPECT_EQ(bare.value("behavior_revision"), "2026-10-05.5");
    EXPECT_FALSE(bare.value("os_version").isEmpty());

    const BundleInfo bundle(QString(),
                            PropertyDictionary{{"CFBundleShortVersionString", PropertyValue("1.4.0")},
                                               {"CFBundleVersion", PropertyValue(140)}});
    const PipelineLogMetadata versioned = buildInfoMetadata(bundle);
    EXPECT_EQ(versioned.value("app_version"), "1.4.0");
    EXPECT_EQ(versioned.value("app_build"), "unknown");  // a number is not text
}

}  // namespace
}  // namespace diruzu
