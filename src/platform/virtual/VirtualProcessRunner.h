#pragma once

// The processes of the virtual desktop, as the driver's JavaScript bridges
// reach them. The desktop's process ids are its own numbers (host processes
// may hold the same ones), so nothing here ever starts a host program or
// signals a host process:
// - the socket lister (`lsof -p PID …`) lists the TCP ports the scenario
//   gives that running app ("listeningPorts"), in lsof's field form, and
//   exits 1 with nothing printed when it has none, as lsof does;
// - a signal to a running app is recorded (what the control's
//   `signalsSent` reads back), and changes nothing else;
// - any other program does not exist here and cannot be started.

#include "platform/ProcessRunner.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualProcessRunner final : public ProcessRunner {
public:
    explicit VirtualProcessRunner(VirtualDesktopModel& model) : m_model(model) {}

    Task<ProcessRunResult> run(QString program, QStringList arguments,
                               Nanoseconds timeLimit = defaultTimeLimit) override;
    bool sendSignal(ProcessId pid, ProcessSignal signal) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
