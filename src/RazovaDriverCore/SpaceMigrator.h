#pragma once

// Which Spaces hold a window, and whether a process's main window is on the
// active Space. Needs the window server's Spaces functions (all three or
// none); without them the answers are nothing or `unknown`.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "platform/WindowServer.h"

#include <optional>
#include <variant>
#include <vector>

namespace diruzu {

class SpaceMigrator {
public:
    // The mask that asks for every kind of Space.
    static constexpr std::uint32_t allSpacesMask = 7;

    struct OnAnotherSpace {
        SpaceId currentSpaceID = 0;
        std::vector<SpaceId> windowSpaceIDs;
        friend bool operator==(const OnAnotherSpace&, const OnAnotherSpace&) = default;
    };
    struct OnCurrentSpace {
        friend bool operator==(const OnCurrentSpace&, const OnCurrentSpace&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    using SpaceStatus = std::variant<OnAnotherSpace, OnCurrentSpace, Unknown>;

    explicit SpaceMigrator(const DriverEnvironment& environment) : m_server(environment.windowServer()) {}
    explicit SpaceMigrator(WindowServer& server) : m_server(server) {}

    bool areSpacesFunctionsAvailable() const;
    std::optional<SpaceId> activeSpaceID() const;
    // Absent for a nil answer, an answer that is not a list, or one whose
    // elements are not numbers; an empty list when no Space holds the window.
    std::optional<std::vector<SpaceId>> spaceIDs(WindowId window) const;
    // Of the process's largest ordinary window (earlier in the list on a tie).
    SpaceStatus status(ProcessId pid) const;

private:
    WindowServer& m_server;
};

}  // namespace diruzu
