// Pointer work of a plan that was stopped, replaced or paused while it
// waited: it acts on nothing, reports nothing and leaves the newer plan's
// state alone.

#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

// Inside Notes' window (top-left (400, 400)).
constexpr Point kTarget{400, 500};

ElementResolver::Resolution resolvedAt(const QString& label, Point point)
{
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = point;
    resolution.displayFrame = Rect(0, 0, 1440, 900);
    resolution.label = label;
    return resolution;
}

WorkflowStep pointStep()
{
    WorkflowStep step = makeStep(StepType::click, std::nullopt, "Press the button");
    step.hintX = 800;
    step.hintY = 800;
    return step;
}

struct HeldCase {
    const char* name;
    WorkflowStep first;
    std::function<void(ScriptedWorkflowPerception&)> script;
};

void PrintTo(const HeldCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeldWorkOfAReplacedPlan : public RunnerTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldWorkOfAReplacedPlan, EndsSilentlyAndLeavesTheNewPlansResolvingFlag)
{
    const HeldCase& c = GetParam();
    c.script(perception);
    start(makePlan({c.first}, "Notes"));
    runFor(100ms);
    ASSERT_TRUE(runner->isResolvingCurrentStep());
    const auto second = start(makePlan({makeStep(StepType::click, "Open")}, "Notes"));
    const std::size_t eventsBefore = events.events.size();
    runFor(600ms);

    EXPECT_TRUE(runner->isResolvingCurrentStep()) << "the stale work cleared the newer plan's flag";
    EXPECT_FALSE(clickDetector.isArmed());
    EXPECT_TRUE(pointed.empty());
    for (std::size_t i = eventsBefore; i < events.events.size(); ++i) {
        EXPECT_EQ(events.events[i].metadata.value("operation_token"), WorkflowRunner::tokenPrefix(*second))
            << events.events[i].name.toStdString();
    }
    ASSERT_TRUE(runner->latestCaptureForActivePlan());

    runFor(5s);
    EXPECT_EQ(events.named("resolve_failed").size(), 1u) << "only the newer plan fails, once";
    EXPECT_TRUE(events.named("resolved").empty());
    EXPECT_FALSE(runner->isResolvingCurrentStep());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldWorkOfAReplacedPlan,
    ::testing::Values(HeldCase{"ResolverCall", makeStep(StepType::click, "Save"),
                               [](ScriptedWorkflowPerception& p) {
                                   p.pollAnswers.push_back({std::nullopt, {}});
                                   p.resolveAnswers.push_back({resolvedAt("Save", kTarget), 500ms});
                               }},
                      HeldCase{"PlacementWait", pointStep(),
                               [](ScriptedWorkflowPerception& p) { p.stabilityHolds.push_back(500ms); }}),
    CaseName());

struct LateStopCase {
    const char* name;
    StepType kind;
    bool ridiruzar;
    // How long after the target was shown the plan stops (none: never).
    std::optional<Nanoseconds> stopAfter;
    bool completes;
};

void PrintTo(const LateStopCase& c, std::ostream* out)
{
    *out << c.name;
}

class LateStop : public RunnerTest, public ::testing::WithParamInterface<LateStopCase> {};

TEST_P(LateStop, AStopJustBeforeTheDelayedActionPreventsIt)
{
    const LateStopCase& c = GetParam();
    ridiruzar = c.ridiruzar;
    perception.exactLocalTarget = resolvedAt("Inbox", kTarget);
    start(makePlan({makeStep(c.kind, "Inbox")}));
    pumpEvents();
    ASSERT_EQ(pointed.size(), 1u) << "the target is shown at once";
    if (c.stopAfter) {
        advanceClock(clock, *c.stopAfter);
        runner->stop();
    }
    runFor(2s);

    EXPECT_EQ(events.named("complete").size(), c.completes ? 1u : 0u);
    EXPECT_EQ(desktop.postedEvents().empty(), !(c.completes && c.ridiruzar));
    EXPECT_EQ(events.names("action").isEmpty(), !(c.completes && c.ridiruzar));
}

INSTANTIATE_TEST_SUITE_P(Cases, LateStop,
                         ::testing::Values(LateStopCase{"RidiruzarClickStopped", StepType::click, true, 279ms, false},
                                           LateStopCase{"RidiruzarClickGoesAhead", StepType::click, true, {}, true},
                                           LateStopCase{"ObserveStopped", StepType::observe, false, 649ms, false},
                                           LateStopCase{"ObserveCompletes", StepType::observe, false, 651ms, true}),
                         CaseName());

TEST_F(RunnerTest, AClickOnTheOldPlansStillArmedTargetAdvancesNothing)
{
    perception.exactLocalTarget = resolvedAt("Save", kTarget);
    start(makePlan({makeStep(StepType::click, "Save")}));
    pumpEvents();
    ASSERT_TRUE(clickDetector.isArmed());
    perception.exactLocalTarget.reset();
    const auto second = start(makePlan({makeStep(StepType::click, "Open")}));
    runFor(100ms);
    ASSERT_TRUE(clickDetector.isArmed()) << "a start does not disarm";

    desktop.userClicks(topLeftFromBottomLeft(kTarget, kScreenHeight));
    runFor(100ms);
    EXPECT_TRUE(console.contains("[Workflow] click landed on stale armed target — ignored (token mismatch)"));
    EXPECT_FALSE(console.contains("[Workflow] target click detected — advancing to next step"));
    EXPECT_TRUE(events.named("complete").empty());
    EXPECT_EQ(runner->currentOperationToken(), second);
}

TEST_F(RunnerTest, APlanPausedWhileTheDropLabelIsSearchedDragsNothing)
{
    ridiruzar = true;
    perception.exactLocalTarget = resolvedAt("Report", kTarget);
    perception.pollAnswers.push_back({resolvedAt("Archive", {700, 500}), 1s});
    WorkflowStep drag = makeStep(StepType::drag, "Report");
    drag.destinationLabel = QStringLiteral(" Archive ");
    start(makePlan({drag}));
    runFor(500ms);
    ASSERT_EQ(perception.callsStartingWith("pollAccessibilityTree"),
              QStringList{"pollAccessibilityTree Archive ? 1.5 0.08"});
    runner->pause(WorkflowRunner::PauseReason::modalDialogPresented(QStringLiteral("Replace?")));
    runFor(2s);

    EXPECT_TRUE(events.names("action").isEmpty()) << events.names("action").join(' ').toStdString();
    EXPECT_TRUE(desktop.postedEvents().empty());
    EXPECT_TRUE(events.named("step_failed").empty());
    EXPECT_TRUE(events.named("complete").empty());
}

}  // namespace
}  // namespace diruzu::testing
