#pragma once

// Carries one spoken computer task from the user's request to its end, one
// model decision at a time. The coordinator makes a loop per request, hands
// it the model's tool calls and the session's events, and gives it the world
// through `Dependencies`: the loop never talks to the session, the runner or
// the screen itself.
//
// Between two steps the loop waits for the model's next decision: it arms a
// watchdog on the injected clock that reconnects a silent session once and
// later treats the silence as an ended turn, nudges a model whose turn ended
// without a tool call (twice, then it stops the task), re-prompts after a
// reconnection, asks again after an unreadable tool call, and ends the task
// with its outcome. Before a step planned on a point runs, it refuses the
// step once when the screen around that point changed since the model's
// screenshot.
//
// A submitted step runs through the coordinator's execute closure; the loop
// then waits for the app to load and the screen to settle, notices a move
// to a new web page, judges from several independent comparisons whether
// the step changed anything, and reports the result to the model. A
// finish claim is checked against the text on the screen before the task
// ends; a question ends the loop and carries the task into the next turn.
//
// Main thread only. Every asynchronous operation reads the phase again after
// each suspension; once the task finished nothing more changes. The loop
// owns its watchdog and its nudge and re-prompt tasks: releasing the loop
// ends them, so a released loop sends nothing. A stall reconnection is
// started through its closure and belongs to the session.

#include "core/Clock.h"
#include "core/EventRecorder.h"
#include "core/Geometry.h"
#include "core/Json.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "perception/AccessibilityStateSnapshot.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/ForegroundContentLoadWaiter.h"
#include "voice/ObservedScreenTextHistory.h"
#include "voice/VoiceTaskContinuation.h"
#include "voice/VoiceTaskProgressMonitor.h"
#include "workflow/DiruzuEngineWorkflowOutcome.h"
#include "workflowplan/WorkflowStep.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace diruzu {

class VoiceTaskLoop {
public:
    using Capture = std::optional<CompanionScreenCapture>;

    struct Outcome {
        enum class Kind { completed, needsUser, stopped, cancelled };
        Kind kind = Kind::cancelled;
        // The summary, the question or the reason; empty when cancelled.
        QString text;

        static Outcome completed(QString summary) { return {Kind::completed, std::move(summary)}; }
        static Outcome needsUser(QString question) { return {Kind::needsUser, std::move(question)}; }
        static Outcome stopped(QString reason) { return {Kind::stopped, std::move(reason)}; }
        static Outcome cancelled() { return {}; }
        // `completed(summary: "…")`, `cancelled`: as the console shows it.
        QString description() const;
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    struct Phase {
        enum class Kind { awaitingFirstDecision, awaitingDecision, executingAction, finished };
        Kind kind = Kind::awaitingFirstDecision;
        // Nudges sent since the last prompt (awaiting a decision).
        int nudgesSent = 0;
        // Set when finished.
        std::optional<Outcome> outcome;

        static Phase awaitingFirstDecision() { return {}; }
        static Phase awaitingDecision(int nudgesSent) { return {Kind::awaitingDecision, nudgesSent, std::nullopt}; }
        static Phase executingAction() { return {Kind::executingAction, 0, std::nullopt}; }
        static Phase finished(Outcome outcome) { return {Kind::finished, 0, std::move(outcome)}; }
        bool isFinished() const { return kind == Kind::finished; }
        bool isAwaitingDecision() const { return kind == Kind::awaitingDecision; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // Two captures 200 ms apart, compared on a 16 × 10 grid.
    struct MotionSample {
        // Row by row from the top; true where the picture changed.
        std::vector<bool> cellsChanging;
        CompanionScreenCapture earlierCapture;
        CompanionScreenCapture laterCapture;
    };

    // A task of the step path with a cancellation of its own, so that it can
    // be stopped without stopping the step. Always awaited before the step
    // answers.
    template <typename T>
    struct ChildTask {
        std::shared_ptr<CancelState> state;
        Task<T> task;
        void cancel() const { state->cancel(); }
    };

    // Runs the submitted step (the coordinator starts the runner with it and
    // waits for it to settle).
    using ExecuteStep = std::function<Task<DiruzuEngineWorkflowOutcome>()>;

    // The step the model submitted, with how it is named.
    struct SubmittedStep {
        QString goal;
        std::optional<QString> applicationName;
        WorkflowStep step;
        // The identity text of the step (for the monitor and the stale check).
        QString signature;
        // The step described for people.
        QString description;
        bool isScroll = false;
        // Observe and wait-for-state steps.
        bool isObserve = false;
    };

    // What the step path saw around the step.
    struct StepObservations {
        DiruzuEngineWorkflowOutcome outcome;
        Capture frameBefore;
        // What the screenshot sent after the step answered.
        Capture frameAfter;
        std::optional<MotionSample> motionBefore;
        std::optional<MotionSample> motionAfter;
        std::optional<AccessibilityStateSnapshot> snapshotBefore;
        std::optional<AccessibilityStateSnapshot> snapshotAfter;
        ForegroundContentLoadWaiter::Result loadResult{true, QString()};
        // None when no page identity was taken before the step.
        std::optional<bool> pageMoved;
        // Present when the marks changed.
        std::optional<QString> setOfMarksText;
        // Steps completed before this one.
        qsizetype stepsBefore = 0;
    };

    // Everything the loop needs of the world, called on the main thread. A
    // closure left as it is answers nothing and does nothing.
    struct Dependencies {
        // 1. Sends a text turn to the model.
        std::function<void(QString text)> sendClientTurn = [](QString) {};
        // 2. Sends a text turn with that screenshot as its picture.
        std::function<void(QString text, Capture frame)> sendClientTurnWithFrame = [](QString, Capture) {};
        // 3. Step results reach the model as a separate turn after the tool response.
        std::function<bool()> deliversStepResultsAsOrderedTurns = [] { return false; };
        // 4. Queues a turn to follow the pending tool response.
        std::function<void(QString text, Capture frame)> sendResultTurnAfterToolResponse = [](QString, Capture) {};
        // 5. Sends the current screen now and answers the latest capture.
        std::function<Task<Capture>()> sendScreenshot = []() -> Task<Capture> { co_return std::nullopt; };
        // 6. Sends a capture already taken and answers what was sent.
        std::function<Capture(Capture capture)> sendCapturedScreenshot = [](Capture) -> Capture {
            return std::nullopt;
        };
        // 7. The session's most recent capture, without capturing.
        std::function<Capture()> latestCapture = []() -> Capture { return std::nullopt; };
        // 8. The last screenshot actually sent to the model.
        std::function<Capture()> lastFrameSentToGemini = []() -> Capture { return std::nullopt; };
        // 9. A fresh capture that is not sent.
        std::function<Task<Capture>()> captureScreenWithoutSending = []() -> Task<Capture> { co_return std::nullopt; };
        // 10. A fresh capture for motion and stability sampling; not sent.
        std::function<Task<Capture>()> captureScreenForComparison = []() -> Task<Capture> { co_return std::nullopt; };
        // 11. Names the element the last click landed on.
        std::function<std::optional<QString>()> lastClickedElementDescription = [] { return std::optional<QString>(); };
        // 12. Whether the element of the last click changed after it.
        std::function<std::optional<bool>()> didLastClickTargetChange = [] { return std::optional<bool>(); };
        // 13. The numbered-marks text when it differs from the one last given.
        std::function<Task<std::optional<QString>>()> setOfMarksTextIfChanged = []() -> Task<std::optional<QString>> {
            co_return std::nullopt;
        };
        // 14. A sentence of next-step advice.
        std::function<Task<std::optional<QString>>()> nextStepAdvice = []() -> Task<std::optional<QString>> {
            co_return std::nullopt;
        };
        // 15. The 64-bit difference hash of the capture's picture.
        std::function<std::optional<std::uint64_t>(const CompanionScreenCapture& capture)> screenHash =
            [](const CompanionScreenCapture&) { return std::optional<std::uint64_t>(); };
        // 16. The point the step acted on, in the capture's pixels.
        std::function<std::optional<Point>(const WorkflowStep& step, const Capture& capture)> focusPointAfterAction =
            [](const WorkflowStep&, const Capture&) { return std::optional<Point>(); };
        // 17. Whether the application's focused field now holds the text.
        std::function<std::optional<bool>(std::optional<QString> applicationName, QString text)>
            typedTextIsInFocusedField = [](std::optional<QString>, QString) { return std::optional<bool>(); };
        // 18. Waits until the application's content has loaded or the timeout passed.
        std::function<Task<ForegroundContentLoadWaiter::Result>(std::optional<QString> applicationName,
                                                                bool settlesOnFirstQuiet, double timeoutSeconds,
                                                                std::optional<QString> expectedHost)>
            waitForContentToLoad = [](std::optional<QString>, bool, double,
                                      std::optional<QString>) -> Task<ForegroundContentLoadWaiter::Result> {
            co_return ForegroundContentLoadWaiter::Result{true, QString()};
        };
        // 19. The page signature of that application's window.
        std::function<Task<std::optional<QString>>(std::optional<QString> applicationName)> webPageIdentity =
            [](std::optional<QString>) -> Task<std::optional<QString>> { co_return std::nullopt; };
        // 20. Starts reconnecting the live session; the reconnection belongs to
        // the session and outlives the loop.
        std::function<void()> reconnectAfterModelStall = [] {};
        // 21. The text on the current screen, for the evidence check.
        std::function<Task<QString>()> readScreenTextForVerification = []() -> Task<QString> { co_return QString(); };
        // 22. A snapshot of that application's focus and content.
        std::function<Task<std::optional<AccessibilityStateSnapshot>>(std::optional<QString> applicationName)>
            accessibilityStateSnapshot = [](std::optional<QString>) -> Task<std::optional<AccessibilityStateSnapshot>> {
            co_return std::nullopt;
        };
        // 23. Notes about the step just run.
        std::function<QStringList()> stepNotes = [] { return QStringList(); };
        // 24. The user's latest spoken or typed words.
        std::function<std::optional<QString>()> userRequestText = [] { return std::optional<QString>(); };
        // 25. "typed" or "spoken".
        std::function<QString()> inputStyleName = [] { return QStringLiteral("spoken"); };
        // 26. The application in use.
        std::function<std::optional<QString>()> currentApplicationName = [] { return std::optional<QString>(); };
        // 27. The setup profile's allowance for model silence.
        std::function<double()> modelSilenceAllowanceSeconds = [] { return 15.0; };
        // 28. The task's first step was accepted.
        std::function<void()> taskStarted = [] {};
        // 29. The task's status line changed (none clears it).
        std::function<void(std::optional<QString> status)> statusChanged = [](std::optional<QString>) {};
        // 30. The task ended.
        std::function<void(Outcome outcome)> finished = [](Outcome) {};
    };

    struct Environment {
        // Every watchdog sleep.
        Clock* clock = nullptr;
        // Where the "voice_task" events go.
        EventRecorder* recorder = nullptr;
    };

    static constexpr int maximumNudges = 2;
    static constexpr int maximumMalformedToolCallReminders = 2;
    static constexpr double minimumSilenceSeconds = 15.0;
    static constexpr double decisionAllowanceExtraSeconds = 15.0;
    static constexpr double minimumDecisionSeconds = 30.0;
    static constexpr int setOfMarksTextLimit = 6000;
    // Two screen hashes closer than this show the same screen.
    static constexpr int staleFrameSameScreenBits = 6;
    static constexpr double staleRegionWidthShare = 0.25;
    static constexpr double staleRegionMinimumWidthInPixels = 240;
    static constexpr double staleRegionHeightShare = 0.15;
    static constexpr double staleRegionMinimumHeightInPixels = 100;
    static constexpr double staleRegionChangeLimit = 0.1;

    static constexpr int motionGridColumns = 16;
    static constexpr int motionGridRows = 10;
    static constexpr int sameScreenHammingDistance = 5;
    static constexpr double wholeScreenChangeLimit = 0.005;
    static constexpr double pointBandWidthShare = 0.2;
    static constexpr double pointBandMinimumWidthInPixels = 240;
    static constexpr double pointBandHeightShare = 0.08;
    static constexpr double pointBandMinimumHeightInPixels = 100;
    static constexpr double pointBandChangeLimit = 0.01;
    static constexpr int maximumEvidenceRejections = 2;

    static inline const QString actionInProgressMessage =
        QStringLiteral("The previous step is still running. Wait for its result before submitting the next step.");
    static inline const QString thinkingStatus = QStringLiteral("Thinking about the next step");
    static inline const QString reconnectingStatus = QStringLiteral("Reconnecting to Gemini");
    static inline const QString firstDecisionReminder = QStringLiteral(
        "For a computer request call submit_workflow_plan with goal, app, and steps as a list holding exactly one "
        "step object.");
    static inline const QString secondNudgeText = QStringLiteral(
        "You must call a tool now: submit_workflow_plan, finish_task, or ask_user. Do not answer in words only.");

    VoiceTaskLoop(VoiceTaskContinuation continuation, Dependencies dependencies, Environment environment);
    ~VoiceTaskLoop();
    VoiceTaskLoop(const VoiceTaskLoop&) = delete;
    VoiceTaskLoop& operator=(const VoiceTaskLoop&) = delete;

    // The tool response for a call that arrives after the task ended.
    static json::Json responseForToolCallWhenNotAwaiting(const Outcome& outcome);

    // ---- decisions (coordinator and step path)
    void handleReconnected();
    void handleMalformedToolCall(const QString& description);
    void handleTurnEndedWithoutDecision(bool wasInterrupted);
    // Work the coordinator performs itself (creating a note). While a step
    // is executing only the texts are recorded: the step's own report moves
    // the phase on.
    void recordStepResult(const QString& description, bool succeeded);
    json::Json finish(Outcome outcome, bool tellsModel);
    void resumeAwaitingDecision();
    void awaitNextDecision();
    void armDecisionWatchdog();

    // ---- texts sent to the model
    QString standardReminder() const;
    QString nudgePrompt(int k) const;
    QString reconnectRecoveryPrompt() const;
    // "\n\n" and the marks text (cut to 6000 characters and "…"), then
    // "\n\n" and the advice, each only when present and not empty.
    static QString promptContextSuffix(const std::optional<QString>& setOfMarksText,
                                       const std::optional<QString>& advice);
    // The user's own words with the answer to the question folded in.
    std::optional<QString> userRequestWords() const;
    // The quoted request line of the goal and the user's own words.
    QString requestLine() const;

    // ---- the step path
    // The tool response to `submit_workflow_plan` for one step.
    Task<json::Json> handleSubmittedStep(QString goal, std::optional<QString> applicationName, WorkflowStep step,
                                         QString signature, QString stepDescription, bool isScroll, bool isObserve,
                                         ExecuteStep execute);
    Task<json::Json> carryOutSubmittedStep(QString goal, std::optional<QString> applicationName, WorkflowStep step,
                                           QString signature, QString stepDescription, bool isScroll, bool isObserve,
                                           ExecuteStep execute);
    // After a step path that threw: back to waiting for a decision, with the
    // watchdog armed, unless the task ended meanwhile.
    void recoverFromFailedStep();
    Task<std::optional<MotionSample>> sampleMotion();
    // Answers whether a page identity other than `before` appeared.
    ChildTask<bool> startWebPageChangeWatcher(QString before, std::optional<QString> applicationName);
    // Polls the page identity every 150 ms until it changes (true) or the
    // task is cancelled (false). Holds its own copy of the closure.
    static Task<bool>
    waitForWebPageIdentityChange(std::function<Task<std::optional<QString>>(std::optional<QString>)> webPageIdentity,
                                 Clock* clock, QString before, std::optional<QString> applicationName);
    Task<void> waitForScreenToSettle(int required, int most);
    static std::optional<QString> hostOfAddress(const QString& text);

    // ---- judging and reporting a step
    Task<json::Json> buildStepResult(SubmittedStep submitted, StepObservations observed);
    json::Json stepResultPayload(bool ok, qsizetype step, std::optional<bool> didScreenChange, const QString& message,
                                 const Capture& frame);
    static std::optional<bool> didScreenChangeAroundPoint(Point point, const CompanionScreenCapture& before,
                                                          const CompanionScreenCapture& after);

    // ---- the end of a task
    Task<json::Json> handleFinishTask(QString summary, QString evidence);
    json::Json handleAskUser(const QString& question);

    // ---- stale frames
    // True when the step was refused: a fresh screenshot has been sent.
    Task<bool> refuseIfFrameIsStale(WorkflowStep step, QString signature);

    // ---- state
    const Phase& phase() const { return m_phase; }
    void setPhase(Phase phase) { m_phase = std::move(phase); }
    const std::optional<QString>& goal() const { return m_goal; }
    void setGoal(std::optional<QString> goal) { m_goal = std::move(goal); }
    const QStringList& completedStepDescriptions() const { return m_completedStepDescriptions; }
    QStringList& completedStepDescriptions() { return m_completedStepDescriptions; }
    const std::optional<QString>& lastStepResultText() const { return m_lastStepResultText; }
    void setLastStepResultText(std::optional<QString> text) { m_lastStepResultText = std::move(text); }
    VoiceTaskProgressMonitor& monitor() { return m_monitor; }
    const QStringList& typedValues() const { return m_typedValues; }
    QStringList& typedValues() { return m_typedValues; }
    const VoiceTaskContinuation& continuation() const { return m_continuation; }
    void setContinuation(VoiceTaskContinuation continuation) { m_continuation = std::move(continuation); }
    ObservedScreenTextHistory& observedScreenTextHistory() { return m_observedScreenTextHistory; }
    const Capture& frameSentWithLastPrompt() const { return m_frameSentWithLastPrompt; }
    void setFrameSentWithLastPrompt(Capture frame) { m_frameSentWithLastPrompt = std::move(frame); }
    // A watchdog is armed (running and not cancelled).
    bool isDecisionWatchdogRunning() const
    {
        return m_decisionWatchdogTask.isRunning() && !m_decisionWatchdogTask.current().isCancelled();
    }
    void cancelDecisionWatchdog() { m_decisionWatchdogTask.cancel(); }
    bool didReconnectDuringAction() const { return m_didReconnectDuringAction; }
    void setDidReconnectDuringAction(bool value) { m_didReconnectDuringAction = value; }
    bool wasCurrentActionCancelledByModel() const { return m_wasCurrentActionCancelledByModel; }
    void setWasCurrentActionCancelledByModel(bool value) { m_wasCurrentActionCancelledByModel = value; }
    bool hasModelRespondedSinceLastPrompt() const { return m_hasModelRespondedSinceLastPrompt; }
    void setHasModelRespondedSinceLastPrompt(bool value) { m_hasModelRespondedSinceLastPrompt = value; }
    bool hasReconnectedForStallThisRound() const { return m_hasReconnectedForStallThisRound; }
    const QSet<QString>& signaturesRefusedForStaleScreen() const { return m_signaturesRefusedForStaleScreen; }
    int malformedToolCallReminderCount() const { return m_malformedToolCallReminderCount; }
    int evidenceRejectionCount() const { return m_evidenceRejectionCount; }
    void setEvidenceRejectionCount(int count) { m_evidenceRejectionCount = count; }
    bool didLastStepFinishLoading() const { return m_didLastStepFinishLoading; }
    void setDidLastStepFinishLoading(bool value) { m_didLastStepFinishLoading = value; }
    bool hasRefusedAQuestionWhileLoading() const { return m_hasRefusedAQuestionWhileLoading; }
    void setHasRefusedAQuestionWhileLoading(bool value) { m_hasRefusedAQuestionWhileLoading = value; }
    bool hasChallengedUnsentTypedText() const { return m_hasChallengedUnsentTypedText; }
    void setHasChallengedUnsentTypedText(bool value) { m_hasChallengedUnsentTypedText = value; }
    const std::optional<bool>& lastActionDidComplete() const { return m_lastActionDidComplete; }
    void setLastActionDidComplete(std::optional<bool> value) { m_lastActionDidComplete = value; }
    const Dependencies& dependencies() const { return m_dependencies; }

private:
    // The watchdog of one wait for a decision.
    Task<void> watchForDecision(Nanoseconds silence, Nanoseconds decision);
    Task<void> nudge(int k);
    Task<void> reconnectReprompt();
    // A fresh screenshot (sent to the model) and the marks text, fetched
    // together; then the advice.
    struct PromptContext {
        Capture screenshot;
        std::optional<QString> setOfMarksText;
        std::optional<QString> advice;
    };
    Task<PromptContext> fetchPromptContext();
    void record(const QString& name, const QString& status, const QString& message, const EventMetadata& metadata = {});

    // The verdicts of one judged step and what its report needs.
    struct StepJudgement {
        bool completed = false;
        std::optional<bool> didScreenChange;
        std::optional<bool> pixelsChanged;
        bool motionBefore = false;
        std::optional<bool> clickTargetChanged;
        std::optional<bool> accessibilityChanged;
        VoiceTaskProgressMonitor::Verdict verdict;
        qsizetype stepNumber = 0;
        QString resultSentence;
        // The same sentence with typed text masked, for the event log.
        QString loggedResultSentence;
        bool isOpenAppOrURL = false;
        Capture frameAfter;
        std::optional<QString> setOfMarksText;
    };
    StepJudgement judgeStep(const SubmittedStep& submitted, const StepObservations& observed);
    json::Json deliverStepResult(const StepJudgement& judgement, const std::optional<QString>& advice);
    json::Json notAwaitingResponse() const { return responseForToolCallWhenNotAwaiting(*m_phase.outcome); }
    // Answers for a step that the model cancelled meanwhile.
    json::Json cancelledByModelResponse();
    static json::Json actionInProgressReply();
    void recordTaskStart(const QString& goal);
    // The finish claim after the screen was read (none when the check is
    // skipped): a refusal, or the accepted end of the task.
    json::Json decideFinishClaim(const QString& summary, const QString& trimmedEvidence,
                                 const std::optional<QString>& screen);

    Phase m_phase;
    std::optional<QString> m_goal;
    QStringList m_completedStepDescriptions;
    std::optional<QString> m_lastStepResultText;
    VoiceTaskProgressMonitor m_monitor = VoiceTaskProgressMonitor::defaults();
    int m_evidenceRejectionCount = 0;
    QStringList m_typedValues;
    VoiceTaskContinuation m_continuation;
    ObservedScreenTextHistory m_observedScreenTextHistory;
    Capture m_frameSentWithLastPrompt;
    bool m_didLastStepFinishLoading = true;
    bool m_hasRefusedAQuestionWhileLoading = false;
    bool m_hasChallengedUnsentTypedText = false;
    std::optional<bool> m_lastActionDidComplete;
    bool m_didReconnectDuringAction = false;
    bool m_wasCurrentActionCancelledByModel = false;
    Dependencies m_dependencies;
    Environment m_environment;
    bool m_hasModelRespondedSinceLastPrompt = false;
    bool m_hasReconnectedForStallThisRound = false;
    QSet<QString> m_signaturesRefusedForStaleScreen;
    int m_malformedToolCallReminderCount = 0;

    // Declared last so that they go first: a task of the loop never outlives
    // the state it reads.
    TaskScope m_promptTasks;
    TaskHandle m_decisionWatchdogTask;
};

}  // namespace diruzu
