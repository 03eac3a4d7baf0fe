#pragma once

// The running programs of the current user that belong to a bundle (their
// executable's bundle information names a bundle identifier), for the
// single-instance rule and for quitting an earlier install.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

struct RunningProcess {
    std::int64_t processIdentifier = 0;
    QString bundleIdentifier;
    std::optional<QDateTime> launchDate;
    QString executablePath;
    // When the process started, in the platform's own units: together with
    // the process identifier it names this process and no later one that
    // reuses the identifier.
    std::uint64_t startToken = 0;

    bool operator==(const RunningProcess&) const = default;
};

class RunningProcesses {
public:
    virtual ~RunningProcesses() = default;

    // This process's identifier.
    virtual std::int64_t ownProcessIdentifier() const = 0;

    // Every running process of the current user whose bundle has an
    // identifier (this process included), by ascending process identifier.
    virtual std::vector<RunningProcess> runningProcesses() const = 0;

    // Those of `runningProcesses()` whose bundle identifier is exactly
    // `bundleIdentifier`, in the same order.
    std::vector<RunningProcess> runningProcesses(const QString& bundleIdentifier) const;

    // Asks the process to quit (SIGTERM). Returns whether the request was
    // delivered; false when the process is gone (or its identifier now
    // belongs to another process) or the request was refused.
    virtual bool terminate(const RunningProcess& process) = 0;

    // Ends the process at once (SIGKILL). Returns whether it was delivered,
    // with the same rules as `terminate`.
    virtual bool forceTerminate(const RunningProcess& process) = 0;
};

}  // namespace diruzu
