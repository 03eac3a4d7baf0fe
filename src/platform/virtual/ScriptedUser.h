#pragma once

// A scripted user for running the application on a scenario without a
// person at the keyboard: input events at fixed times from launch, delivered
// through the desktop's own user-input path (so event taps and monitors see
// them as they see a person's), and a recording that the application hears
// in place of the host microphone (from the microphone's start, then
// silence). The user can also look at the screen, as drawn with every
// window (the application's own included): click a text where it shows,
// wait until a text shows, and keep a snapshot of the screen.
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
//       {"at": 3.6, "click": "Continue"},      (the middle of that text on the screen)
//       {"at": 3.7, "click": {"window": "Notes", "at": [20, -30]}},
//                                              (points from the top-left corner of the
//                                               frontmost shown window of that title;
//                                               a negative one counts from its right or
//                                               bottom edge)
//       {"at": 3.8, "move": [420, 310]},
//       {"at": 3.9, "scroll": [420, 310, -120]}, (wheel pixels at a point; negative
//                                               moves the content up)
//       {"at": 4.0, "drag": [[420, 310], [520, 310]]},
//       {"at": 4.5, "waitFor": "Saved"},       (until that text shows)
//       {"at": 5.0, "snapshot": "after-save"}  (after-save.png of the first display,
//                                               after-save-2.png of the second…, and
//                                               after-save.json, the shown windows front
//                                               to back, beside the scenario file)
//     ]
//   }
// "at" is in seconds from launch; events at the same time keep file order.
// A text the user looks for is searched every half second for up to ten
// seconds (as drawn, and where it does not show there, on each filled
// button read as print), and the events after it wait meanwhile; a click on
// a text or a window's point goes once two looks in a row find it at rest.
// A text read apart from the application (see below) counts as found only
// where the screen, drawn again when the answer is acted on, still shows its
// line as read, a text field's blinking caret aside: a window that came
// over it meanwhile makes that look one that found nothing.
// Each event is announced on the console as it is delivered
// ("[ScriptedUser] 1.000 s: hold ctrl+option"); typed text only by its length.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "platform/DesktopTypes.h"
#include "platform/SynthesizedEvent.h"
#include "platform/TextRecognizer.h"
#include "platform/virtual/WavAudio.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace diruzu::platform::virtualdesktop {

class ScriptedUserQueuedCalls;
class VirtualDesktopControl;
class VirtualDesktopModel;

struct ScriptedUserEvent {
    enum class Kind { hold, release, press, type, click, move, scroll, drag, waitFor, snapshot };
    // Where a click goes: a point, a text on the screen, or a point of a window.
    enum class Target { point, text, window };
    Nanoseconds at{};
    Kind kind = Kind::hold;
    // hold, release, press: the chord's modifiers and its key, if any.
    EventFlags modifiers = 0;
    std::optional<std::uint16_t> keyCode;
    QString keyText;
    // type: the text; click on a text, waitFor: the text looked for;
    // snapshot: the files' name; click in a window: its title.
    QString text;
    Target target = Target::point;
    // click, move, scroll, drag: the point (from the window's corner, for a
    // click in a window); drag: where it ends.
    Point pointTopLeft;
    Point toTopLeft;
    // scroll: wheel pixels.
    std::int32_t scrollPixels = 0;
    // What the console says of it.
    QString description;
};

struct ScriptedUser {
    // In time order.
    std::vector<ScriptedUserEvent> events;
    std::optional<WavAudio> microphoneRecording;
    // Where snapshots are written: the scenario file's folder.
    QString snapshotFolder;

    bool isEmpty() const { return events.empty() && !microphoneRecording; }
};

// What the scripted user sees with: the desktop it draws and a text
// recogniser. Without them, clicks on a text and waits for one find nothing
// and snapshots are not written (each says so on the console).
struct ScriptedUserSight {
    VirtualDesktopModel* model = nullptr;
    TextRecognizer* recognizer = nullptr;
    QString snapshotFolder;
    // Each event waits, once its time has come, until the application has
    // done what was queued before it (its event loop is about to wait with
    // no call queued, so a chain of calls the last step started has run to
    // its end), as a person waits for the screen to settle: a slow
    // application then sees the script in the order written, each step after
    // the last one's effects. Needs an event loop that waits (not for tests
    // that pump it). The user then also reads the screen on a thread of its
    // own, as a person reads it without holding the application up: the
    // screen is drawn at the look and read meanwhile, and the application
    // goes on (answering an agent, running a plan) while it is read.
    bool waitsForTheApplication = false;
};

// A text the user found on a picture of the screen: where it is clicked,
// and what that picture showed of its line (its box in the display's
// pixels, and those pixels), to tell whether it still shows there.
struct ScriptedUserSighting {
    Point point;
    DisplayId display = 0;
    QRect pixels;
    QImage seen;
};

// Whether `now`, a picture of a line's box drawn later at `pixelsPerPoint`
// pixels a point, shows the line that `seen` showed there: the same pixels,
// or pixels that differ only where a text field's caret blinks, inside
// `caretField` (the frame of the field with a blinking caret, in the
// pictures' pixels; none when no field has one).
bool scriptedUserSameLine(const QImage& seen, const QImage& now, double pixelsPerPoint,
                          const std::optional<QRect>& caretField);

// Plays a script's events on a clock, each at its time from `start`. Events
// that fall due together run in order in one turn. Stops (nothing more is
// delivered) when destroyed.
class ScriptedUserPlayer {
public:
    static constexpr Nanoseconds kLookInterval = std::chrono::milliseconds(500);
    static constexpr Nanoseconds kLookPatience = std::chrono::seconds(10);
    // How far (points) a click's target may seem to move between two looks
    // and still be at rest: the reading of a text's place wavers a little.
    static constexpr double kRestTolerance = 2;
    // Waiting for the application, the least time between two events: a
    // click's effects take the application several turns to draw.
    static constexpr Nanoseconds kSettlingTime = std::chrono::milliseconds(300);
    // Waiting for the application, how long an event waits for a turn with
    // nothing queued before it goes anyway: an application that never stops
    // queueing calls still gets its script.
    static constexpr Nanoseconds kRestPatience = std::chrono::seconds(5);

    ScriptedUserPlayer(VirtualDesktopControl& control, Clock& clock, std::vector<ScriptedUserEvent> events,
                       ScriptedUserSight sight = {});
    ~ScriptedUserPlayer();
    ScriptedUserPlayer(const ScriptedUserPlayer&) = delete;
    ScriptedUserPlayer& operator=(const ScriptedUserPlayer&) = delete;

    void start();
    // How many events have been delivered.
    std::size_t deliveredCount() const { return m_next; }

private:
    void scheduleNext();
    // The next event's time has come: it goes now, or once the application
    // has settled.
    void nextIsDue();
    // Delivers the due events once the event loop is about to wait with no
    // call queued.
    void awaitRest();
    void deliverDue();
    // False while the event waits for a text to show (it is tried again).
    bool deliver(const ScriptedUserEvent& event);
    void announce(const ScriptedUserEvent& event, const QString& what) const;
    // Where a click goes; absent while its text or window does not show.
    std::optional<Point> clickPoint(const ScriptedUserEvent& event);
    // The middle of the first line on the screen holding `text` (letter case
    // and blanks aside), dark on light or light on a filled button; absent
    // when none does.
    std::optional<Point> findText(const QString& text);
    // The text looked for by the event at `m_next`, read on a thread of the
    // user's own: absent while the read goes on (one is started when none
    // does), then what it found, once; nothing found when the desktop no
    // longer shows the text where it was read.
    std::optional<std::optional<Point>> lookApart(const QString& text);
    void readingEnded(std::size_t eventIndex, const std::optional<ScriptedUserSighting>& found, const QString& problem);
    void writeSnapshot(const ScriptedUserEvent& event);

    VirtualDesktopControl& m_control;
    Clock& m_clock;
    std::vector<ScriptedUserEvent> m_events;
    ScriptedUserSight m_sight;
    std::size_t m_next = 0;
    MonotonicTime m_start{};
    std::optional<Clock::TimerId> m_timer;
    // The modifiers the script holds down now.
    EventFlags m_heldModifiers = 0;
    // When the event waiting for a text began to look.
    std::optional<MonotonicTime> m_lookingSince;
    // Where the click being looked for last found its target.
    std::optional<Point> m_lastSeenAt;
    // Set while the next event waits for the application to settle; the
    // context of that wait goes with the player.
    bool m_awaitingTheApplication = false;
    MonotonicTime m_awaitingSince{};
    QObject m_waitContext;
    // Counts the queued calls the application's thread runs, while the
    // player waits for the application.
    std::unique_ptr<ScriptedUserQueuedCalls> m_queuedCalls;
    // The read going on apart, waited for before the player goes (it reads
    // with the sight's recogniser), and the answer it left for the event at
    // `m_next`.
    std::future<void> m_reading;
    bool m_isReading = false;
    std::optional<std::optional<ScriptedUserSighting>> m_readAnswer;
};

}  // namespace diruzu::platform::virtualdesktop
