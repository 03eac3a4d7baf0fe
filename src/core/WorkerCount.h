#pragma once

// Work an object hands to the global thread pool, counted so that the object
// can wait for it when it goes: a worker that reads services or a desktop the
// object was given must never outlive them. Shared by the object and every
// worker it started; the count drops when a worker's function has returned
// (or thrown).

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>

namespace diruzu {

class WorkerCount : public std::enable_shared_from_this<WorkerCount> {
public:
    template <typename Fn>
    auto start(Fn fn) -> QFuture<std::invoke_result_t<Fn>>
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_running;
        }
        return QtConcurrent::run([count = shared_from_this(), fn = std::move(fn)]() mutable {
            const Finish finish{*count};
            return fn();
        });
    }

    // Blocks until every worker started so far has finished.
    void waitForAll()
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_running == 0; });
    }

    int running() const
    {
        const std::lock_guard lock(m_mutex);
        return m_running;
    }

private:
    struct Finish {
        WorkerCount& count;
        ~Finish()
        {
            const std::lock_guard lock(count.m_mutex);
            --count.m_running;
            count.m_finished.notify_all();
        }
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_running = 0;
};

}  // namespace diruzu
