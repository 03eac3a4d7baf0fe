#pragma once

// A process runner for tests: each program answers as a test scripted it,
// every run and signal is recorded, and a child that never ends waits for
// its time limit on the injected clock.

#include "platform/ProcessRunner.h"

#include <functional>
#include <map>
#include <vector>

namespace diruzu {

class ScriptedProcessRunner final : public ProcessRunner {
public:
    struct Reply {
        int exitStatus = 0;
        QByteArray standardOutput;
        QByteArray standardError;
        // The program cannot be started (with this reason).
        std::optional<QString> launchError;
        // The child never ends on its own.
        bool neverEnds = false;
        // More was printed than a runner keeps: `standardOutput` is its start.
        bool standardOutputCut = false;
    };
    using Script = std::function<Reply(const QStringList& arguments)>;
    struct Call {
        QString program;
        QStringList arguments;
        Nanoseconds timeLimit{};
    };
    struct SentSignal {
        ProcessId pid = 0;
        ProcessSignal signal = ProcessSignal::terminate;
    };

    explicit ScriptedProcessRunner(Clock& clock) : m_clock(clock) {}

    // How `program` answers; a program without a script cannot be started.
    void script(const QString& program, Script answer) { m_scripts[program] = std::move(answer); }
    void script(const QString& program, Reply reply)
    {
        m_scripts[program] = [reply](const QStringList&) { return reply; };
    }
    // What a signal to `pid` does (it is recorded either way); false: it
    // cannot be sent.
    void onSignal(std::function<bool(ProcessId, ProcessSignal)> handler) { m_signalHandler = std::move(handler); }

    const std::vector<Call>& calls() const { return m_calls; }
    const std::vector<SentSignal>& signalsSent() const { return m_signals; }

    Task<ProcessRunResult> run(QString program, QStringList arguments,
                               Nanoseconds timeLimit = defaultTimeLimit) override;
    bool sendSignal(ProcessId pid, ProcessSignal signal) override;

private:
    Clock& m_clock;
    std::map<QString, Script> m_scripts;
    std::function<bool(ProcessId, ProcessSignal)> m_signalHandler;
    std::vector<Call> m_calls;
    std::vector<SentSignal> m_signals;
};

}  // namespace diruzu
