#include "RazovaDriverCore/SystemFocusStealPreventer.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

namespace diruzu {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::advanceClock;
using testing::pumpEvents;

class FocusStealPrevention : public testing::DriverDesktop {
protected:
    FocusStealPrevention()
    {
        environment.logSink = [this](const DriverLogMessage& message) { logs.push_back(message); };
        user = addApp(QStringLiteral("Mail"), QStringLiteral("com.apple.mail"));
        addWindow(user, Rect(0, 30, 900, 700));
        target = addApp(QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"));
        addWindow(target, Rect(100, 100, 600, 400));
        other = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        addWindow(other, Rect(200, 150, 500, 300));
        control.setFrontmostApp(user);
        pumpEvents();
    }

    std::shared_ptr<SystemFocusStealPreventer> makePreventer(SystemFocusStealPreventer::Options options = {})
    {
        return SystemFocusStealPreventer::create(environment, options);
    }
    RunningApplication app(ProcessId pid) { return *environment.workspace().runningApplication(pid); }

    // An app brings itself forward; the preventer hears it and its
    // re-activations (after a zero delay) run.
    void activates(ProcessId pid)
    {
        control.setFrontmostApp(pid);
        advanceClock(clock, Nanoseconds::zero());
    }
    // The processes the preventer brought forward (activation requests with
    // no options).
    std::vector<ProcessId> reactivated() const
    {
        std::vector<ProcessId> pids;
        for (const QString& call : control.windowServerCalls()) {
            const QStringList parts = call.split(QLatin1Char(' '));
            if (parts.size() == 3 && parts[0] == QLatin1String("activate") && parts[2] == QLatin1String("options=0")) {
                pids.push_back(parts[1].mid(4).toInt());
            }
        }
        return pids;
    }
    QStringList logLines() const
    {
        QStringList lines;
        for (const auto& message : logs) {
            lines << message.message;
        }
        return lines;
    }

    std::vector<DriverLogMessage> logs;
    ProcessId user = 0;
    ProcessId target = 0;
    ProcessId other = 0;
};

TEST_F(FocusStealPrevention, theFifthRegistrationLogsTheSortedOriginsAtErrorLevel)
{
    auto preventer = makePreventer();
    for (const char* origin : {"d", "b", "e", "a"}) {
        preventer->beginSuppressionHandle(target, app(user), QString::fromLatin1(origin));
    }
    EXPECT_TRUE(logs.empty());
    preventer->beginSuppressionHandle(target, app(user), QStringLiteral("c"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].message,
              "FocusStealPreventer leak suspect: 5 active entries (threshold 4). Origins: a, b, c, d, e");
    EXPECT_EQ(logs[0].level, DriverLogLevel::error);
    EXPECT_EQ(logs[0].subsystem, "io.halvern.razova-driver");
    EXPECT_EQ(logs[0].category, "FocusStealPreventer");
    EXPECT_EQ(preventer->activeSuppressionCount(), 5);
}

TEST_F(FocusStealPrevention, aPidTargetOrTargetZeroBringsTheUserBackOnce)
{
    struct Case {
        const char* name;
        bool anyOther;  // target 0
        ProcessId* activating;
        bool expectsRestore;
    };
    const Case cases[] = {
        {"theTarget", false, &target, true},
        {"anotherApp", false, &other, false},
        {"anyOtherApp", true, &other, true},
        {"theRestoreToAppItself", true, &user, false},
    };
    for (const Case& c : cases) {
        control.setFrontmostApp(c.activating == &user ? other : user);
        advanceClock(clock, Nanoseconds::zero());
        const std::size_t before = reactivated().size();
        auto preventer = makePreventer();
        const auto handle = preventer->beginSuppressionHandle(c.anyOther ? 0 : target, app(user), QStringLiteral("t"));
        activates(*c.activating);
        const std::vector<ProcessId> all = reactivated();
        const std::vector<ProcessId> calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(calls, c.expectsRestore ? std::vector<ProcessId>{user} : std::vector<ProcessId>{}) << c.name;
        auto end = preventer->endSuppression(handle);
        testing::runTask(end);
    }
}

TEST_F(FocusStealPrevention, twoMatchingEntriesRestoreOnlyTheFirstRegistered)
{
    auto preventer = makePreventer();
    preventer->beginSuppressionHandle(target, app(user), QStringLiteral("first"));
    preventer->beginSuppressionHandle(target, app(other), QStringLiteral("second"));
    activates(target);
    EXPECT_EQ(reactivated(), std::vector<ProcessId>{user});
    EXPECT_EQ(environment.workspace().frontmostApplication()->pid, user);
}

TEST_F(FocusStealPrevention, aDeadlineEqualToNowStaysAndANanosecondLaterIsEvicted)
{
    auto preventer = makePreventer({Nanoseconds(0), seconds(5), seconds(100), 4});
    preventer->beginSuppressionHandle(target, app(user), QStringLiteral("Probe.equal"));
    advanceClock(clock, seconds(5));
    testing::runTask(preventer->reapExpiredNow());
    EXPECT_EQ(preventer->activeSuppressionCount(), 1);
    EXPECT_TRUE(logs.empty());
    advanceClock(clock, Nanoseconds(1));
    testing::runTask(preventer->reapExpiredNow());
    EXPECT_EQ(preventer->activeSuppressionCount(), 0);
    EXPECT_EQ(logLines(),
              QStringList{QStringLiteral(
                              "FocusStealPreventer deadline reap: evicted entry origin=Probe.equal targetPid=%1. This "
                              "indicates a missing release path; investigate the named origin.")
                              .arg(target)});
}

TEST_F(FocusStealPrevention, anActivationReapsOverdueEntriesBeforeMatching)
{
    // The janitor is far off: only the activation reaps here.
    auto preventer = makePreventer({Nanoseconds(0), seconds(5), seconds(100), 4});
    preventer->beginSuppressionHandle(target, app(user), QStringLiteral("old"));
    advanceClock(clock, seconds(3));
    preventer->beginSuppressionHandle(target, app(other), QStringLiteral("new"));
    advanceClock(clock, milliseconds(2500));
    activates(target);
    EXPECT_EQ(reactivated(), std::vector<ProcessId>{other}) << "the overdue entry restores nothing";
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_EQ(preventer->activeSuppressionCount(), 1);
}

TEST_F(FocusStealPrevention, anUnendedSuppressionIsEvictedBetweenFiveAndSixSecondsAndTheJanitorClearsItself)
{
    auto preventer = makePreventer();
    const MonotonicTime start = clock.now();
    preventer->beginSuppressionHandle(target, app(user), QStringLiteral("Leaky.path"));
    EXPECT_TRUE(preventer->isJanitorRunning());
    std::optional<Nanoseconds> evictedAfter;
    for (int step = 0; step < 80 && !evictedAfter; ++step) {
        advanceClock(clock, milliseconds(100));
        if (!logs.empty()) {
            evictedAfter = clock.now() - start;
        }
    }
    ASSERT_TRUE(evictedAfter);
    EXPECT_GT(*evictedAfter, seconds(5));
    EXPECT_LE(*evictedAfter, seconds(6));
    EXPECT_TRUE(logLines().front().startsWith("FocusStealPreventer deadline reap: evicted entry origin=Leaky.path"));
    EXPECT_TRUE(reactivated().empty()) << "an eviction starts no re-activation";
    EXPECT_FALSE(preventer->isJanitorRunning());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);

    // The observer went with the last entry: the target's activation is
    // left alone.
    activates(target);
    EXPECT_TRUE(reactivated().empty());

    // The next registration starts a new janitor.
    preventer->beginSuppressionHandle(target, app(user), QStringLiteral("next"));
    EXPECT_TRUE(preventer->isJanitorRunning());
}

TEST_F(FocusStealPrevention, endingASuppressionAwaitsTheReactivationsItHandsOut)
{
    auto preventer = makePreventer({milliseconds(100), seconds(5), seconds(1), 4});
    const auto first = preventer->beginSuppressionHandle(target, app(user), QStringLiteral("a"));
    const auto second = preventer->beginSuppressionHandle(target, app(user), QStringLiteral("b"));
    activates(target);

    // Entries remain: the pending re-activation is handed out and kept.
    auto endFirst = preventer->endSuppression(first);
    pumpEvents();
    EXPECT_FALSE(endFirst.isDone());
    auto endSecond = preventer->endSuppression(second);
    advanceClock(clock, milliseconds(99));
    EXPECT_FALSE(endFirst.isDone());
    EXPECT_FALSE(endSecond.isDone());
    advanceClock(clock, milliseconds(1));
    EXPECT_TRUE(endFirst.isDone());
    EXPECT_TRUE(endSecond.isDone());
    EXPECT_EQ(reactivated(), std::vector<ProcessId>{user});

    // A cancelled ending still waits for the re-activation it was handed.
    const auto third = preventer->beginSuppressionHandle(target, app(user), QStringLiteral("c"));
    activates(target);
    auto endThird = preventer->endSuppression(third);
    endThird.cancel();
    pumpEvents();
    EXPECT_FALSE(endThird.isDone());
    advanceClock(clock, milliseconds(100));
    EXPECT_TRUE(endThird.isDone());
}

TEST_F(FocusStealPrevention, withSuppressionEndsItWhetherTheBodyReturnsOrThrows)
{
    auto preventer = makePreventer();
    auto returns =
        preventer->withSuppression(target, app(user), QStringLiteral("body"), []() -> Task<int> { co_return 7; });
    EXPECT_EQ(testing::runTask(returns), 7);
    EXPECT_EQ(preventer->activeSuppressionCount(), 0);

    auto throws = preventer->withSuppression(target, app(user), QStringLiteral("body"), []() -> Task<void> {
        throw GenericError(QStringLiteral("Body"), QStringLiteral("failed"));
        co_return;
    });
    EXPECT_THROW(testing::runTask(throws), GenericError);
    EXPECT_EQ(preventer->activeSuppressionCount(), 0);
}

TEST_F(FocusStealPrevention, aLeaseEndsOnceWhetherReleasedTwiceOrDropped)
{
    auto preventer = makePreventer({milliseconds(100), seconds(5), seconds(1), 4});
    const auto keeper = preventer->beginSuppressionHandle(target, app(user), QStringLiteral("keeper"));

    auto lease = preventer->beginSuppression(target, app(user), QStringLiteral("lease"));
    EXPECT_EQ(preventer->activeSuppressionCount(), 2);
    activates(target);
    // The first release waits for the pending re-activation; a second one,
    // and the lease's teardown meanwhile, do nothing.
    auto releasing = lease->release();
    auto again = lease->release();
    EXPECT_TRUE(again.isDone());
    lease.reset();
    pumpEvents();
    EXPECT_FALSE(releasing.isDone());
    EXPECT_EQ(preventer->activeSuppressionCount(), 1);
    advanceClock(clock, milliseconds(100));
    EXPECT_TRUE(releasing.isDone());
    EXPECT_EQ(preventer->activeSuppressionCount(), 1) << "the other suppression stays";
    testing::runTask(preventer->endSuppression(keeper));

    // A dropped lease ends its suppression in a task that keeps the
    // preventer until it has.
    auto dropped = preventer->beginSuppression(target, app(user), QStringLiteral("dropped"));
    const std::weak_ptr<SystemFocusStealPreventer> weak = preventer;
    preventer.reset();
    dropped.reset();
    advanceClock(clock, Nanoseconds::zero());
    EXPECT_TRUE(weak.expired());
    const std::size_t before = reactivated().size();
    activates(target);
    EXPECT_EQ(reactivated().size(), before) << "nothing suppresses once the lease has gone";
}

}  // namespace
}  // namespace diruzu
