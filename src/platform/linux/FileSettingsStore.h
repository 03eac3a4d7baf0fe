#pragma once

// The settings store on disk: one JSON file per domain, `<folder>/<domain>.json`,
// written atomically on every change. The default folder is
// `$XDG_CONFIG_HOME/diruzu-settings`.
//
// File format: a JSON object of the stored keys. Bool, integer, double, text,
// list and map values are plain JSON (a double is always written with a
// fraction or exponent, so it reads back as a double). Data is the object
// {"$type": "data", "base64": "..."}; a map that itself has a "$type" key is
// wrapped as {"$type": "map", "entries": {...}} so it cannot be mistaken for
// a tagged value.
//
// A file that cannot be read back (not JSON, not an object, an unknown
// tagged value) is reported with a console line and treated as empty; it is
// never overwritten: the first write moves it aside to
// `<domain>.json.corrupt-<date and time>` before writing the new file.

#include "platform/AppPaths.h"
#include "platform/LayeredSettingsStore.h"

namespace diruzu {

class FileSettingsStore final : public LayeredSettingsStore {
public:
    // Reads the domain's file from `folder` (created on the first write).
    FileSettingsStore(QString folder, QString domainName);

    static QString defaultFolder(const AppPaths& paths);

    QString folder() const { return m_folder; }
    QString filePath() const { return filePathForDomain(m_domainName); }
    // Why the domain's file could not be read at start, if it could not.
    std::optional<QString> loadProblem() const;

    QString domainName() const override { return m_domainName; }
    std::optional<PropertyDictionary> persistentDomain(const QString& domainName) const override;
    QStringList persistentDomainNames() const override;

protected:
    bool persistStored(const QString& key, bool changed) override;

private:
    QString filePathForDomain(const QString& domainName) const;

    const QString m_folder;
    const QString m_domainName;
    std::optional<QString> m_loadProblem;
    bool m_corruptFileInPlace = false;
};

}  // namespace diruzu
