// The voice task loop between two steps: its answers after the task ended,
// the decision watchdog on the manual clock, nudges, re-prompts, unreadable
// tool calls, results recorded by the coordinator, and the end of the task.
#include "VoiceTaskLoopTestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace diruzu::testing {
namespace {

using Outcome = VoiceTaskLoop::Outcome;
using Phase = VoiceTaskLoop::Phase;

const QString kRequest = QStringLiteral("\"Order pizza\"");
const QString kReminder = QStringLiteral("Now call exactly one tool: submit_workflow_plan with the next single step, "
                                         "finish_task if the request ")
    + kRequest + QStringLiteral(" is complete, or ask_user if you need the user.");

VoiceTaskContinuation pizzaTask()
{
    VoiceTaskContinuation continuation;
    continuation.goal = QStringLiteral("Order pizza");
    return continuation;
}

CompanionScreenCapture captureNamed(const char* name)
{
    CompanionScreenCapture capture;
    capture.imageData = QByteArray(name);
    capture.label = QStringLiteral("Display 1");
    return capture;
}

class DecisionTest : public ::testing::Test {
protected:
    // Starts a wait for a decision after `steps` completed steps.
    void startWaiting(const QStringList& steps = {QStringLiteral("a"), QStringLiteral("b")})
    {
        for (const QString& step : steps) {
            loop->recordStepResult(step, true);
        }
        if (steps.isEmpty()) {
            loop->resumeAwaitingDecision();
        }
    }

    ScriptedWorld world;
    std::unique_ptr<VoiceTaskLoop> loop = world.makeLoop(pizzaTask());
};

// ================= After the end =================

struct ResponseCase {
    const char* name;
    Outcome outcome;
    const char* json;
};

void PrintTo(const ResponseCase& c, std::ostream* out)
{
    *out << c.name;
}

class NotAwaitingResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(NotAwaitingResponse, perOutcome)
{
    EXPECT_EQ(VoiceTaskLoop::responseForToolCallWhenNotAwaiting(GetParam().outcome),
              json::Json::parse(GetParam().json));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotAwaitingResponse,
    ::testing::Values(
        ResponseCase{
            "completed", Outcome::completed(QStringLiteral("Ordered")),
            R"({"ok":false,"reason":"task_finished","stop_task":true,"message":"This task is already finished. Do not call more tools; wait for the user."})"},
        ResponseCase{
            "needsUser", Outcome::needsUser(QStringLiteral("Which size?")),
            R"({"ok":false,"reason":"waiting_for_user","stop_task":true,"message":"You already asked the user a question. Wait for their answer."})"},
        ResponseCase{
            "stopped", Outcome::stopped(QStringLiteral("it kept returning to the same screen")),
            R"({"ok":false,"reason":"task_stopped","stop_task":true,"message":"This task was stopped because it kept returning to the same screen. Do not call more tools; tell the user in one sentence and wait."})"},
        ResponseCase{
            "cancelled", Outcome::cancelled(),
            R"({"ok":false,"reason":"cancelled","stop_task":true,"message":"The user cancelled or started a new request. Do not call more tools; listen to the user."})"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DecisionTest, aLoopStartsFromItsContinuation)
{
    VoiceTaskContinuation continuation = pizzaTask();
    continuation.completedStepDescriptions = {QStringLiteral("open Maps")};
    continuation.typedValues = {QStringLiteral("pizza")};
    const auto continued = world.makeLoop(continuation);
    EXPECT_EQ(continued->goal(), QStringLiteral("Order pizza"));
    EXPECT_EQ(continued->completedStepDescriptions(), QStringList{QStringLiteral("open Maps")});
    EXPECT_EQ(continued->typedValues(), QStringList{QStringLiteral("pizza")});
    EXPECT_EQ(continued->continuation(), continuation);
    EXPECT_EQ(continued->phase(), Phase::awaitingFirstDecision());

    const auto fresh = world.makeLoop();
    EXPECT_EQ(fresh->goal(), std::nullopt);
    EXPECT_TRUE(fresh->completedStepDescriptions().isEmpty());
    EXPECT_TRUE(fresh->typedValues().isEmpty());
}

TEST_F(DecisionTest, finishingTwiceAnswersTheFirstOutcomeAndSendsNothing)
{
    startWaiting();
    const json::Json reply = loop->finish(Outcome::completed(QStringLiteral("Pizza ordered")), false);
    EXPECT_EQ(reply.at("reason"), "task_finished");
    EXPECT_FALSE(loop->isDecisionWatchdogRunning());
    EXPECT_EQ(world.statuses.back(), std::nullopt);
    EXPECT_TRUE(
        world.console.contains(QStringLiteral("[VoiceTaskLoop] finished: completed(summary: \"Pizza ordered\")")));
    EXPECT_TRUE(world.recorder.events.empty());  // only a stop is an event

    const auto turnsBefore = world.turns.size();
    const auto statusesBefore = world.statuses.size();
    EXPECT_EQ(loop->finish(Outcome::stopped(QStringLiteral("late")), true).at("reason"), "task_finished");
    EXPECT_EQ(world.turns.size(), turnsBefore);
    EXPECT_EQ(world.statuses.size(), statusesBefore);
    EXPECT_EQ(world.outcomes, std::vector<Outcome>{Outcome::completed(QStringLiteral("Pizza ordered"))});
    EXPECT_EQ(loop->phase(), Phase::finished(Outcome::completed(QStringLiteral("Pizza ordered"))));

    // Every decision operation does nothing on a finished loop.
    loop->handleTurnEndedWithoutDecision(false);
    loop->handleMalformedToolCall(QStringLiteral("bad"));
    loop->handleReconnected();
    loop->recordStepResult(QStringLiteral("c"), true);
    loop->resumeAwaitingDecision();
    world.advance(60s);
    EXPECT_EQ(world.turns.size(), turnsBefore);
    EXPECT_EQ(loop->completedStepDescriptions().size(), 2);
    EXPECT_EQ(world.clock.pendingTimerCount(), 0u);
}

// ================= The watchdog =================

struct WatchdogCase {
    const char* name;
    double allowanceSeconds;
    Nanoseconds silence;
    Nanoseconds decision;
    // As the console shows them, in whole seconds.
    const char* silenceShown;
    const char* decisionShown;
};

void PrintTo(const WatchdogCase& c, std::ostream* out)
{
    *out << c.name;
}

class Watchdog : public DecisionTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(Watchdog, reconnectsAtTheSilenceLimitAndEndsTheTurnAtTheDecisionLimit)
{
    const WatchdogCase& c = GetParam();
    world.allowanceSeconds = c.allowanceSeconds;
    startWaiting();
    const Nanoseconds silence = c.silence;
    const Nanoseconds decision = c.decision;

    world.advance(silence - 1ms);
    EXPECT_EQ(world.reconnectsStarted, 0);
    world.advance(1ms);
    EXPECT_EQ(world.reconnectsStarted, 1);
    EXPECT_EQ(world.statuses.back(), QStringLiteral("Reconnecting to Gemini"));
    EXPECT_TRUE(world.console.contains(QStringLiteral("[VoiceTaskLoop] Gemini produced nothing in ")
                                       + QString::fromUtf8(c.silenceShown)
                                       + QStringLiteral("s — reconnecting to recover a stalled session")));

    world.advance(decision - silence - 1ms);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
    EXPECT_TRUE(world.turns.empty());
    world.advance(1ms);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(1));
    EXPECT_TRUE(world.console.contains(QStringLiteral("[VoiceTaskLoop] No decision from Gemini in ")
                                       + QString::fromUtf8(c.decisionShown)
                                       + QStringLiteral("s — treating the turn as ended")));
    ASSERT_EQ(world.turns.size(), 1u);
    EXPECT_TRUE(world.turns[0].text.startsWith(QStringLiteral("b done. The current screenshot is attached.")));
}

INSTANTIATE_TEST_SUITE_P(Table, Watchdog,
                         ::testing::Values(WatchdogCase{"allowance15", 15, 15s, 30s, "15", "30"},
                                           WatchdogCase{"allowance30", 30, 30s, 45s, "30", "45"},
                                           WatchdogCase{"allowance10", 10, 15s, 30s, "15", "30"},
                                           WatchdogCase{"fractionShownInWholeSeconds", 20.5, 20500ms, 35500ms, "20",
                                                        "35"},
                                           WatchdogCase{"notANumberCountsAsNone", std::nan(""), 15s, 30s, "15", "30"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(DecisionTest, modelActivityPreventsTheReconnectionButNotTheEndOfTheTurn)
{
    startWaiting();
    world.advance(10s);
    loop->setHasModelRespondedSinceLastPrompt(true);
    world.advance(20s);
    EXPECT_EQ(world.reconnectsStarted, 0);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(1));
    EXPECT_EQ(world.turns.size(), 1u);
}

TEST_F(DecisionTest, oneStallReconnectionPerWaitAndItOutlivesTheLoop)
{
    startWaiting();
    world.advance(15s);
    EXPECT_EQ(world.reconnectsStarted, 1);
    world.advance(15s);  // the turn ends; the nudge arms the watchdog again
    ASSERT_EQ(loop->phase(), Phase::awaitingDecision(1));
    world.advance(15s);
    EXPECT_EQ(world.reconnectsStarted, 1) << "a nudge does not begin a new wait";

    loop->recordStepResult(QStringLiteral("c"), true);  // a new wait
    world.advance(15s);
    EXPECT_EQ(world.reconnectsStarted, 2);
    EXPECT_EQ(world.reconnectsCompleted, 1);

    // Releasing the loop leaves the session's reconnection to finish.
    loop.reset();
    world.advance(5s);
    EXPECT_EQ(world.reconnectsCompleted, 2);
}

TEST_F(DecisionTest, rearmingReplacesTheWatchdogAndReadsTheAllowanceAgain)
{
    startWaiting();
    world.advance(10s);
    world.allowanceSeconds = 30;
    loop->armDecisionWatchdog();
    world.advance(25s);  // 35 s after the first arming: the first watchdog is gone
    EXPECT_EQ(world.reconnectsStarted, 0);
    world.advance(5s);
    EXPECT_EQ(world.reconnectsStarted, 1);
    world.advance(15s);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(1));
}

TEST_F(DecisionTest, noWatchdogBeforeTheFirstDecision)
{
    loop->armDecisionWatchdog();
    world.advance(60s);
    EXPECT_EQ(world.reconnectsStarted, 0);
    EXPECT_EQ(loop->phase(), Phase::awaitingFirstDecision());
    EXPECT_TRUE(world.turns.empty());
}

// ================= Nudges =================

TEST_F(DecisionTest, twoNudgesThenTheTaskStops)
{
    world.screenshot = captureNamed("now");
    world.marksText = QString(6001, QLatin1Char('m'));
    world.advice = QStringLiteral("Click Order.");
    startWaiting();
    const QString notes =
        QStringLiteral("\n\n") + QString(6000, QLatin1Char('m')) + QStringLiteral("…\n\nClick Order.");

    loop->handleTurnEndedWithoutDecision(false);
    ASSERT_EQ(world.turns.size(), 1u);
    EXPECT_EQ(world.turns[0].text,
              QStringLiteral("b done. The current screenshot is attached. The request ") + kRequest
                  + QStringLiteral(" is not finished unless the screenshot shows it is. ") + kReminder + notes);
    EXPECT_EQ(world.turns[0].frame, captureNamed("now"));
    EXPECT_EQ(loop->frameSentWithLastPrompt(), captureNamed("now"));
    EXPECT_TRUE(world.console.contains(QStringLiteral("[VoiceTaskLoop] nudge 1/2: asking Gemini for the next step")));
    EXPECT_TRUE(loop->isDecisionWatchdogRunning());

    loop->handleTurnEndedWithoutDecision(false);
    ASSERT_EQ(world.turns.size(), 2u);
    EXPECT_EQ(world.turns[1].text,
              QStringLiteral("You must call a tool now: submit_workflow_plan, finish_task, or "
                             "ask_user. Do not answer in words only.")
                  + notes);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(2));

    EXPECT_EQ(world.outcomes.size(), 0u);
}

TEST_F(DecisionTest, theThirdTurnWithoutADecisionStopsTheTask)
{
    startWaiting();
    loop->handleTurnEndedWithoutDecision(false);
    loop->handleTurnEndedWithoutDecision(false);
    ASSERT_EQ(world.turns.size(), 2u);
    EXPECT_EQ(world.statuses.back(), QStringLiteral("Thinking about the next step")) << "nudges leave the status";

    loop->handleTurnEndedWithoutDecision(false);
    const QString reason = QStringLiteral("Gemini did not choose a next step after 2 step(s)");
    EXPECT_EQ(loop->phase(), Phase::finished(Outcome::stopped(reason)));
    EXPECT_EQ(world.outcomes, std::vector<Outcome>{Outcome::stopped(reason)});
    ASSERT_EQ(world.recorder.events.size(), 1u);
    EXPECT_EQ(world.recorder.events[0].category, QStringLiteral("voice_task"));
    EXPECT_EQ(world.recorder.events[0].name, QStringLiteral("stopped"));
    EXPECT_EQ(world.recorder.events[0].status, QStringLiteral("stopped"));
    EXPECT_EQ(world.recorder.events[0].message, reason);
    EXPECT_TRUE(world.recorder.events[0].metadata.isEmpty());
    ASSERT_EQ(world.turns.size(), 3u);
    EXPECT_EQ(world.turns[2].text,
              QStringLiteral("Diruzu stopped this task because ") + reason
                  + QStringLiteral(". Do not call any tool. Tell the user in one short sentence "
                                   "that you stopped and why, then wait for them."));
    EXPECT_FALSE(world.turns[2].hasFrameArgument);
    EXPECT_EQ(world.statuses.back(), std::nullopt);
    EXPECT_TRUE(world.console.contains(QStringLiteral("[VoiceTaskLoop] finished: stopped(reason: \"") + reason
                                       + QStringLiteral("\")")));
    EXPECT_EQ(world.clock.pendingTimerCount(), 0u);
}

TEST_F(DecisionTest, aStepBetweenNudgesStartsTheCountAgain)
{
    startWaiting();
    loop->handleTurnEndedWithoutDecision(false);
    loop->handleTurnEndedWithoutDecision(false);
    loop->recordStepResult(QStringLiteral("c"), true);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
    loop->handleTurnEndedWithoutDecision(false);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(1));
    EXPECT_TRUE(world.outcomes.empty());
}

struct QuietTurnCase {
    const char* name;
    Phase phase;
    bool wasInterrupted;
};

void PrintTo(const QuietTurnCase& c, std::ostream* out)
{
    *out << c.name;
}

class TurnsThatChangeNothing : public DecisionTest, public ::testing::WithParamInterface<QuietTurnCase> {};

TEST_P(TurnsThatChangeNothing, sendNothing)
{
    loop->setPhase(GetParam().phase);
    loop->handleTurnEndedWithoutDecision(GetParam().wasInterrupted);
    world.advance(1s);
    EXPECT_EQ(loop->phase(), GetParam().phase);
    EXPECT_TRUE(world.turns.empty());
    EXPECT_TRUE(world.outcomes.empty());
    EXPECT_EQ(world.console.contains(QStringLiteral("[VoiceTaskLoop] Gemini's turn was cut off, not answered — still "
                                                    "waiting for its decision")),
              GetParam().wasInterrupted && GetParam().phase.isAwaitingDecision());
}

INSTANTIATE_TEST_SUITE_P(Table, TurnsThatChangeNothing,
                         ::testing::Values(QuietTurnCase{"interruptedWhileAwaiting", Phase::awaitingDecision(1), true},
                                           QuietTurnCase{"interruptedAfterTwoNudges", Phase::awaitingDecision(2), true},
                                           QuietTurnCase{"beforeTheFirstDecision", Phase::awaitingFirstDecision(),
                                                         false},
                                           QuietTurnCase{"duringAStep", Phase::executingAction(), false},
                                           QuietTurnCase{"interruptedDuringAStep", Phase::executingAction(), true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(DecisionTest, screenshotAndMarksAreFetchedTogetherBeforeTheAdvice)
{
    world.screenshotDelay = 2s;
    world.marksDelay = 1s;
    world.adviceDelay = 500ms;
    world.screenshot = captureNamed("fresh");
    startWaiting();
    const MonotonicTime start = world.clock.now();
    loop->handleTurnEndedWithoutDecision(false);
    ASSERT_EQ(world.screenshotRequests.size(), 1u);
    ASSERT_EQ(world.marksRequests.size(), 1u);
    EXPECT_EQ(world.screenshotRequests[0], start);
    EXPECT_EQ(world.marksRequests[0], start);
    world.advance(1500ms);
    EXPECT_TRUE(world.adviceRequests.empty()) << "the advice waits for the screenshot too";
    world.advance(500ms);
    ASSERT_EQ(world.adviceRequests.size(), 1u);
    EXPECT_EQ(world.adviceRequests[0], start + 2s);
    world.advance(500ms);
    ASSERT_EQ(world.turns.size(), 1u);
    EXPECT_EQ(world.turns[0].at, start + 2500ms);
}

TEST_F(DecisionTest, aNudgeWithoutScreenshotGoesOutWithThePreviousFrame)
{
    startWaiting();
    loop->setFrameSentWithLastPrompt(captureNamed("earlier"));
    loop->handleTurnEndedWithoutDecision(false);
    ASSERT_EQ(world.turns.size(), 1u);
    EXPECT_EQ(world.turns[0].frame, captureNamed("earlier"));
}

TEST_F(DecisionTest, aNudgeThatFindsTheTaskOverSendsNothing)
{
    world.screenshotDelay = 2s;
    startWaiting();
    loop->handleTurnEndedWithoutDecision(false);
    loop->finish(Outcome::needsUser(QStringLiteral("Which size?")), false);
    world.advance(3s);
    EXPECT_TRUE(world.turns.empty());
}

TEST_F(DecisionTest, aReleasedLoopWithANudgePendingSendsNothing)
{
    world.screenshotDelay = 2s;
    startWaiting();
    loop->handleTurnEndedWithoutDecision(false);
    loop->handleReconnected();
    ASSERT_EQ(world.screenshotRequests.size(), 2u);
    loop.reset();
    EXPECT_EQ(world.clock.pendingTimerCount(), 0u) << "the pending fetches went with the loop";
    world.advance(60s);
    EXPECT_TRUE(world.turns.empty());
    EXPECT_TRUE(world.adviceRequests.empty());
}

// ================= Re-prompts after a reconnection =================

TEST_F(DecisionTest, aRestoredConnectionRepromptsWithTheStepsDone)
{
    world.screenshot = captureNamed("after reconnect");
    world.advice = QStringLiteral("Try the menu.");
    startWaiting();
    loop->setHasModelRespondedSinceLastPrompt(true);
    loop->handleReconnected();
    ASSERT_EQ(world.turns.size(), 1u);
    EXPECT_EQ(world.turns[0].text,
              QStringLiteral("The connection was restored. Task in progress: ") + kRequest
                  + QStringLiteral(". Completed steps: 1. a 2. b. b done. The current "
                                   "screenshot is attached. ")
                  + kReminder + QStringLiteral("\n\nTry the menu."));
    EXPECT_EQ(world.turns[0].frame, captureNamed("after reconnect"));
    EXPECT_FALSE(loop->hasModelRespondedSinceLastPrompt());
    EXPECT_EQ(world.statuses.back(), QStringLiteral("Thinking about the next step"));
    EXPECT_TRUE(loop->isDecisionWatchdogRunning());

    // With no step done yet.
    const auto fresh = world.makeLoop(pizzaTask());
    fresh->resumeAwaitingDecision();
    EXPECT_TRUE(fresh->reconnectRecoveryPrompt().startsWith(
        QStringLiteral("The connection was restored. Task in progress: ") + kRequest
        + QStringLiteral(". No steps have completed yet.  The current screenshot is attached. ")));
}

TEST_F(DecisionTest, aReconnectionDuringAStepIsOnlyRemembered)
{
    loop->setPhase(Phase::executingAction());
    loop->handleReconnected();
    EXPECT_TRUE(loop->didReconnectDuringAction());
    loop->setPhase(Phase::awaitingFirstDecision());
    loop->handleReconnected();
    world.advance(1s);
    EXPECT_TRUE(world.turns.empty());
    EXPECT_TRUE(world.screenshotRequests.empty());
}

// ================= Unreadable tool calls =================

TEST_F(DecisionTest, unreadableCallsAreAnsweredTwicePerTask)
{
    loop->handleMalformedToolCall(QStringLiteral("steps was not a list"));
    ASSERT_EQ(world.turns.size(), 1u);
    EXPECT_EQ(world.turns[0].text,
              QStringLiteral("Your last tool call could not be read: steps was not a list. Call the tool again with "
                             "valid arguments. For a computer request call submit_workflow_plan with goal, app, and "
                             "steps as a list holding exactly one step object."));
    EXPECT_FALSE(world.turns[0].hasFrameArgument);
    EXPECT_TRUE(world.console.contains(QStringLiteral("[VoiceTaskLoop] tool call could not be read (steps was not a "
                                                      "list) — asking Gemini to call it again")));
    EXPECT_FALSE(loop->isDecisionWatchdogRunning()) << "the first decision is not watched";
    EXPECT_EQ(world.clock.pendingTimerCount(), 0u);

    // During a step nothing happens, and nothing is counted.
    loop->setPhase(Phase::executingAction());
    loop->handleMalformedToolCall(QStringLiteral("during"));
    EXPECT_EQ(world.turns.size(), 1u);
    EXPECT_EQ(loop->malformedToolCallReminderCount(), 1);

    loop->setPhase(Phase::awaitingDecision(1));
    loop->setHasModelRespondedSinceLastPrompt(true);
    const auto statusesBefore = world.statuses.size();
    loop->handleMalformedToolCall(QStringLiteral("no goal"));
    ASSERT_EQ(world.turns.size(), 2u);
    EXPECT_EQ(world.turns[1].text,
              QStringLiteral("Your last tool call could not be read: no goal. Call the tool again "
                             "with valid arguments. ")
                  + kReminder);
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(1)) << "the nudge count stays";
    EXPECT_EQ(world.statuses.size(), statusesBefore) << "the status stays";
    EXPECT_FALSE(loop->hasModelRespondedSinceLastPrompt());
    EXPECT_TRUE(loop->isDecisionWatchdogRunning());

    const auto linesBefore = world.console.lines().size();
    loop->handleMalformedToolCall(QStringLiteral("third"));
    EXPECT_EQ(world.turns.size(), 2u);
    EXPECT_EQ(world.console.lines().size(), linesBefore);
}

// ================= Results the coordinator records =================

TEST_F(DecisionTest, aRecordedResultStartsTheTaskAndAWait)
{
    loop->recordStepResult(QStringLiteral("create note \"Groceries\""), true);
    EXPECT_EQ(world.taskStartedCount, 1);
    EXPECT_EQ(loop->completedStepDescriptions(), QStringList{QStringLiteral("create note \"Groceries\"")});
    EXPECT_EQ(loop->lastStepResultText(), QStringLiteral("create note \"Groceries\" done."));
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
    EXPECT_EQ(world.statuses.back(), QStringLiteral("Thinking about the next step"));
    EXPECT_TRUE(loop->isDecisionWatchdogRunning());

    loop->recordStepResult(QStringLiteral("create note \"Todo\""), false);
    EXPECT_EQ(world.taskStartedCount, 1);
    EXPECT_EQ(loop->completedStepDescriptions().size(), 1);
    EXPECT_EQ(loop->lastStepResultText(), QStringLiteral("create note \"Todo\" failed."));
}

TEST_F(DecisionTest, aResultRecordedDuringAStepLeavesThePhaseToTheStep)
{
    loop->setPhase(Phase::executingAction());
    loop->recordStepResult(QStringLiteral("create note \"Groceries\""), true);
    EXPECT_EQ(loop->phase(), Phase::executingAction());
    EXPECT_FALSE(loop->isDecisionWatchdogRunning());
    EXPECT_EQ(world.taskStartedCount, 0);
    EXPECT_EQ(loop->completedStepDescriptions(), QStringList{QStringLiteral("create note \"Groceries\"")});
    EXPECT_EQ(loop->lastStepResultText(), QStringLiteral("create note \"Groceries\" done."));
    EXPECT_TRUE(world.statuses.empty());
    world.advance(60s);
    EXPECT_TRUE(world.turns.empty());
}

}  // namespace
}  // namespace diruzu::testing
