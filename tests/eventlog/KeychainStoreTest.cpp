#include "FileTestSupport.h"
#include "eventlog/KeychainStore.h"
#include "platform/BundleInfo.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/linux/LibsecretSecretStore.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace diruzu {
namespace {

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<SecretStore>()> make;
};

void PrintTo(const StoreKind& c, std::ostream* out)
{
    *out << c.name;
}

// Runs against the in-memory store and the real Secret Service (run the
// suite under ./scripts/with-test-session; without a Secret Service the real
// store's cases are skipped).
class KeychainStoreContractTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        secrets = GetParam().make();
        // A service of its own per test, so runs never see each other's items.
        service = "ai.test.keychain." + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto probe = secrets->servicesWithAccount("diruzu-probe");
        if (probe.isFailed()) {
            GTEST_SKIP() << "no Secret Service here (" << probe.failureDescription.toStdString()
                         << "); run under ./scripts/with-test-session";
        }
        keychain = std::make_unique<KeychainStore>(*secrets, service);
    }
    void TearDown() override
    {
        if (keychain) {
            for (const char* account : {KeychainStore::kGeminiAccount, KeychainStore::kJevAccount, "odd"}) {
                keychain->deleteItem(account);
            }
        }
    }
    std::unique_ptr<SecretStore> secrets;
    QString service;
    std::unique_ptr<KeychainStore> keychain;
};

TEST_P(KeychainStoreContractTest, SavesTrimmedTextAndUpdatesInPlace)
{
    EXPECT_EQ(keychain->read(KeychainStore::kGeminiAccount), std::nullopt);
    ASSERT_TRUE(keychain->save("  abc\n", KeychainStore::kGeminiAccount));
    EXPECT_EQ(keychain->read(KeychainStore::kGeminiAccount), QStringLiteral("abc"));
    ASSERT_TRUE(keychain->save("def", KeychainStore::kGeminiAccount));
    EXPECT_EQ(keychain->read(KeychainStore::kGeminiAccount), QStringLiteral("def"));
    const auto services = secrets->servicesWithAccount(KeychainStore::kGeminiAccount);
    ASSERT_TRUE(services.isOk());
    EXPECT_EQ(services.value.count(service), 1);  // never two items per (service, account)
}

TEST_P(KeychainStoreContractTest, BlankSavesAndDeletesLeaveNoItem)
{
    EXPECT_TRUE(keychain->deleteItem(KeychainStore::kJevAccount));  // nothing there: still true
    EXPECT_TRUE(keychain->save(" \n\t", KeychainStore::kJevAccount));
    ASSERT_TRUE(keychain->save("k", KeychainStore::kJevAccount));
    EXPECT_TRUE(keychain->save("", KeychainStore::kJevAccount));
    EXPECT_EQ(keychain->read(KeychainStore::kJevAccount), std::nullopt);
    ASSERT_TRUE(keychain->save("k", KeychainStore::kJevAccount));
    EXPECT_TRUE(keychain->deleteItem(KeychainStore::kJevAccount));
    EXPECT_EQ(keychain->read(KeychainStore::kJevAccount), std::nullopt);
}

TEST_P(KeychainStoreContractTest, BytesThatAreNotUtf8ReadAsNothing)
{
    ASSERT_TRUE(secrets->writeSecret(service, "odd", QByteArray("ab\xff\xfe", 4)).isOk());
    EXPECT_EQ(keychain->read("odd"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, KeychainStoreContractTest,
    ::testing::Values(StoreKind{"InMemory", [] { return std::unique_ptr<SecretStore>(new InMemorySecretStore()); }},
                      StoreKind{"SecretService",
                                [] {
                                    return std::unique_ptr<SecretStore>(
                                        new LibsecretSecretStore(std::chrono::milliseconds(3000)));
                                }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(KeychainStoreTest, ServiceIsTheBundleIdentifierOrTheFallback)
{
    EXPECT_EQ(KeychainStore::serviceFor(BundleInfo()), "ai.corvane.diruzu");
    EXPECT_EQ(KeychainStore::serviceFor(
                  BundleInfo(QString(), PropertyDictionary{{"CFBundleIdentifier", PropertyValue("ai.test.x")}})),
              "ai.test.x");
}

TEST(KeychainStoreTest, AnUnreachableStoreReadsNothingAndSavesFail)
{
    InMemorySecretStore secrets;
    KeychainStore keychain(secrets, "ai.test");
    ASSERT_TRUE(keychain.save("k", KeychainStore::kGeminiAccount));
    secrets.setUnavailable(true);
    EXPECT_EQ(keychain.read(KeychainStore::kGeminiAccount), std::nullopt);
    EXPECT_FALSE(keychain.save("k2", KeychainStore::kGeminiAccount));
    EXPECT_FALSE(keychain.deleteItem(KeychainStore::kGeminiAccount));
}

}  // namespace
}  // namespace diruzu
