#pragma once

// Which processes play audio on the virtual desktop: one audio process
// object per process that makes sound (Diruzu's own included, as on a Mac),
// its pid, and whether its output runs now.

#include "platform/AudioOutputProcesses.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualAudioOutputProcesses final : public AudioOutputProcesses {
public:
    explicit VirtualAudioOutputProcesses(VirtualDesktopModel& model) : m_model(model) {}

    // The object of a process: a number of its own, derived from the pid.
    static AudioObjectId objectOf(ProcessId pid);

    std::optional<std::vector<AudioObjectId>> processObjectList() override;
    std::optional<ProcessId> processIdentifier(AudioObjectId object) override;
    std::optional<bool> isRunningOutput(AudioObjectId object) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
