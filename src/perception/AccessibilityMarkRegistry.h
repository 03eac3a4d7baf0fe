#pragma once

// The last list of numbered marks the live model was shown, so that a later
// step can name a mark by its number. A list answers look-ups for 180 s after
// it was stored, measured on the clock's monotonic time (a wall clock set
// back would keep a stale list answering). One registry per process, made
// from the injected clock; safe from any thread.

#include "core/Clock.h"
#include "perception/AccessibilityTreeResolver.h"

#include <mutex>
#include <optional>
#include <vector>

namespace diruzu {

class AccessibilityMarkRegistry {
public:
    static constexpr Nanoseconds validity = std::chrono::seconds(180);

    explicit AccessibilityMarkRegistry(const Clock& clock) : m_clock(clock) {}

    // Replaces the list (an empty one too) and restarts the 180 s.
    void remember(std::vector<AccessibilityTreeResolver::ElementMark> marks);
    // Mark `number` (counted from 1) of a list at most 180 s old, or none.
    std::optional<AccessibilityTreeResolver::ElementMark> mark(int number) const;

private:
    const Clock& m_clock;
    mutable std::mutex m_lock;
    std::vector<AccessibilityTreeResolver::ElementMark> m_numberedMarks;
    // None until the first list is stored.
    std::optional<MonotonicTime> m_rememberedAt;
};

}  // namespace diruzu
