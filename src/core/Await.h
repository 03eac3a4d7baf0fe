#pragma once

// Awaiting Qt objects from a Task. Each wait ends with a distinct outcome:
// done, timed out, the source gone (its sender was destroyed) or failed; a
// cancelled task throws `CancelledError` instead. Senders are held by QPointer.
//
// A signal wakes the waiting task on the next turn of the event loop, never
// inside the emission: the sender is still running its own code after the
// emit, so the code after `co_await waitForSignal(x, ...)` may delete `x`.

#include "core/Clock.h"
#include "core/Task.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <tuple>
#include <type_traits>

namespace diruzu {

enum class WaitOutcome { done, timedOut, sourceGone, failed };

const char* waitOutcomeName(WaitOutcome outcome);

template <typename... Values>
struct SignalResult {
    WaitOutcome outcome = WaitOutcome::sourceGone;
    std::optional<std::tuple<Values...>> values;
    bool isDone() const { return outcome == WaitOutcome::done; }
};

template <typename Sender, typename... Args>
class SignalAwaiter final : public CancellableWait {
public:
    using Result = SignalResult<std::decay_t<Args>...>;

    SignalAwaiter(Sender* sender, void (Sender::*signal)(Args...), Clock* clock, std::optional<Nanoseconds> timeout)
        : m_sender(sender), m_signal(signal), m_clock(clock), m_timeout(timeout)
    {
    }
    ~SignalAwaiter() override { endWait(); }

    Result await_resume()
    {
        throwIfCancelled();
        return std::move(m_result);
    }

protected:
    bool start() override
    {
        if (!m_sender) {
            m_result.outcome = WaitOutcome::sourceGone;
            return false;
        }
        m_context = std::make_unique<QObject>();
        QObject::connect(m_sender.data(), m_signal, m_context.get(), [this](Args... args) {
            m_result.values.emplace(std::decay_t<Args>(args)...);
            m_result.outcome = WaitOutcome::done;
            completeLater();
        });
        QObject::connect(m_sender.data(), &QObject::destroyed, m_context.get(), [this] {
            m_result.outcome = WaitOutcome::sourceGone;
            completeLater();
        });
        if (m_clock && m_timeout) {
            m_timer = m_clock->scheduleAt(saturatingAdd(m_clock->now(), *m_timeout), [this] {
                m_timer = 0;
                m_result.outcome = WaitOutcome::timedOut;
                complete();
            });
        }
        return true;
    }
    void stop() override
    {
        m_context.reset();
        if (m_timer && m_clock) {
            m_clock->cancelTimer(std::exchange(m_timer, 0));
        }
    }

private:
    QPointer<Sender> m_sender;
    void (Sender::*m_signal)(Args...);
    Clock* m_clock;
    std::optional<Nanoseconds> m_timeout;
    Clock::TimerId m_timer = 0;
    std::unique_ptr<QObject> m_context;
    Result m_result;
};

// `auto r = co_await waitForSignal(obj, &Obj::changed);`
template <typename Sender, typename Base, typename... Args>
SignalAwaiter<Base, Args...> waitForSignal(Sender* sender, void (Base::*signal)(Args...))
{
    return SignalAwaiter<Base, Args...>(sender, signal, nullptr, std::nullopt);
}

// As above, ending with `timedOut` after `timeout` on `clock`.
template <typename Sender, typename Base, typename... Args>
SignalAwaiter<Base, Args...> waitForSignal(Sender* sender, void (Base::*signal)(Args...), Clock* clock,
                                           Nanoseconds timeout)
{
    return SignalAwaiter<Base, Args...>(sender, signal, clock, timeout);
}

// Waits for a network reply to finish. `done` means finished (check its
// error()); `sourceGone` means the reply object was destroyed first.
Task<WaitOutcome> waitForReply(QNetworkReply* reply);
// As above, ending with `timedOut` after `timeout` on `clock` (not null).
Task<WaitOutcome> waitForReply(QNetworkReply* reply, Clock* clock, Nanoseconds timeout);

// Owns a reply for the length of one exchange. A reply is a child of its
// network access manager: when the manager goes first it takes the reply
// with it, so the reply is watched through a guarded pointer, and only a
// reply that still exists is aborted (when unfinished: its connection
// closes) and released.
class NetworkReplyGuard {
public:
    explicit NetworkReplyGuard(QNetworkReply* reply) : m_reply(reply) {}
    ~NetworkReplyGuard();
    NetworkReplyGuard(const NetworkReplyGuard&) = delete;
    NetworkReplyGuard& operator=(const NetworkReplyGuard&) = delete;

    QNetworkReply* get() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

template <typename T>
struct FutureResult {
    WaitOutcome outcome = WaitOutcome::failed;
    std::optional<T> value;
};

template <typename T>
class FutureAwaiter final : public CancellableWait {
public:
    explicit FutureAwaiter(QFuture<T> future) : m_future(std::move(future)) {}
    ~FutureAwaiter() override { endWait(); }

    FutureResult<T> await_resume()
    {
        throwIfCancelled();
        FutureResult<T> result;
        if (m_future.isCanceled() || !m_future.isFinished()) {
            result.outcome = WaitOutcome::failed;
            return result;
        }
        if constexpr (!std::is_void_v<T>) {
            if (m_future.resultCount() == 0) {
                result.outcome = WaitOutcome::failed;
                return result;
            }
        }
        result.outcome = WaitOutcome::done;
        if constexpr (!std::is_void_v<T>) {
            result.value = m_future.result();
        }
        return result;
    }

protected:
    bool start() override
    {
        if (m_future.isFinished()) {
            return false;
        }
        m_watcher = std::make_unique<QFutureWatcher<T>>();
        QObject::connect(m_watcher.get(), &QFutureWatcherBase::finished, m_watcher.get(), [this] { complete(); });
        m_watcher->setFuture(m_future);
        return true;
    }
    void stop() override
    {
        if (m_watcher) {
            m_watcher->disconnect();
            m_watcher.release()->deleteLater();
        }
    }

private:
    QFuture<T> m_future;
    std::unique_ptr<QFutureWatcher<T>> m_watcher;
};

template <>
struct FutureResult<void> {
    WaitOutcome outcome = WaitOutcome::failed;
};

template <typename T>
FutureAwaiter<T> waitForFuture(QFuture<T> future)
{
    return FutureAwaiter<T>(std::move(future));
}

// Runs `fn` on the worker pool and awaits its result. A cancelled task stops
// waiting at once (the work finishes in the background and is dropped).
template <typename Fn>
auto runOnWorker(Fn fn) -> FutureAwaiter<std::invoke_result_t<Fn>>
{
    return FutureAwaiter<std::invoke_result_t<Fn>>(QtConcurrent::run(std::move(fn)));
}

}  // namespace diruzu
