#pragma once

// Waits for the user's own left click on a guided step's target. The runner
// arms it with the target's point and, when known, its frame; a listen-only
// session tap hears every left mouse-down, and the first click on the
// target disarms the detector and calls the closure once. It never blocks,
// changes or swallows an event.
//
// The armed point and rect are global AppKit points (origin at the primary
// display's bottom-left corner, y up); tap locations are top-left and are
// flipped about the primary display's height before the hit test. Main
// thread only; one instance serves the process, injected where used.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "platform/Displays.h"
#include "platform/EventTaps.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace diruzu {

class ClickDetector {
public:
    using OnTargetClicked = std::function<void()>;

    // A click counts within this distance of the point, when no rect is armed.
    static constexpr double pointOnlyHitToleranceInScreenPoints = 40;
    // The armed rect grows by this on every side before the containment test.
    static constexpr double rectInflationInScreenPoints = 6;
    // Clicks sooner than this after the last hit are ignored.
    static constexpr double postHitGraceIntervalInSeconds = 0.18;

    ClickDetector(EventTaps& eventTaps, Displays& displays, Clock& clock);
    ~ClickDetector();
    ClickDetector(const ClickDetector&) = delete;
    ClickDetector& operator=(const ClickDetector&) = delete;

    // Replaces any armed target and closure (the old closure is never
    // called), installing the tap when there is none yet. The grace interval
    // of an earlier hit also covers a new arming.
    void arm(std::optional<Rect> targetRect, OnTargetClicked onTargetClicked, Point targetPoint);
    // Forgets the target and the closure; the tap stays.
    void disarm();

    bool isArmed() const { return static_cast<bool>(m_onTargetClicked); }
    const std::optional<Point>& armedTargetPointInGlobalScreenCoordinates() const
    {
        return m_armedTargetPointInGlobalScreenCoordinates;
    }
    const std::optional<Rect>& armedTargetRectInGlobalScreenCoordinates() const
    {
        return m_armedTargetRectInGlobalScreenCoordinates;
    }
    bool hasEventTap() const { return m_eventTap != nullptr; }

private:
    void installEventTap();
    // Runs in the tap's callback: defers all work to a later turn of the
    // main event loop, so the callback returns at once.
    void onTapEvent(EventType type, const SynthesizedEvent& event);
    void reenableTap();
    void handleClick(Point locationTopLeft);

    EventTaps& m_eventTaps;
    Displays& m_displays;
    Clock& m_clock;
    std::optional<Point> m_armedTargetPointInGlobalScreenCoordinates;
    std::optional<Rect> m_armedTargetRectInGlobalScreenCoordinates;
    std::optional<MonotonicTime> m_lastSuccessfulHitTimestamp;
    OnTargetClicked m_onTargetClicked;
    std::unique_ptr<EventTap> m_eventTap;
    // Bounds the deferred work: none runs once the detector is gone.
    QObject m_context;
};

}  // namespace diruzu
