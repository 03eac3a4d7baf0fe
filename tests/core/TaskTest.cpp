#include "core/Await.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "core/Task.h"
#include "core/TaskScope.h"

#include "TaskTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace diruzu;
using namespace diruzu::testing;

namespace {

Task<int> answerAfter(ManualClock* clock, Nanoseconds delay, int value)
{
    co_await clock->sleepFor(delay);
    co_return value;
}

Task<int> immediate(int value)
{
    co_return value;
}

Task<void> failing()
{
    throw std::runtime_error("boom");
    co_return;
}

// Sleeps, records what happened after the wait, and records the handler.
Task<void> sleepThenRecord(ManualClock* clock, std::vector<std::string>* log)
{
    try {
        co_await clock->sleepFor(5s);
        log->push_back("after sleep");
    } catch (const CancelledError&) {
        log->push_back("cancelled handler");
        throw;
    }
}

Task<void> parentAwaitingChild(ManualClock* clock, std::vector<std::string>* log)
{
    co_await sleepThenRecord(clock, log);
    log->push_back("parent after child");
}

Task<void> recordOrder(ManualClock* clock, Nanoseconds delay, std::string name, std::vector<std::string>* log)
{
    co_await clock->sleepFor(delay);
    log->push_back(name + "@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock->now()).count()));
}

// Pauses twice, recording the time after each pause and whether the task was
// cancelled by then.
Task<void> pauseTwiceAndRecord(ManualClock& clock, std::vector<std::string>* log)
{
    for (int i = 0; i < 2; ++i) {
        co_await clock.pauseFor(100ms);
        log->push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count())
                       + (isTaskCancelled() ? " cancelled" : ""));
    }
}

}  // namespace

TEST(Task, StartsEagerlyAndReturnsValue)
{
    auto task = immediate(7);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(runTask(task), 7);
}

TEST(Task, StoresExceptionAndRethrowsAtAwait)
{
    auto task = failing();
    ASSERT_TRUE(task.isDone());
    EXPECT_TRUE(task.isFailed());
    EXPECT_THROW(task.result(), std::runtime_error);
}

TEST(Task, SleepResumesOnlyWhenClockReachesDeadline)
{
    ManualClock clock;
    auto task = answerAfter(&clock, 2s, 42);
    advanceClock(clock, 1999ms);
    EXPECT_FALSE(task.isDone());
    advanceClock(clock, 1ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 42);
}

TEST(Task, CancelledSleepThrowsAtOnceAndHandlerRuns)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto task = sleepThenRecord(&clock, &log);
    task.cancel();
    // No clock time passes: the cancelled sleep ends on the next loop turn.
    ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.result(), CancelledError);
    EXPECT_EQ(log, std::vector<std::string>{"cancelled handler"});
    EXPECT_EQ(clock.pendingTimerCount(), 0u) << "the cancelled sleep must drop its timer";
}

TEST(Task, SleepInAlreadyCancelledTaskThrowsWithoutSuspending)
{
    ManualClock clock;
    std::vector<std::string> log;
    TaskScope scope;
    auto ref = scope.spawn([&] { return parentAwaitingChild(&clock, &log); });
    ref.cancel();
    pumpUntil([&] { return !ref.isRunning(); });
    // Second sleep in the same (cancelled) task must throw immediately too.
    auto again = scope.spawn([&]() -> Task<void> { return sleepThenRecord(&clock, &log); });
    EXPECT_EQ(log.front(), "cancelled handler");
    EXPECT_EQ(std::count(log.begin(), log.end(), "parent after child"), 0);
}

TEST(Task, PauseLastsItsFullLengthInACancelledTask)
{
    ManualClock clock(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), 0ms);
    std::vector<std::string> log;
    auto task = pauseTwiceAndRecord(clock, &log);
    task.cancel();
    // A pause that ended at once would let a polling loop spin without time passing.
    pumpEvents();
    EXPECT_TRUE(log.empty());
    advanceClock(clock, 99ms);
    EXPECT_TRUE(log.empty());
    advanceClock(clock, 1ms);
    advanceClock(clock, 100ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(log, (std::vector<std::string>{"100 cancelled", "200 cancelled"}));
}

TEST(Task, DestroyedPauseLeavesNoTimer)
{
    ManualClock clock;
    std::vector<std::string> log;
    {
        auto task = pauseTwiceAndRecord(clock, &log);
        EXPECT_EQ(clock.pendingTimerCount(), 1u);
    }
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    advanceClock(clock, 1s);
    EXPECT_TRUE(log.empty());
}

TEST(Task, CancellingParentCancelsAwaitedChild)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto parent = parentAwaitingChild(&clock, &log);
    parent.cancel();
    ASSERT_TRUE(pumpUntil([&] { return parent.isDone(); }));
    EXPECT_THROW(parent.result(), CancelledError);
    // The child's handler ran; neither the child's nor the parent's code after the wait did.
    EXPECT_EQ(log, std::vector<std::string>{"cancelled handler"});
}

namespace {
Task<bool> checkCancelledInChild()
{
    co_return isTaskCancelled();
}
Task<bool> cancelSelfThenAskChild(ManualClock* clock)
{
    co_await clock->sleepFor(1s);
    currentTaskCancelState()->cancel();
    co_return co_await checkCancelledInChild();
}
}  // namespace

TEST(Task, ChildSeesParentsCancellationFlag)
{
    ManualClock clock;
    auto task = cancelSelfThenAskChild(&clock);
    advanceClock(clock, 1s);
    ASSERT_TRUE(task.isDone());
    EXPECT_TRUE(task.result());
}

namespace {
struct Owner {
    explicit Owner(ManualClock& c) : clock(c) {}
    Task<void> work(std::vector<std::string>* log)
    {
        co_await clock.sleepFor(1s);
        log->push_back("work after sleep");
    }
    ManualClock& clock;
    TaskScope scope;
};
}  // namespace

TEST(TaskScope, DestroyingOwnerCancelsItsTasksAndNoCodeRunsAfter)
{
    ManualClock clock;
    std::vector<std::string> log;
    TaskRef ref;
    {
        auto owner = std::make_unique<Owner>(clock);
        ref = owner->scope.spawn(&Owner::work, owner.get(), &log);
        EXPECT_TRUE(ref.isRunning());
    }
    EXPECT_TRUE(ref.isCancelled());
    EXPECT_FALSE(ref.isRunning());
    advanceClock(clock, 5s);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(TaskScope, SpawnedTasksHaveTheirOwnCancellation)
{
    ManualClock clock;
    std::vector<std::string> log;
    Owner owner(clock);
    auto first = owner.scope.spawn(&Owner::work, &owner, &log);
    auto second = owner.scope.spawn(&Owner::work, &owner, &log);
    first.cancel();
    pumpEvents();
    advanceClock(clock, 1s);
    EXPECT_FALSE(second.isCancelled());
    EXPECT_EQ(log, std::vector<std::string>{"work after sleep"});
}

namespace {
// Clears the scope it runs in before its first suspension (an owner that
// stops itself from inside its own task), then sleeps.
Task<void> clearOwnScopeThenSleep(TaskScope* scope, ManualClock* clock, std::vector<std::string>* log)
{
    scope->clear();
    log->push_back("cleared");
    co_await clock->sleepFor(1s);
    log->push_back("after sleep");
}

// Fails before it has made a task at all.
Task<void> throwBeforeAnyTask()
{
    throw std::runtime_error("no task");
}
}  // namespace

// The task used to be written into its scope entry after it had started,
// through a reference the clear had already freed.
TEST(TaskScope, ATaskThatClearsItsOwnScopeWhileStartingEndsWithIt)
{
    ManualClock clock;
    std::vector<std::string> log;
    TaskScope scope;
    const TaskRef ref = scope.spawn(clearOwnScopeThenSleep, &scope, &clock, &log);
    EXPECT_TRUE(ref.isCancelled());
    EXPECT_FALSE(ref.isRunning());
    EXPECT_EQ(scope.runningCount(), 0u);
    advanceClock(clock, 2s);
    EXPECT_EQ(log, std::vector<std::string>{"cleared"});
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// A function that throws before making its task used to leave an entry that
// counted as running for ever.
TEST(TaskScope, AFunctionThatThrowsBeforeMakingItsTaskLeavesNothingBehind)
{
    TaskScope scope;
    EXPECT_THROW(scope.spawn(throwBeforeAnyTask), std::runtime_error);
    EXPECT_EQ(scope.runningCount(), 0u);
    EXPECT_TRUE(scope.isEmpty());
}

TEST(TaskHandle, StartingAgainCancelsThePrevious)
{
    ManualClock clock;
    std::vector<std::string> log;
    Owner owner(clock);
    TaskHandle handle;
    auto first = handle.start(&Owner::work, &owner, &log);
    handle.start(&Owner::work, &owner, &log);
    EXPECT_TRUE(first.isCancelled());
    advanceClock(clock, 1s);
    EXPECT_EQ(log.size(), 1u);
}

TEST(ManualClock, ResumesSleepersInDeadlineOrder)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto c = recordOrder(&clock, 3s, "c", &log);
    auto a = recordOrder(&clock, 1s, "a", &log);
    auto b1 = recordOrder(&clock, 2s, "b1", &log);
    auto b2 = recordOrder(&clock, 2s, "b2", &log);
    advanceClock(clock, 10s);
    // Each sleeper sees now() equal to its own deadline; ties keep their order.
    EXPECT_EQ(log, (std::vector<std::string>{"a@1001", "b1@1002", "b2@1002", "c@1003"}));
}

TEST(ManualClock, BlockingSleepPassesTimeWithoutResumingOthers)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto sleeper = recordOrder(&clock, 1s, "sleeper", &log);
    const auto before = clock.now();
    clock.blockingSleep(3s);
    EXPECT_EQ(clock.now() - before, 3s);
    EXPECT_TRUE(log.empty()) << "a blocking sleep must not resume other waiters re-entrantly";
    clock.runDue();
    pumpEvents();
    // The overdue sleeper runs at the next advance, at the time already reached.
    EXPECT_EQ(log, std::vector<std::string>{"sleeper@1003"});
    EXPECT_EQ(clock.blockingSleepTotal(), 3s);
}

TEST(ManualClock, WallClockFollowsMonotonicTime)
{
    ManualClock clock;
    const auto start = clock.wallNow();
    clock.advance(1500ms);
    EXPECT_EQ(start.msecsTo(clock.wallNow()), 1500);
}

namespace {
class Emitter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void fired(int value, QString text);
};

Task<SignalResult<int, QString>> awaitFired(Emitter* emitter)
{
    co_return co_await waitForSignal(emitter, &Emitter::fired);
}
Task<SignalResult<int, QString>> awaitFiredWithTimeout(Emitter* emitter, ManualClock* clock)
{
    co_return co_await waitForSignal(emitter, &Emitter::fired, clock, 2s);
}
}  // namespace

TEST(WaitForSignal, ResumesWithDistinctOutcomes)
{
    ManualClock clock;
    {
        Emitter emitter;
        auto task = awaitFired(&emitter);
        emit emitter.fired(3, QStringLiteral("x"));
        auto result = runTask(task);
        EXPECT_EQ(result.outcome, WaitOutcome::done);
        EXPECT_EQ(std::get<0>(*result.values), 3);
        EXPECT_EQ(std::get<1>(*result.values), QStringLiteral("x"));
    }
    {
        auto* emitter = new Emitter;
        auto task = awaitFired(emitter);
        delete emitter;
        EXPECT_EQ(runTask(task).outcome, WaitOutcome::sourceGone);
    }
    {
        Emitter emitter;
        auto task = awaitFiredWithTimeout(&emitter, &clock);
        advanceClock(clock, 2s);
        EXPECT_EQ(runTask(task).outcome, WaitOutcome::timedOut);
    }
    {
        Emitter emitter;
        auto task = awaitFired(&emitter);
        task.cancel();
        ASSERT_TRUE(pumpUntil([&] { return task.isDone(); }));
        EXPECT_THROW(task.result(), CancelledError);
        emit emitter.fired(1, {});  // a late signal after cancellation is ignored
    }
}

namespace {
// Deletes the sender as soon as the signal it waited for arrives.
Task<void> deleteSenderAfterSignal(Emitter* emitter, std::vector<std::string>* log)
{
    auto result = co_await waitForSignal(emitter, &Emitter::fired);
    log->push_back(std::string("resumed ") + waitOutcomeName(result.outcome));
    delete emitter;
}

// Emits, then goes on with its own code, as a sender does after an emit.
class StillBusyEmitter : public Emitter {
public:
    explicit StillBusyEmitter(std::vector<std::string>* log) : m_log(log) {}
    void fire()
    {
        emit fired(1, QStringLiteral("x"));
        m_log->push_back("emitter still running");
    }

private:
    std::vector<std::string>* m_log;
};
}  // namespace

// The waiting task resumes after the emission has returned, so code after
// the wait may delete the sender while the sender still runs its own code.
TEST(WaitForSignal, ResumesOnlyAfterTheEmissionReturned)
{
    std::vector<std::string> log;
    auto* emitter = new StillBusyEmitter(&log);
    auto task = deleteSenderAfterSignal(emitter, &log);
    emitter->fire();
    EXPECT_EQ(log, std::vector<std::string>{"emitter still running"});
    runTask(task);
    EXPECT_EQ(log, (std::vector<std::string>{"emitter still running", "resumed done"}));
}

namespace {
Task<void> pauseThrough(ManualClock* clock, std::vector<std::string>* log)
{
    co_await clock->pauseFor(300ms);
    log->push_back("after pause");
    co_await clock->sleepFor(1ms);
    log->push_back("after cancellable sleep");
}
}  // namespace

TEST(ClockPause, ACancellationNeitherEndsNorShortensThePause)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto task = pauseThrough(&clock, &log);
    task.cancel();
    pumpEvents();
    advanceClock(clock, 299ms);
    EXPECT_TRUE(log.empty());
    advanceClock(clock, 1ms);
    EXPECT_EQ(log, std::vector<std::string>{"after pause"});
    // The next cancellable wait sees the cancellation at once.
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), CancelledError);
}

TEST(ClockPause, DestroyingTheTaskDropsItsTimer)
{
    ManualClock clock;
    std::vector<std::string> log;
    {
        auto task = pauseThrough(&clock, &log);
        EXPECT_EQ(clock.pendingTimerCount(), 1u);
    }
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    advanceClock(clock, 1s);
    EXPECT_TRUE(log.empty());
}

namespace {
Task<int> computeOnWorker()
{
    auto result = co_await runOnWorker([] { return 6 * 7; });
    co_return result.outcome == WaitOutcome::done ? *result.value : -1;
}
}  // namespace

TEST(RunOnWorker, AwaitsResultFromThreadPool)
{
    EXPECT_EQ(runTask(computeOnWorker()), 42);
}

TEST(CancelledError, HasFixedDescription)
{
    EXPECT_EQ(describeError(CancelledError()), QStringLiteral("CancellationError()"));
    // What console lines say of a cancelled wait: no platform's type name.
    EXPECT_EQ(localizedDescription(CancelledError()), QStringLiteral("cancelled"));
    EXPECT_EQ(localizedDescription(std::make_exception_ptr(CancelledError())), QStringLiteral("cancelled"));
}

#include "TaskTest.moc"
