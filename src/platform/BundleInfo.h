#pragma once

// The program's bundle information (the information property list of a Mac
// application): a JSON object in `resources/Info.json`, in the resources
// folder beside the executable. A bundle may have no information at all.

#include "platform/PropertyValue.h"

#include <QString>

#include <optional>

namespace diruzu {

class BundleInfo {
public:
    static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
    static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* kVersionKey = "CFBundleVersion";
    static constexpr const char* kNameKey = "CFBundleName";
    static constexpr const char* kExecutableKey = "CFBundleExecutable";
    static constexpr const char* kUpdateFeedKey = "SUFeedURL";
    static constexpr const char* kUpdateSigningKeyKey = "SUPublicEDKey";

    // A bundle without information dictionary.
    BundleInfo() = default;
    BundleInfo(QString resourcesFolder, std::optional<PropertyDictionary> infoDictionary);

    // The bundle's resources folder (may be empty for a bundle made in a test).
    const QString& resourcesFolder() const { return m_resourcesFolder; }

    // The information dictionary, when the bundle has one.
    const std::optional<PropertyDictionary>& infoDictionary() const { return m_infoDictionary; }

    // The entry of `key` when it exists and is text.
    std::optional<QString> stringValue(const QString& key) const;

    // "CFBundleIdentifier" when it is non-empty text.
    std::optional<QString> bundleIdentifier() const;

    // Whether the program at `executablePath` is this bundle's own program:
    // its file name is "CFBundleExecutable" when the bundle names one. Other
    // programs that sit beside the resources folder (tools, tests) are not
    // the application.
    bool isMainExecutable(const QString& executablePath) const;

    // The resources folder of the bundle an executable belongs to:
    // `<folder of the executable>/resources`.
    static QString resourcesFolderForExecutable(const QString& executablePath);

    struct Loaded;
    // Reads `<resourcesFolder>/Info.json`. A missing file gives a bundle
    // without information and no problem; a file that cannot be read or is
    // not a JSON object gives a bundle without information and a problem
    // that says why.
    static Loaded load(const QString& resourcesFolder);

private:
    QString m_resourcesFolder;
    std::optional<PropertyDictionary> m_infoDictionary;
};

struct BundleInfo::Loaded {
    BundleInfo info;
    std::optional<QString> problem;
};

}  // namespace diruzu
