#pragma once

// The executor of a serialised driver service: its operations run one at a
// time, in the order given, on one worker thread of its own, and a task
// awaits each one's result without blocking its own thread. Destroying the
// executor finishes the operations already given, so it is declared after
// (destroyed before) the state those operations use.

#include "core/Await.h"
#include "core/SerialWorkerQueue.h"

#include <QFuture>
#include <QPromise>

#include <memory>
#include <type_traits>
#include <utility>

namespace diruzu {

class SerialExecutor {
public:
    // `co_await executor.run(fn)` gives a FutureResult: `done` with fn's
    // value, or `failed` when fn threw. A cancelled waiter stops waiting at
    // once; fn still runs to its end in its turn.
    template <typename Fn>
    auto run(Fn fn) -> FutureAwaiter<std::invoke_result_t<Fn>>
    {
        using Result = std::invoke_result_t<Fn>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        m_queue.post([promise, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn();
                } else {
                    promise->addResult(fn());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return FutureAwaiter<Result>(std::move(future));
    }

    // Runs `job` in its turn without anybody waiting for it.
    void post(std::function<void()> job) { m_queue.post(std::move(job)); }
    // Blocks until every operation given before has run.
    void drain() { m_queue.drain(); }
    bool isExecutorThread() const { return m_queue.isWorkerThread(); }

private:
    SerialWorkerQueue m_queue;
};

}  // namespace diruzu
