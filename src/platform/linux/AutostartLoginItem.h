#pragma once

// The login item as an XDG autostart entry:
// `<autostart folder>/<bundle identifier>.desktop`, whose Exec line starts
// the executable (quoted as the Desktop Entry rules require). The default
// folder is `$XDG_CONFIG_HOME/autostart`.
//
// An entry that the user turned off (Hidden=true, or
// X-GNOME-Autostart-enabled=false) reads as requiresApproval and is left as
// the user set it.

#include "platform/AppPaths.h"
#include "platform/LoginItem.h"

#include <QStringList>

#include <optional>

namespace diruzu {

class AutostartLoginItem final : public LoginItem {
public:
    AutostartLoginItem(QString autostartFolder, QString bundleIdentifier, QString executablePath,
                       QString applicationName);

    static QString defaultFolder(const AppPaths& paths);

    QString entryPath() const;

    LoginItemStatus status() const override;
    void registerItem() override;
    void unregisterItem() override;

    // The value of an Exec key that runs `arguments` (each argument quoted,
    // then escaped as a string value).
    static QString execValue(const QStringList& arguments);
    // The arguments of an Exec value, or nothing when it is malformed (an
    // unterminated quote, a bad escape). Field codes are not expanded; "%%"
    // reads as "%".
    static std::optional<QStringList> parseExecValue(const QString& value);

private:
    QString entryText() const;

    QString m_autostartFolder;
    QString m_bundleIdentifier;
    QString m_executablePath;
    QString m_applicationName;
};

}  // namespace diruzu
