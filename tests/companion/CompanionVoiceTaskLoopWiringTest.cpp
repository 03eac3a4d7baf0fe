// The coordinator's voice task loops: a new loop per request (continuing one
// that asked the user, cancelling one still running), the closures it hands
// the loop and their answers once the session or the coordinator is gone,
// the end of a task, and the task snapshot for JEV's advice.

#include "CompanionTestSupport.h"
#include "GeminiLivePeer.h"
#include "ToneFiles.h"

#include "grounding/JevVoiceAssist.h"
#include "platform/virtual/VirtualAudioDevices.h"
#include "voice/GeminiLiveSession.h"
#include "perception/ScreenChangeMetrics.h"
#include "voice/VoiceTaskLoop.h"

#include <QBuffer>
#include <QImage>

namespace diruzu::testing {
namespace {

using Outcome = VoiceTaskLoop::Outcome;
using Dependencies = VoiceTaskLoop::Dependencies;

const QString kFieldsScenario =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/voice-loop-fields.json");

QString describe(const std::optional<QString>& text)
{
    return text ? QStringLiteral("\"") + *text + QStringLiteral("\"") : QStringLiteral("none");
}
QString describe(const std::optional<bool>& flag)
{
    return flag ? (*flag ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("none");
}
QString describe(const VoiceTaskLoop::Capture& capture)
{
    return capture ? QStringLiteral("capture of ") + capture->label : QStringLiteral("none");
}
QString describe(const std::optional<Point>& point)
{
    return point ? QStringLiteral("(%1, %2)").arg(point->x).arg(point->y) : QStringLiteral("none");
}

// A real JPEG: a left half darker than the right.
CompanionScreenCapture jpegCapture()
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() / 2; ++x) {
            image.setPixel(x, y, qRgb(x, x, x));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    CompanionScreenCapture capture = screenCapture(QStringLiteral("Drawn"), Rect(0, 0, 1000, 700), true);
    capture.imageData = jpeg;
    return capture;
}

class VoiceTaskLoopWiringTest : public CompanionTest {
public:
    VoiceTaskLoopWiringTest() : VoiceTaskLoopWiringTest(kCompanionAppsScenario) {}
    explicit VoiceTaskLoopWiringTest(const QString& scenario) : CompanionTest(scenario)
    {
        makeCoordinator(loopEnvironment());
    }

    CompanionManager::Environment loopEnvironment()
    {
        auto with = environment();
        with.jevVoiceAssist = &assist;
        with.engineRecorder = &events;
        return with;
    }

    VoiceTaskLoop& newLoop()
    {
        coordinator().makeVoiceTaskLoop();
        return *coordinator().voiceTaskLoop();
    }
    const Dependencies& closures() { return coordinator().voiceTaskLoop()->dependencies(); }

    // No key is stored, so the client never sends anything.
    JevClient jevClient{JevClient::Environment{&clock, {}, JevEndpoints::defaults()}};
    JevVoiceAssist assist{JevVoiceAssist::Environment{&clock, &events, &jevClient, {}}};
};

// ---------------------------------------------------------------- neutral answers

struct NeutralCase {
    std::string name;
    std::function<QString(const Dependencies&)> ask;
    // With the coordinator but without a session; once the coordinator is gone.
    QString withoutSession;
    QString withoutCoordinator;
};

void PrintTo(const NeutralCase& c, std::ostream* out)
{
    *out << c.name;
}

class NeutralAnswers : public VoiceTaskLoopWiringTest, public ::testing::WithParamInterface<NeutralCase> {};

TEST_P(NeutralAnswers, WithoutTheSessionOrTheCoordinatorEachClosureGivesItsNeutralAnswer)
{
    const NeutralCase& c = GetParam();
    userActivates(QStringLiteral("Front"));
    coordinator().makeVoiceTaskLoop();
    const std::shared_ptr<VoiceTaskLoop> loop = coordinator().voiceTaskLoop();
    EXPECT_EQ(c.ask(loop->dependencies()), c.withoutSession);

    coordinatorOwner.reset();
    EXPECT_EQ(c.ask(loop->dependencies()), c.withoutCoordinator);
}

WorkflowStep pointedStep()
{
    WorkflowStep step = makeStep(StepType::click, "Send");
    step.hintX = 120;
    step.hintY = 80;
    return step;
}

INSTANTIATE_TEST_SUITE_P(
    Closures, NeutralAnswers,
    ::testing::Values(
        NeutralCase{
            "DeliversStepResultsAsOrderedTurns",
            [](const Dependencies& d) { return describe(std::optional(d.deliversStepResultsAsOrderedTurns())); },
            "false", "false"},
        NeutralCase{"SendScreenshot", [](const Dependencies& d) { return describe(runTask(d.sendScreenshot())); },
                    "none", "none"},
        NeutralCase{"SendCapturedScreenshot",
                    [](const Dependencies& d) { return describe(d.sendCapturedScreenshot(jpegCapture())); }, "none",
                    "none"},
        NeutralCase{"LatestCapture", [](const Dependencies& d) { return describe(d.latestCapture()); }, "none", "none"},
        NeutralCase{"LastFrameSentToGemini", [](const Dependencies& d) { return describe(d.lastFrameSentToGemini()); },
                    "none", "none"},
        // The screen itself needs no session.
        NeutralCase{"CaptureScreenWithoutSending",
                    [](const Dependencies& d) { return describe(runTask(d.captureScreenWithoutSending())); },
                    "capture of user's screen (cursor is here)", "none"},
        NeutralCase{
            "CaptureScreenForComparison",
            [](const Dependencies& d) { return QString::number(runTask(d.captureScreenForComparison()).has_value()); },
            "1", "0"},
        NeutralCase{"SetOfMarksTextIfChanged",
                    [](const Dependencies& d) { return describe(runTask(d.setOfMarksTextIfChanged())); }, "none",
                    "none"},
        NeutralCase{"ScreenHashNeedsNeitherSessionNorCoordinator",
                    [](const Dependencies& d) {
                        const auto hash = d.screenHash(jpegCapture());
                        return QString::number(hash.has_value()
                                               && hash == encodedScreenshotDifferenceHash(jpegCapture().imageData));
                    },
                    "1", "1"},
        NeutralCase{"FocusPointAfterActionFallsBackToTheModelsPoint",
                    [](const Dependencies& d) {
                        return describe(d.focusPointAfterAction(
                            pointedStep(), screenCapture(QStringLiteral("Left"), Rect(0, 0, 1000, 700), true)));
                    },
                    "(120, 80)", "none"},
        NeutralCase{"WaitForContentToLoadWithoutTheCoordinatorHasNothingToWaitFor",
                    [](const Dependencies& d) {
                        auto waiting = d.waitForContentToLoad(QStringLiteral("Front"), false, 0.5, std::nullopt);
                        if (!waiting.isDone()) {
                            return QStringLiteral("waiting");
                        }
                        const auto result = runTask(waiting);
                        return QString::number(result.didFinishLoading) + QStringLiteral(" ") + result.explanation;
                    },
                    "waiting", "1 "},
        NeutralCase{"AccessibilityStateSnapshot",
                    [](const Dependencies& d) {
                        return QString::number(runTask(d.accessibilityStateSnapshot(std::nullopt)).has_value());
                    },
                    "1", "0"},
        NeutralCase{"UserRequestText", [](const Dependencies& d) { return describe(d.userRequestText()); }, "none",
                    "none"},
        NeutralCase{"ModelSilenceAllowanceSeconds",
                    [](const Dependencies& d) { return QString::number(d.modelSilenceAllowanceSeconds()); }, "15",
                    "15"},
        // The void closures do nothing without a session and break nothing
        // without the coordinator.
        NeutralCase{"SessionSendsAndFlags",
                    [](const Dependencies& d) {
                        d.sendClientTurn(QStringLiteral("hello"));
                        d.sendClientTurnWithFrame(QStringLiteral("hello"), jpegCapture());
                        d.sendResultTurnAfterToolResponse(QStringLiteral("result"), std::nullopt);
                        d.reconnectAfterModelStall();
                        d.taskStarted();
                        return QStringLiteral("done");
                    },
                    "done", "done"},
        NeutralCase{"NextStepAdviceWithoutAKeyIsNone",
                    [](const Dependencies& d) { return describe(runTask(d.nextStepAdvice())); }, "none", "none"}),
    CaseName());

TEST_F(VoiceTaskLoopWiringTest, StatusAndEndOfATaskReachNothingOnceTheCoordinatorIsGone)
{
    coordinator().makeVoiceTaskLoop();
    const std::shared_ptr<VoiceTaskLoop> loop = coordinator().voiceTaskLoop();
    coordinator().setRunningTextCommand(true);
    const Dependencies& d = loop->dependencies();
    EXPECT_EQ(d.inputStyleName(), "typed");
    coordinatorOwner.reset();
    const QStringList linesBefore = console.lines();

    d.statusChanged(QStringLiteral("Clicking Send"));
    d.finished(Outcome::stopped(QStringLiteral("no progress")));
    EXPECT_EQ(d.inputStyleName(), "spoken");
    EXPECT_EQ(console.lines(), linesBefore);
}

// ---------------------------------------------------------------- making a loop

struct ContinuationCase {
    std::string name;
    // Leaves the current loop (if any) as the next request finds it.
    std::function<void(VoiceTaskLoopWiringTest&)> before;
    VoiceTaskContinuation expected;
    // How the previous loop ended, when there was one.
    std::optional<Outcome> previousOutcome;
};

void PrintTo(const ContinuationCase& c, std::ostream* out)
{
    *out << c.name;
}

class Continuations : public VoiceTaskLoopWiringTest, public ::testing::WithParamInterface<ContinuationCase> {};

void progressOnMail(VoiceTaskLoop& loop)
{
    loop.setGoal(QStringLiteral("Email Sam the report"));
    loop.completedStepDescriptions().append(QStringLiteral("Opened Mail"));
    loop.completedStepDescriptions().append(QStringLiteral("Typed into To"));
    loop.typedValues().append(QStringLiteral("sam@example.com"));
}

VoiceTaskContinuation mailContinuation(std::optional<QString> userRequestText, QString question)
{
    VoiceTaskContinuation c;
    c.goal = QStringLiteral("Email Sam the report");
    c.userRequestText = std::move(userRequestText);
    c.completedStepDescriptions = {QStringLiteral("Opened Mail"), QStringLiteral("Typed into To")};
    c.typedValues = {QStringLiteral("sam@example.com")};
    c.questionAskedOfUser = std::move(question);
    return c;
}

TEST_P(Continuations, OnlyALoopThatAskedTheUserIsContinuedAndARunningOneIsCancelled)
{
    const ContinuationCase& c = GetParam();
    c.before(*this);
    const std::shared_ptr<VoiceTaskLoop> previous = coordinator().voiceTaskLoop();

    PublishedRecorder published(coordinator());
    coordinator().makeVoiceTaskLoop();

    ASSERT_TRUE(coordinator().voiceTaskLoop());
    EXPECT_NE(coordinator().voiceTaskLoop(), previous);
    EXPECT_EQ(coordinator().voiceTaskLoop()->continuation(), c.expected);
    EXPECT_EQ(coordinator().voiceTaskLoop()->goal(), c.expected.goal);
    EXPECT_EQ(coordinator().voiceTaskLoop()->completedStepDescriptions(), c.expected.completedStepDescriptions);
    EXPECT_EQ(coordinator().voiceTaskLoop()->typedValues(), c.expected.typedValues);
    if (previous) {
        ASSERT_TRUE(previous->phase().isFinished());
        EXPECT_EQ(previous->phase().outcome, c.previousOutcome);
    }
    EXPECT_EQ(coordinator().voiceTaskStatusText(), std::nullopt);
    EXPECT_EQ(coordinator().voiceQuestionAwaitingAnswer(), std::nullopt);
    EXPECT_EQ(coordinator().userRequestTextForCurrentTask(), std::nullopt);
    EXPECT_TRUE(published.names.contains(QStringLiteral("voiceQuestionAwaitingAnswer")));
}

INSTANTIATE_TEST_SUITE_P(
    Previous, Continuations,
    ::testing::Values(
        ContinuationCase{"NoLoopYet", [](VoiceTaskLoopWiringTest&) {}, VoiceTaskContinuation::empty(), std::nullopt},
        ContinuationCase{"StillRunningIsCancelled",
                         [](VoiceTaskLoopWiringTest& test) { progressOnMail(test.newLoop()); },
                         VoiceTaskContinuation::empty(), Outcome::cancelled()},
        ContinuationCase{"Completed",
                         [](VoiceTaskLoopWiringTest& test) {
                             VoiceTaskLoop& loop = test.newLoop();
                             progressOnMail(loop);
                             loop.finish(Outcome::completed(QStringLiteral("Sent")), false);
                         },
                         VoiceTaskContinuation::empty(), Outcome::completed(QStringLiteral("Sent"))},
        ContinuationCase{"Stopped",
                         [](VoiceTaskLoopWiringTest& test) {
                             VoiceTaskLoop& loop = test.newLoop();
                             progressOnMail(loop);
                             loop.finish(Outcome::stopped(QStringLiteral("no progress")), false);
                         },
                         VoiceTaskContinuation::empty(), Outcome::stopped(QStringLiteral("no progress"))},
        ContinuationCase{"AskedTheUser",
                         [](VoiceTaskLoopWiringTest& test) {
                             VoiceTaskLoop& loop = test.newLoop();
                             progressOnMail(loop);
                             loop.finish(Outcome::needsUser(QStringLiteral("Which Sam?")), false);
                         },
                         mailContinuation(std::nullopt, QStringLiteral("Which Sam?")),
                         Outcome::needsUser(QStringLiteral("Which Sam?"))},
        // The second question's loop carries the first answer in its words.
        ContinuationCase{"AskedTheUserTwice",
                         [](VoiceTaskLoopWiringTest& test) {
                             VoiceTaskLoop& first = test.newLoop();
                             progressOnMail(first);
                             first.finish(Outcome::needsUser(QStringLiteral("Which Sam?")), false);
                             VoiceTaskLoop& second = test.newLoop();
                             second.finish(Outcome::needsUser(QStringLiteral("Attach the PDF?")), false);
                         },
                         mailContinuation(QStringLiteral("The user was asked \"Which Sam?\" and has answered in "
                                                         "their latest turn"),
                                          QStringLiteral("Attach the PDF?")),
                         Outcome::needsUser(QStringLiteral("Attach the PDF?"))}),
    CaseName());

// ---------------------------------------------------------------- input style and status

struct StyleCase {
    std::string name;
    bool typedTaskRunning;
    QString expectedStyle;
    std::optional<QString> status;
    // The typed task's activity line afterwards.
    std::optional<QString> expectedActivity;
};

void PrintTo(const StyleCase& c, std::ostream* out)
{
    *out << c.name;
}

class InputStyles : public VoiceTaskLoopWiringTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(InputStyles, TypedOnlyWhileATypedTaskRunsWhichAlsoShowsTheStatus)
{
    const StyleCase& c = GetParam();
    coordinator().makeVoiceTaskLoop();
    coordinator().setRunningTextCommand(c.typedTaskRunning);
    coordinator().updateTextCommandActivity(QStringLiteral("Gemini is looking at the screen"));

    EXPECT_EQ(closures().inputStyleName(), c.expectedStyle);
    closures().statusChanged(c.status);
    EXPECT_EQ(coordinator().voiceTaskStatusText(), c.status);
    EXPECT_EQ(coordinator().textCommandActivityText(), c.expectedActivity);
}

INSTANTIATE_TEST_SUITE_P(Cases, InputStyles,
                         ::testing::Values(StyleCase{"Typed", true, "typed", QStringLiteral("Clicking Send"),
                                                     QStringLiteral("Clicking Send")},
                                           StyleCase{"TypedEmptyStatusKeepsTheLine", true, "typed", QString(),
                                                     QStringLiteral("Gemini is looking at the screen")},
                                           StyleCase{"TypedClearedStatusKeepsTheLine", true, "typed", std::nullopt,
                                                     QStringLiteral("Gemini is looking at the screen")},
                                           StyleCase{"Spoken", false, "spoken", QStringLiteral("Clicking Send"),
                                                     std::nullopt}),
                         CaseName());

// ---------------------------------------------------------------- the end of a task

struct FinishCase {
    std::string name;
    bool typedTaskRunning;
    Outcome outcome;
    std::optional<QString> expectedActivity;
    bool expectedTypedTaskRunning;
    std::optional<QString> expectedLastTranscript;
    // The bubble's notice ("" when none shows).
    QString expectedNotice;
    std::optional<QString> expectedQuestion;
};

void PrintTo(const FinishCase& c, std::ostream* out)
{
    *out << c.name;
}

class Finishes : public VoiceTaskLoopWiringTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(Finishes, EachOutcomeEndsTheTaskItsOwnWay)
{
    const FinishCase& c = GetParam();
    coordinator().makeVoiceTaskLoop();
    coordinator().setRunningTextCommand(c.typedTaskRunning);
    closures().statusChanged(QStringLiteral("Working"));

    closures().finished(c.outcome);

    EXPECT_EQ(coordinator().voiceTaskStatusText(), std::nullopt);
    EXPECT_EQ(coordinator().textCommandActivityText(), c.expectedActivity);
    EXPECT_EQ(coordinator().isTextCommandRunning(), c.expectedTypedTaskRunning);
    EXPECT_EQ(coordinator().lastTranscript(), c.expectedLastTranscript);
    EXPECT_EQ(coordinator().onboardingPromptText(), c.expectedNotice);
    EXPECT_EQ(coordinator().showOnboardingPrompt(), !c.expectedNotice.isEmpty());
    EXPECT_EQ(coordinator().voiceQuestionAwaitingAnswer(), c.expectedQuestion);
}

const QString kStoppedNoProgress = QStringLiteral("Stopped: the screen did not change");

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Finishes,
    ::testing::Values(FinishCase{"TypedCompleted", true, Outcome::completed(QStringLiteral("Sent the report")),
                                 QStringLiteral("Sent the report"), false, std::nullopt, "", std::nullopt},
                      FinishCase{"TypedNeedsUser", true, Outcome::needsUser(QStringLiteral("Which Sam?")),
                                 QStringLiteral("Which Sam?"), false, std::nullopt, "", QStringLiteral("Which Sam?")},
                      FinishCase{"TypedStopped", true, Outcome::stopped(QStringLiteral("the screen did not change")),
                                 kStoppedNoProgress, false, kStoppedNoProgress, kStoppedNoProgress, std::nullopt},
                      FinishCase{"TypedCancelledKeepsTheTypedTask", true, Outcome::cancelled(),
                                 QStringLiteral("Working"), true, std::nullopt, "", std::nullopt},
                      FinishCase{"SpokenCompleted", false, Outcome::completed(QStringLiteral("Sent the report")),
                                 std::nullopt, false, std::nullopt, "", std::nullopt},
                      FinishCase{"SpokenNeedsUser", false, Outcome::needsUser(QStringLiteral("Which Sam?")),
                                 std::nullopt, false, std::nullopt, "", QStringLiteral("Which Sam?")},
                      FinishCase{"SpokenStopped", false, Outcome::stopped(QStringLiteral("the screen did not change")),
                                 std::nullopt, false, kStoppedNoProgress, kStoppedNoProgress, std::nullopt}),
    CaseName());

TEST_F(VoiceTaskLoopWiringTest, ACancelledTaskTouchesNothingButTheStatusLine)
{
    coordinator().makeVoiceTaskLoop();
    coordinator().setRunningTextCommand(true);
    closures().statusChanged(QStringLiteral("Working"));
    PublishedRecorder published(coordinator());
    const QStringList logBefore = log;

    closures().finished(Outcome::cancelled());

    EXPECT_EQ(published.names, QStringList{QStringLiteral("voiceTaskStatusText")});
    EXPECT_EQ(log, logBefore);
}

// ---------------------------------------------------------------- the point after an action

struct FocusPointCase {
    std::string name;
    // Where the runner resolved the step (global, bottom-left); none: nothing resolved.
    std::optional<Point> resolvedAt;
    bool stepHasPoint;
    std::optional<Point> expected;
};

void PrintTo(const FocusPointCase& c, std::ostream* out)
{
    *out << c.name;
}

class FocusPoints : public VoiceTaskLoopWiringTest, public ::testing::WithParamInterface<FocusPointCase> {
protected:
    FocusPoints() : VoiceTaskLoopWiringTest(kFieldsScenario) {}

    // The runner resolves a guided click at `point` and waits for the user.
    void resolveRunnerAt(Point point)
    {
        ElementResolver::Resolution resolution;
        resolution.globalScreenPoint = point;
        resolution.displayFrame = Rect(0, 0, 1000, 700);
        resolution.label = QStringLiteral("Send");
        resolution.source = ElementResolver::ResolutionSource::localPerceptionCache;
        perception.resolveAnswers.push_back({resolution, {}});
        perception.defaultCaptures = {testing::screenCapture(QStringLiteral("Left"), Rect(0, 0, 1000, 700), true)};
        runner->setRidiruzarEnabledProvider([] { return false; });
        runner->start(makePlan({makeStep(StepType::click, "Send")}), {}, std::nullopt);
        for (int i = 0; i < 40 && !runner->lastResolvedGlobalScreenPoint(); ++i) {
            advance(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(runner->lastResolvedGlobalScreenPoint(), point);
    }
};

TEST_P(FocusPoints, TheRunnersPointCountsOnlyOnTheCapturedDisplay)
{
    const FocusPointCase& c = GetParam();
    if (c.resolvedAt) {
        resolveRunnerAt(*c.resolvedAt);
    }
    coordinator().makeVoiceTaskLoop();
    const WorkflowStep step = c.stepHasPoint ? pointedStep() : makeStep(StepType::click, "Send");
    // The left display, captured at two pixels per point.
    const CompanionScreenCapture left = testing::screenCapture(QStringLiteral("Left"), Rect(0, 0, 1000, 700), true);

    EXPECT_EQ(describe(closures().focusPointAfterAction(step, left)), describe(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusPoints,
    ::testing::Values(
        // (250, 500) from the bottom-left is 200 points from the top.
        FocusPointCase{"OnTheCapturedDisplay", Point{250, 500}, true, Point{500, 400}},
        FocusPointCase{"OnTheOtherDisplayUsesTheModelsPoint", Point{1250, 500}, true, Point{120, 80}},
        FocusPointCase{"OnTheOtherDisplayWithoutAModelPoint", Point{1250, 500}, false, std::nullopt},
        FocusPointCase{"NothingResolvedUsesTheModelsPoint", std::nullopt, true, Point{120, 80}}),
    CaseName());

// ---------------------------------------------------------------- the typed text check

struct TypedTextCase {
    std::string name;
    QString frontmost;
    std::optional<QString> hint;
    QString text;
    std::optional<bool> expected;
};

void PrintTo(const TypedTextCase& c, std::ostream* out)
{
    *out << c.name;
}

class TypedTextChecks : public VoiceTaskLoopWiringTest, public ::testing::WithParamInterface<TypedTextCase> {
protected:
    TypedTextChecks() : VoiceTaskLoopWiringTest(kFieldsScenario) {}
};

TEST_P(TypedTextChecks, OnlyAFieldHoldingTheTextAnswersAndNeverFalse)
{
    const TypedTextCase& c = GetParam();
    userActivates(c.frontmost);
    coordinator().makeVoiceTaskLoop();

    EXPECT_EQ(closures().typedTextIsInFocusedField(c.hint, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedTextChecks,
    ::testing::Values(
        TypedTextCase{"FrontmostHoldsItInAnotherCase", "Mail", std::nullopt, "hello world", true},
        TypedTextCase{"FrontmostDoesNotHoldIt", "Mail", std::nullopt, "Goodbye", std::nullopt},
        TypedTextCase{"TheHintedAppBehindHoldsIt", "Mail", QStringLiteral("Notes"), "shopping LIST", true},
        TypedTextCase{"TheHintedAppDoesNotHoldIt", "Mail", QStringLiteral("Notes"), "Hello", std::nullopt},
        TypedTextCase{"AnUnknownHintFallsBackToTheFrontmost", "Mail", QStringLiteral("Pages"), "see you", true},
        TypedTextCase{"DiruzuInFrontIsNoAnswer", "Diruzu", std::nullopt, "Hello", std::nullopt}),
    CaseName());

// ---------------------------------------------------------------- the task snapshot

TEST_F(VoiceTaskLoopWiringTest, TheSnapshotFollowsTheCurrentLoopUntilItFinishesOrTheCoordinatorGoes)
{
    EXPECT_FALSE(assist.voiceTaskSnapshotProvider);
    VoiceTaskLoop& loop = newLoop();
    ASSERT_TRUE(assist.voiceTaskSnapshotProvider);
    EXPECT_EQ(assist.voiceTaskSnapshotProvider(), std::nullopt) << "no goal yet";

    progressOnMail(loop);
    loop.setLastStepResultText(QStringLiteral("Step 2 typed into To."));
    EXPECT_EQ(assist.voiceTaskSnapshotProvider(),
              (JevVoiceAssist::VoiceTaskSnapshot{QStringLiteral("\"Email Sam the report\""),
                                                 {QStringLiteral("Opened Mail"), QStringLiteral("Typed into To")},
                                                 QStringLiteral("Step 2 typed into To.")}));

    // The answer to a question is part of the task JEV sees.
    loop.finish(Outcome::needsUser(QStringLiteral("Which Sam?")), false);
    EXPECT_EQ(assist.voiceTaskSnapshotProvider(), std::nullopt) << "finished";
    newLoop();
    const auto continued = assist.voiceTaskSnapshotProvider();
    ASSERT_TRUE(continued);
    EXPECT_EQ(continued->task,
              QStringLiteral("\"Email Sam the report\" (the user's own words: \"The user was asked "
                             "\"Which Sam?\" and has answered in their latest turn\")"));
    EXPECT_EQ(continued->lastStepResult, std::nullopt);

    coordinatorOwner.reset();
    EXPECT_EQ(assist.voiceTaskSnapshotProvider(), std::nullopt);
}

// ---------------------------------------------------------------- with a session

// The coordinator's session talks to the loopback Live peer.
class VoiceLoopSessionTest : public VoiceTaskLoopWiringTest {
protected:
    VoiceLoopSessionTest()
    {
        if (!peer.isListening()) {
            throw std::runtime_error(peer.problem().toStdString());
        }
        keychain.save(QStringLiteral("gemini-key"), QString::fromLatin1(KeychainStore::kGeminiAccount));
        auto with = loopEnvironment();
        with.makeVoiceBackend = [this](QString systemPrompt) {
            GeminiLiveSession::Environment session;
            session.clock = &clock;
            session.endpoint = peer.endpoint();
            session.keychain = &keychain;
            session.settings = &settings;
            session.recorder = &events;
            session.makeEngine = [] {
                return std::make_shared<vd::VirtualMicrophone>(toneFile(48000, 2, AudioSampleFormat::float32, 4800));
            };
            session.makePlayerNode = [this] { return std::make_unique<vd::VirtualOutputNode>(clock); };
            session.mediaPauser.clock = &clock;
            session.screenCapturer = &screenCapture;
            session.displays = mac.services().displays;
            session.accessibility.driver = DriverEnvironment{mac.services(), &clock};
            session.accessibility.ownBundleIdentifier = QString::fromLatin1(kOwnBundleIdentifier);
            session.targetCache = &targetCache;
            session.hasActivePlan = [] { return false; };
            session.timeZone = [] { return QTimeZone::utc(); };
            session.localeIdentifier = [] { return QStringLiteral("en_US"); };
            session.fullUserName = [] { return QStringLiteral("Sam Tester"); };
            return std::make_unique<GeminiLiveSession>(session, systemPrompt);
        };
        makeCoordinator(std::move(with));
        coordinator().makeVoiceTaskLoop();
        // The loop's closures read the session; they never make it.
        closures().taskStarted();
        EXPECT_EQ(coordinator().existingVoiceBackend(), nullptr);
        coordinator().voiceBackend();
    }
    ~VoiceLoopSessionTest() override
    {
        QThreadPool::globalInstance()->waitForDone();
        pumpEvents();
        coordinatorOwner.reset();
        pumpEvents();
    }

    GeminiLiveSession& session() { return *coordinator().voiceBackend(); }

    // The text of every client turn the peer received after the setup.
    QStringList clientTurnTexts()
    {
        QStringList texts;
        if (peer.connectionCount() == 0) {
            return texts;
        }
        for (const auto& frame : peer.connection(peer.connectionCount() - 1).frames) {
            const json::Json message = json::Json::parse(frame.data.toStdString(), nullptr, false);
            if (message.is_object() && message.contains("clientContent")) {
                for (const auto& turn : message["clientContent"]["turns"]) {
                    for (const auto& part : turn["parts"]) {
                        if (part.contains("text")) {
                            texts.append(QString::fromStdString(part["text"].get<std::string>()));
                        }
                    }
                }
            }
        }
        return texts;
    }

    GeminiLivePeer peer;
};

struct SessionFlagCase {
    std::string name;
    bool taskInProgressBefore;
    Outcome outcome;
    bool expectedTaskInProgress;
    bool expectedUserTurnInProgress;
};

void PrintTo(const SessionFlagCase& c, std::ostream* out)
{
    *out << c.name;
}

class SessionFlags : public VoiceLoopSessionTest, public ::testing::WithParamInterface<SessionFlagCase> {};

TEST_P(SessionFlags, TheEndOfATaskClearsTheSessionsTaskFlagAndEndsTheUserTurnOnlyWhenATaskRan)
{
    const SessionFlagCase& c = GetParam();
    if (c.taskInProgressBefore) {
        closures().taskStarted();
        ASSERT_TRUE(session().isTaskInProgress());
    }
    session().setIsUserTurnInProgress(true);

    closures().finished(c.outcome);

    EXPECT_EQ(session().isTaskInProgress(), c.expectedTaskInProgress);
    EXPECT_EQ(session().isUserTurnInProgress(), c.expectedUserTurnInProgress);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SessionFlags,
    ::testing::Values(
        SessionFlagCase{"CancelledOnlyClearsTheTaskFlag", true, Outcome::cancelled(), false, true},
        SessionFlagCase{"CompletedEndsTheUserTurn", true, Outcome::completed(QStringLiteral("Done it")), false, false},
        SessionFlagCase{"StoppedEndsTheUserTurn", true, Outcome::stopped(QStringLiteral("no progress")), false, false},
        SessionFlagCase{"NeedsUserEndsTheUserTurn", true, Outcome::needsUser(QStringLiteral("Which?")), false, false},
        SessionFlagCase{"WithoutATaskTheUserTurnGoesOn", false, Outcome::completed(QStringLiteral("Done it")), false,
                        true}),
    CaseName());

TEST_F(VoiceLoopSessionTest, AConnectedSessionCarriesTheLoopsTurnsUntilTheCoordinatorGoes)
{
    auto starting = session().start(false);
    ASSERT_TRUE(pumpUntil([&] { return starting.isDone(); }));
    starting.result();
    ASSERT_TRUE(session().isActive());

    closures().taskStarted();
    EXPECT_TRUE(session().isTaskInProgress());
    EXPECT_TRUE(session().isUserTurnInProgress());

    closures().sendClientTurn(QStringLiteral("Step 1 clicked Send."));
    for (int i = 0; i < 20 && !clientTurnTexts().contains(QStringLiteral("Step 1 clicked Send.")); ++i) {
        advance(std::chrono::milliseconds(100));
        pumpUntil([&] { return clientTurnTexts().contains(QStringLiteral("Step 1 clicked Send.")); },
                  std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(clientTurnTexts().contains(QStringLiteral("Step 1 clicked Send.")))
        << clientTurnTexts().join('|').toStdString();

    // Once the coordinator is gone the loop reaches the session no more.
    const std::shared_ptr<VoiceTaskLoop> loop = coordinator().voiceTaskLoop();
    coordinatorOwner.reset();
    loop->dependencies().sendClientTurn(QStringLiteral("Step 2 typed."));
    loop->dependencies().taskStarted();
    advance(std::chrono::seconds(1));
    pumpEvents();
    EXPECT_FALSE(clientTurnTexts().contains(QStringLiteral("Step 2 typed.")));
}

}  // namespace
}  // namespace diruzu::testing
