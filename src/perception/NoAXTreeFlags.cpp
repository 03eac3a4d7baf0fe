#include "perception/NoAXTreeFlags.h"

#include "core/Text.h"

namespace diruzu {

void NoAXTreeFlags::flag(const std::optional<QString>& applicationName)
{
    if (!applicationName || applicationName->isEmpty()) {
        return;
    }
    const QString key = text::lowercased(*applicationName);
    const MonotonicTime now = m_clock.now();
    std::lock_guard guard(m_lock);
    m_flags.insert(key, now);
}

bool NoAXTreeFlags::isFlaggedAsHavingNoAXTree(const std::optional<QString>& applicationName)
{
    if (!applicationName || applicationName->isEmpty()) {
        return false;
    }
    const QString key = text::lowercased(*applicationName);
    std::lock_guard guard(m_lock);
    return noAXTreeFlagIsActive(key);
}

bool NoAXTreeFlags::noAXTreeFlagIsActive(const QString& lowercasedKey)
{
    if (m_flags.isEmpty()) {
        return false;
    }
    const auto found = m_flags.find(lowercasedKey);
    if (found == m_flags.end()) {
        return false;
    }
    if (m_clock.now() - found.value() > flagLifetime) {
        m_flags.erase(found);
        return false;
    }
    return true;
}

}  // namespace diruzu
