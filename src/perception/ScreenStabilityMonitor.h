#pragma once

// Whether the windows on screen are still moving (opening, closing, resizing,
// animating, reordering) and when they last moved. While at least one client
// watches, a poll loop reads the geometry of every on-screen window of other
// processes, pausing 200 ms between polls; the screen settles on the third
// poll in a row that sees the geometry unchanged. While nothing watches, the
// last geometry is kept as a baseline, and the next watch tells whether
// windows moved in between (earlier detections are then stale).
//
// Dates are on the clock's monotonic time line, never the wall clock: the
// local perception cache and the coordinator compare their own monotonic
// times with them, and a wall clock set back must not make stale content look
// fresh. `distantPast` (the line's minimum) stands for "never".
//
// One instance per process, made from the injected clock and window server.
// Called on the main thread; the accessors may be read from any thread. The
// lock guards every field and is never held while another lock is taken or a
// callback runs.

#include "RazovaDriverCore/WindowInfo.h"
#include "core/Clock.h"
#include "core/TaskScope.h"
#include "platform/DesktopTypes.h"
#include "platform/WindowServer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace diruzu {

class ScreenStabilityMonitor {
public:
    // One on-screen window. Bounds are global top-left points.
    struct WindowGeometry {
        std::int64_t id = 0;
        ProcessId pid = 0;
        WindowBounds bounds;
        std::int64_t layer = 0;
        std::int64_t zIndex = 0;
        friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
    };

    static constexpr MonotonicTime distantPast = MonotonicTime::min();
    static constexpr Nanoseconds pollInterval = std::chrono::milliseconds(200);
    static constexpr Nanoseconds waitCheckInterval = std::chrono::milliseconds(100);
    static constexpr int settlingUnchangedPolls = 3;

    ScreenStabilityMonitor(Clock& clock, WindowServer& windowServer, ProcessId ownPid);
    ~ScreenStabilityMonitor();
    ScreenStabilityMonitor(const ScreenStabilityMonitor&) = delete;
    ScreenStabilityMonitor& operator=(const ScreenStabilityMonitor&) = delete;

    // Adds the reason ("workflow", "voiceSession", "nativeDetection",
    // "harness"); the first one starts the poll loop after checking the
    // baseline for movement while nothing watched.
    void beginWatching(const QString& reason);
    // Removes the reason; the last one stops the loop and keeps the last
    // geometry as the baseline.
    void endWatching(const QString& reason);
    // True once the screen counts as stable (at once when nothing watches),
    // false when the timeout passed first. Checks every 100 ms; cancelling
    // the waiting task does not end the wait early, and each check still
    // waits its full 100 ms on the clock.
    Task<bool> waitUntilStable(double timeoutSeconds);
    // Records the current geometry as the baseline, only while no poll loop runs.
    void refreshUnwatchedBaseline();

    bool isStable() const;
    // The baseline kept while nothing watches (none before the first).
    std::optional<std::vector<WindowGeometry>> lastObservedGeometry() const;
    MonotonicTime lastChangeDate() const;
    MonotonicTime lastUnwatchedChangeDate() const;

    // Queued on the main thread's event loop, never called under the lock.
    void setOnSettled(std::function<void()> callback);
    void setOnStartedPolling(std::function<void()> callback);

    // The on-screen windows (desktop elements left out) of every process but
    // this one, in the window list's order, numbered front to back from the
    // count of those windows down to 1.
    std::vector<WindowGeometry> captureWindowGeometry() const;
    // One poll of the loop.
    void pollWindowGeometry();
    bool isPolling() const;

private:
    Task<void> pollLoop();
    void post(const std::function<void()>& callback);

    Clock& m_clock;
    WindowServer& m_windowServer;
    ProcessId m_ownPid;

    mutable std::mutex m_lock;
    std::set<QString> m_activeReasons;
    std::optional<TaskRef> m_pollTask;
    std::optional<std::vector<WindowGeometry>> m_lastGeometry;
    int m_consecutiveUnchangedPolls = 0;
    bool m_isStable = true;
    MonotonicTime m_lastChangeDate = distantPast;
    std::optional<std::vector<WindowGeometry>> m_lastObservedGeometry;
    MonotonicTime m_lastUnwatchedChangeDate = distantPast;
    std::function<void()> m_onSettled;
    std::function<void()> m_onStartedPolling;

    // Queued callbacks die with the monitor.
    QObject m_callbackContext;
    // Declared last: destroyed first, so no poll runs on a half-destroyed monitor.
    TaskScope m_pollScope;
};

}  // namespace diruzu
