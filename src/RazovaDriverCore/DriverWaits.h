#pragma once

// The waits the driver's asynchronous services share.
//
// (The waits after which the driver goes on even in a cancelled task, such as
// the capture retry, a re-activation's delay, the janitor's interval and the
// focus guard's grace period, are the clock's `pauseFor`.)
//
// `SharedCompletion`: the end of a piece of work that several coroutines may
// await (a re-activation handed out to every caller that ends a suppression).
// Awaiting it is not ended by the awaiting task's cancellation: the work is
// not the awaiter's to stop, and it always finishes.
//
// `outcomeOf`: runs a guarded body (a callable returning a Task) and keeps
// what it returned or threw, so that the guard can clean up with waits of its
// own (which a catch block cannot hold) before handing the outcome on.

#include "core/Clock.h"
#include "core/Task.h"

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace diruzu {

class SharedCompletion : public std::enable_shared_from_this<SharedCompletion> {
public:
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SharedCompletion> completion) : m_completion(std::move(completion)) {}
        ~Awaiter();
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;

        bool await_ready() const noexcept { return m_completion->isFinished(); }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle)
        {
            CancelState* state = handle.promise().cancelState().get();
            handle.promise().willSuspend();
            m_waiter = m_completion->addWaiter([handle, state] { resumeInTask(handle, state); });
        }
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<SharedCompletion> m_completion;
        std::uint64_t m_waiter = 0;
    };

    static std::shared_ptr<SharedCompletion> make() { return std::make_shared<SharedCompletion>(); }

    bool isFinished() const { return m_finished; }
    // Marks the work finished (once) and wakes every awaiter on the next turn
    // of the event loop, never from inside the work that finished.
    void finish();
    // `co_await completion->wait()`.
    Awaiter wait() { return Awaiter(shared_from_this()); }

private:
    std::uint64_t addWaiter(std::function<void()> resume);
    void removeWaiter(std::uint64_t id) { m_waiters.erase(id); }
    void wakeAll();

    bool m_finished = false;
    std::uint64_t m_nextWaiter = 1;
    std::map<std::uint64_t, std::function<void()>> m_waiters;
};

// The value type of the Task a body returns.
template <typename Body>
using BodyValue = decltype(std::declval<std::invoke_result_t<Body&>>().result());

template <typename T>
struct BodyOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
    bool succeeded() const { return !failure; }
    // The value, or the error rethrown.
    T take()
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*value);
    }
};

template <>
struct BodyOutcome<void> {
    std::exception_ptr failure;
    bool succeeded() const { return !failure; }
    void take() const
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

template <typename Body>
Task<BodyOutcome<BodyValue<Body>>> outcomeOf(Body body)
{
    BodyOutcome<BodyValue<Body>> outcome;
    try {
        if constexpr (std::is_void_v<BodyValue<Body>>) {
            co_await body();
        } else {
            outcome.value.emplace(co_await body());
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

}  // namespace diruzu
