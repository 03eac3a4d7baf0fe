#pragma once

// Which processes play audio (Core Audio's process objects): the list of
// process objects, and for each its process identifier and whether its
// output is running. Every read can fail on its own, as Core Audio's
// property reads do.

#include "platform/DesktopTypes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

// A Core Audio object identifier (AudioObjectID).
using AudioObjectId = std::uint32_t;

class AudioOutputProcesses {
public:
    virtual ~AudioOutputProcesses() = default;

    // The system object's process object list; nothing on an error.
    virtual std::optional<std::vector<AudioObjectId>> processObjectList() = 0;
    // The process identifier of a process object; nothing on an error.
    virtual std::optional<ProcessId> processIdentifier(AudioObjectId object) = 0;
    // Whether the process object's output is running; nothing on an error.
    virtual std::optional<bool> isRunningOutput(AudioObjectId object) = 0;
};

}  // namespace diruzu
