#pragma once

// Pauses media that other apps play while the user speaks to Diruzu, and
// plays it again once the user's audio has been sent. It presses the
// system's Play/Pause media key when a user turn begins, but only when the
// system's mix is really audible, and presses it again at the end of the
// turn; a press that started playback somewhere instead of pausing it is
// taken back at once. Diruzu's own process never counts as a player, and
// the mix it measures leaves Diruzu's own audio out, so the model's voice
// never causes a pause or an undo.
//
// A main-thread object. One pause attempt runs at a time (`pauseTask`);
// `endPausing` cancels it. A cancelled attempt's waits still last their full
// length on the clock; when it ends it forgets the attempt only while the
// attempt is still the current one, so a newer attempt keeps its handle.

#include "core/Clock.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "platform/AudioOutputProcesses.h"
#include "platform/DesktopTypes.h"
#include "voice/SystemAudioLoudnessSampler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace diruzu {

class EventPoster;
class ScreenCapturer;
class ContentCapture;
class Workspace;

class BackgroundMediaPlaybackPauser : public QObject {
    Q_OBJECT

public:
    struct Environment {
        Clock* clock = nullptr;
        AudioOutputProcesses* outputProcesses = nullptr;
        ContentCapture* mixCapture = nullptr;
        ScreenCapturer* screenCapturer = nullptr;
        EventPoster* eventPoster = nullptr;
        // Diruzu's own process (the current application) and the names of
        // the others.
        Workspace* workspace = nullptr;
    };

    // An RMS at or above this is audible; below it the mix is silent.
    static constexpr double kAudibleRMS = 0.002;
    static constexpr Nanoseconds kMeasuringWindow = std::chrono::milliseconds(150);
    static constexpr Nanoseconds kSettlingTime = std::chrono::milliseconds(450);
    // The media key event's fields.
    static constexpr std::int16_t kAuxiliaryControlButtonsSubtype = 8;
    static constexpr std::int64_t kPlayKey = 16;
    static constexpr std::uint8_t kKeyDownState = 0x0A;
    static constexpr std::uint8_t kKeyUpState = 0x0B;

    explicit BackgroundMediaPlaybackPauser(Environment environment, QObject* parent = nullptr);
    ~BackgroundMediaPlaybackPauser() override;

    // Whether Diruzu's own speech is playing (the session's answer; false
    // once the session is gone). Unset: false.
    void setIsOwnAudioPlaying(std::function<bool()> isOwnAudioPlaying);

    // Starts a pause attempt unless one is running or media is held paused.
    void beginPausing();
    // Cancels a running attempt and, when media is held paused, plays it
    // again.
    void endPausing();

    // The body of one pause attempt.
    static Task<void> pauseBackgroundMedia(QPointer<BackgroundMediaPlaybackPauser> self);

    // The processes whose audio output is running, Diruzu's own left out.
    std::set<ProcessId> processesWithRunningAudioOutput() const;
    // The process objects; empty on any error.
    std::vector<AudioObjectId> audioObjectArrayProperty() const;
    // For each process its running application's name, or "pid <number>".
    QStringList describeProcesses(const std::set<ProcessId>& processes) const;
    // Posts one Play/Pause key event in `state` at the HID event tap.
    void postMediaPlayPauseKey(std::uint8_t state);

    bool isHoldingBackgroundMediaPaused() const { return m_isHoldingBackgroundMediaPaused; }
    bool hasPauseTask() const { return m_pauseTask.has_value(); }

private:
    struct PauseAttempt {
        std::uint64_t serial = 0;
        TaskRef task;
    };

    static Task<void> runPauseAttempt(QPointer<BackgroundMediaPlaybackPauser> self, std::uint64_t serial);
    static Task<void> resumeBackgroundMedia(QPointer<BackgroundMediaPlaybackPauser> self);

    // A press: key down, then key up.
    void pressPlayPause();
    // {names} of the console lines: sorted and joined with ", ".
    QString names(const std::set<ProcessId>& processes) const;
    ProcessId ownProcess() const;
    SystemAudioLoudnessSampler::Environment samplerEnvironment() const;

    Environment m_environment;
    std::function<bool()> m_isOwnAudioPlaying;
    bool m_isHoldingBackgroundMediaPaused = false;
    std::optional<PauseAttempt> m_pauseTask;
    std::uint64_t m_nextAttemptSerial = 1;
    TaskScope m_tasks;
};

}  // namespace diruzu
