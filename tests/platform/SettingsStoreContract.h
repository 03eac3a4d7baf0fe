#pragma once

// The behaviour every SettingsStore implementation shares. A test folder
// instantiates the suite with a world type that owns its storage:
//
//   struct World {
//       std::unique_ptr<diruzu::SettingsStore> make(const QString& domainName);
//       // Another program's stored domain, as that program would leave it.
//       void seedDomain(const QString& domainName, const diruzu::PropertyDictionary& values);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, SettingsStoreContract, World);

#include "core/Console.h"
#include "platform/SettingsStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace diruzu::testing {

template <typename World>
class SettingsStoreContract : public ::testing::Test {
protected:
    void SetUp() override { store = world.make(kDomain); }

    static inline const QString kDomain = QStringLiteral("ai.corvane.diruzu");
    World world;
    std::unique_ptr<SettingsStore> store;
};

TYPED_TEST_SUITE_P(SettingsStoreContract);

// Registered values answer reads but are never stored; a stored value wins,
// also a stored false over a registered true.
TYPED_TEST_P(SettingsStoreContract, StoredValuesWinOverRegisteredOnes)
{
    auto& settings = *this->store;
    settings.registerDefaults({{"isRidiruzarEnabled", true}, {"NSInitialToolTipDelay", 0}});
    EXPECT_EQ(settings.value("isRidiruzarEnabled"), PropertyValue(true));
    EXPECT_EQ(settings.persistentDomain(this->kDomain), std::nullopt);

    EXPECT_TRUE(settings.setValue("isRidiruzarEnabled", false));
    EXPECT_EQ(settings.value("isRidiruzarEnabled"), PropertyValue(false));
    settings.registerDefaults({{"isRidiruzarEnabled", true}});
    EXPECT_EQ(settings.value("isRidiruzarEnabled"), PropertyValue(false));
    EXPECT_EQ(settings.persistentDomain(this->kDomain), (PropertyDictionary{{"isRidiruzarEnabled", false}}));

    EXPECT_TRUE(settings.removeValue("isRidiruzarEnabled"));
    EXPECT_EQ(settings.value("isRidiruzarEnabled"), PropertyValue(true));
    EXPECT_EQ(settings.value("neverSet"), std::nullopt);
}

TYPED_TEST_P(SettingsStoreContract, NullValueRemovesTheKey)
{
    auto& settings = *this->store;
    ASSERT_TRUE(settings.setValue("jevProvider", QStringLiteral("openRouter")));
    EXPECT_TRUE(settings.setValue("jevProvider", PropertyValue()));
    EXPECT_EQ(settings.value("jevProvider"), std::nullopt);
    EXPECT_TRUE(settings.removeValue("jevProvider"));  // removing twice is fine
}

// A value with no stored form is refused with a reason and the earlier value stays.
TYPED_TEST_P(SettingsStoreContract, RefusesValuesThatCannotBeStored)
{
    auto& settings = *this->store;
    ASSERT_TRUE(settings.setValue("key", 1));
    const PropertyValue refused[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        PropertyList{1, PropertyValue()},
        PropertyDictionary{{"inner", PropertyDictionary{{"null", PropertyValue()}}}},
    };
    for (const PropertyValue& value : refused) {
        console::Capture capture;
        EXPECT_FALSE(settings.setValue("key", value));
        EXPECT_TRUE(capture.contains("\"key\" not stored"));
        EXPECT_EQ(settings.value("key"), PropertyValue(1));
    }
    settings.registerDefaults({{"registered", std::nan("")}});
    EXPECT_EQ(settings.value("registered"), std::nullopt);
}

// Other programs' domains are listed and read whole (how an earlier
// install's settings are found); this store's own domain is among them.
TYPED_TEST_P(SettingsStoreContract, ListsAndReadsOtherDomains)
{
    const PropertyDictionary legacy{{"isNekoModeEnabled", true}, {"count", 3}, {"name", QStringLiteral("x")}};
    this->world.seedDomain("com.example.Brightwick", legacy);
    this->world.seedDomain("org.other", {{"a", 1.5}});
    ASSERT_TRUE(this->store->setValue("own", true));

    EXPECT_THAT(this->store->persistentDomainNames(),
                ::testing::ElementsAre("ai.corvane.diruzu", "com.example.Brightwick", "org.other"));
    EXPECT_EQ(this->store->persistentDomain("com.example.Brightwick"), legacy);
    EXPECT_EQ(this->store->persistentDomain("com.example.missing"), std::nullopt);
    for (const char* invalid : {"", "..", "../ai.corvane.diruzu", "a/b", ".hidden"})
        EXPECT_EQ(this->store->persistentDomain(invalid), std::nullopt) << invalid;
}

REGISTER_TYPED_TEST_SUITE_P(SettingsStoreContract, StoredValuesWinOverRegisteredOnes, NullValueRemovesTheKey,
                            RefusesValuesThatCannotBeStored, ListsAndReadsOtherDomains);

}  // namespace diruzu::testing
