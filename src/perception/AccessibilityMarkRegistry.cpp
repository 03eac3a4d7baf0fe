#include "perception/AccessibilityMarkRegistry.h"

namespace diruzu {

void AccessibilityMarkRegistry::remember(std::vector<AccessibilityTreeResolver::ElementMark> marks)
{
    const MonotonicTime now = m_clock.now();
    std::lock_guard guard(m_lock);
    m_numberedMarks = std::move(marks);
    m_rememberedAt = now;
}

std::optional<AccessibilityTreeResolver::ElementMark> AccessibilityMarkRegistry::mark(int number) const
{
    const MonotonicTime now = m_clock.now();
    std::lock_guard guard(m_lock);
    if (!m_rememberedAt || now - *m_rememberedAt > validity) {
        return std::nullopt;
    }
    if (number < 1 || static_cast<std::size_t>(number) > m_numberedMarks.size()) {
        return std::nullopt;
    }
    return m_numberedMarks[static_cast<std::size_t>(number) - 1];
}

}  // namespace diruzu
