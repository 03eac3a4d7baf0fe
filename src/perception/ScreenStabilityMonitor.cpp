#include "perception/ScreenStabilityMonitor.h"

#include "RazovaDriverCore/WindowEnumerator.h"
#include "core/Console.h"
#include "core/Text.h"
#include "perception/FiniteNumbers.h"

#include <QMetaObject>

#include <cmath>

namespace diruzu {

ScreenStabilityMonitor::ScreenStabilityMonitor(Clock& clock, WindowServer& windowServer, ProcessId ownPid)
    : m_clock(clock), m_windowServer(windowServer), m_ownPid(ownPid)
{
}

ScreenStabilityMonitor::~ScreenStabilityMonitor() = default;

std::vector<ScreenStabilityMonitor::WindowGeometry> ScreenStabilityMonitor::captureWindowGeometry() const
{
    std::vector<WindowGeometry> geometry;
    for (const WindowInfo& window : WindowEnumerator(m_windowServer).onScreenWindows()) {
        if (window.pid == m_ownPid) {
            continue;
        }
        geometry.push_back({window.id, window.pid, window.bounds, window.layer, window.zIndex});
    }
    // The list's numbers count Diruzu's own windows too, so raising its panel
    // above other windows would renumber them and count as movement. Numbered
    // over the other windows alone, the same way (back = 1), a change in their
    // own stacking order still shows.
    const auto count = static_cast<std::int64_t>(geometry.size());
    for (std::int64_t index = 0; index < count; ++index) {
        geometry[static_cast<std::size_t>(index)].zIndex = count - index;
    }
    return geometry;
}

void ScreenStabilityMonitor::beginWatching(const QString& reason)
{
    {
        std::lock_guard guard(m_lock);
        m_activeReasons.insert(reason);
        if (m_pollTask) {
            return;
        }
    }
    const auto current = captureWindowGeometry();
    {
        std::lock_guard guard(m_lock);
        m_consecutiveUnchangedPolls = 0;
        m_isStable = true;
        if (m_lastObservedGeometry && *m_lastObservedGeometry != current) {
            m_lastChangeDate = m_clock.now();
            m_lastUnwatchedChangeDate = m_lastChangeDate;
            console::writeLine(
                QStringLiteral("[ScreenStability] windows moved while unwatched — earlier detections are stale"));
        }
        m_lastGeometry = current;
        m_lastObservedGeometry = current;
    }
    // The loop's first poll runs now, before the handle is stored; it takes
    // the lock itself.
    const TaskRef task = m_pollScope.spawn(&ScreenStabilityMonitor::pollLoop, this);
    std::function<void()> onStartedPolling;
    {
        std::lock_guard guard(m_lock);
        m_pollTask = task;
        onStartedPolling = m_onStartedPolling;
    }
    post(onStartedPolling);
}

void ScreenStabilityMonitor::endWatching(const QString& reason)
{
    std::optional<TaskRef> task;
    {
        std::lock_guard guard(m_lock);
        m_activeReasons.erase(reason);
        if (!m_activeReasons.empty() || !m_pollTask) {
            return;
        }
        task = std::exchange(m_pollTask, std::nullopt);
        m_isStable = true;
        m_lastObservedGeometry = std::exchange(m_lastGeometry, std::nullopt);
    }
    task->cancel();
}

Task<void> ScreenStabilityMonitor::pollLoop()
{
    while (!isTaskCancelled()) {
        pollWindowGeometry();
        try {
            co_await m_clock.sleepFor(pollInterval);
        } catch (const CancelledError&) {
            // The loop ends at its cancellation check.
        }
    }
}

void ScreenStabilityMonitor::pollWindowGeometry()
{
    const auto current = captureWindowGeometry();
    std::function<void()> onSettled;
    {
        std::lock_guard guard(m_lock);
        if (!m_lastGeometry) {
            m_lastGeometry = current;
            return;
        }
        if (*m_lastGeometry == current) {
            ++m_consecutiveUnchangedPolls;
            if (m_isStable || m_consecutiveUnchangedPolls < settlingUnchangedPolls) {
                return;
            }
            m_isStable = true;
            onSettled = m_onSettled;
        } else {
            m_lastGeometry = current;
            m_consecutiveUnchangedPolls = 0;
            if (m_isStable) {
                console::writeLine(QStringLiteral("[ScreenStability] screen started moving"));
            }
            m_isStable = false;
            m_lastChangeDate = m_clock.now();
            return;
        }
    }
    console::writeLine(QStringLiteral("[ScreenStability] screen settled"));
    post(onSettled);
}

void ScreenStabilityMonitor::refreshUnwatchedBaseline()
{
    const auto current = captureWindowGeometry();
    std::lock_guard guard(m_lock);
    if (!m_pollTask) {
        m_lastObservedGeometry = current;
    }
}

Task<bool> ScreenStabilityMonitor::waitUntilStable(double timeoutSeconds)
{
    if (!isPolling()) {
        co_return true;
    }
    const MonotonicTime deadline = m_clock.now() + waitDuration(timeoutSeconds);
    for (;;) {
        if (isStable()) {
            co_return true;
        }
        if (m_clock.now() >= deadline) {
            console::writeLine(QStringLiteral("[ScreenStability] screen still moving after ")
                               + text::formatShortest(timeoutSeconds) + QStringLiteral("s — continuing"));
            co_return false;
        }
        // Not a cancellable sleep: a cancelled one would end at once and the
        // wait would spin on the main thread until the deadline, starving
        // the polls it waits for.
        co_await m_clock.pauseFor(waitCheckInterval);
    }
}

bool ScreenStabilityMonitor::isPolling() const
{
    std::lock_guard guard(m_lock);
    return m_pollTask.has_value();
}

bool ScreenStabilityMonitor::isStable() const
{
    std::lock_guard guard(m_lock);
    return m_isStable;
}

std::optional<std::vector<ScreenStabilityMonitor::WindowGeometry>> ScreenStabilityMonitor::lastObservedGeometry() const
{
    std::lock_guard guard(m_lock);
    return m_lastObservedGeometry;
}

MonotonicTime ScreenStabilityMonitor::lastChangeDate() const
{
    std::lock_guard guard(m_lock);
    return m_lastChangeDate;
}

MonotonicTime ScreenStabilityMonitor::lastUnwatchedChangeDate() const
{
    std::lock_guard guard(m_lock);
    return m_lastUnwatchedChangeDate;
}

void ScreenStabilityMonitor::setOnSettled(std::function<void()> callback)
{
    std::lock_guard guard(m_lock);
    m_onSettled = std::move(callback);
}

void ScreenStabilityMonitor::setOnStartedPolling(std::function<void()> callback)
{
    std::lock_guard guard(m_lock);
    m_onStartedPolling = std::move(callback);
}

void ScreenStabilityMonitor::post(const std::function<void()>& callback)
{
    if (callback) {
        QMetaObject::invokeMethod(&m_callbackContext, callback, Qt::QueuedConnection);
    }
}

}  // namespace diruzu
