// The key card's save and removal on the real Secret Service: a pasted key
// is stored trimmed under the application's service and read back as saved;
// removing it leaves no item, and a second removal still succeeds.
#include "eventlog/KeychainStore.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "ui/ProviderKeyEntry.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

TEST(ProviderKeySecretServiceTest, SavesTrimmedAndRemovesOnTheSecretService)
{
    LibsecretSecretStore secrets;
    if (secrets.servicesWithAccount(QStringLiteral("diruzu-probe")).isFailed()) {
        GTEST_SKIP() << "no Secret Service here; run under ./scripts/with-test-session";
    }
    // A service of its own, so that no real key is touched.
    KeychainStore keychain(
        secrets, QStringLiteral("ai.corvane.diruzu.keycard-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    int keyChanges = 0;
    ProviderKeyEntry entry(keychain, jevKeyIdentity(JevProvider::openRouter), [&keyChanges] { ++keyChanges; });
    entry.refreshSavedState();
    EXPECT_FALSE(entry.hasSavedKey());

    entry.setKeyInput(QStringLiteral("  sk-or-v1-0123456789abcdef \n"));
    entry.saveKey();
    EXPECT_EQ(entry.statusMessage(), QStringLiteral("Saved"));
    EXPECT_EQ(keychain.read(QStringLiteral("openRouterAPIKey")), QStringLiteral("sk-or-v1-0123456789abcdef"));

    ProviderKeyEntry shownAgain(keychain, jevKeyIdentity(JevProvider::openRouter), {});
    shownAgain.refreshSavedState();
    EXPECT_TRUE(shownAgain.hasSavedKey());

    entry.removeKey();
    EXPECT_EQ(entry.statusMessage(), QStringLiteral("Removed"));
    EXPECT_EQ(keychain.read(QStringLiteral("openRouterAPIKey")), std::nullopt);
    entry.removeKey();
    EXPECT_EQ(entry.statusMessage(), QStringLiteral("Removed"));
    EXPECT_EQ(keyChanges, 3);
}

}  // namespace
}  // namespace diruzu
