// The engine as the coordinator builds it, on the default desktop with the
// real screen capture, text recognition and target cache.

#include "CompanionTestSupport.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "engine/DiruzuEngine.h"
#include "perception/NativeElementDetector.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"

#include <QThreadPool>

namespace diruzu::testing {
namespace {

// Encoding and recognition run on workers in real time while the desktop's
// waits are on the manual clock. The clock stands while a worker is busy:
// however slow recognition is, a read's bounded wait for its pass never runs
// out before the pass ends, as it would not on a real machine either.
template <typename T>
T runAlongsideWorkers(ManualClock& clock, Task<T> task)
{
    // Generous: recognition under the sanitizers on a loaded machine is slow.
    QDeadlineTimer watchdog(std::chrono::seconds(150));
    QThreadPool* workers = QThreadPool::globalInstance();
    while (!task.isDone() && !watchdog.hasExpired()) {
        pumpUntil([&task] { return task.isDone(); }, std::chrono::milliseconds(2));
        if (workers->activeThreadCount() > 0) {
            workers->waitForDone(20);
            continue;
        }
        advanceClock(clock, std::chrono::milliseconds(10));
    }
    return finishedResult(task);
}

class CompanionEngineFacadeTest : public CompanionTest {
protected:
    CompanionEngineFacadeTest() : CompanionTest(kDefaultScenario)
    {
        NativeElementDetector::installShared(std::make_unique<NativeElementDetector>(
            NativeElementDetector::Environment{&clock, &recognizer, nullptr, {}}));
        rebuildCoordinator();
    }
    void rebuildCoordinator()
    {
        // The engine's perception passes store their targets while detection is switched on.
        settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(true));
        auto with = environment();
        with.engineRecorder = &events;
        with.skillRegistry = [this] { return &skills; };
        makeCoordinator(std::move(with));
    }
    ~CompanionEngineFacadeTest() override { NativeElementDetector::releaseShared(); }

    template <typename T>
    T run(Task<T> task)
    {
        return runAlongsideWorkers(clock, std::move(task));
    }

    TesseractTextRecognizer recognizer;
    MarkdownAppSkillRegistry skills{{}};
};

TEST_F(CompanionEngineFacadeTest, GroundsNotesButtonsByLabelAndMark)
{
    DiruzuEngine& engine = coordinator().engineFacade();
    EXPECT_EQ(&engine, &coordinator().engineFacade());

    const DiruzuEngineGroundTargetResult byLabel =
        run(engine.groundTarget(QStringLiteral("start a note"), QStringLiteral("Notes"), WorkflowStep::StepType::click,
                                QStringLiteral("New Note"), std::nullopt, std::nullopt, false, false));
    ASSERT_TRUE(byLabel.ok) << byLabel.reason.value_or(QString()).toStdString();
    EXPECT_TRUE(byLabel.refreshed);  // Notes was not in front: a fresh pass
    EXPECT_EQ(byLabel.activeAppName, QStringLiteral("Notes"));
    EXPECT_EQ(byLabel.matchedBy, QStringLiteral("label"));
    EXPECT_EQ(byLabel.target->source, QStringLiteral("ocr"));
    EXPECT_TRUE(byLabel.target->label.contains(QStringLiteral("New Note"))) << byLabel.target->label.toStdString();
    // The Notes button's frame in global points: (760 + 600, 120 + 4) top-left, 90 × 24, y up on a
    // single display.
    const auto display = mac.control().displaysInOrder().front();
    const double centerYTopLeft = display.frameBottomLeft.size.height - byLabel.target->globalCenter[1];
    EXPECT_NEAR(byLabel.target->globalCenter[0], 1360 + 45, 45);
    EXPECT_NEAR(centerYTopLeft, 124 + 12, 12);
    EXPECT_GT(byLabel.candidateCount, 1);

    const DiruzuEngineGroundTargetResult byMark =
        run(engine.groundTarget(QString(), QStringLiteral("notes"), WorkflowStep::StepType::click, std::nullopt,
                                std::nullopt, byLabel.target->targetMark, false, false));
    ASSERT_TRUE(byMark.ok);
    EXPECT_FALSE(byMark.refreshed);  // already in front, no refresh asked for
    EXPECT_EQ(byMark.matchedBy, QStringLiteral("explicit"));
    EXPECT_EQ(byMark.target->targetID, byLabel.target->targetID);

    const DiruzuEngineGroundTargetResult missing =
        run(engine.groundTarget(QStringLiteral("x"), std::nullopt, WorkflowStep::StepType::click, std::nullopt,
                                QStringLiteral("no-such-id"), std::nullopt, false, true));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.reason, QStringLiteral("explicit_target_not_found"));  // never falls back to the label
    EXPECT_FALSE(missing.target);

    const DiruzuEngineTargetList list = run(engine.targets(false, QStringLiteral("harness /v1/targets")));
    EXPECT_EQ(list.targetCount, byLabel.candidateCount);
    EXPECT_EQ(engine.observe().detectionElementCount, list.targetCount);
    EXPECT_FALSE(stabilityMonitor.isPolling());  // the harness watch ended with each call
}

TEST_F(CompanionEngineFacadeTest, WithoutSnapshotNothingIsGuessed)
{
    DiruzuEngine& engine = coordinator().engineFacade();
    const DiruzuEngineGroundTargetResult result =
        run(engine.groundTarget(QStringLiteral("save"), std::nullopt, WorkflowStep::StepType::click, std::nullopt,
                                std::nullopt, std::nullopt, false, false));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, QStringLiteral("no_local_targets"));
    EXPECT_EQ(result.candidateCount, 0);
    const auto& last = events.events.back();
    EXPECT_EQ(last.status, QStringLiteral("failed"));
    EXPECT_FALSE(last.metadata.contains(QStringLiteral("target_count")));
    EXPECT_EQ(last.metadata.value(QStringLiteral("trace_id")), result.traceID);
}

TEST_F(CompanionEngineFacadeTest, StartedPlanIsPrintedWithTypedTextMasked)
{
    WorkflowStep step;
    step.id = QStringLiteral("s1");
    step.type = WorkflowStep::StepType::type;
    step.value = QStringLiteral("hunter2secret");
    coordinator().engineFacade().providers().startWorkflowPlan(
        WorkflowPlan{QStringLiteral("log in"), QStringLiteral("Notes"), {step}, QStringLiteral("workflow_1")});
    EXPECT_TRUE(console.contains(QStringLiteral("[Workflow] received plan from LLM: ")));
    EXPECT_FALSE(console.contains(QStringLiteral("hunter2secret")));
    EXPECT_TRUE(runner->activePlan().has_value());
}

TEST_F(CompanionEngineFacadeTest, VisualContextSendsOneImageAndTellsWhetherItChanged)
{
    DiruzuEngine& engine = coordinator().engineFacade();
    const auto ask = [&](const char* mode) {
        return run(engine.visualContext(std::nullopt, std::nullopt, QString::fromLatin1(mode), std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, false, std::nullopt));
    };
    const DiruzuEngineVisualContextSnapshot first = ask("screenshot");
    ASSERT_EQ(first.screenshots.size(), 1u);
    EXPECT_EQ(first.decision.screenChangedSinceLastSnapshot, true);
    EXPECT_TRUE(first.screenshots[0].dataURL.startsWith(QStringLiteral("data:image/jpeg;base64,")));
    EXPECT_EQ(first.screenshotHash->size(), 16);
    const DiruzuEngineVisualContextSnapshot second = ask("screenshot");
    EXPECT_EQ(second.decision.screenChangedSinceLastSnapshot, false);
    EXPECT_EQ(second.decision.mode, QStringLiteral("full_screenshot"));

    settings.setValue(QStringLiteral("isScreenshotStreamingEnabled"), PropertyValue(false));
    rebuildCoordinator();
    DiruzuEngine& switchedOff = coordinator().engineFacade();
    const DiruzuEngineVisualContextSnapshot off =
        run(switchedOff.visualContext(std::nullopt, std::nullopt, QStringLiteral("screenshot"), std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, false, std::nullopt));
    EXPECT_EQ(off.decision.mode, QStringLiteral("compact_state"));
    EXPECT_TRUE(off.screenshots.empty());
    EXPECT_FALSE(off.decision.screenChangedSinceLastSnapshot);
    EXPECT_EQ(run(switchedOff.screenshots()).reason, QStringLiteral("screenshots_disabled"));
}

TEST_F(CompanionEngineFacadeTest, CropOnTheDownscaledCaptureLandsOnItsTarget)
{
    DiruzuEngine& engine = coordinator().engineFacade();
    const DiruzuEngineVisualContextSnapshot snapshot =
        run(engine.visualContext(std::nullopt, QStringLiteral("Notes"), QStringLiteral("target_crop"), std::nullopt,
                                 QStringLiteral("New Note"), std::nullopt, std::nullopt, true, std::nullopt));
    ASSERT_TRUE(snapshot.focusTarget);
    EXPECT_EQ(snapshot.decision.mode, QStringLiteral("target_crop"));
    ASSERT_EQ(snapshot.screenshots.size(), 1u);
    EXPECT_EQ(snapshot.screenshots[0].label,
              QStringLiteral("target crop around \"") + snapshot.focusTarget->label + QStringLiteral("\""));
    // The crop's own pixels read the target's words again.
    const QByteArray jpeg = QByteArray::fromBase64(
        snapshot.screenshots[0].dataURL.mid(QStringLiteral("data:image/jpeg;base64,").size()).toLatin1());
    const QImage crop = QImage::fromData(jpeg, "JPEG");
    ASSERT_FALSE(crop.isNull());
    const auto words = run(NativeElementDetector::shared().detectElements(crop));
    const bool found = std::any_of(words.begin(), words.end(), [](const NativeElementDetector::DetectedElement& word) {
        return word.label.contains(QStringLiteral("New Note"));
    });
    EXPECT_TRUE(found);
}

TEST_F(CompanionEngineFacadeTest, GroundedTypeNeverTypesTheTargetsLabel)
{
    DiruzuEngine& engine = coordinator().engineFacade();
    const DiruzuEngineTargetList list = run(engine.targets(true, QStringLiteral("harness /v1/targets")));
    ASSERT_FALSE(list.targets.empty());
    PointerActionRequest request;
    request.goal = QStringLiteral("fill it in");
    request.actionType = WorkflowStep::StepType::type;
    request.targetMark = list.targets.front().mark;
    request.execute = true;
    const DiruzuEnginePlanNextActionResult result = run(engine.planNextAction(request));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, QStringLiteral("type_text_missing"));
    ASSERT_EQ(result.attempts.size(), 1u);
    EXPECT_EQ(result.workflowOutcome->status, QStringLiteral("not_started"));
    EXPECT_EQ(result.submission->ignoredSteps, 1);
    EXPECT_FALSE(runner->activePlan());
    EXPECT_TRUE(mac.control().postedEvents().empty());
}

TEST_F(CompanionEngineFacadeTest, NewNoteClearsTheBodyOnceAndAgainChangesNothing)
{
    runner->setRidiruzarEnabledProvider([] { return true; });
    DiruzuEngine& engine = coordinator().engineFacade();
    const DiruzuEngineGroundTargetResult button =
        run(engine.groundTarget(QStringLiteral("start a note"), QStringLiteral("Notes"), WorkflowStep::StepType::click,
                                QStringLiteral("New Note"), std::nullopt, std::nullopt, false, false));
    ASSERT_TRUE(button.ok);
    // The runner's own grounding is scripted: it clicks the button's centre.
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = {button.target->globalCenter[0], button.target->globalCenter[1]};
    const auto& frame = button.target->displayFrame;
    resolution.displayFrame = Rect(frame[0], frame[1], frame[2] - frame[0], frame[3] - frame[1]);
    resolution.label = button.target->label;
    resolution.source = ElementResolver::ResolutionSource::localPerceptionCache;
    perception.exactLocalTarget = resolution;
    perception.runningApplicationProvider = [this](const QString&) {
        return std::optional(app(QStringLiteral("Notes")));
    };
    perception.onScreenWindowsProvider = [](ProcessId) { return 1; };

    PointerActionRequest request;
    request.goal = QStringLiteral("start a new note");
    // No app named: in Notes the click would become its Cmd+N shortcut, and
    // this is about the click (Notes is in front since the grounding above).
    request.actionType = WorkflowStep::StepType::click;
    request.targetLabel = QStringLiteral("New Note");
    request.execute = true;
    request.validateStateChange = true;
    const DiruzuEnginePlanNextActionResult cleared = run(engine.planNextAction(request));
    EXPECT_TRUE(cleared.ok) << cleared.reason.value_or(QString()).toStdString();
    EXPECT_EQ(desktop.elementById(QStringLiteral("notes-body"))->attributes.at(QStringLiteral("AXValue")),
              AXValue(QString()));
    ASSERT_TRUE(cleared.validation);
    EXPECT_TRUE(cleared.validation->stateChanged);
    EXPECT_EQ(cleared.workflowOutcome->status, QStringLiteral("completed"));
    ASSERT_EQ(cleared.attempts.size(), 1u);
    EXPECT_LT(cleared.attempts[0].validation.afterTargetCount, cleared.attempts[0].validation.beforeTargetCount);
    EXPECT_FALSE(console.contains(QStringLiteral("normalized Notes")));

    // The body is already empty: the click completes but nothing moves.
    const DiruzuEnginePlanNextActionResult again = run(engine.planNextAction(request));
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.reason, QStringLiteral("state_unchanged"));
    EXPECT_EQ(again.workflowOutcome->status, QStringLiteral("completed"));
    EXPECT_FALSE(again.validation->stateChanged);
    EXPECT_EQ(engine.recentActionAttempts().size(), 2u);
}

class ThreeDisplayEngineTest : public CompanionTest {
protected:
    ThreeDisplayEngineTest()
        : CompanionTest(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/displays-above-below.json"))
    {
        auto with = environment();
        with.engineRecorder = &events;
        makeCoordinator(std::move(with));
    }
};

TEST_F(ThreeDisplayEngineTest, ScreenshotListKeepsTwoDisplaysPointerFirst)
{
    const DiruzuEngineScreenshotList list = runAlongsideWorkers(clock, coordinator().engineFacade().screenshots());
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.screenshotCount, 2);
    ASSERT_EQ(list.screenshots.size(), 2u);
    EXPECT_TRUE(list.screenshots[0].isCursorScreen);
    EXPECT_FALSE(list.screenshots[1].isCursorScreen);
    EXPECT_EQ(events.events.back().metadata.value(QStringLiteral("capture_count")), QStringLiteral("3"));
}

}  // namespace
}  // namespace diruzu::testing
