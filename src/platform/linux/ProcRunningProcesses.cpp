#include "platform/linux/ProcRunningProcesses.h"

#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>

#include <sys/syscall.h>
#include <unistd.h>

namespace diruzu {

namespace {

const QString kDeletedSuffix = QStringLiteral(" (deleted)");

QByteArray readProcFile(std::int64_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The real user of the process ("Uid:" line of its status).
std::optional<uid_t> realUser(std::int64_t pid)
{
    for (const QByteArray& line : readProcFile(pid, "status").split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint uid = fields.value(0).toUInt(&ok);
            return ok ? std::optional<uid_t>(static_cast<uid_t>(uid)) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The start time of the process in clock ticks after boot (field 22 of its
// stat line; the command name before it may hold spaces and parentheses).
std::optional<std::uint64_t> startTicks(std::int64_t pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    bool ok = false;
    const qulonglong ticks = fields.value(19).toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(ticks) : std::nullopt;
}

std::optional<QDateTime> bootTime()
{
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
            if (ok)
                return QDateTime::fromSecsSinceEpoch(seconds);
        }
    }
    return std::nullopt;
}

// The executable's path. A file replaced or deleted while the process runs
// (a rebuild) reads with a " (deleted)" suffix; the folder it ran from is
// still the bundle it belongs to.
std::optional<QString> executablePath(std::int64_t pid)
{
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    QString path = QFile::decodeName(target.left(length));
    if (path.endsWith(kDeletedSuffix))
        path.chop(kDeletedSuffix.size());
    return path;
}

// Whether `pid` names the same process of ours as when it was listed.
bool isSameProcess(const RunningProcess& process)
{
    return realUser(process.processIdentifier) == ::getuid()
        && startTicks(process.processIdentifier) == process.startToken;
}

}  // namespace

std::int64_t ProcRunningProcesses::ownProcessIdentifier() const
{
    return ::getpid();
}

std::optional<RunningProcess> ProcRunningProcesses::process(std::int64_t pid) const
{
    if (realUser(pid) != ::getuid())
        return std::nullopt;
    const auto executable = executablePath(pid);
    const auto ticks = startTicks(pid);
    if (!executable || !ticks)
        return std::nullopt;
    const BundleInfo bundle = BundleInfo::load(BundleInfo::resourcesFolderForExecutable(*executable)).info;
    const auto identifier = bundle.bundleIdentifier();
    // Tools and test programs built beside the application share its
    // resources folder; only the application's own program is the app.
    if (!identifier || !bundle.isMainExecutable(*executable))
        return std::nullopt;
    RunningProcess found{.processIdentifier = pid,
                         .bundleIdentifier = *identifier,
                         .launchDate = std::nullopt,
                         .executablePath = *executable,
                         .startToken = *ticks};
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (const auto boot = bootTime(); boot && ticksPerSecond > 0) {
        const auto millisecondsAfterBoot = *ticks * 1000 / static_cast<std::uint64_t>(ticksPerSecond);
        found.launchDate = boot->addMSecs(static_cast<qint64>(millisecondsAfterBoot));
    }
    return found;
}

std::vector<RunningProcess> ProcRunningProcesses::runningProcesses() const
{
    std::vector<std::int64_t> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qlonglong pid = name.toLongLong(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<RunningProcess> processes;
    for (const std::int64_t pid : pids) {
        if (auto found = process(pid))
            processes.push_back(std::move(*found));
    }
    return processes;
}

bool ProcRunningProcesses::terminate(const RunningProcess& process)
{
    return sendSignal(process, SIGTERM);
}

bool ProcRunningProcesses::forceTerminate(const RunningProcess& process)
{
    return sendSignal(process, SIGKILL);
}

// The process is pinned with a pidfd first and checked after, so the signal
// reaches the listed process or nobody, never a later one with its number.
bool ProcRunningProcesses::sendSignal(const RunningProcess& process, int signalNumber)
{
    if (process.processIdentifier <= 0)
        return false;
    const auto pid = static_cast<pid_t>(process.processIdentifier);
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        if (errno != ENOSYS)
            return false;
        // A kernel without pidfds: check, then signal by number.
        return isSameProcess(process) && ::kill(pid, signalNumber) == 0;
    }
    const int fd = static_cast<int>(pidfd);
    const bool delivered =
        isSameProcess(process) && ::syscall(SYS_pidfd_send_signal, fd, signalNumber, nullptr, 0) == 0;
    ::close(fd);
    return delivered;
}

}  // namespace diruzu
