#pragma once

// The behaviour every SecretStore implementation shares. A test folder
// instantiates the suite with a factory type:
//
//   struct Factory {
//       static std::unique_ptr<diruzu::SecretStore> make();
//       // Why the store cannot be tested here (the suite is skipped), if so.
//       static std::optional<QString> unavailableReason();
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, SecretStoreContract, Factory);

#include "platform/SecretStore.h"

#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace diruzu::testing {

template <typename Factory>
class SecretStoreContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = Factory::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
        store = Factory::make();
    }

    void TearDown() override
    {
        // The Secret Service outlives the test: leave nothing behind.
        if (!store)
            return;
        for (const QString& account : {account1, account2}) {
            const auto services = store->servicesWithAccount(account);
            for (const QString& service : services.value)
                (void)store->deleteSecret(service, account);
        }
    }

    // Names unique to this test, so runs never see each other's items.
    QString unique(const char* name) const { return QString::fromLatin1(name) + u'.' + m_suffix; }

    std::unique_ptr<SecretStore> store;
    const QString m_suffix = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString service1 = unique("test.one.brightwick");
    const QString service2 = unique("test.two");
    const QString account1 = unique("geminiAPIKey");
    const QString account2 = unique("jevAPIKey");
};

TYPED_TEST_SUITE_P(SecretStoreContract);

// Bytes come back exactly as written, including those that are not UTF-8,
// so a caller can tell text from undecodable data.
TYPED_TEST_P(SecretStoreContract, ReadsBackExactlyTheBytesWritten)
{
    const QByteArray cases[] = {
        QByteArray("AIzaSy-plain-ascii-key"),
        QStringLiteral("ключ-🔑-clé").toUtf8(),
        QByteArray("\xff\xfe\x80 not utf-8"),
        QByteArray("with\0inner\0nul", 14),
        QByteArray("  surrounding spaces and a line break\n"),
    };
    for (const QByteArray& secret : cases) {
        SCOPED_TRACE(secret.toHex().toStdString());
        ASSERT_TRUE(this->store->writeSecret(this->service1, this->account1, secret).isOk());
        const auto read = this->store->readSecret(this->service1, this->account1);
        ASSERT_TRUE(read.isOk()) << read.failureDescription.toStdString();
        EXPECT_EQ(read.value, secret);
    }
}

TYPED_TEST_P(SecretStoreContract, MissingItemsAreNotFoundRatherThanFailures)
{
    const auto read = this->store->readSecret(this->service1, this->account1);
    EXPECT_EQ(read.outcome, SecretOutcome::notFound);
    EXPECT_TRUE(read.value.isEmpty());
    EXPECT_EQ(this->store->deleteSecret(this->service1, this->account1).outcome, SecretOutcome::notFound);
    const auto search = this->store->servicesWithAccount(this->account1);
    EXPECT_EQ(search.outcome, SecretOutcome::ok);
    EXPECT_TRUE(search.value.isEmpty());
}

// A second write replaces the secret of the one item; it never adds another.
TYPED_TEST_P(SecretStoreContract, WritingTwiceKeepsOneItem)
{
    ASSERT_TRUE(this->store->writeSecret(this->service1, this->account1, "first").isOk());
    ASSERT_TRUE(this->store->writeSecret(this->service1, this->account1, "second").isOk());
    EXPECT_EQ(this->store->readSecret(this->service1, this->account1).value, QByteArray("second"));
    EXPECT_THAT(this->store->servicesWithAccount(this->account1).value, ::testing::ElementsAre(this->service1));
}

// Items are told apart by service and account: deleting one leaves the others.
TYPED_TEST_P(SecretStoreContract, ItemsAreKeyedByServiceAndAccount)
{
    ASSERT_TRUE(this->store->writeSecret(this->service1, this->account1, "s1-a1").isOk());
    ASSERT_TRUE(this->store->writeSecret(this->service2, this->account1, "s2-a1").isOk());
    ASSERT_TRUE(this->store->writeSecret(this->service1, this->account2, "s1-a2").isOk());

    EXPECT_THAT(this->store->servicesWithAccount(this->account1).value,
                ::testing::UnorderedElementsAre(this->service1, this->service2));
    EXPECT_THAT(this->store->servicesWithAccount(this->account2).value, ::testing::ElementsAre(this->service1));

    EXPECT_EQ(this->store->deleteSecret(this->service1, this->account1).outcome, SecretOutcome::ok);
    EXPECT_EQ(this->store->readSecret(this->service1, this->account1).outcome, SecretOutcome::notFound);
    EXPECT_EQ(this->store->readSecret(this->service2, this->account1).value, QByteArray("s2-a1"));
    EXPECT_EQ(this->store->readSecret(this->service1, this->account2).value, QByteArray("s1-a2"));
    EXPECT_THAT(this->store->servicesWithAccount(this->account1).value, ::testing::ElementsAre(this->service2));
}

REGISTER_TYPED_TEST_SUITE_P(SecretStoreContract, ReadsBackExactlyTheBytesWritten,
                            MissingItemsAreNotFoundRatherThanFailures, WritingTwiceKeepsOneItem,
                            ItemsAreKeyedByServiceAndAccount);

}  // namespace diruzu::testing
