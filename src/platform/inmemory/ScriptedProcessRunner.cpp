#include "platform/inmemory/ScriptedProcessRunner.h"

namespace diruzu {

Task<ProcessRunResult> ScriptedProcessRunner::run(QString program, QStringList arguments, Nanoseconds timeLimit)
{
    m_calls.push_back({program, arguments, timeLimit});
    ProcessRunResult result;
    const auto found = m_scripts.find(program);
    if (found == m_scripts.end()) {
        result.launchError = QStringLiteral("No such file or directory");
        co_return result;
    }
    const Reply reply = found->second(arguments);
    if (reply.launchError) {
        result.launchError = *reply.launchError;
        co_return result;
    }
    result.standardOutput = reply.standardOutput;
    result.standardError = reply.standardError;
    result.standardOutputCut = reply.standardOutputCut;
    if (reply.neverEnds) {
        co_await m_clock.sleepFor(timeLimit);
        result.outcome = ProcessRunResult::Outcome::timedOut;
        co_return result;
    }
    result.outcome = ProcessRunResult::Outcome::exited;
    result.exitStatus = reply.exitStatus;
    co_return result;
}

bool ScriptedProcessRunner::sendSignal(ProcessId pid, ProcessSignal signal)
{
    m_signals.push_back({pid, signal});
    return m_signalHandler ? m_signalHandler(pid, signal) : true;
}

}  // namespace diruzu
