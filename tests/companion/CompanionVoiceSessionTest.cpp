// The coordinator's voice side against the loopback Gemini Live peer: the
// session it makes, its callbacks, the voice state, typed requests, the
// session start, the idle close and the stop.

#include "CompanionVoiceTestSupport.h"

#include "companion/VoiceSystemPrompt.h"
#include "core/Error.h"

#include <QFile>

namespace diruzu {
namespace {

using namespace diruzu::testing;

const QString kTypedStarted = QStringLiteral("Gemini is looking at the screen");
// A typed turn waits for its screenshot and the spacing of ordered sends on
// the clock.
constexpr Nanoseconds kStep = std::chrono::milliseconds(100);
constexpr Nanoseconds kLimit = std::chrono::seconds(5);

// Names a table's cases after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

// A plan the runner keeps active until it is stopped.
WorkflowPlan observePlan()
{
    WorkflowStep step;
    step.id = QStringLiteral("observe_1");
    step.type = WorkflowStep::StepType::observe;
    WorkflowPlan plan;
    plan.goal = QStringLiteral("wait");
    plan.steps = {step};
    return plan;
}

GeminiLiveEvent speechChunk()
{
    return GeminiLiveEvent::audioChunk(QByteArray(480 * 2, '\x10'));
}

// ---------------------------------------------------------------- the system prompt and the session

TEST(VoiceSystemPrompt, MatchesTheGoldenText)
{
    QFile golden(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/voice/system-prompt.txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(golden.readAll());
    EXPECT_EQ(voiceSystemPrompt(), expected);
    const QStringList lines = voiceSystemPrompt().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_FALSE(voiceSystemPrompt().endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(voiceSystemPrompt().contains(QStringLiteral("0\u20131000")));
}

TEST_F(CompanionVoiceTest, OneSessionIsMadeWithThePromptAndTheStreamingSwitch)
{
    settings.setValue(boolSettingKey(BoolSetting::isScreenshotStreamingEnabled), PropertyValue(false));
    CompanionManager& coordinator = startVoiceCoordinator();
    GeminiLiveSession* first = coordinator.voiceBackend();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(coordinator.voiceBackend(), first);
    EXPECT_EQ(sessionsMade, 1);
    EXPECT_FALSE(first->isScreenshotStreamingEnabled());
    // The one interruption callback the coordinator leaves alone.
    EXPECT_FALSE(bool(first->callbacks.onInterrupted));

    ASSERT_TRUE(connectSession());
    const json::Json setup = json::parseOrNull(peer.connection(0).frames.front().data.toStdString()).value();
    const std::string instruction = setup.dump();
    EXPECT_NE(instruction.find("You are Diruzu, a macOS menu bar voice companion."), std::string::npos);
}

TEST_F(CompanionVoiceTest, PathsThatOnlyNeedASessionNeverMakeOne)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    stabilityMonitor.beginWatching(QStringLiteral("voiceSession"));
    ASSERT_TRUE(stabilityMonitor.isPolling());
    log.clear();

    coordinator.stopVoiceSession();
    coordinator.sendHoverContext();
    coordinator.handleUserTurnFinished();
    coordinator.handleModelTurnComplete(false);
    EXPECT_FALSE(runTask(coordinator.sendFocusHighlightContext(true, false)));
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_EQ(coordinator.existingVoiceBackend(), nullptr);
    // The stop still released the detector and ended the watch.
    EXPECT_TRUE(log.contains(QStringLiteral("detector idle release")));
    EXPECT_FALSE(stabilityMonitor.isPolling());
    // The idle close armed by the finished turn finds no session.
    advance(std::chrono::seconds(31));
    pumpEvents();
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_TRUE(consoleLinesContaining(QStringLiteral("Closing idle")).isEmpty());
}

// ---------------------------------------------------------------- tool calls and callbacks

TEST_F(CompanionVoiceTest, ToolCallsAnswerNotOkBeforeAndAfterTheCoordinatorIsGone)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    GeminiLiveSession* made = coordinator.voiceBackend();
    ASSERT_NE(made, nullptr);
    const GeminiLiveSession::Callbacks callbacks = made->callbacks;
    const json::OrderedJson notOk = {{"ok", false}};

    // While the coordinator exists its handler answers: here, no steps.
    EXPECT_EQ(runTask(callbacks.onSubmitWorkflowPlan(QStringLiteral("c1"), QStringLiteral("g"), QString(), {})),
              (json::OrderedJson{{"ok", false}, {"reason", "empty_steps"}}));

    coordinatorOwner.reset();
    EXPECT_EQ(runTask(callbacks.onSubmitWorkflowPlan(QStringLiteral("c2"), QStringLiteral("g"), QString(), {})), notOk);
    EXPECT_EQ(runTask(callbacks.onFinishTask(QStringLiteral("c3"), QStringLiteral("s"), QStringLiteral("e"))), notOk);
    EXPECT_EQ(runTask(callbacks.onAskUser(QStringLiteral("c4"), QStringLiteral("q"))), notOk);
    EXPECT_EQ(runTask(callbacks.onCreateNote(QStringLiteral("c5"), std::nullopt, QStringLiteral("b"))), notOk);
    EXPECT_EQ(
        runTask(callbacks.onPointAtElement(QStringLiteral("c6"), QStringLiteral("l"), std::nullopt, std::nullopt)),
        notOk);
    runTask(callbacks.waitForDetectionsOfCurrentScreen());
    // The synchronous ones do nothing.
    callbacks.onInputTranscriptUpdate(QStringLiteral("hello"));
    callbacks.onTurnComplete(false);
    callbacks.onUserTurnFinished();
    callbacks.onError(std::make_exception_ptr(GenericError(QStringLiteral("GeminiLive"), QStringLiteral("x"))));
}

TEST_F(CompanionVoiceTest, CancelledToolCallsStopTheRunnerEvenOnceTheCoordinatorIsGone)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    const GeminiLiveSession::Callbacks callbacks = coordinator.voiceBackend()->callbacks;
    coordinatorOwner.reset();

    runner->start(
        observePlan(), [](const ElementResolver::Resolution&) {}, std::nullopt);
    ASSERT_TRUE(runner->activePlan().has_value());
    callbacks.onToolCallsCancelled({QStringLiteral("c1")});
    EXPECT_FALSE(runner->activePlan().has_value());
}

TEST_F(CompanionVoiceTest, CancelledToolCallsMarkOnlyAStepThatExecutes)
{
    using Phase = VoiceTaskLoop::Phase;
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    for (const bool executing : {true, false}) {
        SCOPED_TRACE(executing ? "during a step" : "awaiting a decision");
        coordinator.launchVoiceTurn(CompanionManager::VoiceTurnInputStyle::handsFree);
        const std::shared_ptr<VoiceTaskLoop> loop = coordinator.voiceTaskLoop();
        ASSERT_NE(loop, nullptr);
        loop->setPhase(executing ? Phase::executingAction() : Phase::awaitingDecision(0));
        runner->start(
            observePlan(), [](const ElementResolver::Resolution&) {}, std::nullopt);
        ASSERT_TRUE(runner->activePlan().has_value());

        session()->callbacks.onToolCallsCancelled({QStringLiteral("c1")});
        EXPECT_FALSE(runner->activePlan().has_value());
        EXPECT_EQ(loop->wasCurrentActionCancelledByModel(), executing);
        loop->setPhase(Phase::awaitingDecision(0));
    }
}

// ---------------------------------------------------------------- utterances and turns

struct TranscriptCase {
    std::string name;
    QStringList transcripts;
    std::optional<QString> lastTranscript;
    std::optional<QString> userRequestText;
    int previousLength = 0;
    // Whether the utterance's context went out (the handled ids forgotten).
    bool startedUtterance = false;
};

void PrintTo(const TranscriptCase& c, std::ostream* out)
{
    *out << c.name;
}

class TranscriptTable : public CompanionVoiceTest, public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(TranscriptTable, TranscriptsKeepTheRequestAndStartTheUtteranceOnce)
{
    const TranscriptCase& c = GetParam();
    CompanionManager& coordinator = startVoiceCoordinator();
    desktop.userMovesPointer(Point{300, 300});
    coordinator.captureHoverWindowContext(QStringLiteral("test"));
    ASSERT_TRUE(coordinator.lastHoverWindowContext().has_value());
    ASSERT_TRUE(connectSession());
    const qsizetype textsBefore = realtimeTexts(0).size();
    for (const QString& transcript : c.transcripts) {
        coordinator.handleInputTranscriptUpdate(transcript);
    }
    pumpEvents();
    EXPECT_EQ(coordinator.lastTranscript(), c.lastTranscript);
    EXPECT_EQ(coordinator.userRequestTextForCurrentTask(), c.userRequestText);
    EXPECT_EQ(coordinator.previousInputTranscriptLength(), c.previousLength);
    const bool hoverSent = pumpUntil(
        [&] {
            const QStringList texts = realtimeTexts(0);
            return texts.size() > textsBefore
                && texts.last().startsWith(QStringLiteral("current hover app/window context:"));
        },
        std::chrono::milliseconds(c.startedUtterance ? 5000 : 200));
    EXPECT_EQ(hoverSent, c.startedUtterance);
}

INSTANTIATE_TEST_SUITE_P(
    Utterances, TranscriptTable,
    ::testing::Values(TranscriptCase{"FirstWords",
                                     {QStringLiteral(" open mail ")},
                                     QStringLiteral(" open mail "),
                                     QStringLiteral(" open mail "),
                                     11,
                                     true},
                      // A blank first transcript counts its characters: the later words
                      // of the same utterance do not start it.
                      TranscriptCase{"BlankFirstTranscript",
                                     {QStringLiteral("   "), QStringLiteral("   open")},
                                     QStringLiteral("   open"),
                                     QStringLiteral("   open"),
                                     7,
                                     false},
                      TranscriptCase{
                          "BlankOnly", {QStringLiteral(" \n ")}, QStringLiteral(" \n "), std::nullopt, 3, false},
                      TranscriptCase{"GrowingTranscriptStartsOnce",
                                     {QStringLiteral("open"), QStringLiteral("open mail")},
                                     QStringLiteral("open mail"),
                                     QStringLiteral("open mail"),
                                     9,
                                     true}),
    CaseName());

TEST_F(CompanionVoiceTest, ACommittedHighlightGoesOutInsteadOfTheHoverContext)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    coordinator.captureHoverWindowContext(QStringLiteral("test"));
    desktop.userMovesPointer(Point{300, 300});
    coordinator.beginFocusHighlight(Point{300, 600});
    coordinator.extendFocusHighlight(Point{340, 620});
    coordinator.extendFocusHighlight(Point{380, 640});
    coordinator.commitFocusHighlight();
    ASSERT_TRUE(coordinator.lastFocusHighlightContext().has_value());
    ASSERT_TRUE(connectSession());
    const qsizetype before = realtimeTexts(0).size();

    coordinator.handleInputTranscriptUpdate(QStringLiteral("what is this"));
    ASSERT_TRUE(pumpUntil([&] { return realtimeTexts(0).size() > before; }));
    pumpEvents();
    const QStringList sent = realtimeTexts(0).mid(before);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.front().startsWith(QStringLiteral("user focus highlight context:")));
    EXPECT_EQ(session()->sentScreenshotHashCount(), 0);
}

TEST_F(CompanionVoiceTest, ATurnEndingDuringATaskKeepsTheTranscript)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    GeminiLiveSession* made = coordinator.voiceBackend();
    for (const bool taskInProgress : {true, false}) {
        SCOPED_TRACE(taskInProgress ? "task" : "no task");
        made->setIsTaskInProgress(taskInProgress);
        coordinator.handleInputTranscriptUpdate(QStringLiteral("open mail"));
        coordinator.handleModelTurnComplete(false);
        EXPECT_EQ(coordinator.previousInputTranscriptLength(), 0);
        EXPECT_EQ(coordinator.lastTranscript().has_value(), taskInProgress);
    }
}

// ---------------------------------------------------------------- the voice state

TEST_F(CompanionVoiceTest, TheVoiceStateFollowsTheSessionOnlyWhileNoStartRuns)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    GeminiLiveSession& live = *session();

    struct Step {
        const char* name;
        std::function<void()> change;
        CompanionVoiceState expected;
    };
    const std::vector<Step> steps{
        {"user turn", [&] { live.beginUserTurn(true); }, CompanionVoiceState::listening},
        {"model speaks over the microphone", [&] { live.handle(speechChunk()); }, CompanionVoiceState::responding},
        {"turn ends", [&] { live.endUserTurn(false); }, CompanionVoiceState::responding},
        {"speech stops, turn marked",
         [&] {
             live.stop();
             live.setIsUserTurnInProgress(true);
         },
         CompanionVoiceState::processing},
        {"turn over", [&] { live.setIsUserTurnInProgress(false); }, CompanionVoiceState::idle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        pumpEvents();
        EXPECT_EQ(coordinator.voiceState(), step.expected);
    }

    // A start owns the state: the session's flags move, the state does not.
    peer.addScript({false, GeminiLivePeer::SetupReply::held, {}});
    coordinator.launchVoiceTurn(CompanionManager::VoiceTurnInputStyle::handsFree);
    ASSERT_TRUE(coordinator.isVoiceStartInProgress());
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::listening);
    live.setIsUserTurnInProgress(true);
    live.setIsUserTurnInProgress(false);
    live.setIsUserTurnInProgress(true);
    pumpEvents();
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::listening);
}

// ---------------------------------------------------------------- typed requests

struct RefusedTextCase {
    std::string name;
    QString text;
    bool onboarded = true;
    bool withKeys = true;
    std::optional<QString> status;
};

void PrintTo(const RefusedTextCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedTextTable : public CompanionVoiceTest, public ::testing::WithParamInterface<RefusedTextCase> {};

TEST_P(RefusedTextTable, ARefusedTextChangesNothingElse)
{
    const RefusedTextCase& c = GetParam();
    if (!c.onboarded) {
        settings.setValue(boolSettingKey(BoolSetting::hasCompletedModeSetup), PropertyValue(false));
    }
    if (!c.withKeys) {
        keychain.deleteItem(QString::fromLatin1(KeychainStore::kJevAccount));
    }
    CompanionManager& coordinator = startVoiceCoordinator();
    log.clear();
    EXPECT_FALSE(coordinator.submitTextCommand(c.text));
    EXPECT_EQ(coordinator.textCommandActivityText(), c.status);
    EXPECT_FALSE(coordinator.isTextCommandRunning());
    EXPECT_TRUE(events.names(QStringLiteral("text_command")).isEmpty());
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    TypedRequests, RefusedTextTable,
    ::testing::Values(RefusedTextCase{"Blank", QStringLiteral("  \n "), true, true, std::nullopt},
                      RefusedTextCase{"BeforeSetup", QStringLiteral("open mail"), false, true,
                                      QStringLiteral("Finish setup from the Diruzu menu bar icon")},
                      RefusedTextCase{"WithoutTheJevKey", QStringLiteral("open mail"), true, false,
                                      QStringLiteral("Add your Gemini and JEV keys in Settings \u2192 General")}),
    CaseName());

TEST_F(CompanionVoiceTest, TextTypedBeforeConnectingReachesThePeerAfterTheSetup)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    panelVisible = true;
    coordinator.textCommandPanelManager();
    log.clear();
    peer.addScript({false, GeminiLivePeer::SetupReply::held, {}});

    EXPECT_TRUE(coordinator.submitTextCommand(QStringLiteral("  open mail \n")));
    EXPECT_TRUE(coordinator.isTextCommandRunning());
    EXPECT_EQ(coordinator.textCommandActivityText(), kTypedStarted);
    EXPECT_EQ(coordinator.lastTranscript(), QStringLiteral("open mail"));
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::processing);
    EXPECT_EQ(coordinator.userRequestTextForCurrentTask(), QStringLiteral("open mail"));
    EXPECT_EQ(coordinator.typedRequestWaitingForSessionStart(), QStringLiteral("open mail"));
    EXPECT_TRUE(log.contains(QStringLiteral("trackingFrozen yes")));
    EXPECT_TRUE(log.contains(QStringLiteral("stopMouseTracking")));
    ASSERT_EQ(events.named(QStringLiteral("submitted"), QStringLiteral("text_command")).size(), 1u);
    const RecordedEvent event = events.named(QStringLiteral("submitted"), QStringLiteral("text_command")).front();
    EXPECT_EQ(event.status, QStringLiteral("received"));
    EXPECT_EQ(event.message, QStringLiteral("open mail"));
    EXPECT_TRUE(stabilityMonitor.isPolling());

    ASSERT_TRUE(pumpUntil([&] { return peer.connectionCount() == 1 && !peer.connection(0).frames.empty(); }));
    EXPECT_TRUE(clientTurnTexts(0).isEmpty());
    peer.perform(0, {GeminiLivePeer::Action::setupComplete()});
    ASSERT_TRUE(advanceUntil([&] { return peerReadTypedTurn(0, QStringLiteral("open mail")); }, kStep, kLimit));
    EXPECT_FALSE(coordinator.typedRequestWaitingForSessionStart().has_value());
    EXPECT_TRUE(pumpUntil([&] { return !coordinator.isVoiceStartInProgress(); }));
}

TEST_F(CompanionVoiceTest, TextTypedIntoAnActiveSessionGoesStraightToIt)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    EXPECT_TRUE(coordinator.submitTextCommand(QStringLiteral("open mail")));
    EXPECT_FALSE(coordinator.typedRequestWaitingForSessionStart().has_value());
    EXPECT_FALSE(coordinator.isVoiceStartInProgress());
    EXPECT_TRUE(advanceUntil([&] { return peerReadTypedTurn(0, QStringLiteral("open mail")); }, kStep, kLimit));
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(CompanionVoiceTest, ASecondRequestDuringTheStartReplacesTheWaitingText)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    peer.addScript({false, GeminiLivePeer::SetupReply::held, {}});
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("first")));
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("second")));
    EXPECT_EQ(coordinator.typedRequestWaitingForSessionStart(), QStringLiteral("second"));
    ASSERT_TRUE(pumpUntil([&] { return peer.connectionCount() == 1 && !peer.connection(0).frames.empty(); }));
    peer.perform(0, {GeminiLivePeer::Action::setupComplete()});
    ASSERT_TRUE(advanceUntil([&] { return peerReadTypedTurn(0, QStringLiteral("second")); }, kStep, kLimit));
    EXPECT_FALSE(peerReadTypedTurn(0, QStringLiteral("first")));
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(CompanionVoiceTest, AFailedStartEndsTheTypedTaskWithItsDescription)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    GeminiLivePeer::Script refused;
    refused.refusesHandshake = true;
    peer.setDefaultScript(refused);

    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("open mail")));
    ASSERT_TRUE(stabilityMonitor.isPolling());
    ASSERT_TRUE(advanceUntil([&] { return !coordinator.isVoiceStartInProgress(); }, std::chrono::milliseconds(500),
                             std::chrono::seconds(60)));
    pumpEvents();
    const QStringList failures = consoleLinesContaining(QStringLiteral("[GeminiLive] Failed to start session: "));
    ASSERT_EQ(failures.size(), 1);
    const QString description = failures.front().mid(failures.front().indexOf(QStringLiteral(": ")) + 2);
    EXPECT_FALSE(description.isEmpty());
    EXPECT_FALSE(coordinator.isTextCommandRunning());
    EXPECT_EQ(coordinator.textCommandActivityText(), description);
    EXPECT_EQ(coordinator.lastTranscript(), description);
    EXPECT_EQ(coordinator.onboardingPromptText(), description);
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
    EXPECT_FALSE(coordinator.typedRequestWaitingForSessionStart().has_value());
    EXPECT_FALSE(stabilityMonitor.isPolling());
}

// A stop cancels a start that is still waiting for the setup; a typed
// request made before that start has unwound used to be refused a start of
// its own and then waited for ever.
TEST_F(CompanionVoiceTest, ARequestMadeWhileAStoppedStartUnwindsGetsAStartOfItsOwn)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    peer.addScript({false, GeminiLivePeer::SetupReply::held, {}});
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("first")));
    ASSERT_TRUE(pumpUntil([&] { return peer.connectionCount() == 1 && !peer.connection(0).frames.empty(); }));

    coordinator.stopVoiceSession();
    EXPECT_EQ(coordinator.textCommandActivityText(), QStringLiteral("Stopped"));
    ASSERT_TRUE(coordinator.isVoiceStartInProgress()) << "the stopped start has already unwound";
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("again")));

    ASSERT_TRUE(advanceUntil(
        [&] { return peer.connectionCount() == 2 && peerReadTypedTurn(1, QStringLiteral("again")); }, kStep, kLimit));
    EXPECT_FALSE(peerReadTypedTurn(1, QStringLiteral("first")));
    EXPECT_TRUE(coordinator.isTextCommandRunning());
    EXPECT_TRUE(consoleLinesContaining(QStringLiteral("Failed to start session")).isEmpty());
}

// ---------------------------------------------------------------- finishing, errors and the stop

TEST_F(CompanionVoiceTest, TheFinishedTurnEndsATypedTaskWithWhatTheModelSaidOrDone)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("hello")));
    coordinator.handleUserTurnFinished();
    EXPECT_FALSE(coordinator.isTextCommandRunning());
    EXPECT_EQ(coordinator.textCommandActivityText(), QStringLiteral("Done"));
    EXPECT_TRUE(coordinator.isIdleVoiceSessionDisconnectPending());
    // The first caller won: later ends change nothing.
    coordinator.finishTextCommand(QStringLiteral("Stopped"));
    coordinator.handleUserTurnFinished();
    EXPECT_EQ(coordinator.textCommandActivityText(), QStringLiteral("Done"));
}

TEST_F(CompanionVoiceTest, ASessionErrorDuringATypedTaskShowsItsDescriptionEverywhere)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("hello")));
    const QString description = QStringLiteral("The connection to Gemini was lost.");
    session()->callbacks.onError(std::make_exception_ptr(GenericError(QStringLiteral("GeminiLive"), description)));
    EXPECT_EQ(coordinator.textCommandActivityText(), description);
    EXPECT_FALSE(coordinator.isTextCommandRunning());
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
    EXPECT_EQ(coordinator.lastTranscript(), description);
    EXPECT_EQ(coordinator.onboardingPromptText(), description);
    EXPECT_FALSE(session()->isActive());
    EXPECT_EQ(consoleLinesContaining(QStringLiteral("[VoiceBackend] Error: ")),
              QStringList{QStringLiteral("[VoiceBackend] Error: ") + description});
}

TEST_F(CompanionVoiceTest, TheStopRunsItsStepsInOrder)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("hello")));
    coordinator.handleUserTurnFinished();
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("again")));
    coordinator.handleUserTurnFinished();
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("third")));
    ASSERT_TRUE(coordinator.isTextCommandRunning());

    // One ordered record of the published writes, the doubles and the session.
    QObject context;
    QObject::connect(
        &coordinator, &CompanionManager::objectWillChange, &context, [this](CompanionManager::Published property) {
            log.append(
                QString::fromLatin1(QMetaEnum::fromType<CompanionManager::Published>().valueToKey(int(property))));
        });
    GeminiLiveSession* live = session();
    QObject::connect(live, &GeminiLiveSession::publishedStateChanged, &context, [this, live] {
        if (!live->isActive() && !log.contains(QStringLiteral("session stopped"))) {
            log.append(QStringLiteral("session stopped"));
        }
    });
    const std::shared_ptr<VoiceTaskLoop> loop = coordinator.voiceTaskLoop();
    ASSERT_NE(loop, nullptr);
    log.clear();
    coordinator.stopVoiceSession();
    EXPECT_EQ(loop->phase().outcome, VoiceTaskLoop::Outcome::cancelled());
    EXPECT_EQ(coordinator.voiceTaskLoop(), nullptr);
    // The loop's end writes its status line (its own report, then its end)
    // before the stop clears the status and the question.
    EXPECT_EQ(log,
              (QStringList{QStringLiteral("detector idle release"), QStringLiteral("voiceTaskStatusText"),
                           QStringLiteral("voiceTaskStatusText"), QStringLiteral("voiceTaskStatusText"),
                           QStringLiteral("voiceQuestionAwaitingAnswer"), QStringLiteral("session stopped"),
                           QStringLiteral("isTextCommandRunning"), QStringLiteral("textCommandActivityText"),
                           QStringLiteral("trackingFrozen no"), QStringLiteral("startMouseTracking"),
                           QStringLiteral("textCommandFocusRequest")}));
    EXPECT_FALSE(coordinator.isIdleVoiceSessionDisconnectPending());
    EXPECT_FALSE(stabilityMonitor.isPolling());
    EXPECT_EQ(coordinator.textCommandActivityText(), QStringLiteral("Stopped"));
}

// ---------------------------------------------------------------- the idle close

struct IdleCase {
    std::string name;
    // Seconds after the arming, and whether the session is still open then.
    std::vector<std::pair<int, bool>> checks;
    // Marks a user turn in progress at the first delay's end.
    bool userTurnAtFirstEnd = false;
    // Arms a second time 20 s after the first.
    bool armsAgainAt20 = false;
    // Launches a voice turn 10 s in (which cancels the close; the turn runs
    // on).
    bool launchesTurnAt10 = false;
};

void PrintTo(const IdleCase& c, std::ostream* out)
{
    *out << c.name;
}

class IdleTable : public CompanionVoiceTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTable, TheIdleSessionClosesAfterItsDelay)
{
    const IdleCase& c = GetParam();
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    coordinator.handleUserTurnFinished();
    int now = 0;
    for (const auto& [second, open] : c.checks) {
        while (now < second) {
            if (c.armsAgainAt20 && now == 20) {
                coordinator.handleUserTurnFinished();
            }
            if (c.launchesTurnAt10 && now == 10) {
                coordinator.launchVoiceTurn(CompanionManager::VoiceTurnInputStyle::handsFree);
            }
            if (c.userTurnAtFirstEnd && now == 29) {
                session()->setIsUserTurnInProgress(true);
            }
            if (c.userTurnAtFirstEnd && now == 30) {
                session()->setIsUserTurnInProgress(false);
            }
            advance(std::chrono::seconds(1));
            pumpEvents();
            ++now;
        }
        EXPECT_EQ(session()->isActive(), open) << "at " << second << " s";
    }
    const bool closed = !session()->isActive();
    EXPECT_EQ(consoleLinesContaining(QStringLiteral("[GeminiLive] Closing idle voice session")).size(), closed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    IdleClose, IdleTable,
    ::testing::Values(IdleCase{"ThirtySeconds", {{29, true}, {30, false}}},
                      IdleCase{"ReArmedDuringAUserTurn", {{30, true}, {59, true}, {60, false}}, true},
                      IdleCase{"ASecondArmingReplacesTheFirst", {{49, true}, {50, false}}, false, true},
                      // The launch cancelled the sleep: nothing closes.
                      IdleCase{"ACancelledSleepClosesNothing", {{45, true}}, false, false, true}),
    CaseName());

}  // namespace
}  // namespace diruzu
