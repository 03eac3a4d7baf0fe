#include "platform/inmemory/InMemoryRunningProcesses.h"

#include <QMutexLocker>

#include <algorithm>

namespace diruzu {

InMemoryRunningProcesses::InMemoryRunningProcesses(std::int64_t ownProcessIdentifier)
    : m_ownProcessIdentifier(ownProcessIdentifier)
{
}

void InMemoryRunningProcesses::addProcess(RunningProcess process)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries,
                  [&](const Entry& entry) { return entry.process.processIdentifier == process.processIdentifier; });
    const auto position = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.process.processIdentifier > process.processIdentifier;
    });
    m_entries.insert(position, Entry{std::move(process)});
}

void InMemoryRunningProcesses::setDelivers(std::int64_t processIdentifier, Request request, bool delivered)
{
    QMutexLocker lock(&m_mutex);
    for (Entry& entry : m_entries) {
        if (entry.process.processIdentifier == processIdentifier)
            (request == Request::terminate ? entry.deliversTerminate : entry.deliversForceTerminate) = delivered;
    }
}

void InMemoryRunningProcesses::removeProcess(std::int64_t processIdentifier)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.process.processIdentifier == processIdentifier; });
}

std::vector<InMemoryRunningProcesses::SentRequest> InMemoryRunningProcesses::sentRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_sent;
}

std::vector<RunningProcess> InMemoryRunningProcesses::runningProcesses() const
{
    QMutexLocker lock(&m_mutex);
    std::vector<RunningProcess> processes;
    for (const Entry& entry : m_entries)
        processes.push_back(entry.process);
    return processes;
}

bool InMemoryRunningProcesses::terminate(const RunningProcess& process)
{
    return send(process, Request::terminate);
}

bool InMemoryRunningProcesses::forceTerminate(const RunningProcess& process)
{
    return send(process, Request::forceTerminate);
}

bool InMemoryRunningProcesses::send(const RunningProcess& process, Request request)
{
    QMutexLocker lock(&m_mutex);
    m_sent.push_back({request, process.processIdentifier});
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry& candidate) { return candidate.process == process; });
    if (entry == m_entries.end())
        return false;
    const bool delivered = request == Request::terminate ? entry->deliversTerminate : entry->deliversForceTerminate;
    if (delivered && request == Request::forceTerminate)
        m_entries.erase(entry);
    return delivered;
}

}  // namespace diruzu
