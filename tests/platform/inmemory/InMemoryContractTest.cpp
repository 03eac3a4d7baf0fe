// The shared contracts, run against the in-memory doubles that other
// folders' unit tests rely on.
#include "../SecretStoreContract.h"
#include "../SettingsStoreContract.h"

#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"

namespace diruzu::testing {
namespace {

struct InMemorySecrets {
    static std::unique_ptr<SecretStore> make() { return std::make_unique<InMemorySecretStore>(); }
    static std::optional<QString> unavailableReason() { return std::nullopt; }
};
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, SecretStoreContract, InMemorySecrets);

struct InMemorySettingsWorld {
    std::unique_ptr<SettingsStore> make(const QString& domainName)
    {
        auto made = std::make_unique<InMemorySettingsStore>(domainName);
        store = made.get();
        return made;
    }
    void seedDomain(const QString& domainName, const PropertyDictionary& values)
    {
        store->setPersistentDomain(domainName, values);
    }
    InMemorySettingsStore* store = nullptr;
};
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, SettingsStoreContract, InMemorySettingsWorld);

}  // namespace
}  // namespace diruzu::testing
