#pragma once

// The driver's animated agent cursor, front door: switches it on and off,
// flies it to points through the motion planner, keeps its overlay stacked
// just above the frontmost window of the app the driver works in
// (re-pinned every 33 ms and on every app activation), hides it after a
// dwell and an idle delay once an action is done, and applies the
// configuration's cursor section. Points are overlay points (origin at the
// top-left of the screen the overlay covers, y down).
//
// Main thread only; its background work (idle hide, re-pin loop) runs as
// tasks it owns, on the injected clock.

#include "RazovaDriverCore/AgentCursorOverlayWindow.h"
#include "RazovaDriverCore/AgentCursorRenderer.h"
#include "RazovaDriverCore/CursorMotionPath.h"
#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/RazovaDriverConfig.h"

#include "core/NotificationCenter.h"
#include "core/TaskScope.h"

#include <QObject>

#include <memory>
#include <optional>

namespace diruzu {

class AgentCursor : public QObject {
    Q_OBJECT

public:
    static constexpr Nanoseconds kRepinInterval = Nanoseconds(33'000'000);

    explicit AgentCursor(const DriverEnvironment& environment, QObject* parent = nullptr);
    ~AgentCursor() override;

    // Kept for callers; nothing here reads them.
    CursorMotionPath::Options defaultMotionOptions;
    double glideDurationSeconds = 0.75;
    double dwellAfterClickSeconds = 0.4;
    // A negative or non-finite delay counts as 0.
    double idleHideDelay = 8.0;

    bool isEnabled() const { return m_isEnabled; }
    AgentCursorRenderer& renderer() { return m_renderer; }
    AgentCursorOverlayWindow* overlay() const { return m_overlay.get(); }
    std::optional<WindowId> pinnedWindowId() const { return m_pinnedWindowId; }
    std::optional<ProcessId> pinnedPid() const { return m_pinnedPid; }
    std::int64_t missedPinCount() const { return m_missedPinCount; }
    bool isObservingActivation() const { return m_activationObserver.has_value(); }
    bool isRepinning() const { return m_continuousRepin.isRunning(); }
    bool isIdleHidePending() const { return m_idleHide.isRunning(); }

    // Switching off also ends the idle hide, the pin, the observer and
    // closes the overlay.
    void setEnabled(bool enabled);
    // Enabled switch, motion numbers and style (the last two also when off).
    void apply(const AgentCursorConfig& config);
    void applyStyle(const AgentCursorConfig::Style& style);
    void setStyle(AgentCursorStyle style);
    // Orders the overlay to the front, whichever app is active.
    void show();
    // Plans a flight without showing the overlay.
    void moveTo(double x, double y);
    // Shows the overlay, cancels a pending idle hide and flies there.
    Task<void> glide(double x, double y);
    // Jumps there keeping the heading; also when switched off.
    void snap(double x, double y);
    // Sleeps on the clock; a negative or non-finite time counts as 0.
    Task<void> hold(double seconds);
    // The dwell, then the idle timer.
    Task<void> finishClick();
    void setFocusRect(std::optional<Rect> rect);
    // Follows the process's frontmost window.
    void pin(ProcessId pid);
    // Orders the overlay out and ends the pin (the observer stays).
    void hide();
    // Ends the idle hide; orders the overlay out and drops it.
    void teardown();

private:
    AgentCursorOverlayWindow& ensureOverlay();
    void repin();
    void startObservingActivation();
    void stopObservingActivation();
    void startContinuousRepin();
    void scheduleIdleHide();
    Task<void> continuousRepinLoop();
    Task<void> idleHideAfter(Nanoseconds delay);

    const DriverEnvironment& m_environment;
    AgentCursorRenderer m_renderer;
    bool m_isEnabled = true;
    std::unique_ptr<AgentCursorOverlayWindow> m_overlay;
    std::optional<WindowId> m_pinnedWindowId;
    std::optional<ProcessId> m_pinnedPid;
    std::optional<NotificationCenter::ObserverId> m_activationObserver;
    std::int64_t m_missedPinCount = 0;
    TaskHandle m_idleHide;
    TaskHandle m_continuousRepin;
};

}  // namespace diruzu
