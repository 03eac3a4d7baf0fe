// The app-activation watcher's decisions, and the bounds of the
// accessibility fingerprint of the target's focused window.

#include "WorkflowTestSupport.h"

namespace diruzu::testing {
namespace {

RunningApplication app(ProcessId pid, const QString& name, const QString& bundleID)
{
    RunningApplication application;
    application.pid = pid;
    application.localizedName = name;
    application.bundleIdentifier = bundleID;
    return application;
}

const RunningApplication kChrome = app(901, "Google Chrome", "com.google.Chrome");
const RunningApplication kCalculator = app(902, "Calculator", "com.apple.calculator");
const RunningApplication kDiruzu = app(903, "Diruzu", "ai.corvane.diruzu");

struct ActivationCase {
    const char* name;
    std::optional<QString> planApp;
    StepType kind;
    bool ridiruzar;
    std::vector<RunningApplication> activations;
    std::optional<QString> pauseSummary;
    std::optional<QString> targetBundleID;
    int tolerated;
};

void PrintTo(const ActivationCase& c, std::ostream* out)
{
    *out << c.name;
}

class ActivationWatcher : public RunnerTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationWatcher, DecidesWhetherAnActivationBelongsToThePlan)
{
    const ActivationCase& c = GetParam();
    ridiruzar = c.ridiruzar;
    // Not yet dispatched: the plan is running and not paused.
    start(makePlan({makeStep(c.kind, "Calc")}, c.planApp));
    for (const RunningApplication& activated : c.activations) {
        runner->handleAppActivation(activated);
    }
    EXPECT_EQ(runner->pausedReason() ? std::optional(runner->pausedReason()->summary()) : std::nullopt, c.pauseSummary);
    EXPECT_EQ(runner->planTargetAppBundleID(), c.targetBundleID);
    EXPECT_EQ(runner->unrelatedActivationsToleratedThisStep(), c.tolerated);
    EXPECT_EQ(console.contains("[Workflow] com.apple.calculator came forward during the step — continuing; the action "
                               "brings its target back"),
              c.tolerated > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationWatcher,
    ::testing::Values(
        ActivationCase{"GuidedUnrelatedPauses",
                       "Notes",
                       StepType::click,
                       false,
                       {kCalculator},
                       "switched to com.apple.calculator",
                       "com.apple.Notes",
                       0},
        ActivationCase{"RidiruzarToleratesOneThenPauses",
                       "Notes",
                       StepType::click,
                       true,
                       {kCalculator, kCalculator},
                       "switched to com.apple.calculator",
                       "com.apple.Notes",
                       1},
        ActivationCase{"RidiruzarToleratesTheFirst",
                       "Notes",
                       StepType::click,
                       true,
                       {kCalculator},
                       std::nullopt,
                       "com.apple.Notes",
                       1},
        // Matches by neither name nor bundle identifier, yet becomes the target.
        ActivationCase{"OpenAppStepAdoptsTheNewApp",
                       "Notes",
                       StepType::openApp,
                       true,
                       {kChrome},
                       std::nullopt,
                       "com.google.Chrome",
                       0},
        ActivationCase{"FamilyByNameContainment",
                       "chrome",
                       StepType::click,
                       false,
                       {kChrome},
                       std::nullopt,
                       "com.google.Chrome",
                       0},
        ActivationCase{
            "OwnAppNeverPauses", "Notes", StepType::click, false, {kDiruzu}, std::nullopt, "com.apple.Notes", 0},
        // A blank plan app names no family: it does not match every app.
        ActivationCase{"BlankPlanAppMatchesNothing",
                       "  \n",
                       StepType::click,
                       false,
                       {kCalculator},
                       "switched to com.apple.calculator",
                       std::nullopt,
                       0}),
    CaseName());

TEST_F(RunnerTest, AnActivationWhilePausedChangesNothing)
{
    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    runner->pause(WorkflowRunner::PauseReason::modalDialogPresented(std::nullopt));
    runner->handleAppActivation(kCalculator);
    EXPECT_EQ(runner->pausedReason()->summary(), "dialog appeared");
    EXPECT_EQ(events.named("paused").size(), 1u);
}

TEST_F(RunnerTest, TheWatcherHearsTheWorkspaceFromStartToStop)
{
    const ProcessId calculator = addWindowlessApp("Calculator", "com.apple.calculator");
    start(makePlan({makeStep(StepType::waitForState)}, "Notes"));
    desktop.setFrontmostApp(calculator);
    runFor(10ms);
    EXPECT_EQ(events.named("paused").size(), 0u) << "the plan completed and stopped before the activation arrived";
    start(makePlan({makeStep(StepType::click, "Save")}, "Notes"));
    desktop.setFrontmostApp(notesPid);
    desktop.setFrontmostApp(calculator);
    pumpEvents();
    ASSERT_TRUE(runner->pausedReason());
    EXPECT_EQ(runner->pausedReason()->summary(), "switched to com.apple.calculator");
}

// ---- the fingerprint

class Fingerprint : public RunnerTest {
protected:
    Fingerprint()
    {
        answerAppsFromDesktop();
        root = desktop.window(notesWindow)->element;
    }

    vd::ElementKey add(vd::ElementKey parent, const QString& title, const QString& value = {})
    {
        vd::VirtualElement element;
        element.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXGroup");
        element.attributes[QStringLiteral("AXTitle")] = title;
        if (!value.isEmpty()) {
            element.attributes[QStringLiteral("AXValue")] = value;
        }
        element.frameTopLeft = Rect(250, 200, 10, 10);
        return desktop.addElement(parent, element);
    }

    // Whether retitling the element changes the fingerprint.
    bool isSeen(vd::ElementKey key)
    {
        const auto before = runner->focusedWindowFingerprint(QStringLiteral("Notes"));
        desktop.updateElement(key, [](vd::VirtualElement& element) {
            element.attributes[QStringLiteral("AXTitle")] = QStringLiteral("changed");
        });
        const auto after = runner->focusedWindowFingerprint(QStringLiteral("Notes"));
        EXPECT_TRUE(before && after);
        return before != after;
    }

    vd::ElementKey root = 0;
};

TEST_F(Fingerprint, NeedsSixLines)
{
    for (int i = 0; i < 4; ++i) {
        add(root, QString::number(i));
    }
    EXPECT_FALSE(runner->focusedWindowFingerprint(QStringLiteral("Notes"))) << "the window and four children";
    add(root, QStringLiteral("5"));
    EXPECT_TRUE(runner->focusedWindowFingerprint(QStringLiteral("Notes")));
    EXPECT_FALSE(runner->focusedWindowFingerprint(QStringLiteral("Nowhere")));
}

TEST_F(Fingerprint, ADeepTreeIsReadToLevelSeven)
{
    vd::ElementKey parent = root;
    std::vector<vd::ElementKey> chain;
    for (int level = 1; level <= 9; ++level) {
        parent = add(parent, QStringLiteral("level %1").arg(level));
        chain.push_back(parent);
    }
    EXPECT_TRUE(isSeen(chain[6]));
    EXPECT_FALSE(isSeen(chain[7]));
}

TEST_F(Fingerprint, AWideTreeStopsAtOneHundredTwentyLines)
{
    std::vector<vd::ElementKey> children;
    for (int i = 0; i < 130; ++i) {
        children.push_back(add(root, QStringLiteral("item %1").arg(i)));
    }
    // The window is line 1: children 0 to 118 make lines 2 to 120.
    EXPECT_TRUE(isSeen(children[118]));
    EXPECT_FALSE(isSeen(children[119]));
}

TEST_F(Fingerprint, ALongValueCountsWithItsFirstOneHundredTwentyCharacters)
{
    for (int i = 0; i < 5; ++i) {
        add(root, QString::number(i));
    }
    const vd::ElementKey text = add(root, QStringLiteral("text"), QString(5000, QLatin1Char('a')));
    const auto before = runner->focusedWindowFingerprint(QStringLiteral("Notes"));
    desktop.setElementValue(text, QString(120, QLatin1Char('a')) + QString(4880, QLatin1Char('b')));
    EXPECT_EQ(runner->focusedWindowFingerprint(QStringLiteral("Notes")), before);
    desktop.setElementValue(text, QString(119, QLatin1Char('a')) + QString(4881, QLatin1Char('b')));
    EXPECT_NE(runner->focusedWindowFingerprint(QStringLiteral("Notes")), before);
    EXPECT_EQ(WorkflowRunner::fingerprintValueText(AXValue(42.5)), "42.5");
    EXPECT_EQ(WorkflowRunner::fingerprintValueText(AXValue(true)), "1");
}

TEST_F(Fingerprint, ASlowAppIsCutOffAfterAFractionOfASecond)
{
    std::vector<vd::ElementKey> children;
    for (int i = 0; i < 60; ++i) {
        children.push_back(add(root, QStringLiteral("item %1").arg(i)));
    }
    // Every accessibility answer takes 5 ms: an element's four reads 20 ms.
    desktop.setResponseDelay(notesPid, 0.005);
    const MonotonicTime began = clock.now();
    ASSERT_TRUE(runner->focusedWindowFingerprint(QStringLiteral("Notes")));
    EXPECT_LT(clock.now() - began, 200ms) << "the walk ends soon after 0.15 s";
    EXPECT_FALSE(isSeen(children[30]));
}

}  // namespace
}  // namespace diruzu::testing
