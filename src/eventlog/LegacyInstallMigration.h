#pragma once

// Carries an earlier install's settings, API keys and user skills over once,
// and on every launch asks still-running copies of the earlier app to quit so
// the two do not both react to the global shortcuts. The earlier install
// used the product word "brightwick": its bundle identifiers, settings
// domains and secret-store services end with ".brightwick".

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace diruzu {

class KeychainStore;
class RunningProcesses;
class SecretStore;
class SettingsStore;

class LegacyInstallMigration {
public:
    static constexpr const char* kMigratedSettingKey = "hasMigratedLegacyInstall";

    struct Environment {
        SettingsStore* settings = nullptr;
        SecretStore* secrets = nullptr;
        KeychainStore* keychain = nullptr;
        RunningProcesses* processes = nullptr;
        QString homeFolder;
    };

    explicit LegacyInstallMigration(Environment environment);

    // Quits earlier-install processes; the first time only, copies settings,
    // keys and skills and sets "hasMigratedLegacyInstall".
    void runIfNeeded();

    void quitPreviousApp();
    void copySettings();
    void copyKeychainKeys();
    void copyUserSkills();

    // The earlier install's settings domains, in the store's listing order.
    QStringList legacyPreferenceDomains() const;
    // The first service holding `account` that belongs to the earlier install.
    std::optional<QString> legacyKeychainService(const QString& account) const;
    // The non-empty UTF-8 text of that item.
    std::optional<QString> readLegacyKeychainValue(const QString& service, const QString& account) const;

    static const QSet<QString>& excludedSettingKeys();
    static bool isLegacyIdentifier(const QString& identifier);

private:
    Environment m_environment;
};

}  // namespace diruzu
