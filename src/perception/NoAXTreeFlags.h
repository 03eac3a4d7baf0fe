#pragma once

// Applications found to expose no accessibility tree: for 10 minutes after a
// search found nothing in one (not even a menu bar), later steps skip its
// tree. Keys are the application names as steps give them, lower-cased. Ages
// are measured on the clock's monotonic time, so a wall clock set back never
// keeps a flag alive. One table per process, made from the injected clock;
// safe from any thread.

#include "core/Clock.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace diruzu {

class NoAXTreeFlags {
public:
    static constexpr Nanoseconds flagLifetime = std::chrono::seconds(600);

    explicit NoAXTreeFlags(const Clock& clock) : m_clock(clock) {}

    // Records (or renews) the flag of a name; a missing or empty name is
    // never flagged.
    void flag(const std::optional<QString>& applicationName);
    // Whether the name (any letter case) was flagged at most 600 s ago; an
    // older flag is removed.
    bool isFlaggedAsHavingNoAXTree(const std::optional<QString>& applicationName);

    // For a caller that holds `lock()` itself: the same answer for a key
    // that is already lower-cased.
    std::mutex& lock() { return m_lock; }
    bool noAXTreeFlagIsActive(const QString& lowercasedKey);

private:
    const Clock& m_clock;
    std::mutex m_lock;
    QHash<QString, MonotonicTime> m_flags;
};

}  // namespace diruzu
