#pragma once

// Child processes run for their output (a script runner, the opener, a
// socket lister, a linked-library lister) and signals sent to other
// processes. Standard input is empty; both outputs are read while the child
// runs, so a child that writes a lot never stalls on a full pipe.

#include "core/Clock.h"
#include "core/Task.h"
#include "platform/DesktopTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace diruzu {

struct ProcessRunResult {
    enum class Outcome {
        exited,  // ran to its end: `exitStatus` holds its status
        signalled,  // ended by a signal it did not handle
        launchFailed,  // never started: `launchError` says why
        timedOut,  // still running at its time limit; it was terminated
    };
    Outcome outcome = Outcome::launchFailed;
    int exitStatus = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString launchError;

    bool succeeded() const { return outcome == Outcome::exited && exitStatus == 0; }
};

// The signals the driver sends, by name (their numbers differ between
// systems).
enum class ProcessSignal { terminate, kill, userDefined1 };

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Runs `program` with `arguments` and resumes the caller once, when it
    // has ended. With a time limit, a child still running when the limit
    // passes on the runner's clock is terminated (with what it started) and
    // the run ends as `timedOut`, whatever the child does afterwards.
    virtual Task<ProcessRunResult> run(QString program, QStringList arguments,
                                       std::optional<Nanoseconds> timeLimit = std::nullopt) = 0;

    // False when the signal could not be sent (no such process, not ours).
    virtual bool sendSignal(ProcessId pid, ProcessSignal signal) = 0;
};

}  // namespace diruzu
