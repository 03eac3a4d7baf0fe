#pragma once

// Whether synthesized input aimed at a process can reach anybody. A post to a
// process that has gone reports nothing, so the input services ask first and
// fail with a reason written for the agent that asked for the input.

#include "platform/Workspace.h"

#include <QString>

namespace diruzu {

// A running application has this pid.
bool isProcessRunning(Workspace& workspace, ProcessId pid);

// "no running app has pid=N …, so <what> reached nobody. …"
QString processNotRunningReason(ProcessId pid, const QString& what);

}  // namespace diruzu
