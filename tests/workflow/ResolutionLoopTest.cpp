// The target resolution loop with scripted grounding on the manual clock:
// its deadline and attempt counting, which sources it skips, which captures
// it hands on, the canvas rule and the JEV note.

#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

ElementResolver::Resolution
found(const QString& label, Point point,
      ElementResolver::ResolutionSource source = ElementResolver::ResolutionSource::accessibilityTree)
{
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = point;
    resolution.displayFrame = Rect(0, 0, 1440, 900);
    resolution.label = label;
    resolution.source = source;
    return resolution;
}

JevTargetArbitration::StepContext taskContext()
{
    JevTargetArbitration::StepContext context;
    context.task = QStringLiteral("Save the file");
    return context;
}

struct DeadlineCase {
    const char* name;
    WorkflowStep step;
    std::optional<QString> app;
    bool isFlaggedAsHavingNoTree;
    int attempts;
    int polls;
    // From the end of the 2 s stability wait to the failure.
    Nanoseconds failsAfter;
};

void PrintTo(const DeadlineCase& c, std::ostream* out)
{
    *out << c.name;
}

WorkflowStep withPoint(WorkflowStep step)
{
    step.hintX = 300;
    step.hintY = 200;
    return step;
}

WorkflowStep withBadBox(WorkflowStep step)
{
    step.box2DNormalized = std::vector<std::int64_t>{1, 2};
    return step;
}

class ResolutionDeadline : public RunnerTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(ResolutionDeadline, CountsAttemptsUntilTheDeadlineAfterTheStabilityWait)
{
    const DeadlineCase& c = GetParam();
    if (c.isFlaggedAsHavingNoTree) {
        perception.flaggedApps.insert(text::lowercased(*c.app));
    }
    perception.stabilityHolds.push_back(2s);
    start(makePlan({c.step}, c.app));
    runFor(2s + c.failsAfter - 10ms);
    EXPECT_TRUE(events.named("resolve_failed").empty()) << "the deadline counts from after the stability wait";
    EXPECT_TRUE(runner->isResolvingCurrentStep());
    runFor(20ms);

    const auto failed = events.named("resolve_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].message, "Save");
    EXPECT_EQ(failed[0].metadata.value("attempt_count"), QString::number(c.attempts));
    EXPECT_EQ(failed[0].metadata.value("timeout_seconds"), "3.5");
    EXPECT_TRUE(console.contains(
        QStringLiteral("[Workflow] ✗ step 1 \"Save\" did not resolve within 3.5s (%1 attempts)").arg(c.attempts)));
    EXPECT_EQ(perception.callsStartingWith("pollAccessibilityTree").size(), c.polls);
    EXPECT_EQ(perception.callsStartingWith("resolve Save").size(), c.attempts);
    EXPECT_EQ(runner->currentStepFailureReason(), "target_not_resolved");
    EXPECT_FALSE(runner->isResolvingCurrentStep());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionDeadline,
    ::testing::Values(
        // Attempts at 0, 1.1, 2.2 and 3.3 s, each a 0.9 s poll and a 0.2 s wait;
        // the last one, begun before 3.5 s, runs to its end at 4.4 s.
        DeadlineCase{"PollingAppMissesFourTimes", makeStep(StepType::click, "Save"), "Notes", false, 4, 4, 4400ms},
        DeadlineCase{"PointSkipsThePoll", withPoint(makeStep(StepType::click, "Save")), "Notes", false, 18, 0, 3600ms},
        // A box of any length is the model's answer too.
        DeadlineCase{"BoxOfAnyLengthSkipsThePoll", withBadBox(makeStep(StepType::click, "Save")), "Notes", false, 18, 0,
                     3600ms},
        DeadlineCase{"AppWithoutATreeSkipsThePoll", makeStep(StepType::click, "Save"), "Calculator", true, 18, 0,
                     3600ms},
        DeadlineCase{"VisionOnlyAppSkipsThePoll", makeStep(StepType::click, "Save"), "Blender 4", false, 18, 0,
                     3600ms}),
    CaseName());

TEST_F(RunnerTest, AnArbitrationPassPastTheDeadlineFailsWithNoAttempt)
{
    perception.stepContextAnswer = taskContext();
    perception.arbitrationAnswers.push_back({std::nullopt, 3600ms});
    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    runFor(3700ms);

    const auto failed = events.named("resolve_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].metadata.value("attempt_count"), "0");
    EXPECT_TRUE(console.contains("[Workflow] ✗ step 1 \"Save\" did not resolve within 3.5s (0 attempts)"));
    EXPECT_TRUE(perception.callsStartingWith("resolve Save").isEmpty());
}

TEST_F(RunnerTest, APollHitInTheSecondAttemptHandsOnTheFirstAttemptsCaptures)
{
    perception.captureAnswers.push_back({{screenCapture("Dispatch", Rect(0, 0, 1440, 900), true)}, {}, {}});
    perception.captureAnswers.push_back({{screenCapture("Attempt 1", Rect(0, 0, 1440, 900), true)}, {}, {}});
    perception.pollAnswers.push_back({std::nullopt, 900ms});
    perception.pollAnswers.push_back({found("Save", {500, 400}), 300ms});
    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    runFor(2s);

    const auto resolved = events.named("resolved");
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].metadata.value("attempt"), "2");
    EXPECT_FALSE(resolved[0].metadata.contains("capture_label"));
    ASSERT_TRUE(runner->latestCaptureForActivePlan());
    EXPECT_EQ(runner->latestCaptureForActivePlan()->label, "Attempt 1");
    EXPECT_EQ(clickDetector.armedTargetPointInGlobalScreenCoordinates(), (Point{500, 400}));
    EXPECT_FALSE(runner->isResolvingCurrentStep());
}

struct CanvasCase {
    const char* name;
    WorkflowStep step;
    QStringList events;
    std::optional<QString> failureMessage;
    std::optional<Point> pointed;
};

void PrintTo(const CanvasCase& c, std::ostream* out)
{
    *out << c.name;
}

WorkflowStep cubeStep(bool withModelPoint)
{
    WorkflowStep step = makeStep(StepType::observe, "the cube", "Look at the cube");
    if (withModelPoint) {
        step.hintX = 400;
        step.hintY = 300;
    }
    return step;
}

class CanvasTargets : public RunnerTest, public ::testing::WithParamInterface<CanvasCase> {};

TEST_P(CanvasTargets, ALabelShapedDetectorHitOnACanvasFailsOrFallsBackToTheModelsPoint)
{
    const CanvasCase& c = GetParam();
    ElementResolver::Resolution detected =
        found("the cube", {100, 100}, ElementResolver::ResolutionSource::nativeDetectorCache);
    detected.globalScreenRect = Rect(60, 90, 80, 20);
    perception.resolveAnswers.push_back({detected, {}});
    start(makePlan({c.step}, "Blender"));
    runFor(1s);

    QStringList expected{"start/started", "capture_for_resolution/ok"};
    expected += c.events;
    EXPECT_EQ(events.names(), expected);
    EXPECT_EQ(runner->currentStepFailureMessage(), c.failureMessage);
    ASSERT_EQ(pointed.size(), c.pointed ? 1u : 0u);
    if (c.pointed) {
        // (400, 300) pixels of a 2x capture of the 1440 × 900 display.
        EXPECT_EQ(pointed[0].globalScreenPoint, *c.pointed);
        EXPECT_EQ(pointed[0].source, ElementResolver::ResolutionSource::llmRawCoordinates);
        EXPECT_EQ(events.named("resolution_fallback")[0].message, "canvas_visual_object_prefers_llm_coordinates");
        EXPECT_EQ(events.named("resolution_fallback")[0].metadata.value("fallback_source"), "llm_raw_coordinates");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasTargets,
    ::testing::Values(
        CanvasCase{"WithoutAPointFails",
                   cubeStep(false),
                   {"resolve_failed/failed"},
                   "Could not find \"the cube\": it looks like an object on a canvas, which has no label to find; "
                   "give its point_2d.",
                   std::nullopt},
        CanvasCase{"WithAPointFallsBack",
                   cubeStep(true),
                   {"resolution_fallback/warning", "resolved/ok", "complete/completed", "stop/ok"},
                   std::nullopt,
                   Point{200, 750}}),
    CaseName());

TEST_F(RunnerTest, TheJevNoteComesOnlyWhenTheArbitrationFindsNothing)
{
    const QString note = QStringLiteral("JEV judged that none of the matches for \"Save\" is meant. Check on the "
                                        "screenshot that the right thing happened.");
    perception.stepContextAnswer = taskContext();
    perception.arbitrationNoneFits = QStringLiteral("JEV judged that none of the matches for \"Save\" is meant");
    perception.arbitrationAnswers.push_back({std::nullopt, {}});
    perception.resolveAnswers.push_back({found("Save", {10, 10}), {}});
    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    runFor(1500ms);
    EXPECT_EQ(runner->lastStepNotesForGemini(), QStringList{note});
    EXPECT_EQ(events.named("resolved").size(), 1u);

    perception.arbitrationAnswers.push_back({found("Save", {20, 20}), {}});
    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    runFor(100ms);
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty());
    EXPECT_EQ(events.named("resolved").size(), 2u);
    EXPECT_EQ(clickDetector.armedTargetPointInGlobalScreenCoordinates(), (Point{20, 20}));
    EXPECT_TRUE(perception.callsStartingWith("pollAccessibilityTree").size() == 1u) << "only the first plan polled";
}

TEST_F(RunnerTest, AMarkThatResolvesNeedsNoOtherSource)
{
    vd::VirtualElement button;
    button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
    button.frameTopLeft = Rect(100, 780, 80, 20);
    const vd::ElementKey key = desktop.addElement(desktop.window(notesWindow)->element, button);
    AccessibilityTreeResolver::ElementMark mark;
    mark.label = QStringLiteral("Save");
    mark.elementReference = AccessibilityElementReference{desktop.reference(key)};
    perception.marks[3] = mark;
    perception.frames[key] = Rect(100, 100, 80, 20);
    perception.stepContextAnswer = taskContext();
    WorkflowStep step = makeStep(StepType::click, "Save");
    step.accessibilityMarkNumber = 3;
    start(makePlan({step}, "Notes"));
    runFor(100ms);

    EXPECT_EQ(events.named("resolved")[0].metadata.value("mark_number"), "3");
    EXPECT_EQ(clickDetector.armedTargetRectInGlobalScreenCoordinates(), Rect(100, 100, 80, 20));
    EXPECT_TRUE(perception.callsStartingWith("stepContext").isEmpty());
    EXPECT_TRUE(perception.callsStartingWith("resolveExactLocalTarget").isEmpty());
}

}  // namespace
}  // namespace diruzu::testing
