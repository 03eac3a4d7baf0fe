#include "RazovaDriverCore/ConfigStore.h"

#include "RazovaDriverCore/RecordingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace diruzu {

namespace {

const QString kConfigStoreCategory = QStringLiteral("ConfigStore");
constexpr std::int64_t kDefaultMaxImageDimension = 1568;

// The file's configuration, or why it could not be read: absent with no
// problem when there is no file.
struct ConfigFileRead {
    std::optional<RazovaDriverConfig> config;
    std::optional<QString> problem;
};

ConfigFileRead readConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, QStringLiteral("The file \u201cconfig.json\u201d couldn\u2019t be opened.")};
    }
    try {
        return {ConfigStore::decode(file.readAll()), std::nullopt};
    } catch (const json::JsonDecodeError&) {
        return {std::nullopt,
                QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.")};
    }
}

// Moves an unreadable config.json to config.json.bad, replacing an older
// one; throws when it cannot, so that nothing is written over it.
void moveAside(const DriverEnvironment& environment, const QString& path)
{
    const QString aside = path + QStringLiteral(".bad");
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(path).toStdString(), QFile::encodeName(aside).toStdString(), error);
    if (error) {
        throw ConfigStoreError(
            QStringLiteral("The unreadable file \u201c%1\u201d couldn\u2019t be moved aside to \u201c%2\u201d: %3")
                .arg(path, aside, QString::fromLocal8Bit(error.message())));
    }
    environment.log(DriverLogLevel::error, kConfigStoreCategory,
                    QStringLiteral("Moved unreadable config at %1 aside to %2 before writing").arg(path, aside));
}

}  // namespace

std::recursive_mutex& ConfigStore::fileLock()
{
    static std::recursive_mutex lock;
    return lock;
}

QString ConfigStore::folderName(const BundleInfo& bundle)
{
    const auto name = bundle.stringValue(QString::fromLatin1(BundleInfo::kNameKey));
    return name && !name->isEmpty() ? *name : QStringLiteral("Razova Driver");
}

QString ConfigStore::configDirectory(const DriverEnvironment& environment)
{
    QString support = environment.appPaths.applicationSupportFolder;
    if (support.isEmpty()) {
        support = QDir(environment.appPaths.homeFolder).filePath(QStringLiteral("Library/Application Support"));
    }
    return QDir(support).filePath(folderName(environment.bundle));
}

QString ConfigStore::configFilePath(const DriverEnvironment& environment)
{
    return QDir(configDirectory(environment)).filePath(QStringLiteral("config.json"));
}

QByteArray ConfigStore::encode(const RazovaDriverConfig& config)
{
    return RecordingFolder::prettyJson(config.toJson());
}

RazovaDriverConfig ConfigStore::decode(const QByteArray& bytes)
{
    return RazovaDriverConfig::fromJson(json::parseStrict(std::string_view(bytes.constData(), bytes.size())));
}

void ConfigStore::write(const DriverEnvironment& environment, const RazovaDriverConfig& config)
{
    const QString folder = configDirectory(environment);
    if (!QDir().mkpath(folder)) {
        throw ConfigStoreError(QStringLiteral("The folder \u201c%1\u201d couldn\u2019t be created.").arg(folder));
    }
    const QString path = configFilePath(environment);
    // What was read from a file that does not parse is the defaults: writing
    // them over it would lose every key the user had set. The file goes
    // aside first, where the user can mend it.
    if (readConfigFile(path).problem) {
        moveAside(environment, path);
    }
    if (const auto problem = RecordingFolder::writeAtomically(path, encode(config))) {
        throw ConfigStoreError(
            QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved: %2").arg(path, *problem));
    }
}

RazovaDriverConfig ConfigStore::load() const
{
    const std::lock_guard guard(fileLock());
    const QString path = configFilePath(m_environment);
    ConfigFileRead read = readConfigFile(path);
    if (read.problem) {
        m_environment.log(DriverLogLevel::error, kConfigStoreCategory,
                          QStringLiteral("Failed to decode config at %1: %2 \u2014 falling back to defaults")
                              .arg(path, *read.problem));
        return RazovaDriverConfig::defaults();
    }
    if (!read.config) {
        return RazovaDriverConfig::defaults();
    }
    RazovaDriverConfig config = *read.config;
    if (config.maxImageDimension == 0) {
        config.maxImageDimension = kDefaultMaxImageDimension;
        try {
            save(config);
        } catch (const ConfigStoreError&) {
            // The fixed value is returned all the same; the next load tries again.
        }
    }
    return config;
}

void ConfigStore::save(const RazovaDriverConfig& config) const
{
    const std::lock_guard guard(fileLock());
    write(m_environment, config);
}

void ConfigStore::reset() const
{
    save(RazovaDriverConfig::defaults());
}

RazovaDriverConfig ConfigStore::loadConfig(const DriverEnvironment& environment)
{
    return readConfigFile(configFilePath(environment)).config.value_or(RazovaDriverConfig::defaults());
}

void ConfigStore::setTelemetryEnabled(const DriverEnvironment& environment, bool enabled)
{
    const std::lock_guard guard(fileLock());
    RazovaDriverConfig config = loadConfig(environment);
    config.telemetryEnabled = enabled;
    write(environment, config);
}

void ConfigStore::setAutoUpdateEnabled(const DriverEnvironment& environment, bool enabled)
{
    const std::lock_guard guard(fileLock());
    RazovaDriverConfig config = loadConfig(environment);
    config.autoUpdateEnabled = enabled;
    write(environment, config);
}

}  // namespace diruzu
