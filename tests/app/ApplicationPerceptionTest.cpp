// The shared workflow runner over the application's own perception and
// grounding (real capture, stability monitor, resolver) on the default
// virtual desktop: a labelled TextEdit control is pressed in Ridiruzar and
// armed at its centre in guide mode; a long task of two steps runs through
// the engine and this runner to the end.

#include "app/ApplicationPerception.h"

#include "PerceptionOnDesktop.h"
#include "QtPrinters.h"
#include "RecordedEvents.h"
#include "TaskTestSupport.h"
#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "core/NotificationCenter.h"
#include "engine/DiruzuEngine.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
namespace vd = platform::virtualdesktop;

class ApplicationPerceptionTest : public ::testing::Test, protected PerceptionOnDesktop {
protected:
    ApplicationPerceptionTest()
        : PerceptionOnDesktop(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json"))
    {
        perception->workflowRunner().setRidiruzarEnabledProvider([this] { return ridiruzar; });
        pumpEvents();
    }

    // The Bold check box of TextEdit's toolbar, by its label.
    void startBoldClick()
    {
        WorkflowStep step;
        step.id = QStringLiteral("step_1");
        step.type = WorkflowStep::StepType::click;
        step.label = QStringLiteral("Bold");
        step.hint = QStringLiteral("the Bold button");
        WorkflowPlan plan{QStringLiteral("Make it bold"), QStringLiteral("TextEdit"), {step}, std::nullopt};
        perception->workflowRunner().start(
            plan, [](const ElementResolver::Resolution&) {}, std::nullopt);
    }

    // Screenshots are encoded on a worker thread: each step of the clock
    // first gives the work already due a moment of real time to come back.
    void runUntil(const std::function<bool()>& done, Nanoseconds limit = 10s)
    {
        for (Nanoseconds passed{}; !pumpUntil(done, 20ms) && passed < limit; passed += 10ms) {
            advanceClock(clock, 10ms);
        }
    }

    const vd::VirtualElement bold() { return *mac->control().elementById(QStringLiteral("textedit-bold")); }

    bool ridiruzar = true;
};

TEST_F(ApplicationPerceptionTest, ARidiruzarClickOnALabelledControlPressesIt)
{
    startBoldClick();
    WorkflowRunner& runner = perception->workflowRunner();
    runUntil([&runner] { return !runner.activePlan(); });
    EXPECT_FALSE(runner.activePlan());
    EXPECT_FALSE(runner.currentStepFailureReason()) << runner.currentStepFailureMessage().value_or("").toStdString();
    EXPECT_GE(bold().attributes.at(QStringLiteral("DZPressCount")).integer().value_or(0), 1);
    EXPECT_EQ(runner.lastCompletedOperationToken().has_value(), true);
}

TEST_F(ApplicationPerceptionTest, GuideModeArmsTheClickDetectorAtTheControlsCentre)
{
    ridiruzar = false;
    startBoldClick();
    ClickDetector& detector = perception->clickDetector();
    runUntil([&detector] { return detector.isArmed(); });
    ASSERT_TRUE(detector.isArmed());
    // The check box's frame on screen, top-left origin, then in AppKit points.
    const auto position = mac->services().accessibility->copyAttributeValue(mac->control().reference(bold().key),
                                                                            QStringLiteral("AXPosition"));
    const auto size = mac->services().accessibility->copyAttributeValue(mac->control().reference(bold().key),
                                                                        QStringLiteral("AXSize"));
    ASSERT_TRUE(position.value.point() && size.value.size());
    const Point centreTopLeft{position.value.point()->x + size.value.size()->width / 2,
                              position.value.point()->y + size.value.size()->height / 2};
    EXPECT_EQ(detector.armedTargetPointInGlobalScreenCoordinates(), flipPointY(centreTopLeft, 982));
    EXPECT_FALSE(bold().attributes.count(QStringLiteral("DZPressCount"))) << "the user presses it, not the runner";
}

// The engine submits each step of a task to this runner, as the application
// wires it; perception refreshes are not part of what is checked here.
Task<bool> refreshNothing(QString)
{
    co_return true;
}

DiruzuLongTaskStep taskStep(const QString& goal, WorkflowStep::StepType type)
{
    DiruzuLongTaskStep step;
    step.title = goal;
    step.goal = goal;
    step.actionLabel = goal;
    step.workflowStep.id = QStringLiteral("step_1");
    step.workflowStep.type = type;
    return step;
}

TEST_F(ApplicationPerceptionTest, ALongTaskMakesANewNoteAndTypesIntoIt)
{
    WorkflowRunner& runner = perception->workflowRunner();
    DiruzuEngine::Providers providers;
    providers.isRidiruzarEnabled = [] { return true; };
    providers.isRazovaActionDriverEnabled = [] { return true; };
    providers.refreshLocalPerception = refreshNothing;
    providers.startWorkflowPlan = [&runner](WorkflowPlan plan) {
        runner.start(
            plan, [](const ElementResolver::Resolution&) {}, std::nullopt);
    };
    DiruzuEngine::Services services;
    services.clock = &clock;
    services.recorder = &events;
    services.workspace = mac->services().workspace;
    services.workflowRunner = &runner;
    services.targetCache = &perception->targetCache();
    DiruzuEngine engine(std::move(providers), services);

    DiruzuLongTaskStep newNote = taskStep(QStringLiteral("Start a new note"), WorkflowStep::StepType::click);
    newNote.workflowStep.label = QStringLiteral("New Note");
    newNote.settleDelayMilliseconds = 200;
    DiruzuLongTaskStep typing = taskStep(QStringLiteral("Write Milk"), WorkflowStep::StepType::type);
    typing.workflowStep.value = QStringLiteral("Milk");

    DiruzuLongTaskCoordinator& tasks = engine.longTaskCoordinator();
    const auto started = tasks.start(QStringLiteral("Shopping"), QStringLiteral("note milk"), QStringLiteral("Notes"),
                                     {newNote, typing}, QStringLiteral("trace_notes"));
    ASSERT_TRUE(started.ok && started.task);
    const QString id = started.task->id;
    runUntil([&tasks, &id] { return isLongTaskFinished(tasks.runs().at(id).status); }, 30s);

    const DiruzuLongTaskRun run = tasks.runs().at(id);
    EXPECT_EQ(run.status, DiruzuLongTaskStatus::completed) << run.failureMessage.value_or(QString()).toStdString();
    EXPECT_EQ(run.completedStepCount, 2);
    const auto body = mac->control().elementById(QStringLiteral("notes-body"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->attributes.at(QStringLiteral("AXValue")).text(), QStringLiteral("Milk"));
}

}  // namespace
}  // namespace diruzu::testing
