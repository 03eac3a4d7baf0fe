#include "platform/linux/XdgAppPaths.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace diruzu {

namespace {

QString absoluteOrEmpty(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

QString baseFolder(const QProcessEnvironment& environment, const QString& variable, const QString& home,
                   const QString& fallbackBelowHome)
{
    const QString configured = absoluteOrEmpty(environment.value(variable));
    return configured.isEmpty() ? QDir::cleanPath(home + u'/' + fallbackBelowHome) : configured;
}

QString passwordDatabaseHome()
{
    const passwd* entry = ::getpwuid(::getuid());
    const QString home = entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
    return home.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(home);
}

}  // namespace

AppPaths XdgAppPaths::fromEnvironment(const QProcessEnvironment& environment)
{
    QString home = absoluteOrEmpty(environment.value(QStringLiteral("HOME")));
    if (home.isEmpty())
        home = passwordDatabaseHome();
    return AppPaths{
        .homeFolder = home,
        .applicationSupportFolder =
            baseFolder(environment, QStringLiteral("XDG_DATA_HOME"), home, QStringLiteral(".local/share")),
        .configFolder = baseFolder(environment, QStringLiteral("XDG_CONFIG_HOME"), home, QStringLiteral(".config")),
    };
}

}  // namespace diruzu
