#pragma once

// Starting a child process with its outputs on pipes, and taking what it
// writes without waiting. Shared by the script runner and the process
// runner, which wait for their children each in their own way.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace diruzu::childprocess {

// Both ends of a pipe, closed when it goes.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();
    void closeWrite();
    // Makes the pipe; false when the system refuses.
    bool open();
};

// What a child wrote so far; past `limit` bytes nothing more is kept, and
// `tooLong` says so.
struct Output {
    QByteArray bytes;
    bool tooLong = false;
};

// Takes whatever is in the (non-blocking) descriptor now, up to `limit`
// bytes kept. True when the writer has closed its end.
bool drain(int fd, Output& output, qsizetype limit);

// Which outputs go to pipes; the others go to /dev/null.
struct Spawned {
    pid_t pid = 0;
};
struct SpawnOptions {
    Pipe* standardOutput = nullptr;
    Pipe* standardError = nullptr;
    // The child leads a process group of its own, so that it can be ended
    // together with what it started.
    bool ownProcessGroup = false;
};
// posix_spawn with stdin from /dev/null; the pipes' write ends are closed
// in the parent and their read ends made non-blocking. Nothing (with the
// reason in `error`) when the child could not be started.
std::optional<Spawned> spawn(const QString& program, const QStringList& arguments, const SpawnOptions& options,
                             QString* error = nullptr);

// The child's wait status once it has ended (reaped), else nothing.
std::optional<int> endedStatus(pid_t pid);

}  // namespace diruzu::childprocess
