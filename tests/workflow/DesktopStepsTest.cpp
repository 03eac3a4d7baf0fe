// Steps on the virtual desktop through the real executor: keys, shortcuts,
// opening apps and addresses, the guided pauses, dialogs in the way, and the
// target app's readiness (not running, behind, without a window).

#include "WorkflowTestSupport.h"

#include "actions/ActionExecutorError.h"

namespace diruzu::testing {
namespace {

constexpr ProcessId kTextEdit = 200;
constexpr ProcessId kNotes = 300;
constexpr ProcessId kPreview = 400;
const QString kKeys = QStringLiteral("Return, Escape, Tab, Space, Delete, ForwardDelete, Up, Down, Left, Right, "
                                     "PageUp, PageDown, Home, End, F1 to F12, or a single letter, digit or "
                                     "punctuation mark");

class DesktopSteps : public RunnerTest {
protected:
    DesktopSteps() : RunnerTest(QStringLiteral("workflow-apps.json"))
    {
        answerAppsFromDesktop();
        ridiruzar = true;
    }

    // Starts the plan and lets up to `duration` pass.
    void run(WorkflowPlan plan, Nanoseconds duration = std::chrono::seconds(3))
    {
        start(std::move(plan));
        runFor(duration);
    }

    WorkflowStep keyStep(StepType type, std::optional<QString> label, std::optional<QString> value = std::nullopt)
    {
        WorkflowStep step = makeStep(type, std::move(label), QStringLiteral("Press it"));
        step.value = std::move(value);
        return step;
    }

    QStringList windowTitles(ProcessId pid)
    {
        QStringList titles;
        for (WindowId id : desktop.windowOrder()) {
            if (desktop.window(id)->pid == pid) {
                titles << desktop.window(id)->title;
            }
        }
        return titles;
    }

    bool completed() const { return events.named("complete").size() == 1; }
};

TEST_F(DesktopSteps, AKeyIsPressedInTheTargetAppAndTheStepCompletes)
{
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "TextEdit"));
    EXPECT_EQ(events.names("action"), (QStringList{"press_key/started", "press_key/ok"}));
    EXPECT_EQ(events.named("press_key", "action")[0].metadata.value("target_pid"), "200");
    EXPECT_EQ(events.names(),
              (QStringList{"start/started", "capture_for_resolution/ok", "target_app_state/ok", "complete/completed",
                           "stop/ok"}));
    EXPECT_EQ(runner->resolvedTargetProcessIdentifier(), kTextEdit);
    const auto state = events.named("target_app_state")[0].metadata;
    EXPECT_EQ(state.value("is_in_front"), "true");
    EXPECT_EQ(state.value("accessibility_windows"), "1");
    EXPECT_EQ(state.value("on_screen_windows"), "1");
}

TEST_F(DesktopSteps, AShortcutTriesItsValueBeforeItsLabel)
{
    run(makePlan({keyStep(StepType::keyboardShortcut, "cmd+s", "cmd+hyper")}, "TextEdit"));
    const auto shortcuts = events.named("keyboard_shortcut", "action");
    ASSERT_EQ(shortcuts.size(), 4u);
    EXPECT_EQ(shortcuts[0].metadata.value("shortcut"), "cmd+hyper");
    EXPECT_EQ(shortcuts[1].status, "failed");
    EXPECT_EQ(shortcuts[2].metadata.value("shortcut"), "cmd+s");
    EXPECT_EQ(shortcuts[3].status, "ok");
    EXPECT_EQ(console.lines().filter("[Workflow] keyboard shortcut \"cmd+hyper\" failed: ").size(), 1);
    EXPECT_TRUE(completed());
}

TEST_F(DesktopSteps, AShortcutWhoseCandidatesAllFailQuotesTheFirst)
{
    run(makePlan({keyStep(StepType::keyboardShortcut, "Save", "cmd+hyper")}, "TextEdit"));
    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), "cmd+hyper");
    const QString message = runner->currentStepFailureMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith("The shortcut \"cmd+hyper\" could not be pressed: ")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(
        " Write it as modifiers and one key joined by +, such as command+shift+n. Keys: " + kKeys + "."))
        << message.toStdString();
    EXPECT_EQ(console.lines().filter("[Workflow] keyboard shortcut \"").size(), 2);
    EXPECT_EQ(events.named("step_failed").size(), 1u);
}

TEST_F(DesktopSteps, ASwitchedOffDriverFailsTheKeyWithItsOwnText)
{
    executor->setActionDriverEnabledProvider([] { return false; });
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "TextEdit"));
    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "The key \"Return\" could not be pressed: "
                  + describeError(ActionExecutorError::actionDriverDisabled(executor->actionDriverDisplayName()))
                  + " Keys: " + kKeys + ".");
    EXPECT_TRUE(desktop.postedEvents().empty());
}

TEST_F(DesktopSteps, AnAppAndAnAddressOpenAndTheStepCompletes)
{
    run(makePlan({keyStep(StepType::openApp, "Maps")}, "Maps"));
    EXPECT_EQ(events.names("action"), (QStringList{"open_application/started", "open_application/ok"}));
    EXPECT_TRUE(desktop.appByBundleIdentifier("com.apple.Maps"));
    EXPECT_TRUE(completed());
    EXPECT_TRUE(events.named("target_app_state").empty()) << "opening is not checked for readiness";

    events.events.clear();
    WorkflowStep address = keyStep(StepType::openURL, "the example page", "example.com");
    run(makePlan({address}), std::chrono::seconds(5));
    const auto opened = events.named("open_url", "action");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].metadata.value("url"), "example.com");
    EXPECT_EQ(opened[1].status, "ok");
    EXPECT_TRUE(desktop.appByBundleIdentifier("com.apple.Safari"));
    EXPECT_TRUE(completed());
}

// The plan's app is handed to the opening as a copy: the plan keeps its own
// name through every round (the sanitizer build sees a name freed too early).
TEST_F(DesktopSteps, AnAddressOpensInThePlansAppRoundAfterRound)
{
    for (int round = 0; round < 3; ++round) {
        events.events.clear();
        WorkflowPlan plan = makePlan({keyStep(StepType::openURL, "https://example.com/page1")},
                                     QString::fromUtf8("Safari"), QStringLiteral("open a page"));
        run(std::move(plan), std::chrono::seconds(5));
        const auto opened = events.named("open_url", "action");
        ASSERT_EQ(opened.size(), 2u) << "round " << round;
        EXPECT_EQ(opened[0].metadata.value("url"), "https://example.com/page1");
        EXPECT_EQ(opened[0].metadata.value("preferred_application"), "Safari");
        EXPECT_EQ(opened[1].status, "ok");
        EXPECT_TRUE(completed()) << "round " << round;
    }
    EXPECT_TRUE(desktop.appByBundleIdentifier("com.apple.Safari"));
}

TEST_F(DesktopSteps, OpeningStepsWithoutTheirTextFailWithTheirSentences)
{
    run(makePlan({keyStep(StepType::openURL, "two words")}));
    EXPECT_EQ(runner->currentStepFailureReason(), "missing_label");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "An openURL step needs the address in label, such as https://www.wikipedia.org. \"two words\" is not an "
              "address. To type into a field, use a type step.");
    run(makePlan({keyStep(StepType::openURL, std::nullopt)}));
    EXPECT_TRUE(runner->currentStepFailureMessage()->contains("\"\" is not an address"));
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), "openURL");
    run(makePlan({keyStep(StepType::openApp, QString())}, "Maps"));
    EXPECT_EQ(runner->currentStepFailureMessage(), "An openApp step needs the app's name in label.");
    run(makePlan({keyStep(StepType::pressKey, "   ")}));
    EXPECT_EQ(runner->currentStepFailureMessage(), "A pressKey step needs the key's name in label, such as Return.");
    EXPECT_TRUE(events.names("action").isEmpty());
}

TEST_F(DesktopSteps, AnAppThatCannotBeFoundFailsTheOpening)
{
    run(makePlan({keyStep(StepType::openApp, "Frobnicator")}));
    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    const QString message = runner->currentStepFailureMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith("\"Frobnicator\" could not be opened: ")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(" Check the app's exact name, or open it another way (Spotlight, the Dock, a URL)."))
        << message.toStdString();
}

struct GuidedCase {
    const char* name;
    WorkflowStep step;
    const char* summary;
};

void PrintTo(const GuidedCase& c, std::ostream* out)
{
    *out << c.name;
}

class GuidedSteps : public DesktopSteps, public ::testing::WithParamInterface<GuidedCase> {};

TEST_P(GuidedSteps, PauseForRidiruzarAndTouchNothing)
{
    ridiruzar = false;
    run(makePlan({GetParam().step}, "Visual Studio Code"));
    ASSERT_TRUE(runner->pausedReason());
    EXPECT_EQ(runner->pausedReason()->summary(), QString::fromUtf8(GetParam().summary));
    EXPECT_TRUE(events.names("action").isEmpty());
    EXPECT_TRUE(desktop.openRecords().empty());
    EXPECT_TRUE(events.named("target_app_state").empty()) << "guided steps skip the readiness check";
    EXPECT_FALSE(runner->currentStepFailureReason());
}

WorkflowStep guided(StepType type, std::optional<QString> label)
{
    return makeStep(type, std::move(label), QStringLiteral("the hint"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuidedSteps,
    ::testing::Values(
        GuidedCase{"PressKey", guided(StepType::pressKey, "Return"), "\"Return\" needs Ridiruzar"},
        GuidedCase{"Shortcut", guided(StepType::keyboardShortcut, std::nullopt), "\"the hint\" needs Ridiruzar"},
        GuidedCase{"OpenApp", guided(StepType::openApp, "Maps"), "\"Maps\" needs Ridiruzar"},
        GuidedCase{"OpenURL", guided(StepType::openURL, "example.com"), "\"example.com\" needs Ridiruzar"}),
    CaseName());

TEST_F(DesktopSteps, ASheetOrADialogPausesAGuidedStepAndAFloatingPaletteDoesNot)
{
    ridiruzar = false;
    const struct {
        const char* app;
        const char* summary;
    } cases[] = {
        {"Mail", "dialog appeared: Send without a subject?"},
        {"Calendar", "dialog appeared: Delete this event?"},
        {"Security Agent", "dialog appeared"},
        {"Color Picker", "\"Return\" needs Ridiruzar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        events.events.clear();
        run(makePlan({keyStep(StepType::pressKey, "Return")}, QString::fromUtf8(c.app)),
            std::chrono::milliseconds(100));
        ASSERT_TRUE(runner->pausedReason());
        EXPECT_EQ(runner->pausedReason()->summary(), QString::fromUtf8(c.summary));
        EXPECT_EQ(events.named("modal_detected").size(),
                  QString::fromUtf8(c.summary).startsWith("dialog appeared") ? 1u : 0u);
    }
    // In Ridiruzar nothing looks for dialogs: the key is pressed.
    ridiruzar = true;
    events.events.clear();
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "Calendar"));
    EXPECT_TRUE(events.named("modal_detected").empty());
    EXPECT_TRUE(completed());
}

TEST_F(DesktopSteps, AStepForAnInstalledAppThatIsNotRunningFailsNamingWhatIsInFront)
{
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "  VS Code "));
    EXPECT_EQ(runner->currentStepFailureReason(), "target_app_not_running");
    EXPECT_EQ(runner->currentStepResolutionFailureLabel(), "VS Code");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "\"Visual Studio Code\" is not running, so this step has nothing to act on. The app in front is "
              "\"TextEdit\": if this step belongs there, resubmit it with that app name. To use \"Visual Studio "
              "Code\", open it first with an openApp step.");
    EXPECT_TRUE(events.names("action").isEmpty());

    // With Diruzu in front there is no app to name.
    desktop.setFrontmostApp(desktop.selfApp()->pid);
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "VS Code"));
    EXPECT_EQ(runner->currentStepFailureMessage(),
              "\"Visual Studio Code\" is not running, so this step has nothing to act on. To use \"Visual Studio "
              "Code\", open it first with an openApp step.");
}

TEST_F(DesktopSteps, AnUnknownOrUninstalledAppLetsTheStepGoAhead)
{
    for (const char* app : {" UNKNOWN ", "Frobnicator", ""}) {
        SCOPED_TRACE(app);
        events.events.clear();
        run(makePlan({keyStep(StepType::pressKey, "Return")}, QString::fromUtf8(app)));
        EXPECT_TRUE(completed());
        EXPECT_TRUE(events.named("target_app_state").empty());
        EXPECT_FALSE(runner->currentStepFailureReason());
    }
}

TEST_F(DesktopSteps, AnAppBehindComesForwardBeforeTheKey)
{
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "Notes"));
    const auto state = events.named("target_app_state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].status, "info");
    EXPECT_EQ(state[0].metadata.value("is_in_front"), "false");
    EXPECT_EQ(state[0].metadata.value("answers_accessibility"), "true");
    EXPECT_EQ(mac.services().workspace->frontmostApplication()->pid, kNotes);
    EXPECT_EQ(events.named("press_key", "action")[0].metadata.value("target_pid"), "300");
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty());
    EXPECT_TRUE(completed());
}

TEST_F(DesktopSteps, AnAppWithoutAWindowIsReopenedOnceWithANote)
{
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "Preview"));
    EXPECT_TRUE(console.contains("[Workflow] \"Preview\" is running without a window — reopening it before the step"));
    const auto opened = events.named("open_application", "action");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].metadata.value("application"), "com.apple.Preview");
    EXPECT_EQ(windowTitles(kPreview), QStringList{"Open"});
    EXPECT_EQ(runner->lastStepNotesForGemini(),
              QStringList{"\"Preview\" had no window open, so Diruzu reopened it before this step; the screen may "
                          "differ from the screenshot this step was chosen from."});
    EXPECT_EQ(events.names("action").last(), "press_key/ok");
    EXPECT_TRUE(completed());

    // With its window back it is not reopened again.
    events.events.clear();
    run(makePlan({keyStep(StepType::pressKey, "Return")}, "Preview"));
    EXPECT_TRUE(events.named("open_application", "action").empty());
    EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty());
}

TEST_F(DesktopSteps, TheFinderAccessoryAppsAndSilentAppsAreNeverReopened)
{
    desktop.setResponseDelay(kPreview, 1.0);
    for (const char* app : {"Finder", "Clipboard Keeper", "Preview"}) {
        SCOPED_TRACE(app);
        events.events.clear();
        run(makePlan({keyStep(StepType::pressKey, "Return")}, QString::fromUtf8(app)));
        EXPECT_TRUE(events.named("open_application", "action").empty());
        EXPECT_TRUE(runner->lastStepNotesForGemini().isEmpty());
        EXPECT_TRUE(completed());
    }
    // The app too slow to answer was described as such.
    const auto state = events.named("target_app_state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].metadata.value("answers_accessibility"), "false");
    EXPECT_EQ(state[0].metadata.value("accessibility_windows"), "unknown");
    EXPECT_EQ(state[0].metadata.value("on_screen_windows"), "0");
}

// A step whose app is Diruzu itself, by its name or its bundle identifier,
// fails before Diruzu is brought forward or anything reaches it; so does
// opening Diruzu by name.
struct OwnAppCase {
    const char* name;
    const char* app;
    WorkflowStep step;
    // The failure message's start before the refusal's sentence.
    const char* messageStart;
    // What the executor recorded.
    QStringList actions;
};

void PrintTo(const OwnAppCase& c, std::ostream* out)
{
    *out << c.name;
}

class StepsForDiruzu : public DesktopSteps, public ::testing::WithParamInterface<OwnAppCase> {};

TEST_P(StepsForDiruzu, FailBeforeAnythingReachesIt)
{
    const OwnAppCase& c = GetParam();
    const std::size_t activations = desktop.activations().size();
    desktop.clearPostedEvents();
    run(makePlan({c.step}, QString::fromUtf8(c.app)));

    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    EXPECT_EQ(runner->currentStepFailureMessage(),
              QString::fromUtf8(c.messageStart)
                  + "Diruzu does not operate itself, so nothing was sent to \"Diruzu\". Name the app this step is "
                    "meant for.");
    EXPECT_EQ(events.names("action"), c.actions);
    EXPECT_TRUE(events.named("target_app_state").empty());
    EXPECT_TRUE(desktop.postedEvents().empty());
    EXPECT_EQ(desktop.activations().size(), activations);
    EXPECT_TRUE(desktop.openRecords().empty());
    EXPECT_EQ(mac.services().workspace->frontmostApplication()->pid, kTextEdit);
    EXPECT_NE(runner->resolvedTargetProcessIdentifier(), std::optional<ProcessId>(desktop.selfApp()->pid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepsForDiruzu,
    ::testing::Values(
        OwnAppCase{"QuitShortcut", "Diruzu", makeStep(StepType::keyboardShortcut, "cmd+q"), "", {}},
        OwnAppCase{"KeyByBundleIdentifier", " ai.corvane.diruzu ", makeStep(StepType::pressKey, "Return"), "", {}},
        // A click would otherwise press a menu item of Diruzu's through
        // accessibility, where no driver refuses it.
        OwnAppCase{"Click", "diruzu", makeStep(StepType::click, "Quit Diruzu"), "", {}},
        OwnAppCase{"OpeningDiruzu",
                   "TextEdit",
                   makeStep(StepType::openApp, "Diruzu"),
                   "\"Diruzu\" could not be opened: ",
                   {"open_application/started", "open_application/failed"}}),
    CaseName());

}  // namespace
}  // namespace diruzu::testing
