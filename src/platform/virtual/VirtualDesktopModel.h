#pragma once

// The model of the virtual desktop: the state of the simulated Mac
// (`VirtualDesktopState`) behind one lock. The service adapters, the test
// control and the renderer all reach the state through it, under one rule:
//
// The lock rule.
// - The model belongs to the thread that made it (the main thread). The
//   application's service calls, the tests' control calls and every callback
//   the desktop makes (observers, taps, monitors, workspace notifications)
//   happen there. Other threads (capture and microphone threads) may use the
//   model too, in the same way, and only in this way.
// - The state is reached only through `lock()`, or `read()` for a read-only
//   view. The lock is one plain mutex, held for the whole of one service or
//   control call and never taken twice: code that holds it calls the state's
//   own rules, never a service or control method. A coroutine lets it go
//   before it suspends and takes it again after.
// - Nothing that points into the state outlives the lock: what a caller keeps
//   (a render input, a running-app snapshot, the list of posted events) is
//   copied before the lock is released.
// - No code from outside the desktop runs under the lock: callbacks are
//   queued with `post()` to the owning thread's event loop, and take the lock
//   only for as long as they look up what to call. A callback the desktop
//   lets go (a removed tap's or monitor's) is destroyed after the lock is
//   released, as what it holds may itself take the lock.
// - A simulated app that answers slowly holds up its caller for its answer
//   time, not the desktop: the call lets the lock go while it waits
//   (`Locked::releaseWhile`), so rendering and input go on, then takes it
//   again and looks everything up afresh before it answers.
// - Two things are not guarded: the clock (fixed for the model's life; it
//   guards its own state) and the workspace notification center (owning
//   thread only; the desktop posts to it from queued callbacks).
//
// Observers and taps the desktop hands out refer back to the model and are
// used on the owning thread; they are cut loose when the model is destroyed,
// and then fail or do nothing.

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "platform/virtual/VirtualDesktopView.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopState;

// Something handed out to the application that refers back to the model (an
// accessibility observer, an event tap). It registers itself in
// `VirtualDesktopState::handles` and is detached, under the lock, when the
// model goes.
class VirtualDesktopHandle {
public:
    virtual void detachFromDesktop() = 0;

protected:
    ~VirtualDesktopHandle() = default;
};

class VirtualDesktopModel {
public:
    explicit VirtualDesktopModel(Clock& clock);
    ~VirtualDesktopModel();
    VirtualDesktopModel(const VirtualDesktopModel&) = delete;
    VirtualDesktopModel& operator=(const VirtualDesktopModel&) = delete;

    // The state, for as long as this object lives; it holds the lock.
    class Locked {
    public:
        VirtualDesktopState& operator*() const { return *m_state; }
        VirtualDesktopState* operator->() const { return m_state; }

        // Runs `wait` without the lock and takes the lock again after it;
        // nothing that pointed into the state before may be used after.
        template <typename Wait>
        void releaseWhile(Wait&& wait)
        {
            struct Relock {
                std::unique_lock<std::mutex>& lock;
                ~Relock() { lock.lock(); }
            };
            m_lock.unlock();
            const Relock relock{m_lock};
            std::forward<Wait>(wait)();
        }

    private:
        friend class VirtualDesktopModel;
        Locked(std::mutex& mutex, VirtualDesktopState& state) : m_lock(mutex), m_state(&state) {}

        std::unique_lock<std::mutex> m_lock;
        VirtualDesktopState* m_state;
    };

    [[nodiscard]] Locked lock();

    // Runs `reader` with a read-only view of the state under the lock and
    // returns what it returns (which must not point into the state).
    template <typename Reader>
    auto read(Reader&& reader) const
    {
        std::lock_guard guard(m_mutex);
        return std::forward<Reader>(reader)(view());
    }

    Clock& clock() const { return m_clock; }
    NotificationCenter& notificationCenter() { return m_notificationCenter; }

    // Runs `call` later on the owning thread's event loop, without the lock;
    // never once the model is gone. Callable with or without the lock held.
    void post(std::function<void()> call);
    // Runs `call` on the clock's thread once the clock reaches `time`,
    // without the lock; never once the model is gone.
    void postAt(MonotonicTime time, std::function<void()> call);

private:
    VirtualDesktopView view() const;

    mutable std::mutex m_mutex;
    Clock& m_clock;
    NotificationCenter m_notificationCenter;
    std::unique_ptr<VirtualDesktopState> m_state;
    // The context of posted calls; destroyed first, so none runs after.
    std::unique_ptr<QObject> m_callbackContext;
};

}  // namespace diruzu::platform::virtualdesktop
