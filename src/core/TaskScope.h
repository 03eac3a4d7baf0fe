#pragma once

// Ownership of long-running work. An object starts fire-and-forget work into
// a scope it owns; stopping the scope cancels the tasks (they see the flag and
// their waits throw `CancelledError`, so cleanup code after a catch still
// runs); destroying the scope also destroys whatever is still suspended, so
// no code of a task runs after its owner has gone.

#include "core/Task.h"

#include <cstdint>
#include <list>
#include <memory>
#include <type_traits>
#include <utility>

namespace diruzu {

// A reference to one spawned task, for cancelling it or asking whether it is
// still running. Holding it keeps nothing alive.
class TaskRef {
public:
    TaskRef() = default;
    TaskRef(std::shared_ptr<CancelState> state, std::weak_ptr<bool> done)
        : m_state(std::move(state)), m_done(std::move(done))
    {
    }
    void cancel() const
    {
        if (m_state) {
            m_state->cancel();
        }
    }
    bool isCancelled() const { return m_state && m_state->isCancelled(); }
    // True while the task exists and has not finished.
    bool isRunning() const
    {
        auto done = m_done.lock();
        return done && !*done;
    }
    bool isValid() const { return static_cast<bool>(m_state); }

private:
    std::shared_ptr<CancelState> m_state;
    std::weak_ptr<bool> m_done;
};

class TaskScope {
public:
    TaskScope() = default;
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Starts `fn(args...)` (which returns a Task) as a new task with its own
    // cancellation state; it runs at once up to its first suspension. The
    // task joins the scope only then: until then it may clear this scope
    // (which then ends it too), and a function that throws before it made a
    // task leaves nothing behind (its error passes on to the caller).
    template <typename Fn, typename... Args>
    TaskRef spawn(Fn&& fn, Args&&... args)
    {
        prune();
        auto state = std::make_shared<CancelState>();
        auto done = std::make_shared<bool>(false);
        const std::weak_ptr<std::uint64_t> clears = m_clearCount;
        const std::uint64_t clearsBefore = *m_clearCount;
        Task<void> task;
        {
            detail::CurrentStateScope scope(state.get());
            task = wrap(std::invoke(std::forward<Fn>(fn), std::forward<Args>(args)...), done);
        }
        const auto clearsNow = clears.lock();
        if (!clearsNow || *clearsNow != clearsBefore) {
            // The scope was cleared (or destroyed) while the task started:
            // the task goes with the rest.
            state->cancel();
            return TaskRef(state, done);
        }
        m_entries.push_back(Entry{std::move(task), state, done});
        return TaskRef(state, done);
    }

    // Cancels every task; they finish on their own as their waits throw.
    void cancelAll();
    // Cancels and destroys every task at once.
    void clear();
    std::size_t runningCount() const;
    bool isEmpty() const { return runningCount() == 0; }

private:
    template <typename T>
    static Task<void> wrap(Task<T> task, std::shared_ptr<bool> done)
    {
        try {
            co_await task;
        } catch (...) {
            // Errors of fire-and-forget work end the task; its owner reports
            // what it wants to before the error escapes.
        }
        *done = true;
    }

    void prune();

    struct Entry {
        Task<void> task;
        std::shared_ptr<CancelState> state;
        std::shared_ptr<bool> done;
    };
    std::list<Entry> m_entries;
    // Counts `clear` calls, so that a spawn can tell that the scope was
    // cleared, or destroyed, while its task started.
    std::shared_ptr<std::uint64_t> m_clearCount = std::make_shared<std::uint64_t>(0);
};

// One task slot: starting a new task cancels the one before. Used for "the
// current X task, replaced by the next".
class TaskHandle {
public:
    template <typename Fn, typename... Args>
    TaskRef start(Fn&& fn, Args&&... args)
    {
        m_current.cancel();
        m_current = m_scope.spawn(std::forward<Fn>(fn), std::forward<Args>(args)...);
        return m_current;
    }
    void cancel() { m_current.cancel(); }
    bool isRunning() const { return m_current.isRunning(); }
    const TaskRef& current() const { return m_current; }

private:
    TaskScope m_scope;
    TaskRef m_current;
};

}  // namespace diruzu
