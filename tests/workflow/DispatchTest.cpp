// From start to the end of a step with scripted perception: which kinds
// complete, pause or fail at dispatch, and what each ending leaves behind.

#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

struct DispatchCase {
    const char* name;
    WorkflowStep step;
    bool ridiruzar;
    // "name/status" of the workflow events after "start/started".
    QStringList events;
    std::optional<QString> failureReason;
    std::optional<QString> failureMessage;
    std::optional<QString> failureLabel;
    std::optional<QString> pauseSummary;
    QStringList notes;
    // A console line that must appear (empty: none asked for).
    QString consoleLine;
};

void PrintTo(const DispatchCase& c, std::ostream* out)
{
    *out << c.name;
}

WorkflowStep withMark(WorkflowStep step, std::int64_t mark)
{
    step.accessibilityMarkNumber = mark;
    return step;
}

WorkflowStep withHintX(WorkflowStep step, std::int64_t x)
{
    step.hintX = x;
    return step;
}

const QStringList kCompleted{"capture_for_resolution/ok", "complete/completed", "stop/ok"};
const QStringList kPaused{"capture_for_resolution/ok", "paused/paused"};
const QStringList kFailed{"capture_for_resolution/ok", "step_failed/failed"};
const QString kClickMessage =
    QStringLiteral("A click step needs the visible label of the element in label, or point_2d when it has no label.");

class Dispatch : public RunnerTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, EndsTheStepAsItsKindAndModeSay)
{
    const DispatchCase& c = GetParam();
    ridiruzar = c.ridiruzar;
    ASSERT_TRUE(start(makePlan({c.step})));
    runFor(std::chrono::seconds(5));

    QStringList expected{QStringLiteral("start/started")};
    expected += c.events;
    EXPECT_EQ(events.names(), expected);
    EXPECT_EQ(runner->currentStepFailureReason(), c.failureReason);
    EXPECT_EQ(runner->currentStepFailureMessage(), c.failureMessage);
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), c.failureLabel);
    EXPECT_EQ(runner->pausedReason() ? std::optional(runner->pausedReason()->summary()) : std::nullopt, c.pauseSummary);
    EXPECT_EQ(runner->lastStepNotesForGemini(), c.notes);
    if (!c.consoleLine.isEmpty()) {
        EXPECT_TRUE(console.lines().contains(c.consoleLine)) << console.lines().join('\n').toStdString();
    }
    // Dispatch alone never asks for a resolution, a point or an inspection.
    EXPECT_TRUE(perception.callsStartingWith("inspect").isEmpty());
    EXPECT_TRUE(perception.callsStartingWith("frame").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(
        DispatchCase{"WaitForStateCompletesAtOnce",
                     makeStep(StepType::waitForState, std::nullopt, "Wait for the page"),
                     false,
                     kCompleted,
                     {},
                     {},
                     {},
                     {},
                     {},
                     "[Workflow] step \"Wait for the page\" is .waitForState — not yet implemented, skipping"},
        DispatchCase{"ObserveInRidiruzarCompletesWithoutLooking",
                     makeStep(StepType::observe, "Inbox", "Look"),
                     true,
                     kCompleted,
                     {},
                     {},
                     {},
                     {},
                     {},
                     "[Workflow] plan complete"},
        DispatchCase{"GuidedObserveWithoutLabelSkips",
                     makeStep(StepType::observe, std::nullopt, "Look around"),
                     false,
                     kCompleted,
                     {},
                     {},
                     {},
                     {},
                     {},
                     "[Workflow] observe step \"Look around\" has no label — skipping"},
        DispatchCase{"GuidedHoverNamesItsLabel",
                     makeStep(StepType::hover, "Help", "Hover help"),
                     false,
                     kPaused,
                     {},
                     {},
                     {},
                     "\"Help\" needs Ridiruzar",
                     {},
                     "[Workflow] paused — \"Help\" needs Ridiruzar"},
        DispatchCase{"GuidedDragWithoutLabelNamesItsHint",
                     makeStep(StepType::drag, std::nullopt, "Drag the file"),
                     false,
                     kPaused,
                     {},
                     {},
                     {},
                     "\"Drag the file\" needs Ridiruzar",
                     {},
                     ""},
        DispatchCase{"UnknownMarkWithoutPointFails",
                     withMark(makeStep(StepType::click, std::nullopt, "Press Save"), 7),
                     false,
                     kFailed,
                     "missing_label",
                     kClickMessage,
                     "Press Save",
                     {},
                     {"Mark 7 is not in the element list Diruzu last sent, so the label was used instead."},
                     "[Workflow] ✗ step failed (missing_label): " + kClickMessage},
        DispatchCase{"HalfAPointIsNoPoint",
                     withHintX(makeStep(StepType::rightClick, QStringLiteral("   ")), 40),
                     true,
                     kFailed,
                     "missing_label",
                     "A rightClick step needs the visible label of the element in label, or point_2d when it has no "
                     "label.",
                     "rightClick",
                     {},
                     {},
                     ""},
        DispatchCase{"LabelledClickThatNothingFindsFailsUnresolved",
                     makeStep(StepType::click, "  Save  "),
                     false,
                     {"capture_for_resolution/ok", "resolve_failed/failed"},
                     "target_not_resolved",
                     "Could not find \"Save\" on screen within 3.5s. It may not be visible yet, or it may be named "
                     "differently: check the screenshot and the element list.",
                     "Save",
                     {},
                     {},
                     "[Workflow] ✗ step 1 \"Save\" did not resolve within 3.5s (4 attempts)"}),
    CaseName());

TEST_F(RunnerTest, ObserveInRidiruzarTouchesNothingButTheCapture)
{
    ridiruzar = true;
    start(makePlan({makeStep(StepType::observe, "Inbox")}, "Notes"));
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(perception.calls,
              (QStringList{"clearLastJevNoneFitsExplanation", "beginWatching workflow", "captureAllScreens",
                           "endWatching workflow"}));
    EXPECT_TRUE(desktop.postedEvents().empty());
    EXPECT_TRUE(events.names("action").isEmpty());
}

TEST_F(RunnerTest, ARepeatedPauseIsReportedOnce)
{
    // Not yet dispatched: the plan is running and not paused.
    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    runner->pause(WorkflowRunner::PauseReason::modalDialogPresented(QStringLiteral("Save changes?")));
    runner->pause(WorkflowRunner::PauseReason::modalDialogPresented(QStringLiteral("Save changes?")));
    EXPECT_EQ(events.named("paused").size(), 1u);
    EXPECT_EQ(console.lines().count("[Workflow] paused — dialog appeared: Save changes?"), 1);

    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    runner->pause(WorkflowRunner::PauseReason::modalDialogPresented(std::nullopt));
    runner->pause(WorkflowRunner::PauseReason::modalDialogPresented(std::nullopt));
    EXPECT_EQ(events.named("paused").size(), 2u);
    EXPECT_EQ(events.named("paused").back().metadata.value("paused"), "true");
    // A present title, even an empty one, is another reason: reported again.
    runner->pause(WorkflowRunner::PauseReason::modalDialogPresented(QString()));
    EXPECT_EQ(events.named("paused").size(), 3u);
    EXPECT_EQ(events.named("paused").back().message, "dialog appeared");

    runner->stop();
    runner->pause(WorkflowRunner::PauseReason::actionRequiresRidiruzar(QStringLiteral("Save")));
    EXPECT_FALSE(runner->pausedReason());
}

TEST_F(RunnerTest, AdvanceWithoutAPointHandlerStopsInsteadOfCompleting)
{
    start(makePlan({makeStep(StepType::waitForState, std::nullopt, "Wait")}), false);
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(events.names(), (QStringList{"start/started", "capture_for_resolution/ok", "stop/ok"}));
    EXPECT_TRUE(console.contains("[Workflow] advance requested but no cached pointHandler — stopping"));
    EXPECT_FALSE(runner->activePlan());
    EXPECT_FALSE(runner->currentStepFailureReason());
}

TEST_F(RunnerTest, CompletionStopsTheRunnerAndKeepsWhatTheCallerReads)
{
    start(makePlan({withMark(makeStep(StepType::click), 3)}));
    runFor(std::chrono::milliseconds(100));
    ASSERT_EQ(runner->lastStepNotesForGemini().size(), 1);

    start(makePlan({makeStep(StepType::waitForState)}));
    runFor(std::chrono::milliseconds(100));
    const auto completed = events.named("complete");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].metadata.value("completed_step_index"), "1");
    EXPECT_FALSE(runner->activePlan());
    EXPECT_EQ(runner->activeStepIndex(), 0);
    EXPECT_FALSE(runner->hasAppActivationObserver());
    EXPECT_TRUE(perception.watchReasons.isEmpty());
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty()) << "the next start empties the notes";
    const QStringList lines = console.lines();
    const auto complete = lines.indexOf("[Workflow] plan complete");
    ASSERT_GE(complete, 0);
    EXPECT_EQ(lines.value(complete + 1), "[Workflow] stopped");
}

TEST_F(RunnerTest, FailTargetNotResolvedFallsBackToTheFixedMessage)
{
    start(makePlan({makeStep(StepType::click, "Save")}));
    runner->failTargetNotResolved(QStringLiteral("Save"), std::nullopt);
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "Could not find \"Save\" on screen within 3.5s. It may not be visible yet, or it may be named "
              "differently: check the screenshot and the element list.");
    EXPECT_EQ(runner->currentStepFailureReason(), "target_not_resolved");
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), "Save");

    perception.failureExplanation = QStringLiteral("the only match is disabled");
    runner->failTargetNotResolved(QStringLiteral("Save"), std::nullopt);
    EXPECT_EQ(runner->currentStepFailureMessage(), "Could not find \"Save\": the only match is disabled.");
    runner->failTargetNotResolved(QStringLiteral("Save"), QStringLiteral("it is behind a sheet"));
    EXPECT_EQ(runner->currentStepFailureMessage(), "Could not find \"Save\": it is behind a sheet.");
    EXPECT_TRUE(events.named("step_failed").empty()) << "the resolution loop records its own event";

    runner->failStep(QStringLiteral("Save"), QStringLiteral("action_failed"), QStringLiteral("No."), false);
    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    EXPECT_TRUE(events.named("step_failed").empty());
    EXPECT_TRUE(console.contains("[Workflow] ✗ step failed (action_failed): No."));
}

TEST_F(RunnerTest, TheCaptureOfThePointersScreenIsKept)
{
    perception.defaultCaptures = {screenCapture("Screen 1", Rect(0, 0, 1440, 900), false),
                                  screenCapture("Screen 2", Rect(1440, 0, 1920, 1080), true)};
    start(makePlan({makeStep(StepType::hover, "Help")}));
    runFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(runner->latestCaptureForActivePlan());
    EXPECT_EQ(runner->latestCaptureForActivePlan()->label, "Screen 2");
    EXPECT_EQ(events.named("capture_for_resolution")[0].metadata.value("capture_count"), "2");
}

TEST_F(RunnerTest, AFailedCaptureGoesOnWithoutOne)
{
    perception.captureAnswers.push_back({{}, QStringLiteral("Failed to capture any screen"), {}});
    runner->start(makePlan({makeStep(StepType::hover, "Help")}), nullptr,
                  screenCapture("Given", Rect(0, 0, 1440, 900), true));
    EXPECT_EQ(events.named("start")[0].metadata.value("latest_capture"), "provided");
    runFor(std::chrono::milliseconds(50));
    const auto capture = events.named("capture_for_resolution");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture[0].status, "warning");
    EXPECT_EQ(capture[0].metadata.value("capture_count"), "0");
    EXPECT_EQ(capture[0].metadata.value("is_post_click"), "false");
    EXPECT_TRUE(console.contains("[Workflow] failed to capture screens: Failed to capture any screen"));
    EXPECT_EQ(runner->latestCaptureForActivePlan()->label, "Given");
}

TEST_F(RunnerTest, AStopBeforeTheTaskRunsLeavesOnlyTheStaleLine)
{
    start(makePlan({makeStep(StepType::waitForState)}));
    runner->stop();
    runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(console.contains("[Workflow] ignoring stale resolve task — token mismatch"));
    EXPECT_EQ(events.names(), (QStringList{"start/started", "stop/ok"}));
    EXPECT_TRUE(perception.callsStartingWith("captureAllScreens").isEmpty());
}

TEST_F(RunnerTest, StopWithoutAPlanOnlyTidies)
{
    runner->stop();
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_FALSE(runner->lastEndedOperationToken());
}

}  // namespace
}  // namespace diruzu::testing
