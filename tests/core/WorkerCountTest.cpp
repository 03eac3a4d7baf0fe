// The count of an object's pool workers, and the wait that keeps any of them
// from outliving what it reads.
#include "core/WorkerCount.h"

#include <gtest/gtest.h>


#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace diruzu;

namespace {

TEST(WorkerCount, WaitsForEveryStartedWorkerIncludingOnesThatThrow)
{
    const auto workers = std::make_shared<WorkerCount>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    QFuture<int> ordinary = workers->start([released, &finished] {
        released.wait();
        ++finished;
        return 7;
    });
    QFuture<void> throwing = workers->start([released, &finished] {
        released.wait();
        ++finished;
        throw std::runtime_error("a worker that fails still counts down");
    });
    EXPECT_EQ(workers->running(), 2);

    // The waiter is held until both have returned; the release comes from
    // another thread while it waits.
    std::thread releaser([&release] { release.set_value(); });
    workers->waitForAll();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(workers->running(), 0);
    releaser.join();
    EXPECT_EQ(ordinary.result(), 7);
    EXPECT_ANY_THROW(throwing.waitForFinished());
}

TEST(WorkerCount, WaitingWithNothingStartedReturnsAtOnce)
{
    WorkerCount workers;
    workers.waitForAll();
    EXPECT_EQ(workers.running(), 0);
}

}  // namespace
