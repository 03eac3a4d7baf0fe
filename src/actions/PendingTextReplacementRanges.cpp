#include "actions/PendingTextReplacementRanges.h"

#include "core/Console.h"

namespace diruzu {

bool PendingTextReplacementRanges::arm(ProcessId processIdentifier, std::int64_t location, std::int64_t length)
{
    if (location < 0 || length < 1) {
        return false;
    }
    m_ranges[processIdentifier] = TextRange{location, length};
    console::writeLine(
        QStringLiteral("[ActionExecutor] armed pending text replacement range pid=%1 location=%2 length=%3")
            .arg(processIdentifier)
            .arg(location)
            .arg(length));
    return true;
}

std::optional<TextRange> PendingTextReplacementRanges::range(ProcessId processIdentifier) const
{
    if (auto it = m_ranges.find(processIdentifier); it != m_ranges.end()) {
        return it->second;
    }
    return std::nullopt;
}

void PendingTextReplacementRanges::markApplied(ProcessId processIdentifier)
{
    auto it = m_ranges.find(processIdentifier);
    if (it == m_ranges.end()) {
        return;
    }
    const TextRange applied = it->second;
    m_ranges.erase(it);
    console::writeLine(
        QStringLiteral("[ActionExecutor] applied pending text replacement range pid=%1 location=%2 length=%3")
            .arg(processIdentifier)
            .arg(applied.location)
            .arg(applied.length));
}

}  // namespace diruzu
