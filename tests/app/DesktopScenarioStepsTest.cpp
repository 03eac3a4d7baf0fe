// Steps a user asks for, run by the shared workflow runner over the
// application's own perception and grounding (real capture, resolver and
// executor) on small desktops of their own, and judged from the desktop
// afterwards: a button in a sheet that opened over a document, a long page
// scrolled to its end, and text outside ASCII typed into a field.

#include "PerceptionOnDesktop.h"
#include "QtPrinters.h"
#include "platform/virtual/VirtualDesktopControl.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
namespace vd = platform::virtualdesktop;
using StepType = WorkflowStep::StepType;

class DesktopScenarioSteps : public ::testing::Test {
protected:
    void load(const char* fixture)
    {
        world = std::make_unique<PerceptionOnDesktop>(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/")
                                                      + QString::fromLatin1(fixture));
        world->perception->workflowRunner().setRidiruzarEnabledProvider([] { return true; });
        pumpEvents();
    }

    static WorkflowStep step(StepType type, std::optional<QString> label, std::optional<QString> value = std::nullopt)
    {
        WorkflowStep made;
        made.id = WorkflowStep::makeID(WorkflowStep::rawValue(type));
        made.type = type;
        made.label = std::move(label);
        made.value = std::move(value);
        return made;
    }

    // Runs the steps one plan each, as the runner takes one action at a time
    // (a longer plan is cut to its first step); the failure message of the
    // first step that failed.
    std::optional<QString> run(const QString& app, std::vector<WorkflowStep> steps)
    {
        for (WorkflowStep& step : steps) {
            if (auto failure = runPlan(app, std::move(step))) {
                return failure;
            }
        }
        return std::nullopt;
    }

    std::optional<QString> runPlan(const QString& app, WorkflowStep step)
    {
        WorkflowRunner& runner = world->perception->workflowRunner();
        runner.start(
            WorkflowPlan{QStringLiteral("Do it"), app, {std::move(step)}, std::nullopt},
            [](const ElementResolver::Resolution&) {}, std::nullopt);
        // Screenshots are encoded on a worker thread: each step of the clock
        // first gives the work already due a moment of real time to come back.
        for (Nanoseconds passed{}; !pumpUntil([&runner] { return !runner.activePlan(); }, 20ms) && passed < 60s;
             passed += 10ms) {
            advanceClock(world->clock, 10ms);
        }
        EXPECT_FALSE(runner.activePlan()) << "the plan did not end";
        if (runner.currentStepFailureReason()) {
            return runner.currentStepFailureMessage().value_or(QStringLiteral("failed"));
        }
        return std::nullopt;
    }

    vd::VirtualElement element(const char* scenarioId)
    {
        return *world->mac->control().elementById(QString::fromLatin1(scenarioId));
    }
    QString windowTitle(const char* scenarioId)
    {
        vd::VirtualDesktopControl& control = world->mac->control();
        for (WindowId id : control.windowOrder()) {
            if (control.window(id)->scenarioId == QLatin1String(scenarioId)) {
                return control.window(id)->title;
            }
        }
        return {};
    }

    std::unique_ptr<PerceptionOnDesktop> world;
};

// The sheet's Export button lies below the sheet's usual height, over the
// document's text: it used to be drawn there without the sheet's surface and
// hit nowhere, so the click landed on the document.
TEST_F(DesktopScenarioSteps, AButtonInASheetOpenedByAnotherIsPressed)
{
    load("vdesk-sheet.json");
    const std::optional<QString> failure =
        run(QStringLiteral("Reports"),
            {step(StepType::click, QStringLiteral("Save As…")), step(StepType::click, QStringLiteral("Export"))});
    EXPECT_FALSE(failure) << failure->toStdString();
    EXPECT_EQ(windowTitle("report-window"), QStringLiteral("Quarterly report.pdf")) << "the sheet's reaction ran";
    EXPECT_FALSE(world->mac->control().elementById(QStringLiteral("export-sheet")));
}

// Fifteen lines are 600 points of wheel deltas: four steps carry the page's
// 3,000 points down to its footer.
TEST_F(DesktopScenarioSteps, ALongPageIsScrolledToItsFooter)
{
    load("vdesk-long-page.json");
    WorkflowStep down = step(StepType::scroll, std::nullopt);
    down.direction = QStringLiteral("down");
    down.amount = 15;
    const std::optional<QString> failure = run(QStringLiteral("Reader"), {down, down, down, down});
    EXPECT_FALSE(failure) << failure->toStdString();
    const vd::VirtualElement page = element("article");
    const Rect footer = element("footer").frameTopLeft.offsetBy(-page.scrollOffset.x, -page.scrollOffset.y);
    EXPECT_TRUE(page.frameTopLeft.contains(footer)) << describePoint(footer.origin).toStdString();
}

TEST_F(DesktopScenarioSteps, AccentedTextIsTypedAndReadBack)
{
    load("vdesk-accented-field.json");
    const QString typed = QStringLiteral("São João da Madeira, ç, € 5");
    const std::optional<QString> failure =
        run(QStringLiteral("Places"), {step(StepType::type, QStringLiteral("City"), typed)});
    EXPECT_FALSE(failure) << failure->toStdString();
    const auto value = world->mac->services().accessibility->copyAttributeValue(
        world->mac->control().reference(element("city-field").key), QStringLiteral("AXValue"));
    EXPECT_EQ(value.value.text(), typed);
}

}  // namespace
}  // namespace diruzu::testing
