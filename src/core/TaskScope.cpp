#include "core/TaskScope.h"

namespace diruzu {

TaskScope::~TaskScope()
{
    clear();
}

void TaskScope::cancelAll()
{
    for (auto& entry : m_entries) {
        entry.state->cancel();
    }
}

void TaskScope::clear()
{
    ++*m_clearCount;
    // Move out first: destroying a frame may run destructors that touch the scope.
    auto entries = std::move(m_entries);
    m_entries.clear();
    for (auto& entry : entries) {
        entry.state->cancel();
    }
    entries.clear();
}

std::size_t TaskScope::runningCount() const
{
    std::size_t count = 0;
    for (const auto& entry : m_entries) {
        if (!*entry.done) {
            ++count;
        }
    }
    return count;
}

void TaskScope::prune()
{
    m_entries.remove_if([](const Entry& entry) { return *entry.done && entry.task.isDone(); });
}

}  // namespace diruzu
