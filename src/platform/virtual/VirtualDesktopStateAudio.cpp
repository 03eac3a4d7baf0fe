// The desktop's sound: which processes play, the media key, and the mix.
#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

namespace {

// The auxiliary control buttons' subtype, and the Play key in their data.
constexpr std::int16_t kAuxiliaryControlButtons = 8;
constexpr std::int64_t kPlayKey = 16;
constexpr std::int64_t kKeyDown = 0x0A;

}  // namespace

void VirtualDesktopState::setProcessAudio(ProcessId pid, std::optional<VirtualProcessAudio> processAudio)
{
    if (!processAudio) {
        audio.erase(pid);
        if (nowPlayingPid == pid)
            nowPlayingPid = 0;
        return;
    }
    if (!nowPlayingPid && processAudio->respondsToMediaKey
        && processAudio->state == VirtualProcessAudio::State::playing)
        nowPlayingPid = pid;
    audio[pid] = std::move(*processAudio);
}

bool VirtualDesktopState::hasAudio(ProcessId pid) const
{
    if (!audio.contains(pid))
        return false;
    const VirtualApp* owner = app(pid);
    return !owner || !owner->isTerminated;
}

void VirtualDesktopState::deliverSystemDefined(const SynthesizedEvent& event, std::optional<ProcessId> targetPid)
{
    // The media keys act through the HID system only.
    const std::int64_t key = (event.data1 >> 16) & 0xFFFF;
    const std::int64_t keyState = (event.data1 >> 8) & 0xFF;
    if (!targetPid && event.subtype == kAuxiliaryControlButtons && key == kPlayKey && keyState == kKeyDown)
        pressMediaPlayKey();
}

void VirtualDesktopState::pressMediaPlayKey()
{
    using State = VirtualProcessAudio::State;
    ProcessId target = 0;
    if (nowPlayingPid && hasAudio(nowPlayingPid) && audio.at(nowPlayingPid).respondsToMediaKey)
        target = nowPlayingPid;
    for (auto it = audio.begin(); !target && it != audio.end(); ++it) {
        if (it->second.respondsToMediaKey && hasAudio(it->first))
            target = it->first;
    }
    if (!target)
        return;
    VirtualProcessAudio& sound = audio.at(target);
    const State next = sound.latestState() == State::playing ? State::paused : State::playing;
    sound.scheduled.push_back({clock.now() + secondsToNanoseconds(sound.reactionDelaySeconds), next});
    if (next == State::playing)
        nowPlayingPid = target;
}

std::vector<VirtualDesktopState::Tone> VirtualDesktopState::mixAt(MonotonicTime time,
                                                                  std::optional<ProcessId> excluded) const
{
    std::vector<Tone> tones;
    int index = 0;
    for (const auto& [pid, sound] : audio) {
        ++index;
        if (pid == excluded || !hasAudio(pid))
            continue;
        const double level = sound.levelAt(time);
        if (level > 0)
            tones.push_back({400.0 + 100.0 * index, level});
    }
    return tones;
}

}  // namespace diruzu::platform::virtualdesktop
