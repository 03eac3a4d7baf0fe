#pragma once

// Work that must stay in order and off the main thread (day-file appends):
// jobs run one at a time, in the order posted, on one worker thread. The
// posting thread can drain the queue synchronously.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace diruzu {

class SerialWorkerQueue {
public:
    SerialWorkerQueue();
    // Finishes the jobs already posted, then stops the worker.
    ~SerialWorkerQueue();
    SerialWorkerQueue(const SerialWorkerQueue&) = delete;
    SerialWorkerQueue& operator=(const SerialWorkerQueue&) = delete;

    // Never blocks on the job itself.
    void post(std::function<void()> job);
    // Blocks until every job posted before this call has run.
    void drain();
    // True when called from the worker thread itself.
    bool isWorkerThread() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progress;
    std::deque<std::function<void()>> m_jobs;
    std::uint64_t m_posted = 0;
    std::uint64_t m_finished = 0;
    // Waking a thread is a system call; posting and finishing only signal
    // when somebody actually sleeps on the other side.
    bool m_workerWaiting = false;
    int m_drainersWaiting = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace diruzu
