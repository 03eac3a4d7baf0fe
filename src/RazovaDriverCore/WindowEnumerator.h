#pragma once

// The window list as plain records, and the one window of a process that
// input and capture act on. Stateless; every call reads the list afresh and
// nothing here reports an error.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/WindowInfo.h"

#include <optional>
#include <vector>

namespace diruzu {

class WindowEnumerator {
public:
    // On-screen and off-screen windows, desktop elements left out.
    static constexpr std::uint32_t allWindowsOptions = windowlist::excludeDesktopElements;
    // On-screen windows only, desktop elements left out.
    static constexpr std::uint32_t onScreenWindowsOptions =
        windowlist::optionOnScreenOnly | windowlist::excludeDesktopElements;

    explicit WindowEnumerator(const DriverEnvironment& environment) : m_server(environment.windowServer()) {}
    explicit WindowEnumerator(WindowServer& server) : m_server(server) {}

    // Front to back; the entry at position i of n gets zIndex n - i (entries
    // that do not parse keep their number unused).
    std::vector<WindowInfo> windows(std::uint32_t options) const;
    std::vector<WindowInfo> allWindows() const { return windows(allWindowsOptions); }
    std::vector<WindowInfo> onScreenWindows() const { return windows(onScreenWindowsOptions); }

    // Nothing when the window number, owner process or bounds dictionary is
    // missing or of another type.
    static std::optional<WindowInfo> parse(const WindowListEntry& entry, std::int64_t zIndex);

    // The frontmost ordinary window (layer 0, wider and higher than 1 point)
    // of the process on the current Space.
    std::optional<WindowInfo> frontmostWindow(ProcessId pid) const;
    std::optional<WindowId> frontmostWindowId(ProcessId pid) const;

private:
    WindowServer& m_server;
};

}  // namespace diruzu
