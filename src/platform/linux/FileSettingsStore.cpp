#include "platform/linux/FileSettingsStore.h"

#include "core/Console.h"
#include "platform/PropertyListJson.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <set>

namespace diruzu {

namespace {

const QString kExtension = QStringLiteral(".json");

// What reading a domain's file found.
struct DomainFile {
    bool exists = false;
    std::optional<PropertyDictionary> values;
    std::optional<QString> problem;
};

DomainFile readDomainFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {true, std::nullopt, QStringLiteral("cannot be read: %1").arg(file.errorString())};
    try {
        return {true, PropertyListJson::decodeDocument(file.readAll()), std::nullopt};
    } catch (const PropertyListJson::DecodeError& error) {
        return {true, std::nullopt, QString::fromUtf8(error.what())};
    }
}

}  // namespace

FileSettingsStore::FileSettingsStore(QString folder, QString domainName)
    : m_folder(std::move(folder)), m_domainName(std::move(domainName))
{
    if (!isValidSettingsDomainName(m_domainName)) {
        m_loadProblem = QStringLiteral("\"%1\" cannot name a settings domain").arg(m_domainName);
        console::writeLine(QStringLiteral("[Settings] %1; settings will not be saved").arg(*m_loadProblem));
        return;
    }
    DomainFile file = readDomainFile(filePath());
    if (file.values) {
        stored() = std::move(*file.values);
    } else if (file.problem) {
        m_loadProblem = file.problem;
        m_corruptFileInPlace = true;
        console::writeLine(QStringLiteral("[Settings] %1 is unreadable (%2); starting from defaults, and the file "
                                          "is kept aside at the first change")
                               .arg(filePath(), *file.problem));
    }
}

QString FileSettingsStore::defaultFolder(const AppPaths& paths)
{
    return QDir(paths.configFolder).filePath(QStringLiteral("diruzu-settings"));
}

std::optional<QString> FileSettingsStore::loadProblem() const
{
    QMutexLocker lock(&mutex());
    return m_loadProblem;
}

QString FileSettingsStore::filePathForDomain(const QString& domainName) const
{
    return QDir(m_folder).filePath(domainName + kExtension);
}

// Writes the whole domain atomically (the old file stays until the new one is
// complete). Called with the mutex held.
bool FileSettingsStore::persistStored(const QString& key, bool changed)
{
    if (!changed && !m_corruptFileInPlace)
        return true;
    const auto fail = [&](const QString& reason) {
        console::writeLine(QStringLiteral("[Settings] the change of \"%1\" was not saved: %2").arg(key, reason));
        return false;
    };
    if (!isValidSettingsDomainName(m_domainName))
        return fail(QStringLiteral("\"%1\" cannot name a settings domain").arg(m_domainName));
    if (!QDir().mkpath(m_folder))
        return fail(QStringLiteral("cannot create the folder %1").arg(m_folder));
    const QString path = filePath();
    if (m_corruptFileInPlace) {
        const QString aside = path + QStringLiteral(".corrupt-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (QFile::exists(path)) {
            if (!QFile::rename(path, aside))
                return fail(QStringLiteral("the unreadable file %1 could not be moved aside").arg(path));
            console::writeLine(QStringLiteral("[Settings] the unreadable file %1 was kept as %2").arg(path, aside));
        }
        m_corruptFileInPlace = false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray bytes = PropertyListJson::encodeDocument(stored());
    if (file.write(bytes) != bytes.size())
        return fail(file.errorString());
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

std::optional<PropertyDictionary> FileSettingsStore::persistentDomain(const QString& domainName) const
{
    if (!isValidSettingsDomainName(domainName))
        return std::nullopt;
    if (domainName == m_domainName) {
        QMutexLocker lock(&mutex());
        if (stored().empty() && (m_corruptFileInPlace || !QFile::exists(filePath())))
            return std::nullopt;
        return stored();
    }
    DomainFile file = readDomainFile(filePathForDomain(domainName));
    if (file.problem) {
        console::writeLine(
            QStringLiteral("[Settings] %1 is unreadable (%2)").arg(filePathForDomain(domainName), *file.problem));
    }
    return std::move(file.values);
}

QStringList FileSettingsStore::persistentDomainNames() const
{
    std::set<QString> names;
    const QStringList files = QDir(m_folder).entryList({u'*' + kExtension}, QDir::Files | QDir::Hidden);
    for (const QString& file : files) {
        const QString name = file.chopped(kExtension.size());
        if (isValidSettingsDomainName(name))
            names.insert(name);
    }
    {
        QMutexLocker lock(&mutex());
        if (!stored().empty())
            names.insert(m_domainName);
    }
    return QStringList(names.begin(), names.end());
}

}  // namespace diruzu
