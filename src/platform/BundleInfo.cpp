#include "platform/BundleInfo.h"

#include "platform/PropertyListJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace diruzu {

BundleInfo::BundleInfo(QString resourcesFolder, std::optional<PropertyDictionary> infoDictionary)
    : m_resourcesFolder(std::move(resourcesFolder)), m_infoDictionary(std::move(infoDictionary))
{
}

std::optional<QString> BundleInfo::stringValue(const QString& key) const
{
    if (!m_infoDictionary)
        return std::nullopt;
    const auto entry = m_infoDictionary->find(key);
    if (entry == m_infoDictionary->end())
        return std::nullopt;
    return entry->second.toString();
}

std::optional<QString> BundleInfo::bundleIdentifier() const
{
    auto identifier = stringValue(QString::fromLatin1(kIdentifierKey));
    if (identifier && identifier->isEmpty())
        return std::nullopt;
    return identifier;
}

bool BundleInfo::isMainExecutable(const QString& executablePath) const
{
    const auto name = stringValue(QString::fromLatin1(kExecutableKey));
    return !name || name->isEmpty() || QFileInfo(executablePath).fileName() == *name;
}

QString BundleInfo::resourcesFolderForExecutable(const QString& executablePath)
{
    return QFileInfo(executablePath).absolutePath() + QStringLiteral("/resources");
}

BundleInfo::Loaded BundleInfo::load(const QString& resourcesFolder)
{
    const QString path = QDir(resourcesFolder).filePath(QStringLiteral("Info.json"));
    QFile file(path);
    if (!file.exists())
        return {BundleInfo(resourcesFolder, std::nullopt), std::nullopt};
    if (!file.open(QIODevice::ReadOnly))
        return {BundleInfo(resourcesFolder, std::nullopt),
                QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString())};
    try {
        return {BundleInfo(resourcesFolder, PropertyListJson::decodeDocument(file.readAll())), std::nullopt};
    } catch (const PropertyListJson::DecodeError& error) {
        return {BundleInfo(resourcesFolder, std::nullopt),
                QStringLiteral("%1 is not valid bundle information: %2").arg(path, QString::fromUtf8(error.what()))};
    }
}

}  // namespace diruzu
