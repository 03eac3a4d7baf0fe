#pragma once

// A scripted user for running the application on a scenario without a
// person at the keyboard: input events at fixed times from launch, delivered
// through the desktop's own user-input path (so event taps and monitors see
// them as they see a person's), and a recording that the application hears
// in place of the host microphone (from the microphone's start, then
// silence).
//
// In a scenario file, the optional "user" section:
//   "user": {
//     "microphone": "voice/new-note.wav",      (relative to the scenario file)
//     "events": [
//       {"at": 1.0, "hold": "ctrl+option"},    (modifiers, and a key when named)
//       {"at": 2.0, "release": "ctrl+option"},
//       {"at": 2.5, "press": "ctrl+k"},        (down and up, modifiers held)
//       {"at": 3.0, "type": "hello"},
//       {"at": 3.5, "click": [400, 300]},      (global top-left points)
//       {"at": 3.6, "move": [420, 310]}
//     ]
//   }
// "at" is in seconds from launch; events at the same time keep file order.
// Each event is announced on the console as it is delivered ("[ScriptedUser]
// 1.000 s: hold ctrl+option"); typed text only by its length.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "platform/SynthesizedEvent.h"
#include "platform/virtual/WavAudio.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopControl;

struct ScriptedUserEvent {
    enum class Kind { hold, release, press, type, click, move };
    Nanoseconds at{};
    Kind kind = Kind::hold;
    // hold, release, press: the chord's modifiers and its key, if any.
    EventFlags modifiers = 0;
    std::optional<std::uint16_t> keyCode;
    QString keyText;
    // type
    QString text;
    // click, move
    Point pointTopLeft;
    // What the console says of it.
    QString description;
};

struct ScriptedUser {
    // In time order.
    std::vector<ScriptedUserEvent> events;
    std::optional<WavAudio> microphoneRecording;

    bool isEmpty() const { return events.empty() && !microphoneRecording; }
};

// Plays a script's events on a clock, each at its time from `start`. Events
// that fall due together run in order in one turn. Stops (nothing more is
// delivered) when destroyed.
class ScriptedUserPlayer {
public:
    ScriptedUserPlayer(VirtualDesktopControl& control, Clock& clock, std::vector<ScriptedUserEvent> events);
    ~ScriptedUserPlayer();
    ScriptedUserPlayer(const ScriptedUserPlayer&) = delete;
    ScriptedUserPlayer& operator=(const ScriptedUserPlayer&) = delete;

    void start();
    // How many events have been delivered.
    std::size_t deliveredCount() const { return m_next; }

private:
    void scheduleNext();
    void deliverDue();
    void deliver(const ScriptedUserEvent& event);

    VirtualDesktopControl& m_control;
    Clock& m_clock;
    std::vector<ScriptedUserEvent> m_events;
    std::size_t m_next = 0;
    MonotonicTime m_start{};
    std::optional<Clock::TimerId> m_timer;
    // The modifiers the script holds down now.
    EventFlags m_heldModifiers = 0;
};

}  // namespace diruzu::platform::virtualdesktop
