#include "platform/virtual/VirtualAudioOutputProcesses.h"

#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

namespace {

// Object numbers start well above the system's own objects.
constexpr AudioObjectId kFirstProcessObject = 0x10000;

std::optional<ProcessId> pidOf(AudioObjectId object)
{
    if (object < kFirstProcessObject)
        return std::nullopt;
    return static_cast<ProcessId>(object - kFirstProcessObject);
}

}  // namespace

AudioObjectId VirtualAudioOutputProcesses::objectOf(ProcessId pid)
{
    return kFirstProcessObject + static_cast<AudioObjectId>(pid);
}

std::optional<std::vector<AudioObjectId>> VirtualAudioOutputProcesses::processObjectList()
{
    const auto state = m_model.lock();
    std::vector<AudioObjectId> objects;
    for (const auto& [pid, sound] : state->audio) {
        if (state->hasAudio(pid))
            objects.push_back(objectOf(pid));
    }
    return objects;
}

std::optional<ProcessId> VirtualAudioOutputProcesses::processIdentifier(AudioObjectId object)
{
    const auto state = m_model.lock();
    const auto pid = pidOf(object);
    if (!pid || !state->hasAudio(*pid))
        return std::nullopt;
    return pid;
}

std::optional<bool> VirtualAudioOutputProcesses::isRunningOutput(AudioObjectId object)
{
    const auto state = m_model.lock();
    const auto pid = pidOf(object);
    if (!pid || !state->hasAudio(*pid))
        return std::nullopt;
    return state->audio.at(*pid).isRunningOutputAt(state->clock.now());
}

}  // namespace diruzu::platform::virtualdesktop
