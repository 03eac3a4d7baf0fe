#pragma once

// The highlighted text ranges armed for replacement, at most one per
// process. The next writing into that process selects the range first and
// forgets it once it has been selected.

#include "platform/DesktopTypes.h"

#include <cstdint>
#include <map>
#include <optional>

namespace diruzu {

// A text range in the units of the accessibility text-range attributes
// (UTF-16 code units).
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

class PendingTextReplacementRanges {
public:
    // Stores the range when location >= 0 and length >= 1, replacing the
    // process's earlier range, and writes the "armed" console line; any other
    // range is ignored and the earlier one stays. Returns whether it stored.
    bool arm(ProcessId processIdentifier, std::int64_t location, std::int64_t length);

    std::optional<TextRange> range(ProcessId processIdentifier) const;
    bool isArmed(ProcessId processIdentifier) const { return range(processIdentifier).has_value(); }
    // Forgets the process's range after it was selected and writes the
    // "applied" console line.
    void markApplied(ProcessId processIdentifier);

private:
    std::map<ProcessId, TextRange> m_ranges;
};

}  // namespace diruzu
