#include "companion/GlobalShortcutMonitors.h"

#include "core/Console.h"
#include "platform/Displays.h"

namespace diruzu {

namespace {

bool isPointerMotion(EventType type)
{
    return type == EventType::mouseMoved || type == EventType::leftMouseDragged || type == EventType::rightMouseDragged;
}

}  // namespace

// ---------------------------------------------------------------- the tap

GlobalShortcutMonitor::GlobalShortcutMonitor(EventTaps* eventTaps, Displays* displays, std::uint64_t eventMask,
                                             QString name)
    : m_eventTaps(eventTaps), m_displays(displays), m_eventMask(eventMask), m_name(std::move(name))
{
}

// Each concrete monitor stops in its own destructor, while its publishers
// still exist; by here the tap is gone.
GlobalShortcutMonitor::~GlobalShortcutMonitor() = default;

void GlobalShortcutMonitor::start()
{
    if (m_tap) {
        return;
    }
    // The tap holds the monitor unretained: `stop` (which destruction runs)
    // invalidates it before the monitor goes, so no callback outlives it.
    std::unique_ptr<EventTap> tap;
    if (m_eventTaps) {
        tap = m_eventTaps->createListenOnlyTap(
            EventTapLocation::session, m_eventMask,
            [this](EventType type, const SynthesizedEvent& event) { onTapEvent(type, event); });
    }
    if (!tap) {
        console::writeLine(QStringLiteral("⚠️ Global %1: couldn't create CGEvent tap").arg(m_name));
        return;
    }
    m_tap = std::move(tap);
    m_tap->setEnabled(true);
}

void GlobalShortcutMonitor::stop()
{
    clearForStop();
    if (m_tap) {
        m_tap->invalidate();
        m_tap.reset();
    }
}

void GlobalShortcutMonitor::setPressed(bool pressed)
{
    emit pressedWillChange(pressed);
    m_isPressed = pressed;
}

Point GlobalShortcutMonitor::pointerLocation() const
{
    return m_displays ? m_displays->pointerLocationBottomLeft() : Point{};
}

void GlobalShortcutMonitor::onTapEvent(EventType type, const SynthesizedEvent& event)
{
    if (type == EventType::tapDisabledByTimeout || type == EventType::tapDisabledByUserInput) {
        if (m_tap) {
            m_tap->setEnabled(true);
        }
        return;
    }
    handle(type, event);
}

// ---------------------------------------------------------------- push-to-talk

GlobalPushToTalkShortcutMonitor::GlobalPushToTalkShortcutMonitor(EventTaps* eventTaps, Displays* displays)
    : GlobalShortcutMonitor(eventTaps, displays, kEventMask, QStringLiteral("push-to-talk"))
{
}

GlobalPushToTalkShortcutMonitor::~GlobalPushToTalkShortcutMonitor()
{
    stop();
}

void GlobalPushToTalkShortcutMonitor::handle(EventType type, const SynthesizedEvent& event)
{
    // Every Escape key-down counts, repeats included, whatever is held.
    if (type == EventType::keyDown && event.keyCode == shortcutchord::escapeKeyCode) {
        m_escapes.send(ShortcutSignal{});
    }
    if (type != EventType::flagsChanged) {
        return;
    }
    if (matchesChord(event.flags, shortcutchord::pushToTalk)) {
        if (!isPressed()) {
            setPressed(true);
            m_transitions.send(PushToTalkShortcutTransition::pressed);
        }
    } else if (isPressed()) {
        setPressed(false);
        m_transitions.send(PushToTalkShortcutTransition::released);
    }
}

void GlobalPushToTalkShortcutMonitor::clearForStop()
{
    // A stop ends the hold silently.
    setPressed(false);
}

// ---------------------------------------------------------------- text command

GlobalTextCommandShortcutMonitor::GlobalTextCommandShortcutMonitor(EventTaps* eventTaps, Displays* displays)
    : GlobalShortcutMonitor(eventTaps, displays, kEventMask, QStringLiteral("text command"))
{
}

GlobalTextCommandShortcutMonitor::~GlobalTextCommandShortcutMonitor()
{
    stop();
}

void GlobalTextCommandShortcutMonitor::handle(EventType type, const SynthesizedEvent& event)
{
    const bool matches =
        event.keyCode == shortcutchord::kKeyCode && matchesChord(event.flags, shortcutchord::textCommand);
    if (type == EventType::keyUp || type == EventType::flagsChanged) {
        if (!matches) {
            m_isLatched = false;
        }
        return;
    }
    if (type == EventType::keyDown && matches && !m_isLatched) {
        m_isLatched = true;
        m_presses.send(ShortcutSignal{});
    }
}

void GlobalTextCommandShortcutMonitor::clearForStop()
{
    m_isLatched = false;
}

// ---------------------------------------------------------------- radial input

GlobalRadialInputShortcutMonitor::GlobalRadialInputShortcutMonitor(EventTaps* eventTaps, Displays* displays)
    : GlobalShortcutMonitor(eventTaps, displays, kEventMask, QStringLiteral("radial input"))
{
}

GlobalRadialInputShortcutMonitor::~GlobalRadialInputShortcutMonitor()
{
    stop();
}

void GlobalRadialInputShortcutMonitor::handle(EventType type, const SynthesizedEvent& event)
{
    if (type == EventType::flagsChanged) {
        const bool matches = matchesChord(event.flags, shortcutchord::radial);
        if (matches && !isPressed()) {
            setPressed(true);
            m_transitions.send(RadialSwitcherBegan{pointerLocation()});
        } else if (!matches && isPressed()) {
            setPressed(false);
            m_transitions.send(RadialSwitcherEnded{pointerLocation()});
        }
        return;
    }
    // The flags only change through flags-changed events, which end the
    // switcher when the chord breaks.
    if (isPointerMotion(type) && isPressed()) {
        m_transitions.send(RadialSwitcherMoved{pointerLocation()});
    }
}

void GlobalRadialInputShortcutMonitor::clearForStop()
{
    if (isPressed()) {
        m_transitions.send(RadialSwitcherEnded{pointerLocation()});
    }
    setPressed(false);
}

// ---------------------------------------------------------------- highlight

GlobalHighlightShortcutMonitor::GlobalHighlightShortcutMonitor(EventTaps* eventTaps, Displays* displays)
    : GlobalShortcutMonitor(eventTaps, displays, kEventMask, QStringLiteral("highlight"))
{
}

GlobalHighlightShortcutMonitor::~GlobalHighlightShortcutMonitor()
{
    stop();
}

void GlobalHighlightShortcutMonitor::handle(EventType type, const SynthesizedEvent& event)
{
    if (matchesChord(event.flags, shortcutchord::highlight)) {
        // A stroke begins on whatever event first shows the chord, so a
        // missed modifier change still begins it on the first move.
        if (!isPressed()) {
            setPressed(true);
            m_transitions.send(HighlightBegan{pointerLocation()});
        } else if (isPointerMotion(type)) {
            m_transitions.send(HighlightMoved{pointerLocation()});
        }
    } else if (isPressed()) {
        setPressed(false);
        m_transitions.send(HighlightEnded{});
    }
}

void GlobalHighlightShortcutMonitor::clearForStop()
{
    if (isPressed()) {
        m_transitions.send(HighlightEnded{});
    }
    setPressed(false);
}

}  // namespace diruzu
