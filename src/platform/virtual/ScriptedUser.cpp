#include "platform/virtual/ScriptedUser.h"

#include "core/Console.h"
#include "platform/virtual/VirtualDesktopControl.h"

namespace diruzu::platform::virtualdesktop {

ScriptedUserPlayer::ScriptedUserPlayer(VirtualDesktopControl& control, Clock& clock,
                                       std::vector<ScriptedUserEvent> events)
    : m_control(control), m_clock(clock), m_events(std::move(events))
{
}

ScriptedUserPlayer::~ScriptedUserPlayer()
{
    if (m_timer) {
        m_clock.cancelTimer(*m_timer);
    }
}

void ScriptedUserPlayer::start()
{
    m_start = m_clock.now();
    scheduleNext();
}

void ScriptedUserPlayer::scheduleNext()
{
    m_timer.reset();
    if (m_next >= m_events.size()) {
        return;
    }
    m_timer = m_clock.scheduleAt(saturatingAdd(m_start, m_events[m_next].at), [this] { deliverDue(); });
}

void ScriptedUserPlayer::deliverDue()
{
    m_timer.reset();
    const MonotonicTime now = m_clock.now();
    while (m_next < m_events.size() && saturatingAdd(m_start, m_events[m_next].at) <= now) {
        deliver(m_events[m_next++]);
    }
    scheduleNext();
}

void ScriptedUserPlayer::deliver(const ScriptedUserEvent& event)
{
    using Kind = ScriptedUserEvent::Kind;
    const double seconds = std::chrono::duration<double>(event.at).count();
    console::writeLine(QStringLiteral("[ScriptedUser] %1 s: %2").arg(seconds, 0, 'f', 3).arg(event.description));
    switch (event.kind) {
    case Kind::hold:
        m_heldModifiers |= event.modifiers;
        m_control.userPressesModifiers(m_heldModifiers);
        if (event.keyCode) {
            m_control.userHoldsKey(*event.keyCode, event.keyText);
        }
        break;
    case Kind::release:
        if (event.keyCode) {
            m_control.userReleasesKey(*event.keyCode);
        }
        m_heldModifiers &= ~event.modifiers;
        m_control.userPressesModifiers(m_heldModifiers);
        break;
    case Kind::press:
        m_control.userPressesModifiers(m_heldModifiers | event.modifiers);
        if (event.keyCode) {
            m_control.userPressesKey(*event.keyCode, m_heldModifiers | event.modifiers, event.keyText);
        }
        m_control.userPressesModifiers(m_heldModifiers);
        break;
    case Kind::type: m_control.userTypes(event.text); break;
    case Kind::click: m_control.userClicks(event.pointTopLeft); break;
    case Kind::move: m_control.userMovesPointer(event.pointTopLeft); break;
    }
}

}  // namespace diruzu::platform::virtualdesktop
