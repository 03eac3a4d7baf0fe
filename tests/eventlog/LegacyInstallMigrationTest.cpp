#include "FileTestSupport.h"
#include "eventlog/KeychainStore.h"
#include "eventlog/LegacyInstallMigration.h"
#include "core/Console.h"
#include "platform/inmemory/InMemoryRunningProcesses.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using testing::readFileBytes;
using testing::writeFileBytes;
using Request = InMemoryRunningProcesses::Request;
using Sent = InMemoryRunningProcesses::SentRequest;

RunningProcess process(std::int64_t pid, const QString& bundleIdentifier)
{
    RunningProcess p;
    p.processIdentifier = pid;
    p.bundleIdentifier = bundleIdentifier;
    return p;
}

// A home folder and stores as an earlier install leaves them.
class LegacyInstallMigrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setPersistentDomain(
            "com.corvane.BrightWick",
            {{"isRidiruzarEnabled", PropertyValue(false)},
             {"customKey", PropertyValue("v")},
             {"existingKey", PropertyValue("old")},
             {"hasScreenContentPermission", PropertyValue(true)},
             {"hasPreviouslyConfirmedScreenRecordingPermission", PropertyValue(true)},
             {"com.ambermoth.hasPreviouslyConfirmedScreenRecordingPermission", PropertyValue(true)},
             {"NSWindow Frame main", PropertyValue("0 0 10 10")},
             {"AppleLanguages", PropertyValue(PropertyList{PropertyValue("en")})},
             {"SUEnableAutomaticChecks", PropertyValue(true)},
             {"com.apple.x", PropertyValue(1)}});
        settings.setPersistentDomain("old.brightwick", {{"NSOnly", PropertyValue(1)}});
        settings.setPersistentDomain("ai.other.app", {{"unrelated", PropertyValue(1)}});
        settings.setValue("existingKey", PropertyValue("new"));

        secrets.writeSecret("unrelated.service", KeychainStore::kJevAccount, "not this one");
        secrets.writeSecret("com.corvane.brightwick", KeychainStore::kGeminiAccount, "g-legacy");
        secrets.writeSecret("com.corvane.brightwick", KeychainStore::kJevAccount, " j-legacy \n");
        secrets.writeSecret("com.corvane.brightwick", KeychainStore::kOpenRouterAccount, "o-legacy");
        keychain.save("g-new", KeychainStore::kGeminiAccount);

        processes.addProcess(process(500, "com.corvane.BrightWick"));
        processes.addProcess(process(501, "com.example.editor"));
        processes.addProcess(process(502, "x.brightwick"));
        processes.setDelivers(502, Request::terminate, false);

        ASSERT_TRUE(writeFileBytes(home.filePath(".brightwick/skills/notes.md"), "notes skill"));
        ASSERT_TRUE(writeFileBytes(home.filePath(".brightwick/skills/web/chrome.md"), "chrome skill"));
    }

    LegacyInstallMigration migration()
    {
        return LegacyInstallMigration({&settings, &secrets, &keychain, &processes, home.path()});
    }

    QTemporaryDir home;
    InMemorySettingsStore settings{"ai.corvane.diruzu"};
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, "ai.corvane.diruzu"};
    InMemoryRunningProcesses processes{1000};
};

TEST_F(LegacyInstallMigrationTest, CopiesOnceAndQuitsTheEarlierAppAtEveryLaunch)
{
    const QStringList quitLines = {
        "[Migration] quitting the previous app (pid 500) so it does not share Diruzu's hotkeys",
        "[Migration] quitting the previous app (pid 502) so it does not share Diruzu's hotkeys",
    };
    {
        console::Capture console;
        migration().runIfNeeded();
        const QStringList copyLines = {
            "[Migration] copied 2 setting(s) from the previous install",
            "[Migration] copied 0 setting(s) from the previous install",
            "[Migration] copied the jevAPIKey key from the previous install",
            "[Migration] copied user skills from the previous install",
        };
        EXPECT_EQ(console.lines(), quitLines + copyLines);
    }
    EXPECT_EQ(settings.value("isRidiruzarEnabled"), PropertyValue(false));
    EXPECT_EQ(settings.value("customKey"), PropertyValue("v"));
    EXPECT_EQ(settings.value("existingKey"), PropertyValue("new"));
    for (const char* never : {"hasScreenContentPermission", "hasPreviouslyConfirmedScreenRecordingPermission",
                              "com.ambermoth.hasPreviouslyConfirmedScreenRecordingPermission", "NSWindow Frame main",
                              "AppleLanguages", "SUEnableAutomaticChecks", "com.apple.x", "NSOnly", "unrelated"}) {
        EXPECT_FALSE(settings.value(never).has_value()) << never;
    }
    EXPECT_EQ(settings.value("hasMigratedLegacyInstall"), PropertyValue(true));
    EXPECT_EQ(keychain.read(KeychainStore::kGeminiAccount), QStringLiteral("g-new"));
    EXPECT_EQ(keychain.read(KeychainStore::kJevAccount), QStringLiteral("j-legacy"));
    EXPECT_EQ(keychain.read(KeychainStore::kOpenRouterAccount), std::nullopt);
    EXPECT_EQ(secrets.readSecret("com.corvane.brightwick", KeychainStore::kJevAccount).value, " j-legacy \n");
    EXPECT_EQ(readFileBytes(home.filePath(".diruzu/skills/notes.md")), "notes skill");
    EXPECT_EQ(readFileBytes(home.filePath(".diruzu/skills/web/chrome.md")), "chrome skill");
    EXPECT_EQ(QDir(home.filePath(".diruzu")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"skills"});

    // Second launch: only the quitting happens again (502 was ended by force).
    settings.removeValue("customKey");
    console::Capture console;
    migration().runIfNeeded();
    EXPECT_EQ(console.lines(), QStringList{quitLines.first()});
    EXPECT_FALSE(settings.value("customKey").has_value());
    EXPECT_EQ(processes.sentRequests(),
              (std::vector<Sent>{{Request::terminate, 500},
                                 {Request::terminate, 502},
                                 {Request::forceTerminate, 502},
                                 {Request::terminate, 500}}));
}

TEST_F(LegacyInstallMigrationTest, AnExistingSkillsFolderEvenEmptyStopsTheSkillsCopy)
{
    ASSERT_TRUE(QDir().mkpath(home.filePath(".diruzu/skills")));
    console::Capture console;
    migration().copyUserSkills();
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_TRUE(QDir(home.filePath(".diruzu/skills")).isEmpty());
}

TEST_F(LegacyInstallMigrationTest, DomainsAndServicesOfTheEarlierInstallAreFoundInAnyLetterCase)
{
    EXPECT_EQ(migration().legacyPreferenceDomains(), (QStringList{"com.corvane.BrightWick", "old.brightwick"}));
    secrets.writeSecret("Com.Corvane.BRIGHTWICK", "other", "x");
    EXPECT_EQ(migration().legacyKeychainService("other"), QStringLiteral("Com.Corvane.BRIGHTWICK"));
    EXPECT_EQ(migration().legacyKeychainService(KeychainStore::kOpenRouterAccount),
              QStringLiteral("com.corvane.brightwick"));
    secrets.writeSecret("com.corvane.brightwick", "empty", "");
    EXPECT_EQ(migration().readLegacyKeychainValue("com.corvane.brightwick", "empty"), std::nullopt);
}

TEST_F(LegacyInstallMigrationTest, AFailedKeySaveIsReportedAndTheFlagIsStillSet)
{
    keychain.deleteItem(KeychainStore::kGeminiAccount);
    secrets.setWritesFail(true);
    console::Capture console;
    migration().runIfNeeded();
    EXPECT_TRUE(
        console.contains("[Migration] could not save the geminiAPIKey key; it can be entered again in Settings"));
    EXPECT_TRUE(console.contains("[Migration] could not save the jevAPIKey key; it can be entered again in Settings"));
    EXPECT_EQ(settings.value("hasMigratedLegacyInstall"), PropertyValue(true));
}

}  // namespace
}  // namespace diruzu
