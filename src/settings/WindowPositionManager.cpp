#include "settings/WindowPositionManager.h"

#include "core/Console.h"
#include "ui/PermissionRequests.h"

#include <QCoreApplication>
#include <QProcess>

namespace diruzu {

void WindowPositionManager::openAccessibilitySettings(Workspace& workspace)
{
    diruzu::openAccessibilitySettings(workspace);
}

void WindowPositionManager::openScreenRecordingSettings(Workspace& workspace)
{
    diruzu::openScreenRecordingSettings(workspace);
}

QString WindowPositionManager::relaunchScript(std::int64_t processIdentifier)
{
    return QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.1; done\nexec \"$0\" \"$@\"")
        .arg(processIdentifier);
}

bool WindowPositionManager::scheduleRelaunch(std::int64_t processIdentifier, const QString& executablePath,
                                             const QStringList& arguments)
{
    QStringList shellArguments{QStringLiteral("-c"), relaunchScript(processIdentifier), executablePath};
    shellArguments.append(arguments);
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments(shellArguments);
    if (!shell.startDetached()) {
        console::writeLine(QStringLiteral("⚠️ Couldn't schedule Diruzu relaunch: ") + shell.errorString());
        return false;
    }
    return true;
}

void WindowPositionManager::relaunchApp()
{
    if (scheduleRelaunch(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath(),
                         QCoreApplication::arguments().mid(1))) {
        QCoreApplication::quit();
    }
}

}  // namespace diruzu
