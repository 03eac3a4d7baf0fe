#include "platform/linux/ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace diruzu::childprocess {

Pipe::~Pipe()
{
    closeWrite();
    if (read >= 0)
        ::close(read);
}

void Pipe::closeWrite()
{
    if (write >= 0)
        ::close(write);
    write = -1;
}

bool Pipe::open()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read = ends[0];
    write = ends[1];
    return true;
}

bool drain(int fd, Output& output, qsizetype limit)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            if (output.bytes.size() + count > limit) {
                output.tooLong = true;
            } else if (!output.tooLong) {
                output.bytes.append(buffer, count);
            }
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return count == 0;  // the end, or nothing more for now
    }
}

std::optional<Spawned> spawn(const QString& program, const QStringList& arguments, const SpawnOptions& options,
                             QString* error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.standardOutput)
        posix_spawn_file_actions_adddup2(&actions, options.standardOutput->write, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.standardError)
        posix_spawn_file_actions_adddup2(&actions, options.standardError->write, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }

    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments)
        texts.push_back(argument.toUtf8());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.constData()));
    for (const QByteArray& text : texts)
        argv.push_back(const_cast<char*>(text.constData()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(spawned));
        return std::nullopt;
    }
    for (Pipe* pipe : {options.standardOutput, options.standardError}) {
        if (pipe) {
            pipe->closeWrite();
            ::fcntl(pipe->read, F_SETFL, ::fcntl(pipe->read, F_GETFL) | O_NONBLOCK);
        }
    }
    return Spawned{pid};
}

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

}  // namespace diruzu::childprocess
