// One pointer action through the engine onto a real runner (scripted
// perception, manual clock), with the target cache filled by a scripted
// perception pass: finding the client's target again after a refresh, the
// switches and the one-step rule, which actions refresh afterwards, and
// typed text kept out of the log.

#include "engine/DiruzuEngine.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "WorkflowTestSupport.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenStabilityMonitor.h"

#include <deque>

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
using json::Json;

// An OCR box in screenshot pixels; the screenshot is the display at one
// pixel per point.
Json word(int x1, int y1, int x2, int y2, const std::string& label, const std::string& source = "ocr")
{
    return Json{{"bbox", std::vector<Json>{x1, y1, x2, y2}}, {"label", label}, {"source", source}, {"conf", 0.9}};
}

class PlanNextActionTest : public RunnerTest {
protected:
    PlanNextActionTest()
        : stabilityMonitor(clock, *mac.services().windowServer, 0), targetCache(clock, stabilityMonitor)
    {
        DiruzuEngine::Providers providers;
        providers.isRidiruzarEnabled = [this] { return ridiruzarSwitch; };
        providers.isRazovaActionDriverEnabled = [] { return true; };
        providers.normalizeWorkflowSteps = [this](std::vector<WorkflowStep> steps, QString) {
            if (splitsSteps) {
                steps.push_back(steps.front());
            }
            return steps;
        };
        providers.startWorkflowPlan = [this](WorkflowPlan plan) { start(std::move(plan)); };
        providers.refreshLocalPerception = [this](QString reason) { return refresh(this, std::move(reason)); };
        providers.activityReporter = [this](QString caption) { captions.append(caption); };
        DiruzuEngine::Services services;
        services.clock = &clock;
        services.recorder = &events;
        services.workspace = mac.services().workspace;
        services.workflowRunner = runner.get();
        services.targetCache = &targetCache;
        services.skillRegistry = [this] { return &skills; };
        engine = std::make_unique<DiruzuEngine>(std::move(providers), services);
    }

    // A perception pass: the next queued detection, else the screen as it
    // was; answered with the next queued answer, else true.
    static Task<bool> refresh(PlanNextActionTest* test, QString reason)
    {
        test->refreshes.append(reason);
        if (!test->passes.empty()) {
            test->show(test->passes.front());
            test->passes.pop_front();
        }
        bool answer = true;
        if (!test->refreshAnswers.empty()) {
            answer = test->refreshAnswers.front();
            test->refreshAnswers.pop_front();
        }
        co_return answer;
    }

    void show(const std::vector<Json>& words) { targetCache.store(words, Size{1440, kScreenHeight}, screen()); }
    static Rect screen() { return Rect(0, 0, 1440, kScreenHeight); }

    std::optional<LocalPerceptionTargetCache::SnapshotTarget> cached(const QString& label)
    {
        for (const auto& target : targetCache.snapshotTargets(DiruzuEngine::kTargetLimit)) {
            if (target.label == label) {
                return target;
            }
        }
        return std::nullopt;
    }

    // Where the runner clicks: the target's centre.
    void clicksLandOn(const LocalPerceptionTargetCache::SnapshotTarget& target)
    {
        ElementResolver::Resolution resolution;
        resolution.globalScreenPoint = {target.globalCenter[0], target.globalCenter[1]};
        resolution.displayFrame = screen();
        resolution.label = target.label;
        resolution.source = ElementResolver::ResolutionSource::localPerceptionCache;
        perception.exactLocalTarget = resolution;
    }

    DiruzuEnginePlanNextActionResult plan(PointerActionRequest request)
    {
        auto task = engine->planNextAction(std::move(request));
        EXPECT_TRUE(advanceUntilDone(clock, task, 10ms, 20s));
        return task.result();
    }

    static PointerActionRequest clickOn(const QString& targetID)
    {
        PointerActionRequest request;
        request.goal = QStringLiteral("save the note");
        request.actionType = StepType::click;
        request.targetID = targetID;
        request.execute = true;
        return request;
    }

    // A click the runner keeps resolving for a minute.
    void runBusyPlan()
    {
        perception.resolveAnswers.push_back({std::nullopt, 60s});
        start(makePlan({makeStep(StepType::click, QStringLiteral("Old"))}, std::nullopt, QStringLiteral("old goal")));
    }

    // Every text the log, the console and the captions hold.
    QStringList everythingLogged() const
    {
        QStringList all = console.lines();
        for (const auto& event : events.events) {
            all << event.name << event.message.value_or(QString()) << event.metadata.values();
        }
        return all + captions;
    }

    ScreenStabilityMonitor stabilityMonitor;
    LocalPerceptionTargetCache targetCache;
    bool ridiruzarSwitch = true;
    bool splitsSteps = false;
    MarkdownAppSkillRegistry skills{{}};
    std::deque<std::vector<Json>> passes;
    std::deque<bool> refreshAnswers;
    QStringList refreshes;
    QStringList captions;
    std::unique_ptr<DiruzuEngine> engine;
};

TEST_F(PlanNextActionTest, TheNamedTargetIsFoundAgainOnlyWhenExactlyOneBoxStillCoversIt)
{
    // The client named a 100 × 40 "Save" box; after the fresh pass the box
    // has grown to the right by some pixels (overlap 100 / (100 + grown)).
    struct Case {
        const char* name;
        std::vector<Json> after;
        std::optional<QString> foundID;
    };
    const Case cases[] = {
        {"overlap 0.59", {word(100, 100, 270, 140, "Save")}, std::nullopt},
        {"overlap 0.61", {word(100, 100, 264, 140, "Save")}, QStringLiteral("ocr:Save:100:100:264:140")},
        {"two boxes qualify", {word(100, 100, 200, 140, "Save"), word(102, 100, 202, 140, "Save")}, std::nullopt},
        {"one of two qualifies",
         {word(100, 300, 200, 340, "Save"), word(100, 100, 204, 140, "Save")},
         QStringLiteral("ocr:Save:100:100:204:140")},
        {"same box, other source", {word(100, 100, 200, 140, "Save", "yolo")}, std::nullopt},
        {"same box, other label", {word(100, 100, 200, 140, "Save As")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show({word(100, 100, 200, 140, "Save"), word(400, 100, 500, 140, "Cancel")});
        ASSERT_EQ(cached(QStringLiteral("Save"))->id, QStringLiteral("ocr:Save:100:100:200:140"));
        passes = {c.after};
        PointerActionRequest request = clickOn(QStringLiteral("ocr:Save:100:100:200:140"));
        request.execute = false;
        const DiruzuEnginePlanNextActionResult result = plan(request);
        EXPECT_EQ(result.ok, c.foundID.has_value()) << result.reason.value_or(QString()).toStdString();
        if (c.foundID) {
            ASSERT_TRUE(result.plannedStep);
            EXPECT_EQ(result.plannedStep->targetID, *c.foundID);
        } else {
            // Never a fallback to the label or to another box.
            EXPECT_EQ(result.reason, QStringLiteral("target_not_found"));
            EXPECT_FALSE(result.plannedStep);
        }
    }
}

TEST_F(PlanNextActionTest, SwitchedOffRefusesWithAnAttemptAndLeavesARunningPlanWhileTwoStepsStopIt)
{
    show({word(100, 100, 200, 140, "Save")});
    runBusyPlan();
    ridiruzarSwitch = false;
    const DiruzuEnginePlanNextActionResult off = plan(clickOn(QStringLiteral("ocr:Save:100:100:200:140")));
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.reason, QStringLiteral("ridiruzar_disabled"));
    ASSERT_TRUE(off.workflowOutcome);
    EXPECT_EQ(off.workflowOutcome->status, QStringLiteral("not_started"));
    ASSERT_EQ(off.attempts.size(), 1u);
    EXPECT_FALSE(off.attempts[0].submission.ok);
    ASSERT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->activePlan()->goal, QStringLiteral("old goal"));

    // Past the switches a plan that normalises into two steps is refused,
    // but the running plan has been stopped first.
    ridiruzarSwitch = true;
    splitsSteps = true;
    const DiruzuEnginePlanNextActionResult two = plan(clickOn(QStringLiteral("ocr:Save:100:100:200:140")));
    EXPECT_EQ(two.reason, QStringLiteral("single_action_required"));
    EXPECT_EQ(two.workflowOutcome->status, QStringLiteral("not_started"));
    EXPECT_EQ(two.attempts.size(), 1u);
    EXPECT_FALSE(runner->activePlan());
    EXPECT_EQ(engine->recentActionAttempts().size(), 2u);
}

TEST_F(PlanNextActionTest, OnlyTheClickRefreshesAfterTheAction)
{
    // A targetless key press: submitted as it is, no pass before or after.
    PointerActionRequest key;
    key.goal = QStringLiteral("confirm");
    key.actionType = StepType::pressKey;
    key.targetLabel = QStringLiteral("Return");
    key.execute = true;
    const DiruzuEnginePlanNextActionResult pressed = plan(key);
    ASSERT_TRUE(pressed.submission);
    EXPECT_EQ(pressed.submission->acceptedSteps, 1) << pressed.reason.value_or(QString()).toStdString();
    EXPECT_TRUE(refreshes.isEmpty()) << refreshes.join(", ").toStdString();

    // A grounded click, carried out by the runner on its own: one pass to
    // find the target, one after the click.
    ridiruzar = true;
    show({word(100, 100, 200, 140, "Save")});
    clicksLandOn(*cached(QStringLiteral("Save")));
    passes = {{word(100, 100, 200, 140, "Save")}, {word(100, 100, 200, 140, "Saved")}};
    PointerActionRequest click = clickOn(QStringLiteral("ocr:Save:100:100:200:140"));
    click.validateStateChange = true;
    const DiruzuEnginePlanNextActionResult clicked = plan(click);
    EXPECT_TRUE(clicked.ok) << clicked.reason.value_or(QString()).toStdString();
    EXPECT_EQ(
        refreshes,
        (QStringList{QStringLiteral("harness plan-next-action"), QStringLiteral("harness post-action validation")}));
    ASSERT_TRUE(clicked.validation);
    EXPECT_TRUE(clicked.validation->stateChanged);
}

// The verdict on a completed click: only a pass that began after the action
// tells a change or its absence; a read that got no such pass says so.
struct VerdictCase {
    const char* name;
    bool validateStateChange;
    // What the post-action read stores (none: nothing) and what it answers.
    std::optional<std::vector<Json>> after;
    bool readAnswer;
    bool ok;
    std::optional<QString> reason;
    bool stateChanged;
};

void PrintTo(const VerdictCase& c, std::ostream* out)
{
    *out << c.name;
}

std::optional<std::vector<Json>> onePass(Json found)
{
    return std::vector<Json>{std::move(found)};
}

class Verdict : public PlanNextActionTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdict, IsJudgedFromAPassOfTheScreenAfterTheAction)
{
    const VerdictCase& c = GetParam();
    ridiruzar = true;
    show({word(100, 100, 200, 140, "Save")});
    clicksLandOn(*cached(QStringLiteral("Save")));
    passes = {{word(100, 100, 200, 140, "Save")}};
    if (c.after) {
        passes.push_back(*c.after);
    }
    refreshAnswers = {true, c.readAnswer};
    PointerActionRequest click = clickOn(QStringLiteral("ocr:Save:100:100:200:140"));
    click.validateStateChange = c.validateStateChange;
    const DiruzuEnginePlanNextActionResult result = plan(click);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.reason, c.reason);
    ASSERT_TRUE(result.validation);
    EXPECT_EQ(result.validation->stateChanged, c.stateChanged);
    EXPECT_EQ(result.workflowOutcome->status, QStringLiteral("completed"));
    if (c.reason == QStringLiteral("state_unverified")) {
        EXPECT_EQ(result.message,
                  QStringLiteral("The action ran, but the screen could not be read again in time to confirm it."));
    }
    const auto recorded =
        events.named(QStringLiteral("pointer_action"), QString::fromLatin1(DiruzuEngine::kEventCategory));
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().status, c.ok ? QStringLiteral("ok") : QStringLiteral("failed"));
    EXPECT_EQ(recorded.back().metadata.value(QStringLiteral("reason")), c.reason.value_or(QStringLiteral("none")));
}

INSTANTIATE_TEST_SUITE_P(
    PlanNextAction, Verdict,
    ::testing::Values(VerdictCase{"AChangeInAPassAfterTheActionConfirmsIt", true,
                                  onePass(word(100, 100, 200, 140, "Saved")), true, true, std::nullopt, true},
                      VerdictCase{"AnUnchangedPassAfterTheActionIsUnchanged", true,
                                  onePass(word(100, 100, 200, 140, "Save")), true, false,
                                  QStringLiteral("state_unchanged"), false},
                      VerdictCase{"NoPassInTimeIsUnverifiedNotUnchanged", true, std::nullopt, false, false,
                                  QStringLiteral("state_unverified"), false},
                      // The targets changed, but not in a pass known to have begun after the action.
                      VerdictCase{"AChangeOutsideAFreshPassConfirmsNothing", true,
                                  onePass(word(100, 100, 200, 140, "Saved")), false, false,
                                  QStringLiteral("state_unverified"), false},
                      // The read could run no pass at all: the targets are those of before.
                      VerdictCase{"NoPassThatCouldRunIsUnverified", true, std::nullopt, true, false,
                                  QStringLiteral("state_unverified"), false},
                      VerdictCase{"WithoutValidationTheCompletedActionStands", false, std::nullopt, false, true,
                                  std::nullopt, false}),
    CaseName{});

// The menu bar's clock turns over on its own: between the two reads of a
// click it must neither make a change of an unchanged screen nor hide one.
TEST_F(PlanNextActionTest, TheMenuBarClockTurningOverIsNoChangeOfTheScreen)
{
    struct Case {
        const char* name;
        const char* after;
        bool ok;
        std::optional<QString> reason;
    };
    const Case cases[] = {{"nothing else changed", "Save", false, QStringLiteral("state_unchanged")},
                          {"the button's text changed too", "Saved", true, std::nullopt}};
    ridiruzar = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show({word(100, 100, 200, 140, "Save"), word(1300, 4, 1430, 20, "Mon 14 Dec 15:29")});
        clicksLandOn(*cached(QStringLiteral("Save")));
        passes = {{word(100, 100, 200, 140, "Save"), word(1300, 4, 1430, 20, "Mon 14 Dec 15:29")},
                  {word(100, 100, 200, 140, c.after), word(1300, 4, 1430, 20, "Mon 14 Dec 15:30")}};
        refreshAnswers = {true, true};
        PointerActionRequest click = clickOn(QStringLiteral("ocr:Save:100:100:200:140"));
        click.validateStateChange = true;
        const DiruzuEnginePlanNextActionResult result = plan(click);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.reason, c.reason);
        ASSERT_TRUE(result.validation);
        EXPECT_EQ(result.validation->stateChanged, c.ok);
        // The counts are of every target read, the bar's included.
        EXPECT_EQ(result.validation->beforeTargetCount, 2);
        EXPECT_EQ(result.validation->afterTargetCount, 2);
    }
}

TEST_F(PlanNextActionTest, APasswordTypedByAStepOrATargetlessRequestIsNeverLogged)
{
    const QString secret = QStringLiteral("hunter2-Pa55word");
    ridiruzar = true;  // the runner types on its own
    WorkflowStep typing = makeStep(StepType::type);
    typing.value = secret;
    auto submitted = engine->submitWorkflowPlan(makePlan({typing}, std::nullopt, QStringLiteral("Log in")));
    EXPECT_TRUE(advanceUntilDone(clock, submitted, 10ms, 20s));

    PointerActionRequest request;
    request.goal = QStringLiteral("enter the password");
    request.actionType = StepType::type;
    request.targetLabel = secret;
    request.execute = true;
    const DiruzuEnginePlanNextActionResult typed = plan(request);
    ASSERT_TRUE(typed.plannedStep);

    const QStringList logged = everythingLogged();
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    // The text was there to be masked: its length stands in for it.
    EXPECT_TRUE(logged.join('\n').contains(QStringLiteral("(16 characters)")));
}

}  // namespace
}  // namespace diruzu::testing
