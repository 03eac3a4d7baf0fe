#pragma once

// An event poster that forwards to the desktop but cannot make the keyboard
// events with the given indices (counting every keyboard event made through
// it, from 0): a key press or typing that loses one event halfway.

#include "platform/EventPoster.h"

#include <set>

namespace diruzu::testing {

class LosingKeyboardEventPoster : public EventPoster {
public:
    LosingKeyboardEventPoster(EventPoster& inner, std::set<int> lostIndices)
        : m_inner(inner), m_lostIndices(std::move(lostIndices))
    {
    }
    std::optional<SynthesizedEvent> createKeyboardEvent(EventOrigin origin, std::uint16_t keyCode,
                                                        bool keyDown) override
    {
        if (m_lostIndices.contains(m_made++)) {
            return std::nullopt;
        }
        return m_inner.createKeyboardEvent(origin, keyCode, keyDown);
    }
    std::optional<SynthesizedEvent> createMouseEvent(EventOrigin origin, EventType type, Point location,
                                                     MouseButton button) override
    {
        return m_inner.createMouseEvent(origin, type, location, button);
    }
    std::optional<SynthesizedEvent> createScrollWheelEvent(EventOrigin origin, ScrollUnit unit, std::int32_t wheel1,
                                                           std::int32_t wheel2) override
    {
        return m_inner.createScrollWheelEvent(origin, unit, wheel1, wheel2);
    }
    AppKitMouseEventResult createAppKitMouseEvent(EventType type, Point location, EventFlags flags, double timestamp,
                                                  std::int64_t window, std::int64_t clickCount,
                                                  double pressure) override
    {
        return m_inner.createAppKitMouseEvent(type, location, flags, timestamp, window, clickCount, pressure);
    }
    std::optional<SynthesizedEvent> createSystemDefinedEvent(Point location, EventFlags flags, double timestamp,
                                                             std::int64_t window, std::int16_t subtype,
                                                             std::int64_t data1, std::int64_t data2) override
    {
        return m_inner.createSystemDefinedEvent(location, flags, timestamp, window, subtype, data1, data2);
    }
    std::optional<Point> currentEventLocationTopLeft() override { return m_inner.currentEventLocationTopLeft(); }
    void postToHIDEventTap(const SynthesizedEvent& event) override { m_inner.postToHIDEventTap(event); }
    void postToPid(ProcessId pid, const SynthesizedEvent& event) override { m_inner.postToPid(pid, event); }

private:
    EventPoster& m_inner;
    std::set<int> m_lostIndices;
    int m_made = 0;
};

}  // namespace diruzu::testing
