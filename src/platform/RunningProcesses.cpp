#include "platform/RunningProcesses.h"

namespace diruzu {

std::vector<RunningProcess> RunningProcesses::runningProcesses(const QString& bundleIdentifier) const
{
    std::vector<RunningProcess> matching;
    for (RunningProcess& process : runningProcesses()) {
        if (process.bundleIdentifier == bundleIdentifier)
            matching.push_back(std::move(process));
    }
    return matching;
}

}  // namespace diruzu
