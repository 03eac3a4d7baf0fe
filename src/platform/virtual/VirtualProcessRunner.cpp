#include "platform/virtual/VirtualProcessRunner.h"

#include "platform/virtual/VirtualDesktopState.h"

#include <QFileInfo>

namespace diruzu::platform::virtualdesktop {

namespace {

// `lsof -p PID -iTCP -sTCP:LISTEN -Fn -P` of one app: a "p" line for the
// process, then an "f" (descriptor) and an "n" (address) line per port.
ProcessRunResult listSockets(const VirtualDesktopState& state, const QStringList& arguments)
{
    ProcessRunResult result;
    result.outcome = ProcessRunResult::Outcome::exited;
    result.exitStatus = 1;
    const qsizetype flag = arguments.indexOf(QStringLiteral("-p"));
    bool isNumber = false;
    const ProcessId pid = flag >= 0 ? arguments.value(flag + 1).toInt(&isNumber) : 0;
    if (!isNumber) {
        result.standardError = "lsof: the virtual desktop lists the sockets of one process (-p PID)\n";
        return result;
    }
    const VirtualApp* app = state.app(pid);
    if (!app || app->isTerminated || app->listeningPorts.empty()) {
        return result;
    }
    result.exitStatus = 0;
    result.standardOutput = "p" + QByteArray::number(pid) + "\n";
    int descriptor = 20;
    for (const int port : app->listeningPorts) {
        result.standardOutput +=
            "f" + QByteArray::number(descriptor++) + "\nn127.0.0.1:" + QByteArray::number(port) + "\n";
    }
    return result;
}

}  // namespace

Task<ProcessRunResult> VirtualProcessRunner::run(QString program, QStringList arguments, Nanoseconds)
{
    ProcessRunResult result;
    if (QFileInfo(program).fileName() == QLatin1String("lsof")) {
        result = listSockets(*m_model.lock(), arguments);
    } else {
        result.launchError = QStringLiteral("%1 does not exist on the virtual desktop").arg(program);
    }
    co_return result;
}

bool VirtualProcessRunner::sendSignal(ProcessId pid, ProcessSignal signal)
{
    const auto state = m_model.lock();
    const VirtualApp* app = state->app(pid);
    if (!app || app->isTerminated) {
        return false;
    }
    VirtualDesktopState::keepLatest(state->signalsSent, SignalRecord{pid, signal});
    return true;
}

}  // namespace diruzu::platform::virtualdesktop
