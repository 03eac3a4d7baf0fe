#pragma once

// Coroutines on the Qt event loop.
//
// A `Task<T>` starts eagerly: calling a coroutine runs its body at once, up to
// its first suspension. Calling a coroutine and awaiting it is one task, as in
// Swift's `await f()`: the callee shares the caller's cancellation state, so
// cancelling a task cancels the child it awaits and the child sees the flag.
// A new, separately cancellable task is started with `TaskScope::spawn`.
//
// Dropping an unfinished Task destroys its frame (no code of it runs again);
// a task that must outlive its caller goes into a `TaskScope` owned by an
// object. Exceptions are stored and rethrown at `co_await`.

#include "core/Error.h"

#include <cassert>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace diruzu {

// The sticky cancellation flag of one task, shared by every coroutine that
// runs as part of it. Suspended waits register a hook that ends them when the
// flag is set.
class CancelState : public std::enable_shared_from_this<CancelState> {
public:
    using HookId = std::uint64_t;

    bool isCancelled() const { return m_cancelled; }
    // Sets the flag (once) and runs the registered hooks. Hooks must not
    // resume coroutines synchronously; they queue the resumption instead.
    void cancel();

    HookId addHook(std::function<void()> hook);
    void removeHook(HookId id);

private:
    bool m_cancelled = false;
    HookId m_nextHook = 1;
    std::map<HookId, std::function<void()>> m_hooks;
};

namespace detail {

// The state of the task whose coroutine body is running on this thread, or
// null in plain code.
CancelState*& currentCancelState();

// Runs `fn` as part of task `state` (sets the current state around it).
class CurrentStateScope {
public:
    explicit CurrentStateScope(CancelState* state) : m_saved(currentCancelState()) { currentCancelState() = state; }
    ~CurrentStateScope() { currentCancelState() = m_saved; }
    CurrentStateScope(const CurrentStateScope&) = delete;
    CurrentStateScope& operator=(const CurrentStateScope&) = delete;

private:
    CancelState* m_saved;
};

class PromiseBase {
public:
    PromiseBase()
        : m_outer(currentCancelState()),
          m_state(m_outer ? m_outer->shared_from_this() : std::make_shared<CancelState>())
    {
        currentCancelState() = m_state.get();
    }

    std::suspend_never initial_suspend() noexcept { return {}; }

    const std::shared_ptr<CancelState>& cancelState() const { return m_state; }

    // Called by every awaiter just before the coroutine suspends: the first
    // suspension hands control back to whoever called the coroutine.
    void willSuspend() noexcept
    {
        if (!m_leftCreator) {
            m_leftCreator = true;
            currentCancelState() = m_outer;
        }
    }

    void setContinuation(std::coroutine_handle<> continuation, CancelState* continuationState)
    {
        m_continuation = continuation;
        m_continuationState = continuationState;
    }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept
        {
            PromiseBase& promise = handle.promise();
            if (promise.m_continuation) {
                currentCancelState() = promise.m_continuationState;
                return promise.m_continuation;
            }
            promise.willSuspend();
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { m_exception = std::current_exception(); }

protected:
    void rethrowIfFailed()
    {
        if (m_exception) {
            std::rethrow_exception(m_exception);
        }
    }
    std::exception_ptr m_exception;

private:
    CancelState* m_outer;
    std::shared_ptr<CancelState> m_state;
    bool m_leftCreator = false;
    std::coroutine_handle<> m_continuation;
    CancelState* m_continuationState = nullptr;
};

template <typename T>
class TaskPromise;

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task;

namespace detail {

template <typename T>
class TaskPromise : public PromiseBase {
public:
    Task<T> get_return_object() noexcept;

    template <typename U>
    void return_value(U&& value)
    {
        m_value.emplace(std::forward<U>(value));
    }

    T takeResult()
    {
        rethrowIfFailed();
        assert(m_value.has_value());
        return std::move(*m_value);
    }
    std::exception_ptr exception() const { return m_exception; }

private:
    std::optional<T> m_value;
};

template <>
class TaskPromise<void> : public PromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void takeResult() { rethrowIfFailed(); }
    std::exception_ptr exception() const { return m_exception; }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : m_handle(handle) {}
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool isValid() const { return static_cast<bool>(m_handle); }
    bool isDone() const { return m_handle && m_handle.done(); }
    bool isFailed() const { return isDone() && m_handle.promise().exception() != nullptr; }
    std::exception_ptr exception() const { return isDone() ? m_handle.promise().exception() : nullptr; }

    // Sets this task's cancellation flag (shared with the children it awaits).
    void cancel() const
    {
        if (m_handle) {
            m_handle.promise().cancelState()->cancel();
        }
    }
    bool isCancelled() const { return m_handle && m_handle.promise().cancelState()->isCancelled(); }
    std::shared_ptr<CancelState> cancelState() const { return m_handle ? m_handle.promise().cancelState() : nullptr; }

    // The result of a finished task (rethrows its error). For tests and for
    // code that knows the task has finished.
    T result()
    {
        assert(isDone());
        return m_handle.promise().takeResult();
    }

    // Destroys the frame of an unfinished task: no code of it runs again.
    void reset()
    {
        if (m_handle) {
            std::exchange(m_handle, {}).destroy();
        }
    }

    auto operator co_await() && noexcept { return Awaiter{m_handle}; }
    auto operator co_await() & noexcept { return Awaiter{m_handle}; }

private:
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> parent) noexcept
        {
            auto& parentPromise = parent.promise();
            auto& childPromise = child.promise();
            // A child started elsewhere and awaited here follows this task's
            // cancellation too.
            if (childPromise.cancelState() != parentPromise.cancelState()
                && parentPromise.cancelState()->isCancelled()) {
                childPromise.cancelState()->cancel();
            }
            childPromise.setContinuation(parent, parentPromise.cancelState().get());
            parentPromise.willSuspend();
        }
        T await_resume()
        {
            assert(child);
            return child.promise().takeResult();
        }
    };

    Handle m_handle;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept
{
    return Task<T>{std::coroutine_handle<TaskPromise<T>>::from_promise(*this)};
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept
{
    return Task<void>{std::coroutine_handle<TaskPromise<void>>::from_promise(*this)};
}
}  // namespace detail

// Whether the task whose body is running now has been cancelled (false in
// plain code). Code in a coroutine body may call it directly.
bool isTaskCancelled();

// Throws `CancelledError` when the running task has been cancelled.
void throwIfTaskCancelled();

// The cancellation state of the task whose body is running now, or null.
std::shared_ptr<CancelState> currentTaskCancelState();

// Resumes `handle` as part of task `state`; used by awaiters that resume from
// an event-loop callback.
void resumeInTask(std::coroutine_handle<> handle, CancelState* state);

// Building block for awaiters that suspend until a callback fires and that a
// cancellation must end at once. Derived awaiters implement `start` (begin
// waiting; call `complete()` once from the event loop) and `stop` (tear down
// whatever `start` began); `resume` runs in the task after waking up.
class CancellableWait {
public:
    CancellableWait() = default;
    CancellableWait(const CancellableWait&) = delete;
    CancellableWait& operator=(const CancellableWait&) = delete;
    virtual ~CancellableWait();

    bool await_ready() const noexcept { return false; }

    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle)
    {
        m_state = handle.promise().cancelState();
        if (m_state->isCancelled()) {
            m_wasCancelled = true;
            return false;
        }
        m_handle = handle;
        if (!begin()) {
            return false;  // finished synchronously
        }
        handle.promise().willSuspend();
        return true;
    }

protected:
    // Starts waiting. Returns false when the wait already finished.
    virtual bool start() = 0;
    // Tears down what `start` set up (timers, connections). Called once.
    virtual void stop() = 0;

    // Every derived awaiter calls this from its destructor: a frame destroyed
    // while suspended must tear its wait down.
    void endWait();

    // Wakes the task (queued on the event loop when called synchronously
    // from inside `start`).
    void complete();
    // Wakes the task on the next turn of the event loop: for callbacks that
    // run inside someone else's code (a signal's emission), which must
    // return before the task goes on.
    void completeLater();
    bool wasCancelled() const { return m_wasCancelled; }
    // Throws `CancelledError` when the wait ended by cancellation.
    void throwIfCancelled() const
    {
        if (m_wasCancelled) {
            throw CancelledError();
        }
    }

private:
    bool begin();
    // Ends the wait; returns false when it had ended already.
    bool finish();
    void wakeLater(bool byCancel);
    void wake(bool byCancel);

    std::shared_ptr<CancelState> m_state;
    std::coroutine_handle<> m_handle;
    CancelState::HookId m_hook = 0;
    bool m_active = false;
    bool m_wasCancelled = false;
    bool m_starting = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace diruzu
