#include "platform/linux/ProcessAppScripting.h"

#include "platform/linux/ChildProcess.h"

#include "core/Console.h"
#include "core/Text.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace diruzu {

namespace {

using childprocess::Output;

void drain(int fd, Output& output)
{
    childprocess::drain(fd, output, ProcessAppScripting::kMaximumAnswerBytes);
}

using childprocess::endedStatus;

// Looks at the child every poll interval, taking its output meanwhile, until
// it ends (its wait status), the deadline passes or, when `endWhenTooLong`,
// its output passes the cap (nothing).
std::optional<int> waitForEnd(Clock& clock, pid_t pid, MonotonicTime deadline, int output, Output& answer,
                              bool endWhenTooLong)
{
    for (;;) {
        drain(output, answer);
        if (auto status = endedStatus(pid))
            return status;
        if (clock.now() >= deadline || (endWhenTooLong && answer.tooLong))
            return std::nullopt;
        clock.blockingSleep(ProcessAppScripting::pollInterval);
    }
}

}  // namespace

ProcessAppScripting::ProcessAppScripting(Clock& clock, QString program) : m_clock(clock), m_program(std::move(program))
{
}

std::optional<QString> ProcessAppScripting::runScript(const QString& script)
{
    childprocess::Pipe output;
    if (!output.open())
        return std::nullopt;
    const auto spawned =
        childprocess::spawn(m_program, {QStringLiteral("-e"), script}, childprocess::SpawnOptions{&output, nullptr});
    if (!spawned)
        return std::nullopt;
    const pid_t pid = spawned->pid;

    Output answer;
    std::optional<int> status = waitForEnd(m_clock, pid, m_clock.now() + answerTimeout, output.read, answer, true);
    if (!status) {
        ::kill(pid, SIGTERM);
        // What it writes while it stops is no answer.
        status = waitForEnd(m_clock, pid, m_clock.now() + terminationGrace, output.read, answer, false);
        if (!status) {
            ::kill(pid, SIGKILL);
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
        }
        if (!answer.tooLong) {
            console::writeLine(QStringLiteral("[HighlightSource] osascript gave no answer within %1s — stopped it")
                                   .arg(answerTimeout.count()));
            return std::nullopt;
        }
    }

    drain(output.read, answer);
    // Whether it was stopped or had already ended when it was seen.
    if (answer.tooLong) {
        console::writeLine(QStringLiteral("[HighlightSource] osascript answered more than %1 bytes — stopped it")
                               .arg(kMaximumAnswerBytes));
        return std::nullopt;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(answer.bytes);
    if (decoder.hasError())
        return std::nullopt;
    const QString trimmed = text::trimmingWhitespaceAndNewlines(decoded);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

}  // namespace diruzu
