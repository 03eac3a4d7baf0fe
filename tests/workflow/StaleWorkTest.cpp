// Work of a plan that was stopped or replaced while it waited ends without a
// word: no event, no stored capture, no note, no failure, no action.

#include "WorkflowTestSupport.h"

#include "actions/ActionExecutorError.h"

namespace diruzu::testing {
namespace {

// An action driver whose keyboard shortcuts fail after a hold that no
// cancellation ends; it counts the shortcuts asked for.
class SlowFailingShortcutDriver final : public DiruzuActionDriver {
public:
    explicit SlowFailingShortcutDriver(Clock& clock) : m_clock(clock) {}

    Task<void> pressKeyboardShortcut(QString shortcut, TargetApplication) override
    {
        shortcuts.append(shortcut);
        co_await m_clock.pauseFor(std::chrono::milliseconds(100));
        throw ActionExecutorError::unparseableKeyboardShortcut(shortcut);
    }

    Task<void> click(Point, TargetApplication, QStringList) override { return unexpected("click"); }
    Task<void> rightClick(Point, TargetApplication, QStringList) override { return unexpected("rightClick"); }
    Task<void> doubleClick(Point, TargetApplication, QStringList) override { return unexpected("doubleClick"); }
    Task<void> tripleClick(Point, TargetApplication, QStringList) override { return unexpected("tripleClick"); }
    Task<void> hover(Point, TargetApplication) override { return unexpected("hover"); }
    Task<void> drag(Point, Point, TargetApplication) override { return unexpected("drag"); }
    Task<void> pressKey(QString, TargetApplication) override { return unexpected("pressKey"); }
    Task<void> prepareFocusedField(InputDeliveryRules::ExistingTextPolicy, RunningApplication) override
    {
        return unexpected("prepareFocusedField");
    }
    Task<void> focusTargetWindow(RunningApplication) override { return unexpected("focusTargetWindow"); }
    Task<QString> setControlValue(QString, AXElement, QString, TargetApplication) override
    {
        throw std::logic_error("not scripted");
    }
    Task<TextEntryMethod> typeText(QString, TargetApplication, TextEntryMethodSet) override
    {
        throw std::logic_error("not scripted");
    }
    void armTextReplacement(ProcessId, std::int64_t, std::int64_t) override {}
    Task<void> setFocusedValue(QString, TargetApplication) override { return unexpected("setFocusedValue"); }
    Task<std::optional<RunningApplication>> openApplication(QString) override
    {
        co_await unexpected("openApplication");
        co_return std::nullopt;
    }
    Task<void> openURL(QString, std::optional<QString>) override { return unexpected("openURL"); }
    Task<void> scroll(QString, std::int64_t, QString, std::optional<Point>, TargetApplication) override
    {
        return unexpected("scroll");
    }

    QStringList shortcuts;

private:
    static Task<void> unexpected(const char* operation)
    {
        ADD_FAILURE() << "the runner asked the driver for " << operation << ", which this test did not script";
        co_return;
    }
    Clock& m_clock;
};

TEST_F(RunnerTest, ACaptureThatReturnsAfterANewStartIsNeitherRecordedNorKept)
{
    perception.captureAnswers.push_back({{screenCapture("A", Rect(0, 0, 1440, 900), true)}, {}, 100ms});
    perception.captureAnswers.push_back({{screenCapture("B", Rect(0, 0, 1440, 900), true)}, {}, 100ms});
    start(makePlan({makeStep(StepType::waitForState)}));
    runFor(50ms);
    const auto second = start(makePlan({makeStep(StepType::hover, "Help")}));
    runFor(150ms);

    const auto captures = events.named("capture_for_resolution");
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].metadata.value("operation_token"), WorkflowRunner::tokenPrefix(*second));
    ASSERT_TRUE(runner->latestCaptureForActivePlan());
    EXPECT_EQ(runner->latestCaptureForActivePlan()->label, "B");
    // The second plan paused once, for its own reason, and nothing completed it.
    EXPECT_EQ(events.named("paused").size(), 1u);
    EXPECT_TRUE(events.named("complete").empty());
    EXPECT_EQ(runner->currentOperationToken(), second);
}

TEST_F(RunnerTest, ReadinessStoppedDuringTheActivationPauseReopensNothing)
{
    answerAppsFromDesktop();
    addWindowlessApp(QStringLiteral("Preview"), QStringLiteral("com.apple.Preview"));
    install(QStringLiteral("Preview"), QStringLiteral("com.apple.Preview"));
    ridiruzar = true;
    start(makePlan({makeStep(StepType::pressKey, "Return")}, "Preview"));
    pumpEvents();
    ASSERT_EQ(events.names().value(2), "target_app_state/info");
    runFor(40ms);
    runner->stop();
    runFor(3s);

    EXPECT_TRUE(events.names("action").isEmpty()) << events.names("action").join(' ').toStdString();
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty());
    EXPECT_TRUE(events.named("step_failed").empty());
    EXPECT_FALSE(console.contains("reopening"));
    EXPECT_TRUE(desktop.openRecords().empty());
}

TEST_F(RunnerTest, AShortcutWhosePlanWasReplacedTriesNoFurtherCandidate)
{
    auto slowExecutor = std::make_unique<ActionExecutor>(std::make_unique<SlowFailingShortcutDriver>(clock), events);
    auto& driver = static_cast<SlowFailingShortcutDriver&>(slowExecutor->actionDriver());
    makeRunner(slowExecutor.get());
    ridiruzar = true;
    WorkflowStep shortcut = makeStep(StepType::keyboardShortcut, "Save");
    shortcut.value = QStringLiteral("cmd+s");
    start(makePlan({shortcut}));
    runFor(50ms);
    start(makePlan({makeStep(StepType::observe, "Inbox")}));
    runFor(1s);

    EXPECT_EQ(driver.shortcuts, QStringList{"cmd+s"});
    EXPECT_TRUE(events.named("step_failed").empty());
    EXPECT_FALSE(console.contains("[Workflow] keyboard shortcut"));
    EXPECT_EQ(events.named("complete").size(), 1u) << "only the second plan completes";
    runner.reset();
}

TEST_F(RunnerTest, AnOpeningStoppedHalfWayEndsNeitherCompletedNorFailed)
{
    install(QStringLiteral("Maps"), QStringLiteral("com.apple.Maps"), 1.0);
    ridiruzar = true;
    start(makePlan({makeStep(StepType::openApp, "Maps")}));
    runFor(500ms);
    ASSERT_EQ(events.names("action"), QStringList{"open_application/started"});
    runner->stop();
    runFor(2s);

    EXPECT_TRUE(events.named("complete").empty());
    EXPECT_TRUE(events.named("step_failed").empty());
    EXPECT_FALSE(runner->currentStepFailureReason());
    EXPECT_FALSE(desktop.appByBundleIdentifier("com.apple.Maps"));
}

}  // namespace
}  // namespace diruzu::testing
