#include "FileTestSupport.h"
#include "eventlog/Retry.h"
#include "core/Console.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace diruzu {
namespace {

using namespace std::chrono_literals;
using diruzu::testing::advanceClock;
using diruzu::testing::pumpEvents;

// An operation that fails a given number of times, then returns its run count.
struct FlakyOperation {
    FlakyOperation(ManualClock* c, int failures) : clock(c), failuresLeft(failures) {}
    ManualClock* clock = nullptr;
    int failuresLeft = 0;
    int runs = 0;
    std::vector<MonotonicTime> startedAt;
    bool throwCancelled = false;

    static Task<int> run(FlakyOperation* self)
    {
        self->startedAt.push_back(self->clock->now());
        ++self->runs;
        if (self->throwCancelled) {
            throw CancelledError();
        }
        if (self->failuresLeft != 0) {
            --self->failuresLeft;
            throw GenericError(QStringLiteral("GeminiLive"), QStringLiteral("socket closed"));
        }
        co_return self->runs;
    }
    std::function<Task<int>()> operation()
    {
        return [this] { return run(this); };
    }
};

struct RetryCase {
    const char* what;
    int attempts;
    double initialDelay;
    double maxDelay;
    int failures;
    std::vector<double> pausesSeconds;  // between consecutive runs
    QStringList lines;
    bool succeeds;
};

void PrintTo(const RetryCase& c, std::ostream* out)
{
    *out << c.what;
}

class WithRetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(WithRetryTest, PausesDoubleUpToTheMaximumAndEachFailureWritesOneLine)
{
    const RetryCase& c = GetParam();
    ManualClock clock;
    FlakyOperation flaky{&clock, c.failures};
    console::Capture console;
    auto task = withRetry<int>(&clock, QStringLiteral("GeminiLive.connect"), c.attempts, c.initialDelay, c.maxDelay,
                               flaky.operation());
    ASSERT_TRUE(diruzu::testing::advanceUntilDone(clock, task, 100ms, 600s)) << c.what;

    if (c.succeeds) {
        EXPECT_EQ(task.result(), c.failures + 1);
    } else {
        EXPECT_THROW(task.result(), GenericError);
    }
    std::vector<double> pauses;
    for (std::size_t i = 1; i < flaky.startedAt.size(); ++i) {
        pauses.push_back(std::chrono::duration<double>(flaky.startedAt[i] - flaky.startedAt[i - 1]).count());
    }
    EXPECT_EQ(pauses, c.pausesSeconds) << c.what;
    EXPECT_EQ(console.lines(), c.lines) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithRetryTest,
    ::testing::Values(RetryCase{"one attempt",
                                1,
                                0.5,
                                30,
                                1,
                                {},
                                {"[Retry:GeminiLive.connect] all 1 attempts failed — socket closed"},
                                false},
                      RetryCase{"voice session values, always failing",
                                3,
                                0.5,
                                30,
                                3,
                                {0.5, 1.0},
                                {"[Retry:GeminiLive.connect] attempt 1 failed (socket closed) — retrying in 0.5s",
                                 "[Retry:GeminiLive.connect] attempt 2 failed (socket closed) — retrying in 1.0s",
                                 "[Retry:GeminiLive.connect] all 3 attempts failed — socket closed"},
                                false},
                      RetryCase{"capped at the maximum",
                                4,
                                20,
                                30,
                                4,
                                {20, 30, 30},
                                {"[Retry:GeminiLive.connect] attempt 1 failed (socket closed) — retrying in 20.0s",
                                 "[Retry:GeminiLive.connect] attempt 2 failed (socket closed) — retrying in 30.0s",
                                 "[Retry:GeminiLive.connect] attempt 3 failed (socket closed) — retrying in 30.0s",
                                 "[Retry:GeminiLive.connect] all 4 attempts failed — socket closed"},
                                false},
                      RetryCase{"succeeds on the second attempt",
                                3,
                                0.5,
                                30,
                                1,
                                {0.5},
                                {"[Retry:GeminiLive.connect] attempt 1 failed (socket closed) — retrying in 0.5s"},
                                true}));

TEST(WithRetryCancelTest, CancellingDuringAPauseEndsWithoutFurtherRunsOrLines)
{
    ManualClock clock;
    FlakyOperation flaky{&clock, 10};
    console::Capture console;
    auto task = withRetry<int>(&clock, QStringLiteral("op"), 3, 0.5, 30, flaky.operation());
    pumpEvents();
    ASSERT_EQ(flaky.runs, 1);
    task.cancel();
    advanceClock(clock, 5s);
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), CancelledError);
    EXPECT_EQ(flaky.runs, 1);
    EXPECT_EQ(console.lines().size(), 1);  // only the first attempt's retry line
}

TEST(WithRetryCancelTest, ACancellationErrorFromTheOperationIsRethrownAtOnce)
{
    ManualClock clock;
    FlakyOperation flaky{&clock, 0};
    flaky.throwCancelled = true;
    console::Capture console;
    auto task = withRetry<int>(&clock, QStringLiteral("op"), 3, 0.5, 30, flaky.operation());
    pumpEvents();
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), CancelledError);
    EXPECT_EQ(flaky.runs, 1);
    EXPECT_TRUE(console.lines().isEmpty());
}

}  // namespace
}  // namespace diruzu
