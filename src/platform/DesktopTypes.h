#pragma once

// Identifiers shared by the desktop services. Window numbers, display ids and
// process ids are the window server's own numbers; none of them carries a
// coordinate space.

#include <cstdint>

namespace diruzu {

// A Unix process id (pid_t, 32-bit signed).
using ProcessId = std::int32_t;
// A window server window number (CGWindowID).
using WindowId = std::uint32_t;
// A display id (CGDirectDisplayID); also the screen's "NSScreenNumber".
using DisplayId = std::uint32_t;
// A Spaces id (64-bit unsigned, as the window server reports it).
using SpaceId = std::uint64_t;

}  // namespace diruzu
