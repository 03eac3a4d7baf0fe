// The shared workflow runner over the application's own perception and
// grounding (real capture, stability monitor, resolver) on the default
// virtual desktop: a labelled TextEdit control is pressed in Ridiruzar and
// armed at its centre in guide mode.

#include "app/ApplicationPerception.h"

#include "QtPrinters.h"
#include "RecordedEvents.h"
#include "TaskTestSupport.h"
#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "core/NotificationCenter.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
namespace vd = platform::virtualdesktop;

class ApplicationPerceptionTest : public ::testing::Test {
protected:
    ApplicationPerceptionTest()
    {
        auto loaded =
            vd::loadDesktopScenario(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json"), clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        mac = std::move(loaded.desktop);
        RazovaActionDriver::Environment driving;
        driving.driver = DriverEnvironment{mac->services(), &clock};
        driving.settings = &settings;
        driving.notificationCenter = &notificationCenter;
        executor = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driving), events);

        ApplicationPerception::Environment environment;
        environment.clock = &clock;
        environment.desktop = mac->services();
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        environment.executor = executor.get();
        environment.recorder = &events;
        environment.notificationCenter = &notificationCenter;
        perception = std::make_unique<ApplicationPerception>(std::move(environment));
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

    void runUntil(const std::function<bool()>& done, Nanoseconds limit = 10s)
    {
        pumpEvents();
        for (Nanoseconds passed{}; !done() && passed < limit; passed += 10ms) {
            advanceClock(clock, 10ms);
        }
    }

    const vd::VirtualElement bold() { return *mac->control().elementById(QStringLiteral("textedit-bold")); }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    InMemorySettingsStore settings;
    NotificationCenter notificationCenter;
    RecordedEventList events;
    std::unique_ptr<ActionExecutor> executor;
    bool ridiruzar = true;
    // Last: its runner acts through the executor above.
    std::unique_ptr<ApplicationPerception> perception;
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

}  // namespace
}  // namespace diruzu::testing
