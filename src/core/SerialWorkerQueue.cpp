#include "core/SerialWorkerQueue.h"

namespace diruzu {

SerialWorkerQueue::SerialWorkerQueue() : m_thread([this] { run(); }) {}

SerialWorkerQueue::~SerialWorkerQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialWorkerQueue::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ++m_posted;
    }
    m_wake.notify_one();
}

void SerialWorkerQueue::drain()
{
    if (isWorkerThread()) {
        return;  // a job draining its own queue would wait for itself
    }
    std::unique_lock lock(m_mutex);
    const auto target = m_posted;
    m_progress.wait(lock, [&] { return m_finished >= target; });
}

bool SerialWorkerQueue::isWorkerThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialWorkerQueue::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A failing job must not stop the ones after it.
        }
        {
            std::lock_guard lock(m_mutex);
            ++m_finished;
        }
        m_progress.notify_all();
    }
}

}  // namespace diruzu
