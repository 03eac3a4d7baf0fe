// The coordinator's engine providers and its part in a plan: the rewrites
// it hands the engine, binding a text edit to the user's highlight or hover
// context, and the point handler, on the everyday desktop (TextEdit in front
// with "Dear Sam,\nThanks for the photos." in its focused text area) with the
// real runner and executor.

#include "CompanionTestSupport.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "engine/DiruzuEngine.h"

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
using TargetContext = WorkflowStep::TargetContext;

constexpr double kScreenHeight = 982;

WorkflowStep step(StepType type, std::optional<QString> label = std::nullopt,
                  std::optional<QString> value = std::nullopt, std::optional<TargetContext> context = std::nullopt)
{
    WorkflowStep result = makeStep(type, std::move(label));
    result.value = std::move(value);
    result.targetContext = context;
    return result;
}

class CompanionPlansTest : public CompanionTest {
protected:
    CompanionPlansTest() : CompanionTest(kDefaultScenario) {}

    CompanionManager& coordinatorWithEngineServices()
    {
        auto with = environment();
        with.engineRecorder = &events;
        with.skillRegistry = [this] { return &skills; };
        return makeCoordinator(std::move(with));
    }

    void setSelection(qsizetype location, qsizetype length)
    {
        desktop.updateElement(desktop.elementById(QStringLiteral("textedit-text"))->key,
                              [location, length](vd::VirtualElement& element) {
                                  element.selectedRange = AXTextRange{location, length};
                              });
    }

    QString documentText()
    {
        return desktop.elementById(QStringLiteral("textedit-text"))
            ->attributes.at(QStringLiteral("AXValue"))
            .text()
            .value_or(QString());
    }

    // Runs the plan the coordinator started until the runner is done with it.
    void runStartedPlan()
    {
        const auto token = runner->currentOperationToken();
        ASSERT_TRUE(token);
        for (int i = 0; i < 3000 && runner->standingOf(*token) == WorkflowRunner::PlanStanding::current; ++i) {
            advanceClock(clock, 10ms);
        }
        EXPECT_NE(runner->standingOf(*token), WorkflowRunner::PlanStanding::current);
    }

    void allowActions()
    {
        runner->setRidiruzarEnabledProvider([] { return true; });
        perception.runningApplicationProvider = [this](const QString&) {
            return std::optional(app(QStringLiteral("TextEdit")));
        };
        perception.onScreenWindowsProvider = [](ProcessId) { return 1; };
    }

    MarkdownAppSkillRegistry skills{{}};
};

// ---------------------------------------------------------------- the engine's providers

struct ProviderCase {
    const char* name;
    // What the provider gives, written out.
    std::function<QString(const DiruzuEngine::Providers&)> read;
    const char* whileAlive;
    const char* onceGone;
};

void PrintTo(const ProviderCase& c, std::ostream* out)
{
    *out << c.name;
}

class EngineProviders : public CompanionPlansTest, public ::testing::WithParamInterface<ProviderCase> {};

TEST_P(EngineProviders, GiveTheCoordinatorsValuesThenTheNeutralOnes)
{
    settings.setValue(QStringLiteral("isAccurateGroundingEnabled"), PropertyValue(true));
    coordinatorWithEngineServices();
    coordinator().setRunningTextCommand(true);
    const DiruzuEngine::Providers providers = coordinator().engineFacade().providers();
    EXPECT_EQ(GetParam().read(providers), QString::fromUtf8(GetParam().whileAlive));
    coordinatorOwner.reset();
    EXPECT_EQ(GetParam().read(providers), QString::fromUtf8(GetParam().onceGone));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString labels(const std::vector<WorkflowStep>& steps)
{
    QStringList result;
    for (const WorkflowStep& s : steps) {
        result.append(s.label.value_or(QStringLiteral("-")));
    }
    return result.join(QLatin1Char(','));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineProviders,
    ::testing::Values(
        ProviderCase{"Ridiruzar", [](const DiruzuEngine::Providers& p) { return yesNo(p.isRidiruzarEnabled()); }, "yes",
                     "no"},
        ProviderCase{"ScreenshotStreaming",
                     [](const DiruzuEngine::Providers& p) { return yesNo(p.isScreenshotStreamingEnabled()); }, "yes",
                     "no"},
        ProviderCase{"AccurateGrounding",
                     [](const DiruzuEngine::Providers& p) { return yesNo(p.isAccurateGroundingEnabled()); }, "yes",
                     "no"},
        ProviderCase{"ActionDriver",
                     [](const DiruzuEngine::Providers& p) { return yesNo(p.isRazovaActionDriverEnabled()); }, "yes",
                     "no"},
        // No voice session exists, and none is made for the engine.
        ProviderCase{"LatestCapture",
                     [](const DiruzuEngine::Providers& p) { return yesNo(p.latestScreenCapture().has_value()); }, "no",
                     "no"},
        ProviderCase{"StepRewrites",
                     [](const DiruzuEngine::Providers& p) {
                         return labels(
                             p.normalizeWorkflowSteps({step(StepType::click, QStringLiteral("New Note")),
                                                       step(StepType::pressKey, QStringLiteral("select all"))},
                                                      QStringLiteral("Notes")));
                     },
                     "Cmd+N,Cmd+A", "New Note,select all"},
        ProviderCase{"ActivityReporter",
                     [](const DiruzuEngine::Providers& p) {
                         p.activityReporter(QStringLiteral("Diruzu action - save"));
                         return QStringLiteral("reported");
                     },
                     "reported", "reported"},
        ProviderCase{"TargetApplication",
                     [](const DiruzuEngine::Providers& p) {
                         const auto application = p.currentTargetApplication();
                         return application ? application->localizedName.value_or(QString()) : QString();
                     },
                     "TextEdit", "TextEdit"}),
    CaseName{});

TEST_F(CompanionPlansTest, OnceTheCoordinatorIsGoneNoPlanStartsAndNoRefreshWaits)
{
    coordinatorWithEngineServices();
    const DiruzuEngine::Providers providers = coordinator().engineFacade().providers();
    coordinatorOwner.reset();
    Task<bool> refresh = providers.refreshLocalPerception(QStringLiteral("harness"));
    EXPECT_TRUE(refresh.isDone());
    providers.startWorkflowPlan(
        WorkflowPlan{QStringLiteral("look"), std::nullopt, {step(StepType::observe)}, std::nullopt});
    EXPECT_FALSE(runner->activePlan());
    EXPECT_FALSE(console.contains(QStringLiteral("[Workflow] received plan")));
}

TEST_F(CompanionPlansTest, TheActivityReachesARunningTypedTaskOnly)
{
    coordinatorWithEngineServices();
    const auto& report = coordinator().engineFacade().providers().activityReporter;
    report(QStringLiteral("ignored"));
    EXPECT_EQ(coordinator().textCommandActivityText(), std::nullopt);
    coordinator().setRunningTextCommand(true);
    report(QStringLiteral("Diruzu action - save"));
    EXPECT_EQ(coordinator().textCommandActivityText(), QStringLiteral("Diruzu action - save"));
}

TEST_F(CompanionPlansTest, TheEnginesHighlightSourceReadsTheLastPaintedHighlight)
{
    coordinatorWithEngineServices();
    coordinator().start();
    pumpEvents();
    DiruzuEngine& engine = coordinator().engineFacade();
    EXPECT_EQ(engine.resolveHighlightSource({}).source.highlightScreenRect, std::nullopt);
    paint({textMiddle(25, 1), textMiddle(27, 1), textMiddle(30, 1)});
    ASSERT_TRUE(coordinator().lastFocusHighlightContext());
    const DiruzuHighlightSourceResponse response = engine.resolveHighlightSource({});
    EXPECT_EQ(response.source.selectedText, QStringLiteral("photos"));
    EXPECT_EQ(response.source.appName, QStringLiteral("TextEdit"));
}

struct CountCase {
    const char* name;
    int stored;
    Nanoseconds age;
    int expected;
};

void PrintTo(const CountCase& c, std::ostream* out)
{
    *out << c.name;
}

class DetectionCount : public CompanionPlansTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(DetectionCount, AtMost160AndNoneOnceStale)
{
    coordinatorWithEngineServices();
    std::vector<json::Json> results;
    for (int i = 0; i < GetParam().stored; ++i) {
        json::Json entry;
        const int x = (i % 20) * 60;
        const int y = (i / 20) * 40;
        entry["bbox"] = {x, y, x + 50, y + 20};
        entry["label"] = "word" + std::to_string(i);
        entry["source"] = "ocr";
        entry["conf"] = 0.9;
        results.push_back(std::move(entry));
    }
    advanceClock(clock, 1s);
    if (!results.empty()) {
        targetCache.store(results, Size{1512, 982}, Rect(0, 0, 1512, 982));
    }
    advanceClock(clock, GetParam().age);
    EXPECT_EQ(coordinator().engineFacade().providers().detectionElementCount(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectionCount,
                         ::testing::Values(CountCase{"Empty", 0, 0s, 0}, CountCase{"Few", 3, 0s, 3},
                                           CountCase{"Capped", 200, 0s, 160}, CountCase{"JustFresh", 3, 59s, 3},
                                           CountCase{"SixtySecondsOld", 3, 60s, 0}),
                         CaseName{});

// ---------------------------------------------------------------- the engine with the rewrites

TEST_F(CompanionPlansTest, HarnessTypingIntoTwoFieldsIsTwoActions)
{
    coordinatorWithEngineServices();
    WorkflowStep name = step(StepType::type, QStringLiteral("Name"), QStringLiteral("Ada"));
    WorkflowStep email = step(StepType::type, QStringLiteral("Email"), QStringLiteral("ada@example.com"));
    const DiruzuEngineSubmissionResult result = coordinator().engineFacade().acceptWorkflowPlan(
        WorkflowPlan{QStringLiteral("sign up"), std::nullopt, {name, email}, std::nullopt});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, QStringLiteral("single_action_required"));
    EXPECT_EQ(result.ignoredSteps, 2);
    EXPECT_FALSE(runner->activePlan());
}

TEST_F(CompanionPlansTest, HarnessNewNoteInNotesStartsTheShortcut)
{
    coordinatorWithEngineServices();
    const DiruzuEngineSubmissionResult result = coordinator().engineFacade().acceptWorkflowPlan(
        WorkflowPlan{QStringLiteral("new note"),
                     QStringLiteral("Notes"),
                     {step(StepType::click, QStringLiteral("New Note"))},
                     QStringLiteral("trace_1")});
    ASSERT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
    ASSERT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->activePlan()->steps.front().type, StepType::keyboardShortcut);
    EXPECT_EQ(runner->activePlan()->steps.front().label, QStringLiteral("Cmd+N"));
    EXPECT_EQ(runner->activePlan()->traceID, QStringLiteral("trace_1"));
    EXPECT_TRUE(
        console.contains(QStringLiteral("[Workflow] received plan from LLM: \"new note\" (1 steps, app=Notes)")));
}

// ---------------------------------------------------------------- the user's text

struct FocusCase {
    const char* name;
    // Seconds between the hover capture and the plan; negative: no hover.
    double hoverAgeSeconds;
    bool highlightWithoutWindow;
    std::vector<WorkflowStep> steps;
    // The app the adjusted plan names; empty: the plan is unchanged.
    const char* expectedApp;
    std::size_t expectedSteps;
};

void PrintTo(const FocusCase& c, std::ostream* out)
{
    *out << c.name;
}

class FocusContext : public CompanionPlansTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusContext, BindsTextEditsToTheHighlightElseAFreshHover)
{
    const FocusCase& c = GetParam();
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    pumpEvents();
    if (c.highlightWithoutWindow) {
        // Over Diruzu's own panel only: a highlight without a window.
        paint({{1200, 40}, {1240, 50}, {1280, 60}});
        ASSERT_TRUE(coordinator.lastFocusHighlightContext());
        ASSERT_FALSE(coordinator.lastFocusHighlightContext()->hoveredWindow);
    }
    if (c.hoverAgeSeconds >= 0) {
        setSelection(5, 3);  // "Sam"
        desktop.userMovesPointer(Point{600, 300});
        coordinator.captureHoverWindowContext(QStringLiteral("hotkey press"));
        ASSERT_TRUE(coordinator.lastHoverWindowContext());
        clock.advance(std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(c.hoverAgeSeconds)));
    }
    const WorkflowPlan plan{QStringLiteral("fix it"), QStringLiteral("Finder"), c.steps, QStringLiteral("trace_7")};
    const WorkflowPlan adjusted = coordinator.applyFocusContext(plan);
    if (QString::fromUtf8(c.expectedApp).isEmpty()) {
        EXPECT_EQ(adjusted, plan);
        return;
    }
    EXPECT_EQ(adjusted.app, QString::fromUtf8(c.expectedApp));
    EXPECT_EQ(adjusted.goal, plan.goal);
    EXPECT_EQ(adjusted.steps.size(), c.expectedSteps);
    // The trace a harness client follows survives the adjustment.
    EXPECT_EQ(adjusted.traceID, QStringLiteral("trace_7"));
}

const WorkflowStep kTypeOnSelection =
    step(StepType::type, std::nullopt, QStringLiteral("x"), TargetContext::currentSelection);

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusContext,
    ::testing::Values(
        FocusCase{"FreshHover", 0, false, {kTypeOnSelection}, "TextEdit", 1},
        FocusCase{"HoverJustFresh", 299.9, false, {kTypeOnSelection}, "TextEdit", 1},
        FocusCase{"HoverTooOld", 300.0, false, {kTypeOnSelection}, "", 1},
        FocusCase{"NoContext", -1, false, {kTypeOnSelection}, "", 1},
        FocusCase{"HighlightWithoutWindowFallsToHover", 10, true, {kTypeOnSelection}, "TextEdit", 1},
        FocusCase{"HighlightWithoutWindowAlone", -1, true, {kTypeOnSelection}, "", 1},
        FocusCase{
            "OpenAppFirst", 0, false, {step(StepType::openApp, QStringLiteral("Notes")), kTypeOnSelection}, "", 2},
        FocusCase{"NoTextTarget",
                  0,
                  false,
                  {step(StepType::click, QStringLiteral("Body")), step(StepType::type, std::nullopt, "x")},
                  "",
                  2},
        FocusCase{"LeadingClickDropped",
                  0,
                  false,
                  {step(StepType::click, QStringLiteral("Somewhere")), kTypeOnSelection},
                  "TextEdit",
                  1}),
    CaseName{});

TEST_F(CompanionPlansTest, AHoverSelectionOfNothingArmsNoReplacement)
{
    allowActions();
    CompanionManager& coordinator = makeCoordinator();
    setSelection(5, 0);
    desktop.userMovesPointer(Point{600, 300});
    coordinator.captureHoverWindowContext(QStringLiteral("hotkey press"));
    coordinator.startWorkflow(WorkflowPlan{QStringLiteral("write"), std::nullopt, {kTypeOnSelection}, std::nullopt});
    runStartedPlan();
    // Typed at the caret: nothing of the document was replaced.
    EXPECT_EQ(documentText(), QStringLiteral("Dear xSam,\nThanks for the photos."));
}

TEST_F(CompanionPlansTest, AHighlightedWordIsReplacedByTheTypedOne)
{
    allowActions();
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    pumpEvents();
    // Across "photos" in "Thanks for the photos." (units 25 to 31).
    paint({textMiddle(25, 1), textMiddle(27, 1), textMiddle(30, 1)});
    ASSERT_TRUE(coordinator.lastFocusHighlightContext());
    ASSERT_TRUE(coordinator.lastFocusHighlightContext()->textSelection);

    coordinator.startWorkflow(
        WorkflowPlan{QStringLiteral("say videos"),
                     std::nullopt,
                     {step(StepType::type, std::nullopt, QStringLiteral("videos"), TargetContext::currentHighlight)},
                     std::nullopt});
    EXPECT_TRUE(console.contains(QStringLiteral("[Workflow] received plan from LLM: \"say videos\" (1 steps, "
                                                "app=TextEdit)")));
    runStartedPlan();
    EXPECT_EQ(documentText(), QStringLiteral("Dear Sam,\nThanks for the videos."));
}

// ---------------------------------------------------------------- starting and the point handler

TEST_F(CompanionPlansTest, APlanWithoutAppIsPrintedWithAQuestionMark)
{
    CompanionManager& coordinator = makeCoordinator();
    coordinator.startWorkflow(
        WorkflowPlan{QStringLiteral("look around"), std::nullopt, {step(StepType::observe)}, std::nullopt});
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("[Workflow] received plan from LLM: \"look around\" (1 steps, app=?)")));
    ASSERT_TRUE(runner->activePlan());
    EXPECT_FALSE(runner->latestCaptureForActivePlan());  // no voice session, no capture
}

TEST_F(CompanionPlansTest, AGoalIsPrintedAsSpokenEvenWithPlaceholders)
{
    CompanionManager& coordinator = makeCoordinator();
    coordinator.startWorkflow(WorkflowPlan{
        QStringLiteral("rename %2 to %3"), QStringLiteral("Notes"), {step(StepType::observe)}, std::nullopt});
    EXPECT_TRUE(console.lines().contains(
        QStringLiteral("[Workflow] received plan from LLM: \"rename %2 to %3\" (1 steps, app=Notes)")));
}

struct PointCase {
    const char* name;
    std::optional<Rect> targetRect;
    const char* expectedPanelLine;
};

void PrintTo(const PointCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResolvedPoint : public CompanionPlansTest, public ::testing::WithParamInterface<PointCase> {};

TEST_P(ResolvedPoint, MovesThePanelAndHoldsTheBottomLeftPoint)
{
    allowActions();
    CompanionManager& coordinator = makeCoordinator();
    // An empty stretch of TextEdit's document, at (700, 600) top-left.
    const Point target{700, kScreenHeight - 600};
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = target;
    resolution.displayFrame = Rect(0, 0, 1512, 982);
    resolution.label = QStringLiteral("document");
    resolution.globalScreenRect = GetParam().targetRect;
    resolution.source = ElementResolver::ResolutionSource::localPerceptionCache;
    perception.exactLocalTarget = resolution;
    log.clear();

    coordinator.startWorkflow(WorkflowPlan{QStringLiteral("click the document"),
                                           QStringLiteral("TextEdit"),
                                           {step(StepType::click, QStringLiteral("document"))},
                                           std::nullopt});
    runStartedPlan();
    EXPECT_EQ(coordinator.detectedElementScreenLocation(), target);
    EXPECT_EQ(coordinator.detectedElementDisplayFrame(), Rect(0, 0, 1512, 982));
    EXPECT_EQ(coordinator.detectedElementBubbleText(), QStringLiteral("document"));
    EXPECT_TRUE(log.contains(QString::fromUtf8(GetParam().expectedPanelLine))) << log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolvedPoint,
                         ::testing::Values(PointCase{"WithoutRect", std::nullopt, "repositionPanel 678,360 44x44"},
                                           PointCase{"WithRect", Rect(650, 370, 100, 24),
                                                     "repositionPanel 650,370 100x24"}),
                         CaseName{});

TEST_F(CompanionPlansTest, APointResolvedAfterTheCoordinatorIsGoneIsDropped)
{
    allowActions();
    makeCoordinator();
    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = {700, kScreenHeight - 600};
    resolution.displayFrame = Rect(0, 0, 1512, 982);
    resolution.label = QStringLiteral("document");
    resolution.source = ElementResolver::ResolutionSource::localPerceptionCache;
    perception.exactLocalTarget = resolution;
    coordinator().startWorkflow(WorkflowPlan{QStringLiteral("click the document"),
                                             QStringLiteral("TextEdit"),
                                             {step(StepType::click, QStringLiteral("document"))},
                                             std::nullopt});
    coordinatorOwner.reset();
    log.clear();
    runStartedPlan();
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("repositionPanel")));
}

}  // namespace
}  // namespace diruzu::testing
