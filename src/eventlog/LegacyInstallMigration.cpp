#include "eventlog/LegacyInstallMigration.h"

#include "eventlog/KeychainStore.h"
#include "eventlog/StrictUtf8.h"
#include "core/Console.h"
#include "platform/RunningProcesses.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace diruzu {

namespace {

const QString kLegacySuffix = QStringLiteral(".brightwick");

// Settings of the window system, of Apple frameworks and of the software
// updater are the machine's, not the earlier install's.
const QStringList kExcludedPrefixes = {
    QStringLiteral("NS"),
    QStringLiteral("Apple"),
    QStringLiteral("SU"),
    QStringLiteral("com.apple."),
};

// Copies a folder tree; symbolic links are copied as links.
bool copyTree(const QString& from, const QString& to, QString& problem)
{
    if (!QDir().mkpath(to)) {
        problem = QStringLiteral("The folder “%1” couldn’t be created.").arg(QFileInfo(to).fileName());
        return false;
    }
    const QDir source(from);
    const auto entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isSymLink()) {
            if (!QFile::link(entry.symLinkTarget(), target)) {
                problem = QStringLiteral("“%1” couldn’t be copied.").arg(entry.fileName());
                return false;
            }
        } else if (entry.isDir()) {
            if (!copyTree(entry.filePath(), target, problem)) {
                return false;
            }
        } else if (!QFile::copy(entry.filePath(), target)) {
            problem = QStringLiteral("“%1” couldn’t be copied.").arg(entry.fileName());
            return false;
        }
    }
    return true;
}

}  // namespace

LegacyInstallMigration::LegacyInstallMigration(Environment environment) : m_environment(std::move(environment))
{
}

const QSet<QString>& LegacyInstallMigration::excludedSettingKeys()
{
    static const QSet<QString> keys = {
        QStringLiteral("hasScreenContentPermission"),
        QStringLiteral("hasPreviouslyConfirmedScreenRecordingPermission"),
        QStringLiteral("com.ambermoth.hasPreviouslyConfirmedScreenRecordingPermission"),
    };
    return keys;
}

bool LegacyInstallMigration::isLegacyIdentifier(const QString& identifier)
{
    return identifier.toLower().endsWith(kLegacySuffix);
}

void LegacyInstallMigration::runIfNeeded()
{
    quitPreviousApp();
    const QString flagKey = QString::fromLatin1(kMigratedSettingKey);
    const auto migrated = m_environment.settings->value(flagKey);
    if (migrated && migrated->toBool().value_or(false)) {
        return;
    }
    copySettings();
    copyKeychainKeys();
    copyUserSkills();
    // Set whatever the copies achieved: a failed copy is not retried; keys
    // can be entered again in Settings.
    m_environment.settings->setValue(flagKey, PropertyValue(true));
}

void LegacyInstallMigration::quitPreviousApp()
{
    if (!m_environment.processes) {
        return;
    }
    for (const RunningProcess& process : m_environment.processes->runningProcesses()) {
        if (!isLegacyIdentifier(process.bundleIdentifier)) {
            continue;
        }
        console::writeLine(QStringLiteral("[Migration] quitting the previous app (pid %1) so it does not share "
                                          "Diruzu's hotkeys")
                               .arg(process.processIdentifier));
        if (!m_environment.processes->terminate(process)) {
            m_environment.processes->forceTerminate(process);
        }
    }
}

QStringList LegacyInstallMigration::legacyPreferenceDomains() const
{
    QStringList domains;
    for (const QString& name : m_environment.settings->persistentDomainNames()) {
        if (isLegacyIdentifier(name)) {
            domains.append(name);
        }
    }
    return domains;
}

void LegacyInstallMigration::copySettings()
{
    SettingsStore& settings = *m_environment.settings;
    for (const QString& domain : legacyPreferenceDomains()) {
        const auto values = settings.persistentDomain(domain);
        if (!values) {
            continue;
        }
        int copied = 0;
        for (const auto& [key, value] : *values) {
            if (excludedSettingKeys().contains(key)) {
                continue;
            }
            bool excludedPrefix = false;
            for (const QString& prefix : kExcludedPrefixes) {
                excludedPrefix = excludedPrefix || key.startsWith(prefix);
            }
            if (excludedPrefix || settings.value(key).has_value()) {
                continue;
            }
            settings.setValue(key, value);
            ++copied;
        }
        console::writeLine(QStringLiteral("[Migration] copied %1 setting(s) from the previous install").arg(copied));
    }
}

std::optional<QString> LegacyInstallMigration::legacyKeychainService(const QString& account) const
{
    const auto services = m_environment.secrets->servicesWithAccount(account);
    if (!services.isOk()) {
        return std::nullopt;
    }
    for (const QString& service : services.value) {
        if (isLegacyIdentifier(service)) {
            return service;
        }
    }
    return std::nullopt;
}

std::optional<QString> LegacyInstallMigration::readLegacyKeychainValue(const QString& service,
                                                                       const QString& account) const
{
    const auto result = m_environment.secrets->readSecret(service, account);
    if (!result.isOk()) {
        return std::nullopt;
    }
    auto text = decodeStrictUtf8(result.value);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

void LegacyInstallMigration::copyKeychainKeys()
{
    KeychainStore& keychain = *m_environment.keychain;
    for (const char* accountName : {KeychainStore::kGeminiAccount, KeychainStore::kJevAccount}) {
        const QString account = QString::fromLatin1(accountName);
        const auto existing = keychain.read(account);
        if (existing && !existing->isEmpty()) {
            continue;
        }
        const auto service = legacyKeychainService(account);
        if (!service) {
            continue;
        }
        const auto value = readLegacyKeychainValue(*service, account);
        if (!value) {
            continue;
        }
        if (keychain.save(*value, account)) {
            console::writeLine(QStringLiteral("[Migration] copied the %1 key from the previous install").arg(account));
        } else {
            console::writeLine(
                QStringLiteral("[Migration] could not save the %1 key; it can be entered again in Settings")
                    .arg(account));
        }
    }
}

void LegacyInstallMigration::copyUserSkills()
{
    const QDir home(m_environment.homeFolder);
    const QString legacySkills = home.filePath(QStringLiteral(".brightwick/skills"));
    const QString newParent = home.filePath(QStringLiteral(".diruzu"));
    const QString newSkills = QDir(newParent).filePath(QStringLiteral("skills"));
    if (!QFileInfo(legacySkills).isDir() || QFileInfo::exists(newSkills) || QFileInfo(newSkills).isSymLink()) {
        return;
    }
    QString problem;
    if (!QDir().mkpath(newParent)) {
        problem = QStringLiteral("The folder “.diruzu” couldn’t be created.");
    } else {
        // Copy beside the destination and move it into place at the end, so
        // a failed copy never leaves a half-filled skills folder behind.
        const QString staging = QDir(newParent).filePath(QStringLiteral(".skills-migration-in-progress"));
        QDir(staging).removeRecursively();
        if (copyTree(legacySkills, staging, problem)) {
            if (QDir().rename(staging, newSkills)) {
                console::writeLine(QStringLiteral("[Migration] copied user skills from the previous install"));
                return;
            }
            problem = QStringLiteral("The folder “skills” couldn’t be moved into place.");
        }
        QDir(staging).removeRecursively();
    }
    console::writeLine(QStringLiteral("[Migration] could not copy user skills: ") + problem);
}

}  // namespace diruzu
