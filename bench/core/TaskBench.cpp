// Cost of the coroutine runtime's hot paths: starting and awaiting tasks, and
// a manual-clock sleep round trip.
#include "core/Clock.h"
#include "core/Task.h"

#include <benchmark/benchmark.h>

namespace {

diruzu::Task<int> leaf(int value)
{
    co_return value + 1;
}

diruzu::Task<int> chain(int depth)
{
    if (depth == 0) {
        co_return 0;
    }
    co_return co_await chain(depth - 1) + co_await leaf(depth);
}

diruzu::Task<void> sleeper(diruzu::ManualClock* clock)
{
    co_await clock->sleepFor(std::chrono::milliseconds(1));
}

void BM_AwaitChain(benchmark::State& state)
{
    for (auto _ : state) {
        auto task = chain(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(task.result());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AwaitChain)->Arg(16)->Arg(256);

void BM_ManualClockSleep(benchmark::State& state)
{
    diruzu::ManualClock clock;
    for (auto _ : state) {
        auto task = sleeper(&clock);
        clock.advance(std::chrono::milliseconds(1));
        benchmark::DoNotOptimize(task.isDone());
    }
}
BENCHMARK(BM_ManualClockSleep);

}  // namespace
