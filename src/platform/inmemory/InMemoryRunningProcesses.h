#pragma once

// Running processes held in memory, for unit tests: the test lists the
// processes, chooses whether a terminate request is delivered, and reads
// back every request that was made.

#include "platform/RunningProcesses.h"

#include <QMutex>

namespace diruzu {

class InMemoryRunningProcesses final : public RunningProcesses {
public:
    enum class Request { terminate, forceTerminate };
    struct SentRequest {
        Request request;
        std::int64_t processIdentifier;
        bool operator==(const SentRequest&) const = default;
    };

    explicit InMemoryRunningProcesses(std::int64_t ownProcessIdentifier = 1000);

    // Adds a process (kept by ascending process identifier); replaces one
    // with the same identifier.
    void addProcess(RunningProcess process);
    // Whether requests to this process are delivered (default: yes). A
    // delivered polite request does not end the process; a delivered forced
    // one does.
    void setDelivers(std::int64_t processIdentifier, Request request, bool delivered);
    void removeProcess(std::int64_t processIdentifier);
    std::vector<SentRequest> sentRequests() const;

    std::int64_t ownProcessIdentifier() const override { return m_ownProcessIdentifier; }
    std::vector<RunningProcess> runningProcesses() const override;
    using RunningProcesses::runningProcesses;
    bool terminate(const RunningProcess& process) override;
    bool forceTerminate(const RunningProcess& process) override;

private:
    bool send(const RunningProcess& process, Request request);

    struct Entry {
        RunningProcess process;
        bool deliversTerminate = true;
        bool deliversForceTerminate = true;
    };
    const std::int64_t m_ownProcessIdentifier;
    mutable QMutex m_mutex;
    std::vector<Entry> m_entries;
    std::vector<SentRequest> m_sent;
};

}  // namespace diruzu
