#include "platform/linux/ProcessAppScripting.h"

#include "core/Console.h"
#include "core/Text.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace diruzu {

namespace {

// Both ends of a pipe, closed when it goes.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe()
    {
        closeWrite();
        if (read >= 0)
            ::close(read);
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// The child's output so far; past the cap nothing more is kept.
struct Output {
    QByteArray bytes;
    bool tooLong = false;
};

// Takes whatever the child has written so far without waiting.
void drain(int fd, Output& output)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            if (output.bytes.size() + count > ProcessAppScripting::kMaximumAnswerBytes) {
                output.tooLong = true;
            } else if (!output.tooLong) {
                output.bytes.append(buffer, count);
            }
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return;  // nothing more for now, or the end
    }
}

// The child's wait status once it has ended, else nothing.
std::optional<int> endedStatus(pid_t pid)
{
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid)
        return status;
    if (result < 0)
        return 0;  // nothing left to wait for
    return std::nullopt;
}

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
    Pipe output;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    output.read = ends[0];
    output.write = ends[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const QByteArray program = m_program.toLocal8Bit();
    const QByteArray option = QByteArrayLiteral("-e");
    const QByteArray text = script.toUtf8();
    char* arguments[] = {const_cast<char*>(program.constData()), const_cast<char*>(option.constData()),
                         const_cast<char*>(text.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    output.closeWrite();
    ::fcntl(output.read, F_SETFL, ::fcntl(output.read, F_GETFL) | O_NONBLOCK);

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
