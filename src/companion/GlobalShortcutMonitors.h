#pragma once

// The four system-wide chords that drive the companion, each watched by its
// own monitor through a listen-only event tap on the main thread:
//
//   push-to-talk   hold Control+Option; Escape     pressed / released; Escape
//   text command   Control+K                       one signal per press
//   radial input   hold Control+Option+Command     began / moved / ended (point)
//   highlight      hold Control+Shift              began / moved (point), ended
//
// A chord matches only when the event's flags, masked with Shift, Control,
// Option and Command, equal it exactly; Caps Lock, Fn and the other flags are
// ignored. Points are the pointer location (global AppKit points, bottom-left
// origin) read while the event is handled, never the event's own location.
// The monitors never act: they publish transitions that the coordinator
// receives a turn later, in order. Being listen-only, they cannot delay or
// drop the user's input.
//
// `start` makes the tap (nothing when it exists; a console line when it
// cannot be made, typically without accessibility trust); `stop` removes it,
// clears the pressed state and, for the radial and highlight monitors, first
// publishes the end of a gesture in progress. Destruction stops.

#include "companion/ShortcutPublisher.h"
#include "core/Geometry.h"
#include "platform/EventTaps.h"
#include "platform/MacKeyboard.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

namespace diruzu {

class Displays;

namespace shortcutchord {
constexpr EventFlags pushToTalk = eventflags::control | eventflags::option;
constexpr EventFlags radial = eventflags::control | eventflags::option | eventflags::command;
constexpr EventFlags highlight = eventflags::control | eventflags::shift;
constexpr EventFlags textCommand = eventflags::control;
constexpr std::uint16_t escapeKeyCode = mackeyboard::keycode::escape;
constexpr std::uint16_t kKeyCode = mackeyboard::characterKeyCode('k');
}  // namespace shortcutchord

// Whether the event's shortcut modifiers are exactly `chord`.
constexpr bool matchesChord(EventFlags flags, EventFlags chord)
{
    return (flags & eventflags::shortcutMask) == chord;
}

// The tap and its life, shared by the four monitors.
class GlobalShortcutMonitor : public QObject {
    Q_OBJECT

public:
    ~GlobalShortcutMonitor() override;

    void start();
    void stop();
    bool isRunning() const { return m_tap != nullptr; }
    std::uint64_t eventMask() const { return m_eventMask; }

signals:
    // The observable pressed flag is about to change to `pressed`.
    void pressedWillChange(bool pressed);

protected:
    GlobalShortcutMonitor(EventTaps* eventTaps, Displays* displays, std::uint64_t eventMask, QString name);

    // Handles one event other than a tap-disabled notice.
    virtual void handle(EventType type, const SynthesizedEvent& event) = 0;
    // Publishes what a stop publishes and clears the pressed state.
    virtual void clearForStop() = 0;
    // NSEvent.mouseLocation now.
    Point pointerLocation() const;
    // The observable pressed flag (the text monitor keeps its own latch).
    bool isPressed() const { return m_isPressed; }
    void setPressed(bool pressed);

private:
    void onTapEvent(EventType type, const SynthesizedEvent& event);

    EventTaps* m_eventTaps;
    Displays* m_displays;
    std::uint64_t m_eventMask;
    // "push-to-talk", "text command", ... as the console lines name it.
    QString m_name;
    std::unique_ptr<EventTap> m_tap;
    bool m_isPressed = false;
};

// PushToTalkShortcut.ShortcutTransition (`none` is never published).
enum class PushToTalkShortcutTransition { pressed, released, none };

class GlobalPushToTalkShortcutMonitor final : public GlobalShortcutMonitor {
    Q_OBJECT

public:
    static constexpr std::uint64_t kEventMask = 0x1C00;

    GlobalPushToTalkShortcutMonitor(EventTaps* eventTaps, Displays* displays);
    ~GlobalPushToTalkShortcutMonitor() override;

    ShortcutPublisher<PushToTalkShortcutTransition>& shortcutTransitionPublisher() { return m_transitions; }
    ShortcutPublisher<ShortcutSignal>& escapeKeyPressedPublisher() { return m_escapes; }
    bool isShortcutCurrentlyPressed() const { return isPressed(); }

protected:
    void handle(EventType type, const SynthesizedEvent& event) override;
    void clearForStop() override;

private:
    ShortcutPublisher<PushToTalkShortcutTransition> m_transitions;
    ShortcutPublisher<ShortcutSignal> m_escapes;
};

class GlobalTextCommandShortcutMonitor final : public GlobalShortcutMonitor {
    Q_OBJECT

public:
    static constexpr std::uint64_t kEventMask = 0x1C00;

    GlobalTextCommandShortcutMonitor(EventTaps* eventTaps, Displays* displays);
    ~GlobalTextCommandShortcutMonitor() override;

    ShortcutPublisher<ShortcutSignal>& shortcutPressedPublisher() { return m_presses; }

protected:
    void handle(EventType type, const SynthesizedEvent& event) override;
    void clearForStop() override;

private:
    ShortcutPublisher<ShortcutSignal> m_presses;
    // Not observable: set from a Control+K key-down until an event that is
    // not Control+K (so one signal per press).
    bool m_isLatched = false;
};

struct RadialSwitcherBegan {
    Point location;
    friend bool operator==(const RadialSwitcherBegan&, const RadialSwitcherBegan&) = default;
};
struct RadialSwitcherMoved {
    Point location;
    friend bool operator==(const RadialSwitcherMoved&, const RadialSwitcherMoved&) = default;
};
struct RadialSwitcherEnded {
    Point location;
    friend bool operator==(const RadialSwitcherEnded&, const RadialSwitcherEnded&) = default;
};
using RadialSwitcherTransition = std::variant<RadialSwitcherBegan, RadialSwitcherMoved, RadialSwitcherEnded>;

class GlobalRadialInputShortcutMonitor final : public GlobalShortcutMonitor {
    Q_OBJECT

public:
    static constexpr std::uint64_t kEventMask = 0x10E0;

    GlobalRadialInputShortcutMonitor(EventTaps* eventTaps, Displays* displays);
    ~GlobalRadialInputShortcutMonitor() override;

    ShortcutPublisher<RadialSwitcherTransition>& switcherTransitionPublisher() { return m_transitions; }
    bool isShortcutCurrentlyPressed() const { return isPressed(); }

protected:
    void handle(EventType type, const SynthesizedEvent& event) override;
    void clearForStop() override;

private:
    ShortcutPublisher<RadialSwitcherTransition> m_transitions;
};

struct HighlightBegan {
    Point location;
    friend bool operator==(const HighlightBegan&, const HighlightBegan&) = default;
};
struct HighlightMoved {
    Point location;
    friend bool operator==(const HighlightMoved&, const HighlightMoved&) = default;
};
struct HighlightEnded {
    friend bool operator==(const HighlightEnded&, const HighlightEnded&) = default;
};
using HighlightTransition = std::variant<HighlightBegan, HighlightMoved, HighlightEnded>;

class GlobalHighlightShortcutMonitor final : public GlobalShortcutMonitor {
    Q_OBJECT

public:
    static constexpr std::uint64_t kEventMask = 0x10E0;

    GlobalHighlightShortcutMonitor(EventTaps* eventTaps, Displays* displays);
    ~GlobalHighlightShortcutMonitor() override;

    ShortcutPublisher<HighlightTransition>& highlightTransitionPublisher() { return m_transitions; }
    bool isHighlightShortcutCurrentlyPressed() const { return isPressed(); }

protected:
    void handle(EventType type, const SynthesizedEvent& event) override;
    void clearForStop() override;

private:
    ShortcutPublisher<HighlightTransition> m_transitions;
};

}  // namespace diruzu
