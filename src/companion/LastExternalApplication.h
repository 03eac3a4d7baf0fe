#pragma once

// The most recent application other than this one that the coordinator saw
// come to the front. Process-wide and main-thread only: the coordinator
// writes it, the action driver reads it as its second choice of target when
// no app is passed in. Once set it is never cleared, so a driver acting
// after Diruzu's own panel took the focus still finds the user's app.

#include "platform/Workspace.h"

#include <QString>

#include <optional>

namespace diruzu {

class LastExternalApplication {
public:
    static std::optional<RunningApplication> current();
    // Keeps `application` when its bundle identifier differs from
    // `ownBundleIdentifier` (an app without one differs from any own
    // identifier, and equals a missing one). Returns whether it was kept.
    static bool offer(const RunningApplication& application, const std::optional<QString>& ownBundleIdentifier);
    // Forgets the value so that each test starts from none.
    static void resetForTesting();
};

}  // namespace diruzu
