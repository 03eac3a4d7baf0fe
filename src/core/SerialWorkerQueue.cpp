#include "core/SerialWorkerQueue.h"

namespace diruzu {

SerialWorkerQueue::SerialWorkerQueue() : m_thread([this] { run(); })
{
}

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
    bool wakeWorker = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ++m_posted;
        wakeWorker = m_workerWaiting;
    }
    if (wakeWorker) {
        m_wake.notify_one();
    }
}

void SerialWorkerQueue::drain()
{
    if (isWorkerThread()) {
        return;  // a job draining its own queue would wait for itself
    }
    std::unique_lock lock(m_mutex);
    const auto target = m_posted;
    ++m_drainersWaiting;
    m_progress.wait(lock, [&] { return m_finished >= target; });
    --m_drainersWaiting;
}

bool SerialWorkerQueue::isWorkerThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialWorkerQueue::run()
{
    std::deque<std::function<void()>> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_workerWaiting = true;
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            m_workerWaiting = false;
            if (m_jobs.empty()) {
                return;
            }
            // Everything posted so far, in order, under one lock.
            batch.swap(m_jobs);
        }
        while (!batch.empty()) {
            std::function<void()> job = std::move(batch.front());
            batch.pop_front();
            try {
                job();
            } catch (...) {
                // A failing job must not stop the ones after it.
            }
            job = nullptr;  // its captures go before the job counts as finished
            bool wakeDrainers = false;
            {
                std::lock_guard lock(m_mutex);
                ++m_finished;
                wakeDrainers = m_drainersWaiting > 0;
            }
            if (wakeDrainers) {
                m_progress.notify_all();
            }
        }
    }
}

}  // namespace diruzu
