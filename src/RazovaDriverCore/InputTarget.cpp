#include "RazovaDriverCore/InputTarget.h"

namespace diruzu {

bool isProcessRunning(Workspace& workspace, ProcessId pid)
{
    const auto application = workspace.runningApplication(pid);
    return application && !application->isTerminated;
}

QString processNotRunningReason(ProcessId pid, const QString& what)
{
    return QStringLiteral("no running app has pid=%1 (it may have quit or relaunched), so %2 reached nobody. "
                          "Look the app up again and retry with its current pid.")
        .arg(pid)
        .arg(what);
}

}  // namespace diruzu
