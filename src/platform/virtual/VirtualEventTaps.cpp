#include "platform/virtual/VirtualEventTaps.h"

#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

namespace {

class Tap final : public EventTap, public VirtualDesktopHandle {
public:
    explicit Tap(VirtualDesktopModel& model) : m_model(&model) {}
    ~Tap() override { invalidate(); }

    void setEnabled(bool enabled) override
    {
        if (!m_model)
            return;
        const auto state = m_model->lock();
        if (auto found = state->taps.find(this); found != state->taps.end())
            found->second.enabled = enabled;
    }
    bool isEnabled() const override
    {
        if (!m_model)
            return false;
        const auto state = m_model->lock();
        auto found = state->taps.find(this);
        return found != state->taps.end() && found->second.enabled;
    }
    void invalidate() override
    {
        if (!m_model)
            return;
        // The callback goes after the lock is released: what it holds may
        // refer back to the desktop.
        VirtualDesktopState::TapEntry entry;
        {
            const auto state = m_model->lock();
            if (auto found = state->taps.find(this); found != state->taps.end()) {
                entry = std::move(found->second);
                state->taps.erase(found);
            }
            state->handles.erase(this);
        }
        m_model = nullptr;
    }
    // The desktop is going: the tap stays as an invalidated one.
    void detachFromDesktop() override { m_model = nullptr; }

private:
    VirtualDesktopModel* m_model;
};

}  // namespace

std::unique_ptr<EventTap> VirtualEventTaps::createListenOnlyTap(EventTapLocation, std::uint64_t eventMask,
                                                                TapCallback callback)
{
    const auto state = m_model.lock();
    // Without accessibility trust the system makes no tap.
    if (!state->trusted || !callback)
        return nullptr;
    auto tap = std::make_unique<Tap>(m_model);
    state->taps[tap.get()] = VirtualDesktopState::TapEntry{eventMask, std::move(callback), true};
    state->handles.insert(tap.get());
    return tap;
}

EventTaps::MonitorId VirtualEventTaps::addGlobalMonitor(std::uint64_t eventMask, MonitorCallback callback)
{
    const auto state = m_model.lock();
    if (!callback)
        return 0;
    const MonitorId id = state->nextMonitorId++;
    state->monitors[id] = VirtualDesktopState::MonitorEntry{eventMask, std::move(callback)};
    return id;
}

void VirtualEventTaps::removeMonitor(MonitorId id)
{
    // The callback goes after the lock is released (as a tap's does).
    VirtualDesktopState::MonitorEntry entry;
    const auto state = m_model.lock();
    if (auto found = state->monitors.find(id); found != state->monitors.end()) {
        entry = std::move(found->second);
        state->monitors.erase(found);
    }
}

}  // namespace diruzu::platform::virtualdesktop
