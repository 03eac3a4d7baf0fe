#pragma once

// Child processes run for their output (a script runner, the opener, a
// socket lister, a linked-library lister) and signals sent to other
// processes. Standard input is empty; both outputs are read while the child
// runs, so a child that writes a lot never stalls on a full pipe. Every run
// has a time limit, so a child that hangs never holds its caller for good.
//
// A desktop has its own runner (`DesktopServices::processRunner`): the
// process ids it knows are its apps', and only its runner may be given them.

#include "core/Clock.h"
#include "core/Task.h"
#include "platform/DesktopTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    // The child wrote more than a runner keeps (`ProcessRunner::maximumOutputBytes`):
    // the output above is only its beginning.
    bool standardOutputCut = false;
    bool standardErrorCut = false;
    QString launchError;

    // Ran to its end with status 0, and all it printed is at hand.
    bool succeeded() const { return outcome == Outcome::exited && exitStatus == 0 && !standardOutputCut; }
};

// The signals the driver sends, by name (their numbers differ between
// systems).
enum class ProcessSignal { terminate, kill, userDefined1 };

class ProcessRunner {
public:
    // The limit of a run whose caller names none.
    static constexpr Nanoseconds defaultTimeLimit = std::chrono::seconds(15);
    // Output kept per stream; more is read and dropped, and the result says
    // it was cut.
    static constexpr qsizetype maximumOutputBytes = 64 * 1024 * 1024;

    virtual ~ProcessRunner() = default;

    // Runs `program` with `arguments` and resumes the caller once, when it
    // has ended. A child still running when `timeLimit` passes on the
    // runner's clock is terminated (with what it started) and the run ends
    // as `timedOut`, whatever the child does afterwards.
    virtual Task<ProcessRunResult> run(QString program, QStringList arguments,
                                       Nanoseconds timeLimit = defaultTimeLimit) = 0;

    // False when the signal was not sent: no such process, or not one this
    // runner may signal.
    virtual bool sendSignal(ProcessId pid, ProcessSignal signal) = 0;
};

}  // namespace diruzu
