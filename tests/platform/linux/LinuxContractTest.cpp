// The shared contracts, run against the real host services: the settings
// files in a temporary folder and the Secret Service of the test session.
#include "../SecretStoreContract.h"
#include "../SettingsStoreContract.h"

#include "platform/PropertyListJson.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LibsecretSecretStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace diruzu::testing {
namespace {

struct SecretService {
    static std::unique_ptr<SecretStore> make() { return std::make_unique<LibsecretSecretStore>(); }
    static std::optional<QString> unavailableReason()
    {
        // Asked once: without a Secret Service every test would wait the same.
        static const std::optional<QString> reason = []() -> std::optional<QString> {
            const auto probe = LibsecretSecretStore().servicesWithAccount(QStringLiteral("probe"));
            if (probe.isOk())
                return std::nullopt;
            return QStringLiteral("skipped; run inside ./scripts/with-test-session for a Secret Service: ")
                + probe.failureDescription;
        }();
        return reason;
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Libsecret, SecretStoreContract, SecretService);

struct SettingsFolder {
    std::unique_ptr<SettingsStore> make(const QString& domainName)
    {
        return std::make_unique<FileSettingsStore>(folder.path(), domainName);
    }
    void seedDomain(const QString& domainName, const PropertyDictionary& values)
    {
        QFile file(QDir(folder.path()).filePath(domainName + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PropertyListJson::encodeDocument(values));
    }
    QTemporaryDir folder;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Files, SettingsStoreContract, SettingsFolder);

}  // namespace
}  // namespace diruzu::testing
