#pragma once

// App scripting through a child process: the script runner program is
// started with "-e" and the script, its standard output is the answer. The
// runner gets 15 s; after that it is asked to terminate, and killed when it
// still runs 1 s later. Its output is read while it runs, so a long answer
// never stalls it on a full pipe. Only an exit status of 0 with valid UTF-8
// output of at most 1 MiB counts as an answer; a runner that writes more is
// stopped at once.
//
// The waiting is measured on the injected clock; the call blocks the caller.

#include "core/Clock.h"
#include "platform/AppScripting.h"

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace diruzu {

class ProcessAppScripting final : public AppScripting {
public:
    static constexpr std::chrono::seconds answerTimeout{15};
    static constexpr std::chrono::seconds terminationGrace{1};
    // How often a running child is looked at.
    static constexpr std::chrono::milliseconds pollInterval{5};
    static constexpr qsizetype kMaximumAnswerBytes = 1048576;

    static QString defaultProgram() { return QStringLiteral("/usr/bin/osascript"); }

    explicit ProcessAppScripting(Clock& clock, QString program = defaultProgram());

    std::optional<QString> runScript(const QString& script) override;

private:
    Clock& m_clock;
    QString m_program;
};

}  // namespace diruzu
