#pragma once

// A process test of a task that reaches the loopback Live peer: the bundle's
// Info.json names the peer, setup is finished and the screen-content probe
// remembered (as after onboarding), the keys are in the test keyring (and
// removed again afterwards), and the everyday desktop runs with a scripted
// user.

#include "ApplicationProcess.h"
#include "GeminiLivePeer.h"
#include "eventlog/KeychainStore.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LibsecretSecretStore.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace diruzu::testing {

class LivePeerProcessTest : public ApplicationProcessTest {
protected:
    struct StoredKey {
        const char* account;
        QString key;
    };

    // From a fixture's SetUp, after ApplicationProcessTest's; the caller
    // stops when it skipped or failed. `user` is the scenario's "user"
    // section; the scenario is written as `scenarioFile` in the test's folder.
    void prepareLiveRun(GeminiLivePeer::Script script, const std::vector<StoredKey>& keys, nlohmann::json user,
                        const QString& scenarioFile)
    {
        if (secrets.servicesWithAccount("diruzu-probe").isFailed()) {
            GTEST_SKIP() << "no Secret Service here; run under ./scripts/with-test-session";
        }
        ASSERT_TRUE(peer.isListening()) << peer.problem().toStdString();
        peer.setDefaultScript(std::move(script));
        ASSERT_TRUE(writeBundleInfo(QStringLiteral(R"("GeminiLiveEndpoint": "%1",)").arg(peer.endpoint().toString())));

        FileSettingsStore settings(root.filePath("config/diruzu-settings"), bundleIdentifier);
        settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
        settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(true));
        keychain = std::make_unique<KeychainStore>(secrets, bundleIdentifier);
        for (const StoredKey& stored : keys) {
            ASSERT_TRUE(keychain->save(stored.key, QString::fromLatin1(stored.account)));
            m_storedAccounts.push_back(QString::fromLatin1(stored.account));
        }

        nlohmann::json scenario = nlohmann::json::parse(
            readFileBytes(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json")).toStdString());
        scenario["user"] = std::move(user);
        // The fixture's arguments name its empty desktop first; the harness
        // port it chose stays.
        desktopArguments[1] = writeDesktop(std::move(scenario), scenarioFile);
    }
    void TearDown() override
    {
        for (const QString& account : m_storedAccounts) {
            keychain->deleteItem(account);
        }
    }

    LibsecretSecretStore secrets;
    std::unique_ptr<KeychainStore> keychain;
    GeminiLivePeer peer;

private:
    std::vector<QString> m_storedAccounts;
};

}  // namespace diruzu::testing
