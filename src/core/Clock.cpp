#include "core/Clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <thread>
#include <unordered_map>

namespace diruzu {

SleepAwaiter Clock::sleepFor(Nanoseconds duration)
{
    return SleepAwaiter(*this, saturatingAdd(now(), duration));
}

SleepAwaiter Clock::sleepUntil(MonotonicTime deadline)
{
    return SleepAwaiter(*this, deadline);
}

PauseAwaiter Clock::pauseFor(Nanoseconds duration)
{
    // A negative or huge duration (from a setting or a scenario) neither
    // wraps around nor pauses into the past.
    const MonotonicTime start = now();
    const MonotonicTime latest = MonotonicTime::max();
    const MonotonicTime deadline =
        duration <= Nanoseconds::zero() ? start : (start > latest - duration ? latest : start + duration);
    return PauseAwaiter(*this, deadline);
}

bool SleepAwaiter::start()
{
    m_timer = m_clock.scheduleAt(m_deadline, [this] {
        m_timer = 0;
        complete();
    });
    return true;
}

void SleepAwaiter::stop()
{
    if (m_timer) {
        m_clock.cancelTimer(std::exchange(m_timer, 0));
    }
}

void ClockTimer::start(Nanoseconds interval, bool repeats, std::function<void()> callback)
{
    stop();
    m_interval = interval;
    m_repeats = repeats;
    m_callback = std::move(callback);
    m_next = saturatingAdd(m_clock.now(), interval);
    arm();
}

void ClockTimer::arm()
{
    m_id = m_clock.scheduleAt(m_next, [this] {
        m_id = 0;
        if (m_repeats) {
            m_next = saturatingAdd(m_next, m_interval > Nanoseconds::zero() ? m_interval : Nanoseconds(1));
            arm();
        }
        // Copy: the callback may stop or restart this timer.
        auto callback = m_callback;
        if (callback) {
            callback();
        }
    });
}

void ClockTimer::stop()
{
    if (m_id) {
        m_clock.cancelTimer(std::exchange(m_id, 0));
    }
}

// ---------------------------------------------------------------- SystemClock

struct SystemClock::Impl {
    QElapsedTimer elapsed;
    std::chrono::nanoseconds base{};
    TimerId nextId = 1;
    std::unordered_map<TimerId, QTimer*> timers;
    QObject context;
};

SystemClock::SystemClock() : m_impl(std::make_unique<Impl>())
{
    m_impl->elapsed.start();
    m_impl->base =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

SystemClock::~SystemClock()
{
    for (auto& [id, timer] : m_impl->timers) {
        delete timer;
    }
}

MonotonicTime SystemClock::now() const
{
    return m_impl->base + std::chrono::nanoseconds(m_impl->elapsed.nsecsElapsed());
}

QDateTime SystemClock::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

Clock::TimerId SystemClock::scheduleAt(MonotonicTime deadline, std::function<void()> callback)
{
    const TimerId id = m_impl->nextId++;
    auto* timer = new QTimer(&m_impl->context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const auto remaining = saturatingAdd(deadline, -now());
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    QObject::connect(timer, &QTimer::timeout, &m_impl->context, [this, id, callback = std::move(callback)] {
        auto it = m_impl->timers.find(id);
        if (it == m_impl->timers.end()) {
            return;
        }
        it->second->deleteLater();
        m_impl->timers.erase(it);
        callback();
    });
    m_impl->timers.emplace(id, timer);
    timer->start(static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancelTimer(TimerId id)
{
    auto it = m_impl->timers.find(id);
    if (it != m_impl->timers.end()) {
        // Deleted at once: a timer that fired left the map before its
        // callback ran, so none being cancelled is delivering its timeout.
        // Deferred, the deletions of a caller that keeps the event loop busy
        // (a flood of short connections, each with its deadline) would pile up.
        delete it->second;
        m_impl->timers.erase(it);
    }
}

void SystemClock::blockingSleep(Nanoseconds duration)
{
    if (duration > Nanoseconds::zero()) {
        std::this_thread::sleep_for(duration);
    }
}

// ---------------------------------------------------------------- ManualClock

ManualClock::ManualClock(QDateTime wallStart, MonotonicTime start)
    : m_now(start), m_start(start), m_wallStart(std::move(wallStart))
{
}

MonotonicTime ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

QDateTime ManualClock::wallNow() const
{
    std::lock_guard lock(m_mutex);
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start);
    return m_wallStart.addMSecs(sinceStart.count());
}

void ManualClock::setWallTime(QDateTime wall)
{
    std::lock_guard lock(m_mutex);
    m_wallStart = std::move(wall);
    m_start = m_now;
}

Clock::TimerId ManualClock::scheduleAt(MonotonicTime deadline, std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_nextId++;
    m_timers.emplace(std::make_pair(deadline, id), std::move(callback));
    return id;
}

void ManualClock::cancelTimer(TimerId id)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void ManualClock::blockingSleep(Nanoseconds duration)
{
    std::lock_guard lock(m_mutex);
    if (duration > Nanoseconds::zero()) {
        m_now = saturatingAdd(m_now, duration);
        m_blockingTotal = saturatingAdd(m_blockingTotal, duration);
    }
}

void ManualClock::advance(Nanoseconds duration)
{
    MonotonicTime target;
    {
        std::lock_guard lock(m_mutex);
        target = saturatingAdd(m_now, duration > Nanoseconds::zero() ? duration : Nanoseconds::zero());
    }
    for (;;) {
        std::function<void()> callback;
        {
            std::lock_guard lock(m_mutex);
            // Blocking sleeps inside a callback may have moved time past the
            // target; never move it back.
            if (m_now > target) {
                target = m_now;
            }
            auto it = m_timers.begin();
            if (it == m_timers.end() || it->first.first > target) {
                m_now = target;
                return;
            }
            if (it->first.first > m_now) {
                m_now = it->first.first;
            }
            callback = std::move(it->second);
            m_timers.erase(it);
        }
        callback();
    }
}

std::size_t ManualClock::pendingTimerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

std::optional<MonotonicTime> ManualClock::nextDeadline() const
{
    std::lock_guard lock(m_mutex);
    if (m_timers.empty()) {
        return std::nullopt;
    }
    return m_timers.begin()->first.first;
}

Nanoseconds ManualClock::blockingSleepTotal() const
{
    std::lock_guard lock(m_mutex);
    return m_blockingTotal;
}

}  // namespace diruzu
