#include "platform/virtual/VirtualDesktopModel.h"

#include "platform/virtual/VirtualDesktopState.h"

#include <QPointer>
#include <QTimer>

namespace diruzu::platform::virtualdesktop {

VirtualDesktopModel::VirtualDesktopModel(Clock& clock)
    : m_clock(clock), m_state(new VirtualDesktopState(*this, clock)), m_callbackContext(std::make_unique<QObject>())
{
}

VirtualDesktopModel::~VirtualDesktopModel()
{
    // Calls queued but not yet run are dropped with their context.
    m_callbackContext.reset();
    // The callbacks of taps, monitors and observers are destroyed after the
    // lock is released: what they hold may itself refer to the model.
    std::map<const EventTap*, VirtualDesktopState::TapEntry> taps;
    std::map<EventTaps::MonitorId, VirtualDesktopState::MonitorEntry> monitors;
    std::map<const AXObserver*, AXObserver::Callback> observers;
    std::map<WindowId, OwnWindows::InputHandler> ownWindowInput;
    std::map<std::uint64_t, std::function<void()>> statusItemClickHandlers;
    {
        const Locked state = lock();
        for (VirtualDesktopHandle* handle : state->handles)
            handle->detachFromDesktop();
        state->handles.clear();
        state->observerRegistrations.clear();
        taps.swap(state->taps);
        monitors.swap(state->monitors);
        observers.swap(state->observers);
        ownWindowInput.swap(state->ownWindowInput);
        statusItemClickHandlers.swap(state->statusItemClickHandlers);
    }
}

VirtualDesktopModel::Locked VirtualDesktopModel::lock()
{
    return Locked(m_mutex, *m_state);
}

VirtualDesktopView VirtualDesktopModel::view() const
{
    return m_state->view();
}

void VirtualDesktopModel::post(std::function<void()> call)
{
    const QPointer<QObject> context = m_callbackContext.get();
    QTimer::singleShot(0, context.data(), [context, call = std::move(call)] {
        if (context)
            call();
    });
}

void VirtualDesktopModel::postAt(MonotonicTime time, std::function<void()> call)
{
    const QPointer<QObject> context = m_callbackContext.get();
    m_clock.scheduleAt(time, [context, call = std::move(call)] {
        if (context)
            call();
    });
}

}  // namespace diruzu::platform::virtualdesktop
