// Judging a step that ran and reporting it: the screen comparisons on
// generated pictures, motion on the screen before the step, the result
// sentence, typed values, the report's forms, and the end of a task by
// finish_task and ask_user.
#include "VoiceTaskLoopTestSupport.h"

#include "actions/TypedTextMask.h"
#include "voice/VoiceStepSignature.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using StepType = WorkflowStep::StepType;
using Phase = VoiceTaskLoop::Phase;

const QSize kScreen(1000, 1000);
// 16 × 10 cells of 100 × 100 pixels.
const QSize kWide(1600, 1000);

VoiceTaskLoop::SubmittedStep submitted(const WorkflowStep& step)
{
    VoiceTaskLoop::SubmittedStep made;
    made.goal = QStringLiteral("Order pizza");
    made.applicationName = QStringLiteral("Safari");
    made.step = step;
    made.signature = voiceStepSignature(step);
    made.description = voiceStepDescription(step);
    made.isObserve = step.type == StepType::observe;
    return made;
}

DiruzuEngineWorkflowOutcome outcomeOf(const char* status, std::optional<QString> message = std::nullopt)
{
    DiruzuEngineWorkflowOutcome outcome;
    outcome.status = QString::fromUtf8(status);
    outcome.message = std::move(message);
    return outcome;
}

std::vector<bool> cellsWith(std::initializer_list<int> changed)
{
    std::vector<bool> cells(160, false);
    for (const int index : changed) {
        cells[static_cast<std::size_t>(index)] = true;
    }
    return cells;
}

class JudgingTest : public ::testing::Test {
protected:
    JudgingTest() { loop->setPhase(Phase::executingAction()); }

    json::Json judge(const WorkflowStep& step, VoiceTaskLoop::StepObservations observed)
    {
        Task<json::Json> task = loop->buildStepResult(submitted(step), std::move(observed));
        EXPECT_TRUE(advanceUntilDone(world.clock, task, 10ms, 10s));
        return task.result();
    }

    static VoiceTaskLoop::StepObservations completed() { return observedWith(outcomeOf("completed")); }
    static VoiceTaskLoop::StepObservations observedWith(DiruzuEngineWorkflowOutcome outcome)
    {
        VoiceTaskLoop::StepObservations observed;
        observed.outcome = std::move(outcome);
        return observed;
    }

    // The two frames, hashed as given.
    void frames(VoiceTaskLoop::StepObservations& observed, const CompanionScreenCapture& before,
                const CompanionScreenCapture& after, std::uint64_t beforeHash = 0, std::uint64_t afterHash = 0)
    {
        world.hashes[before.imageData] = beforeHash;
        world.hashes[after.imageData] = afterHash;
        observed.frameBefore = before;
        observed.frameAfter = after;
    }

    const RecordedEvent& lastResult() const
    {
        for (auto it = world.recorder.events.rbegin(); it != world.recorder.events.rend(); ++it) {
            if (it->name == QLatin1String("action_result")) {
                return *it;
            }
        }
        throw std::runtime_error("no action_result");
    }
    QString metadata(const char* key) const { return lastResult().metadata.value(QString::fromUtf8(key)); }
    static QString messageOf(const json::Json& answer)
    {
        return QString::fromStdString(answer["message"].get<std::string>());
    }

    ScriptedWorld world;
    std::unique_ptr<VoiceTaskLoop> loop = world.makeLoop([] {
        VoiceTaskContinuation continuation;
        continuation.goal = QStringLiteral("Order pizza");
        return continuation;
    }());
};

// ================= Did the screen change =================

struct ChangeCase {
    const char* name;
    WorkflowStep step;
    // Sets up the frames, samples and closures.
    std::function<void(ScriptedWorld&, VoiceTaskLoop::StepObservations&)> script;
    const char* screenChanged;
    const char* pixelsChanged;
    const char* inMotion;
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

void sameFramesWith(ScriptedWorld& world, VoiceTaskLoop::StepObservations& observed, std::vector<QRect> changed,
                    std::uint64_t afterHash = 0)
{
    const CompanionScreenCapture before = capture(picture(kScreen), kScreen);
    const CompanionScreenCapture after = capture(picture(kScreen, std::move(changed)), kScreen);
    world.hashes[before.imageData] = 0;
    world.hashes[after.imageData] = afterHash;
    observed.frameBefore = before;
    observed.frameAfter = after;
}

// Motion in cell (3, 2) before and after the step; `between` is what changed
// from the end of the first sample to the start of the second.
void movingScreen(VoiceTaskLoop::StepObservations& observed, std::vector<QRect> between,
                  const char* afterLabel = "Display 1")
{
    const CompanionScreenCapture still = capture(picture(kWide), kWide);
    const CompanionScreenCapture changed = capture(picture(kWide, std::move(between)), kWide, afterLabel);
    observed.motionBefore = VoiceTaskLoop::MotionSample{cellsWith({2 * 16 + 3}), still, still};
    observed.motionAfter = VoiceTaskLoop::MotionSample{cellsWith({2 * 16 + 3}), changed, changed};
}

class ScreenChangeTest : public JudgingTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ScreenChangeTest, foldsTheComparisonsIntoOneAnswer)
{
    VoiceTaskLoop::StepObservations observed = completed();
    GetParam().script(world, observed);
    loop->monitor().consecutiveNoVisibleChangeCount = 1;
    const json::Json answer = judge(GetParam().step, observed);
    EXPECT_EQ(answer["screen_changed"], GetParam().screenChanged);
    EXPECT_EQ(metadata("screen_changed"), QString::fromUtf8(GetParam().screenChanged));
    EXPECT_EQ(metadata("pixels_changed"), QString::fromUtf8(GetParam().pixelsChanged));
    EXPECT_EQ(metadata("screen_in_motion"), QString::fromUtf8(GetParam().inMotion));
    // A change resets the monitor's count, no change adds to it, an
    // unknown leaves it.
    const QLatin1String verdict(GetParam().screenChanged);
    const int expectedCount = verdict == QLatin1String("true") ? 0 : verdict == QLatin1String("false") ? 2 : 1;
    EXPECT_EQ(loop->monitor().consecutiveNoVisibleChangeCount, expectedCount);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenChangeTest,
    ::testing::Values(ChangeCase{"menuOpenedHashesApart", stepOf(StepType::click, QStringLiteral("File")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {QRect(0, 0, 10, 10)}, 0x3F);  // 6 bits apart
                                 },
                                 "true", "true", "false"},
                      ChangeCase{"smallChangeAroundThePoint", stepOf(StepType::click, QStringLiteral("Star")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {QRect(470, 470, 60, 60)});
                                     w.focusPoint = Point{500, 500};
                                 },
                                 "true", "true", "false"},
                      ChangeCase{"smallChangeFarFromThePoint", stepOf(StepType::click, QStringLiteral("Star")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {QRect(70, 70, 60, 60)});
                                     w.focusPoint = Point{800, 800};
                                 },
                                 "false", "false", "false"},
                      ChangeCase{"framesOfTwoDisplays", stepOf(StepType::click, QStringLiteral("Star")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {}, 0xFF);
                                     o.frameAfter->label = QStringLiteral("Display 2");
                                     w.hashes[o.frameAfter->imageData] = 0xFF;
                                 },
                                 "unknown", "unknown", "false"},
                      ChangeCase{"onlyTheMovingCellChanged", stepOf(StepType::click, QStringLiteral("Video")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {}, 0xFF);  // the frames alone would say changed
                                     movingScreen(o, {QRect(300, 200, 100, 100)});
                                 },
                                 "false", "false", "true"},
                      ChangeCase{"aChangeBesideTheMovingCell", stepOf(StepType::click, QStringLiteral("Video")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {});
                                     movingScreen(o, {QRect(300, 200, 100, 100), QRect(1000, 600, 100, 100)});
                                 },
                                 "true", "true", "true"},
                      ChangeCase{"motionSamplesOfTwoDisplays", stepOf(StepType::click, QStringLiteral("Video")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {}, 0xFF);
                                     movingScreen(o, {}, "Display 2");
                                 },
                                 "unknown", "unknown", "true"},
                      ChangeCase{"typedTextInTheFocusedField",
                                 stepOf(StepType::type, std::nullopt, QStringLiteral("hello")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {});
                                     w.typedTextInField = true;
                                 },
                                 "true", "false", "false"},
                      ChangeCase{"clickTargetChanged", stepOf(StepType::click, QStringLiteral("Bold")),
                                 [](ScriptedWorld& w, VoiceTaskLoop::StepObservations& o) {
                                     sameFramesWith(w, o, {});
                                     w.clickTargetChanged = true;
                                 },
                                 "true", "false", "false"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(JudgingTest, aCompletedOpenAppStepWithoutChangeGetsNoNoChangeSentence)
{
    for (const StepType type : {StepType::openApp, StepType::click}) {
        VoiceTaskLoop::StepObservations observed = completed();
        sameFramesWith(world, observed, {});
        const QString message = messageOf(judge(stepOf(type, QStringLiteral("Notes")), observed));
        EXPECT_EQ(message.contains(QStringLiteral("Diruzu did not detect a visible change after this step")),
                  type == StepType::click)
            << message.toStdString();
        loop->setPhase(Phase::executingAction());
    }
}

// ================= The result sentence =================

struct SentenceCase {
    const char* name;
    WorkflowStep step;
    DiruzuEngineWorkflowOutcome outcome;
    std::optional<QString> clicked;
    const char* sentence;
};

void PrintTo(const SentenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResultSentenceTest : public JudgingTest, public ::testing::WithParamInterface<SentenceCase> {};

TEST_P(ResultSentenceTest, opensTheReport)
{
    world.clickedElement = GetParam().clicked;
    const QString message = messageOf(judge(GetParam().step, observedWith(GetParam().outcome)));
    const QString expected = QString::fromUtf8(GetParam().sentence);
    EXPECT_TRUE(message.startsWith(expected + QLatin1Char(' '))) << message.toStdString();
    EXPECT_EQ(loop->lastStepResultText(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResultSentenceTest,
    ::testing::Values(
        SentenceCase{"offTarget", stepOf(StepType::click, QStringLiteral("Save")), outcomeOf("completed"),
                     QStringLiteral("Cancel"),
                     "Step 1 done: click Save — clicked on \"Cancel\". That is not \"Save\": the point was off. Use "
                     "the screenshot to correct it."},
        SentenceCase{"labelPrefix", stepOf(StepType::click, QStringLiteral("Save")), outcomeOf("completed"),
                     QStringLiteral("Save As"), "Step 1 done: click Save — clicked on \"Save As\"."},
        SentenceCase{"noClickedElement", stepOf(StepType::doubleClick, QStringLiteral("Photo")), outcomeOf("completed"),
                     std::nullopt, "Step 1 done: doubleClick Photo."},
        SentenceCase{"failedWithMessage", stepOf(StepType::click, QStringLiteral("Pay")),
                     outcomeOf("action_failed", QStringLiteral("the button is disabled")), std::nullopt,
                     "Step 1 did not complete (click Pay): the button is disabled."},
        SentenceCase{"failedWithoutMessage", stepOf(StepType::click, QStringLiteral("Pay")), outcomeOf("timed_out"),
                     std::nullopt, "Step 1 did not complete (click Pay): timed_out."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(JudgingTest, notesAndAnUnfinishedLoadFollowTheSentence)
{
    world.notes = {QStringLiteral("Focus moved."), QStringLiteral("A sheet opened.")};
    VoiceTaskLoop::StepObservations observed = completed();
    observed.loadResult = {false, QStringLiteral("a spinner is showing")};
    judge(stepOf(StepType::click, QStringLiteral("Go")), observed);
    EXPECT_EQ(loop->lastStepResultText(),
              QStringLiteral("Step 1 done: click Go. Focus moved. A sheet opened. The app still looked like it was "
                             "loading when Diruzu stopped waiting (a spinner is showing). If the screenshot shows a "
                             "splash screen, spinner, skeleton, or blank content, submit an observe step to wait and "
                             "look again; do not act on it or finish from it."));
    EXPECT_FALSE(loop->didLastStepFinishLoading());
}

// ================= Typed values =================

struct TypedCase {
    const char* name;
    WorkflowStep step;
    const char* status;
    QStringList typedValues;
};

void PrintTo(const TypedCase& c, std::ostream* out)
{
    *out << c.name;
}

class TypedValueTest : public JudgingTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedValueTest, isKeptOnlyForACompletedTypingStep)
{
    judge(GetParam().step, observedWith(outcomeOf(GetParam().status)));
    EXPECT_EQ(loop->typedValues(), GetParam().typedValues);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedValueTest,
    ::testing::Values(
        TypedCase{"value",
                  stepOf(StepType::type, QStringLiteral("Message"), QStringLiteral("hello")),
                  "completed",
                  {QStringLiteral("hello")}},
        TypedCase{
            "labelWithoutValue", stepOf(StepType::setValue, QStringLiteral("42")), "completed", {QStringLiteral("42")}},
        TypedCase{"trailingNewline",
                  stepOf(StepType::type, std::nullopt, QStringLiteral("hello\n")),
                  "completed",
                  {QStringLiteral("hello")}},
        TypedCase{"escapedNewline",
                  stepOf(StepType::type, std::nullopt, QStringLiteral("hi\\n")),
                  "completed",
                  {QStringLiteral("hi")}},
        TypedCase{"onlyANewline", stepOf(StepType::type, std::nullopt, QStringLiteral("\n")), "completed", {}},
        TypedCase{"failed", stepOf(StepType::type, std::nullopt, QStringLiteral("hello")), "action_failed", {}},
        TypedCase{"notATypingStep", stepOf(StepType::click, std::nullopt, QStringLiteral("hello")), "completed", {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(JudgingTest, typedTextIsMaskedInTheLogAndSentToTheModel)
{
    const QString secret = QStringLiteral("hunter2 secret");
    const json::Json answer =
        judge(stepOf(StepType::type, QStringLiteral("Password"), secret),
              observedWith(outcomeOf("action_failed", QStringLiteral("could not type \"") + secret + "\"")));
    EXPECT_TRUE(messageOf(answer).contains(QStringLiteral("type \"hunter2 secret\"")));
    const QString logged = *lastResult().message;
    EXPECT_FALSE(logged.contains(QStringLiteral("hunter2"))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(maskedTypedText(secret))) << logged.toStdString();
}

// ================= The report's forms =================

TEST_F(JudgingTest, theMarksAreCutAt6000CharactersAndTheStepIsANumber)
{
    VoiceTaskLoop::StepObservations observed = completed();
    observed.setOfMarksText = QString(7000, QLatin1Char('m'));
    world.advice = QStringLiteral("Try the menu.");
    const json::Json answer = judge(stepOf(StepType::click, QStringLiteral("Go")), observed);
    EXPECT_TRUE(answer["step"].is_number_integer());
    EXPECT_TRUE(messageOf(answer).endsWith(QStringLiteral("\n\n") + QString(6000, QLatin1Char('m'))
                                           + QStringLiteral("…\n\nTry the menu.")));
    EXPECT_EQ(metadata("step"), QStringLiteral("1"));
    EXPECT_EQ(metadata("click_target_changed"), QStringLiteral("unknown"));
    EXPECT_EQ(metadata("verdict"), QStringLiteral("proceed"));
}

TEST_F(JudgingTest, inOrderedModeTheResultFollowsAsATurnWithItsFrame)
{
    world.orderedResults = true;
    for (const bool hasFrame : {true, false}) {
        VoiceTaskLoop::StepObservations observed = completed();
        if (hasFrame) {
            observed.frameAfter = capture(QByteArray("after"), kScreen);
        }
        world.resultTurns.clear();
        const json::Json answer = judge(stepOf(StepType::click, QStringLiteral("Go")), observed);
        loop->setPhase(Phase::executingAction());
        if (hasFrame) {
            EXPECT_EQ(messageOf(answer),
                      QStringLiteral("The step has run. Its result and a screenshot of the screen now are in the next "
                                     "message. Say nothing and call no tool until you have read it."));
            ASSERT_EQ(world.resultTurns.size(), 1u);
            EXPECT_TRUE(world.resultTurns[0].text.startsWith(QStringLiteral("Step 1 done: click Go.")));
            EXPECT_EQ(world.resultTurns[0].frame, observed.frameAfter);
        } else {
            EXPECT_TRUE(messageOf(answer).startsWith(QStringLiteral("Step 1 done: click Go.")));
            EXPECT_TRUE(world.resultTurns.empty());
        }
    }
}

TEST_F(JudgingTest, afterAReconnectTheResultGoesAsAPromptOfItsOwnUnlessTheTaskStops)
{
    loop->setDidReconnectDuringAction(true);
    VoiceTaskLoop::StepObservations observed = completed();
    observed.frameAfter = capture(QByteArray("after"), kScreen);
    EXPECT_EQ(judge(stepOf(StepType::click, QStringLiteral("Go")), observed),
              json::Json::parse(R"({"ok": true, "message": "Result delivered separately after a reconnect."})"));
    ASSERT_EQ(world.turns.size(), 1u);
    EXPECT_TRUE(world.turns[0].text.startsWith(QStringLiteral("The connection was restored.")));
    EXPECT_EQ(world.turns[0].frame, observed.frameAfter);
    EXPECT_FALSE(loop->didReconnectDuringAction());
    EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));

    loop->setPhase(Phase::executingAction());
    loop->setDidReconnectDuringAction(true);
    loop->monitor().failedActionStopLimit = 1;
    const json::Json stopped = judge(stepOf(StepType::click, QStringLiteral("Go")), observedWith(outcomeOf("paused")));
    EXPECT_EQ(stopped["reason"], "task_stopped");
    EXPECT_EQ(metadata("verdict"), QStringLiteral("stop"));
    EXPECT_TRUE(loop->phase().isFinished());
}

TEST_F(JudgingTest, aTaskFinishedMeanwhileIsNeitherJudgedNorRecorded)
{
    loop->finish(VoiceTaskLoop::Outcome::cancelled(), false);
    EXPECT_EQ(judge(stepOf(StepType::click, QStringLiteral("Go")), completed())["reason"], "cancelled");
    EXPECT_EQ(loop->monitor().actionCount, 0);
    EXPECT_TRUE(world.recorder.events.empty());
}

// ================= finish_task and ask_user =================

class FinishTest : public JudgingTest {
protected:
    // A completed step, so that the loop awaits its next decision.
    void afterAStep(const WorkflowStep& step = stepOf(StepType::click, QStringLiteral("Go")))
    {
        judge(step, completed());
    }

    json::Json finishWith(const char* evidence)
    {
        Task<json::Json> task = loop->handleFinishTask(QStringLiteral("Sent it"), QString::fromUtf8(evidence));
        EXPECT_TRUE(advanceUntilDone(world.clock, task, 10ms, 10s));
        return task.result();
    }

    std::vector<RecordedEvent> named(const char* name) const
    {
        std::vector<RecordedEvent> found;
        for (const RecordedEvent& event : world.recorder.events) {
            if (event.name == QLatin1String(name)) {
                found.push_back(event);
            }
        }
        return found;
    }
};

TEST_F(FinishTest, theFirstDecisionIsTakenUnreadWithTheCarriedStepCount)
{
    for (const int carried : {0, 2}) {
        VoiceTaskContinuation continuation;
        continuation.goal = QStringLiteral("Order pizza");
        for (int i = 0; i < carried; ++i) {
            continuation.completedStepDescriptions.append(QStringLiteral("step"));
        }
        continuation.questionAskedOfUser = carried ? std::optional<QString>(QStringLiteral("Size?")) : std::nullopt;
        loop = world.makeLoop(continuation);
        EXPECT_EQ(
            finishWith("nothing on screen"),
            json::Json::parse(
                R"({"ok": true, "message": "Task finished. Say the summary to the user in one short sentence."})"));
        EXPECT_EQ(world.screenTextReads, 0);
        EXPECT_EQ(named("finished").back().metadata.value(QStringLiteral("steps")), QString::number(carried));
        EXPECT_EQ(world.outcomes.back(), VoiceTaskLoop::Outcome::completed(QStringLiteral("Sent it")));
    }
}

TEST_F(FinishTest, twoRejectionsThenTheThirdClaimIsTakenUnread)
{
    afterAStep();
    world.screenText = QStringLiteral("Inbox");
    for (int i = 1; i <= 2; ++i) {
        const json::Json answer = finishWith("\"Message sent\"");
        EXPECT_EQ(answer["reason"], "evidence_not_confirmed");
        EXPECT_TRUE(messageOf(answer).endsWith(QLatin1Char(' ') + loop->standardReminder()));
        EXPECT_EQ(loop->phase(), Phase::awaitingDecision(0));
        EXPECT_TRUE(world.console.contains(QStringLiteral("finish claim rejected (") + QString::number(i)
                                           + QStringLiteral("/2): The screen does not show \"Message sent\"")));
    }
    EXPECT_EQ(named("finish_rejected").size(), 2u);
    EXPECT_EQ(named("finish_rejected")[0].metadata.value(QStringLiteral("evidence")),
              QStringLiteral("\"Message sent\""));
    EXPECT_EQ(finishWith("\"Message sent\"")["ok"], true);
    EXPECT_EQ(world.screenTextReads, 2);
}

TEST_F(FinishTest, typedTextLeftInItsFieldIsQuestionedOnceAndMaskedInTheLog)
{
    afterAStep(stepOf(StepType::type, std::nullopt, QStringLiteral("hello")));
    world.screenText = QStringLiteral("Chat. Message field (contains \"hello\") Send");
    const json::Json challenged = finishWith("I typed \"hello\" in the message field");
    EXPECT_EQ(challenged["reason"], "typed_text_not_sent");
    EXPECT_TRUE(messageOf(challenged).startsWith(QStringLiteral("The text \"hello\" is still in its input field")));
    ASSERT_EQ(named("finish_rejected").size(), 1u);
    const RecordedEvent event = named("finish_rejected")[0];
    EXPECT_EQ(event.metadata.value(QStringLiteral("reason")), QStringLiteral("typed_text_unsent"));
    EXPECT_TRUE(event.message->startsWith(QStringLiteral("The text \"") + maskedTypedText(QStringLiteral("hello"))));
    EXPECT_FALSE(event.message->contains(QStringLiteral("Return or click")) && event.message->contains("hello"));
    EXPECT_TRUE(world.console.contains(QStringLiteral("finish claim questioned: typed text is still in its field")));
    // The evidence check still comes first.
    EXPECT_EQ(finishWith("\"Delivered\"")["reason"], "evidence_not_confirmed");
    EXPECT_EQ(finishWith("I typed \"hello\" in the message field")["ok"], true);
}

TEST_F(FinishTest, theTypedValueInTheEvidenceFeedbackIsMaskedInTheLog)
{
    afterAStep(stepOf(StepType::type, std::nullopt, QStringLiteral("hello")));
    world.screenText = QStringLiteral("Sent: helloworld");
    const json::Json answer = finishWith("\"helloworld\"");
    EXPECT_TRUE(messageOf(answer).contains(QStringLiteral("not \"hello\"")));
    const RecordedEvent event = named("finish_rejected").at(0);
    EXPECT_TRUE(event.message->contains(QStringLiteral("The screen shows \"helloworld\", not \"")
                                        + maskedTypedText(QStringLiteral("hello")) + QLatin1Char('"')))
        << event.message->toStdString();
    EXPECT_FALSE(world.console.contains(QStringLiteral("not \"hello\"")));
}

TEST_F(FinishTest, textSeenEarlierInTheSameAppConfirms)
{
    for (const char* app : {"Mail", "Notes"}) {
        loop = world.makeLoop();
        loop->setPhase(Phase::executingAction());
        world.currentApplication = QStringLiteral("Mail");
        VoiceTaskLoop::StepObservations observed = completed();
        observed.setOfMarksText = QStringLiteral("[1] Message sent to Anna");
        judge(stepOf(StepType::click, QStringLiteral("Send")), observed);
        world.currentApplication = QString::fromUtf8(app);
        world.screenText = QStringLiteral("Inbox");
        EXPECT_EQ(finishWith("\"Message sent to Anna\"")["ok"], QLatin1String(app) == QLatin1String("Mail")) << app;
    }
}

TEST_F(FinishTest, aStopDuringTheScreenReadRecordsNothing)
{
    afterAStep();
    world.recorder.events.clear();
    world.screenTextDelay = 1s;
    Task<json::Json> task = loop->handleFinishTask(QStringLiteral("Done"), QStringLiteral("\"Inbox\""));
    advanceClock(world.clock, 500ms);
    loop->finish(VoiceTaskLoop::Outcome::cancelled(), false);
    ASSERT_TRUE(advanceUntilDone(world.clock, task, 10ms, 5s));
    EXPECT_EQ(task.result(), VoiceTaskLoop::responseForToolCallWhenNotAwaiting(VoiceTaskLoop::Outcome::cancelled()));
    EXPECT_TRUE(world.recorder.events.empty());
}

TEST_F(FinishTest, aQuestionIsTurnedBackOnceWhileLoading)
{
    VoiceTaskLoop::StepObservations observed = completed();
    observed.loadResult = {false, QStringLiteral("still loading")};
    judge(stepOf(StepType::click, QStringLiteral("Go")), observed);
    const json::Json turned = loop->handleAskUser(QStringLiteral("Which one?"));
    EXPECT_EQ(turned["reason"], "still_loading");
    EXPECT_TRUE(messageOf(turned).endsWith(QStringLiteral("once the content has loaded. ") + loop->standardReminder()));
    EXPECT_EQ(named("ask_user_rejected").at(0).message, QStringLiteral("Which one?"));
    EXPECT_EQ(
        loop->handleAskUser(QStringLiteral("Which one?")),
        json::Json::parse(R"({"ok": true, "message": "Ask the user the question now, then wait for their answer."})"));
    EXPECT_EQ(world.outcomes.back(), VoiceTaskLoop::Outcome::needsUser(QStringLiteral("Which one?")));
    EXPECT_EQ(loop->handleAskUser(QStringLiteral("Again?"))["reason"], "waiting_for_user");
}

TEST_F(FinishTest, aQuestionAsTheFirstDecisionIsTakenAtOnce)
{
    loop = world.makeLoop();
    loop->setDidLastStepFinishLoading(false);
    EXPECT_EQ(loop->handleAskUser(QStringLiteral("Which file?"))["ok"], true);
}

}  // namespace
}  // namespace diruzu::testing
