#pragma once

// The workflow runner carries out one step of a plan on the desktop. It
// accepts one action at a time (a plan is cut to its first step), takes
// fresh screenshots for the models, checks in Ridiruzar that the target app
// is there to act on, and hands the step to the handler of its kind; every
// step ends paused, failed or completed, visible in the runner's fields,
// with notes for the live model kept until the next start.
//
// Guide mode (the user acts) or Ridiruzar (the runner acts through the
// action executor) is asked of `isRidiruzarEnabledProvider` at every
// decision. Stale work is told apart by the operation token, a new UUID at
// every start and cleared by stop: every continuation compares the token it
// was started under after each suspension and ends silently on a mismatch.
// Plans are identified by that token alone, never by their trace ids.
//
// Points are global AppKit points (origin at the primary display's
// bottom-left corner, y up). Main thread only.

#include "core/EventRecorder.h"
#include "actions/ActionExecutor.h"
#include "actions/InputDeliveryRules.h"
#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/TaskScope.h"
#include "platform/DesktopServices.h"
#include "workflow/WorkflowPerception.h"
#include "workflowplan/WorkflowPlan.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace diruzu {

class ActionExecutor;
class ClickDetector;

class WorkflowRunner {
public:
    using OperationToken = QUuid;
    using PointHandler = std::function<void(const ElementResolver::Resolution&)>;
    using RidiruzarEnabledProvider = std::function<bool()>;
    using TraceFields = QMap<QString, QString>;

    struct Environment {
        Clock* clock = nullptr;
        // Accessibility, the workspace and the displays are used.
        DesktopServices desktop;
        ActionExecutor* executor = nullptr;
        // Where the "workflow" events go.
        EventRecorder* recorder = nullptr;
        WorkflowPerception* perception = nullptr;
        // The process-wide click detector a guided step arms; may be null
        // (nothing is then armed).
        ClickDetector* clickDetector = nullptr;
        // Where "diruzuUserInterfaceActionExecuted" is posted after an
        // accessibility press; may be null.
        NotificationCenter* notificationCenter = nullptr;
    };

    struct PauseReason {
        enum class Kind {
            userSwitchedToUnrelatedApp,
            modalDialogPresented,
            postClickStateUnchanged,
            actionRequiresRidiruzar,
        };
        Kind kind = Kind::actionRequiresRidiruzar;
        // The bundle identifier, the dialog's title (may be absent) or the label.
        std::optional<QString> payload;

        static PauseReason userSwitchedToUnrelatedApp(QString bundleID);
        static PauseReason modalDialogPresented(std::optional<QString> title);
        static PauseReason postClickStateUnchanged(QString label);
        static PauseReason actionRequiresRidiruzar(QString label);
        QString summary() const;
        friend bool operator==(const PauseReason&, const PauseReason&) = default;
    };

    // How a waiter that captured a token right after its own start finds
    // its plan: still the runner's current one, completed, or ended without
    // completing (stopped or replaced).
    enum class PlanStanding { current, completed, cancelled };

    // The tuning values.
    static constexpr double stepResolutionTimeoutSeconds = 3.5;
    static constexpr double postClickInitialSettleSeconds = 0.08;
    static constexpr double axPollTimeoutPerAttemptSeconds = 0.9;
    static constexpr double ridiruzarClickDelayAfterArmingSeconds = 0.28;
    static constexpr double stabilityWaitSeconds = 2.0;
    static constexpr double axPollIntervalSeconds = 0.08;
    // Bounds of an accessibility fingerprint walk.
    static constexpr int fingerprintDeepestLevel = 7;
    static constexpr int fingerprintLineLimit = 120;
    static constexpr double fingerprintTimeLimitSeconds = 0.15;
    static constexpr int fingerprintFewestLines = 6;
    static constexpr int fingerprintValueCharacterLimit = 120;
    static constexpr const char* kEventCategory = "workflow";
    static constexpr const char* kWatchReason = "workflow";

    explicit WorkflowRunner(Environment environment);
    ~WorkflowRunner();
    WorkflowRunner(const WorkflowRunner&) = delete;
    WorkflowRunner& operator=(const WorkflowRunner&) = delete;

    // ================= State, start and stop =================

    // Starts the plan (cut to its first step), replacing whatever plan was in
    // progress; returns its operation token, or none when a plan without
    // steps is refused (the plan in progress then goes on untouched).
    std::optional<OperationToken> start(WorkflowPlan plan, PointHandler pointHandler,
                                        std::optional<CompanionScreenCapture> latestCapture);
    // Ends the plan in progress, or tidies the published status when none is.
    void stop();
    // Stops only while `token` is the current plan's; returns whether it did.
    bool stopIfCurrent(const OperationToken& token);
    PlanStanding standingOf(const OperationToken& token) const;

    void setRidiruzarEnabledProvider(RidiruzarEnabledProvider provider);
    bool isRidiruzarEnabled() const;

    std::optional<WorkflowStep> currentStep() const;

    const std::optional<WorkflowPlan>& activePlan() const { return m_activePlan; }
    int activeStepIndex() const { return m_activeStepIndex; }
    bool isResolvingCurrentStep() const { return m_isResolvingCurrentStep; }
    const std::optional<QString>& currentStepResolutionFailureLabel() const
    {
        return m_currentStepResolutionFailureLabel;
    }
    const std::optional<QString>& currentStepFailureMessage() const { return m_currentStepFailureMessage; }
    const std::optional<QString>& currentStepFailureReason() const { return m_currentStepFailureReason; }
    const QStringList& lastStepNotesForGemini() const { return m_lastStepNotesForGemini; }
    const std::optional<InputDeliveryRules::TypedTextReadback>& lastTypedTextReadback() const
    {
        return m_lastTypedTextReadback;
    }
    const std::optional<Point>& lastClickPointInGlobalScreen() const { return m_lastClickPointInGlobalScreen; }
    const std::optional<QString>& stateOfClickTargetBeforeClick() const { return m_stateOfClickTargetBeforeClick; }
    const std::optional<PauseReason>& pausedReason() const { return m_pausedReason; }
    const std::optional<CompanionScreenCapture>& latestCaptureForActivePlan() const
    {
        return m_latestCaptureForActivePlan;
    }
    const std::optional<Point>& previousStepResolvedGlobalScreenPoint() const
    {
        return m_previousStepResolvedGlobalScreenPoint;
    }
    const std::optional<Point>& lastResolvedGlobalScreenPoint() const { return m_lastResolvedGlobalScreenPoint; }
    const std::optional<QString>& lastClickedElementDescription() const { return m_lastClickedElementDescription; }
    const std::optional<OperationToken>& currentOperationToken() const { return m_currentOperationToken; }
    const std::optional<QString>& preClickAccessibilityFingerprint() const
    {
        return m_preClickAccessibilityFingerprint;
    }
    const std::optional<QString>& planTargetAppBundleID() const { return m_planTargetAppBundleID; }
    bool hasAppActivationObserver() const { return m_appActivationObserver.has_value(); }
    const std::optional<ProcessId>& resolvedTargetProcessIdentifier() const
    {
        return m_resolvedTargetProcessIdentifier;
    }
    int unrelatedActivationsToleratedThisStep() const { return m_unrelatedActivationsToleratedThisStep; }
    // The token of the last plan that completed, and of the last plan that
    // ended otherwise, with how ("stopped" or "replaced").
    const std::optional<OperationToken>& lastCompletedOperationToken() const { return m_lastCompletedOperationToken; }
    const std::optional<OperationToken>& lastEndedOperationToken() const { return m_lastEndedOperationToken; }
    const std::optional<QString>& lastEndedReason() const { return m_lastEndedReason; }

    void installAppActivationObserver();
    void removeAppActivationObserver();

    // The first 8 characters of the token's text, as traces show it.
    static QString tokenPrefix(const OperationToken& token);
    // Raw names, in no defined order.
    static QStringList textEntryMethodNames(const std::set<TextEntryMethod>& methods);
    // "<minX>,<minY>,<width>x<height>", each cut toward zero; empty for a
    // rectangle with a non-finite or out-of-range value.
    static QString frameText(const Rect& rect);
    // The modifier words of a click in canonical form (cmd, shift, option,
    // ctrl, fn), each once, in first-occurrence order.
    static QStringList canonicalModifiers(const QStringList& modifiers);

    // ================= Dispatch =================

    Task<void> resolveAndDispatchCurrentStep(bool isPostClick, OperationToken token);

    // ================= Pause, failure, advance and completion =================

    void pause(const PauseReason& reason);
    void failStep(const QString& label, const QString& reason, const QString& message, bool logsEvent);
    void failTargetNotResolved(const QString& label, const std::optional<QString>& explanation);
    void appendStepNote(const QString& note);
    void advanceToNextStep(bool isPostClick);
    bool shouldSkipPostClickValidation(const WorkflowPlan& plan) const;
    void completePlan(const WorkflowPlan& plan, bool isPostClick);
    TraceFields traceFields() const;

    // ================= Support rules =================

    std::optional<QString> bundleIDForRunningApp(const std::optional<QString>& appName);
    Task<std::vector<CompanionScreenCapture>> captureScreensOrEmpty();
    // Type and set-value texts may be passwords: their value (and their
    // label when it is the text) appear only masked.
    static TraceFields stepTraceFields(const WorkflowStep& step);
    static TraceFields resolutionTraceFields(const ElementResolver::Resolution& resolution);
    std::optional<QString> detectModalDialog(const QString& appName);
    bool isRunningWithoutWindow(const RunningApplication& application);
    std::optional<RunningApplication> frontmostOtherApplication();
    bool skipsAccessibilityForApp(const std::optional<QString>& appName) const;
    std::optional<QString> clickTargetStateDescription(Point globalScreenPoint);
    static bool isCanvasApp(const std::optional<QString>& appName);
    static bool mentionsCanvasObject(const QString& lowercasedText);
    static bool mentionsCanvasControl(const QString& lowercasedText);
    // An AXValue as text: a text cut to `characterLimit` characters, a
    // number's text (a Boolean's 1 or 0), else empty.
    static QString valueText(const AXValue& value, int characterLimit);
    // The capture on the pointer's display, else the first; none for none.
    static std::optional<CompanionScreenCapture>
    cursorScreenCapture(const std::vector<CompanionScreenCapture>& captures);
    // The model's point (hint, else box centre) in the capture's pixels.
    static std::optional<Point> modelPointFor(const std::optional<WorkflowStep>& step,
                                              const std::optional<CompanionScreenCapture>& capture);
    static std::optional<QString> canvasVisualObjectReason(const ElementResolver::Resolution& resolution,
                                                           const std::optional<WorkflowStep>& step,
                                                           const std::optional<WorkflowPlan>& plan);

    // ================= Target app readiness =================

    // True to go on with the step; false when it failed the step or found
    // its token stale (the caller compares the token first).
    Task<bool> ensureTargetAppReady(WorkflowStep step, OperationToken token);

    // ================= Open-app, open-URL, shortcut and key steps =================

    Task<void> performOpenApp(WorkflowStep step, OperationToken token);
    Task<void> performOpenURL(WorkflowStep step, OperationToken token);
    Task<void> performKeyboardShortcut(WorkflowStep step, OperationToken token);
    Task<void> performPressKey(WorkflowStep step, OperationToken token);
    // Value, then label, trimmed, empty and repeated texts left out.
    static QStringList keyStepCandidates(const WorkflowStep& step);
    // The running app the plan names (its pid is kept), or none.
    std::optional<RunningApplication> planTargetApplication();

    // ================= Marks and the target app's state =================

    std::optional<ElementResolver::Resolution> resolveMarkNumber(const std::optional<WorkflowStep>& step,
                                                                 const QString& label);
    void logMarkResolved(const ElementResolver::Resolution& resolution, const std::optional<WorkflowStep>& step);
    void logTargetAppState(const RunningApplication& application);

    // ================= Type, set-value and scroll steps =================

    // How focusing a type or set-value step's field ended.
    struct FieldFocusOutcome {
        enum class Kind { clickedIntoField, nothingToFocus, keptFocusedField, notFound };
        Kind kind = Kind::nothingToFocus;
        // What was looked for (`notFound` and a clicked field); why it was not
        // found (`notFound`).
        QString fieldDescription;
        std::optional<QString> explanation;
        // `clickedIntoField` only: false when no text input had keyboard
        // focus after the clicks, so typed text may land nowhere.
        bool didFieldTakeFocus = true;
        // The click into the field was refused because one of Diruzu's own
        // windows covers it: the sentence that says so. Nothing is typed.
        std::optional<QString> ownWindowCovering = std::nullopt;
    };
    // What setting a control's own value came to; none (the optional empty)
    // when the step names no settable control.
    struct ControlValueOutcome {
        enum class Kind { set, failed };
        Kind kind = Kind::set;
        // `set`: a sentence for the live model.
        QString outcomeDescription;
        // `failed`: the control's name and the failure for the live model.
        QString controlLabel;
        QString message;
    };

    Task<void> performType(WorkflowStep step, OperationToken token);
    Task<void> performSetValue(WorkflowStep step, OperationToken token);
    Task<void> performScroll(WorkflowStep step, OperationToken token);
    // Puts keyboard focus into the field the step names; `text` is what will
    // be entered (a label equal to it names no field).
    Task<FieldFocusOutcome> focusTextField(WorkflowStep step, QString text,
                                           std::optional<RunningApplication> targetApplication, OperationToken token);
    // Enters the text into the focused field, reads it back, presses Return
    // when asked, and ends the step.
    Task<void> typeText(QString text, bool pressReturnAfterTyping, WorkflowStep step, FieldFocusOutcome focusOutcome,
                        std::optional<RunningApplication> targetApplication, OperationToken token);
    struct TypedTextReadbackResult {
        InputDeliveryRules::TypedTextReadback verdict = InputDeliveryRules::TypedTextReadback::unverified;
        std::optional<QString> shownText;
    };
    Task<TypedTextReadbackResult> readBackTypedText(QString text, std::optional<RunningApplication> application,
                                                    std::optional<QString> beforeValue);
    // The control the step names set through its own value; a plan stopped
    // or replaced meanwhile gets none and nothing is set.
    Task<std::optional<ControlValueOutcome>> setStepControlValue(WorkflowStep step, QString requestedValue,
                                                                 std::optional<RunningApplication> targetApplication,
                                                                 OperationToken token);
    Task<std::optional<ControlValueOutcome>> applyControlValue(QString requestedValue,
                                                               ElementResolver::Resolution resolution,
                                                               QString controlLabel,
                                                               std::optional<RunningApplication> targetApplication);
    // What typing does with the text a field holds, from the step, how the
    // field was focused and what the field held before (none: no focused
    // element; a field whose value is withheld has a role and no value).
    static InputDeliveryRules::ExistingTextPolicy
    existingTextPolicy(const WorkflowStep& step, bool hasFieldToFocus,
                       const std::optional<ActionExecutor::FocusedFieldContents>& fieldBefore);
    // "replace", "appendAtEnd" or "leaveCaretAlone".
    static QString existingTextPolicyName(InputDeliveryRules::ExistingTextPolicy policy);
    // Line feeds as spaces; more than 60 characters cut to 60 and "…".
    static QString typedTextPreview(const QString& text);

    // ================= Pointer steps: finding, arming, delivering, checking =================

    // Turns a pointer step's label into a resolution within the deadline
    // and hands it to `armClickDetector`, or fails the step.
    Task<void> resolveStepTarget(QString label, std::vector<CompanionScreenCapture> captures, OperationToken token);
    // Places the step's own point (hint or box) on the pointer's screen.
    Task<void> placeStepPoint(WorkflowStep step, std::vector<CompanionScreenCapture> captures, OperationToken token);
    // Every resolved pointer target passes here: records the points and
    // capture, completes an observe step after showing it, takes the
    // pre-click fingerprint, arms the detector (guided) or leaves the click
    // to `clickAfterArming` (Ridiruzar).
    void armClickDetector(const ElementResolver::Resolution& resolution,
                          const std::vector<CompanionScreenCapture>& captures, WorkflowStep::StepType kind,
                          const OperationToken& token);
    Task<void> completeObserveStep(OperationToken token);
    // Where a drag ends: the step's destination point on the latest
    // capture, else its destination label in the plan app's tree.
    Task<std::optional<Point>> resolveDropPoint(std::optional<WorkflowStep> step);

    // The guided click the detector saw, for the plan armed under `token`.
    void handleDetectedClick(const std::optional<OperationToken>& token);
    // In Ridiruzar, clicks 0.28 s after the target was shown.
    void clickAfterArming(const ElementResolver::Resolution& resolution, WorkflowStep::StepType kind,
                          const OperationToken& token);
    // Delivers a pointer step through the executor (or an accessibility
    // press for menu items) and ends it.
    Task<void> performClick(WorkflowStep::StepType kind, QStringList modifiers, ElementResolver::Resolution resolution,
                            std::optional<WorkflowStep> step, OperationToken token);
    // Whether the point about to be pressed holds an element other than the
    // resolved one, neither inside it nor holding it.
    bool isCoveredTarget(const ElementResolver::Resolution& resolution,
                         const std::optional<ScreenPointInspector::Inspection>& inspection);
    bool isAccessibilityAncestor(const AXElement& ancestor, const AXElement& element);
    // Whether the scroll area under the point already shows its end in the
    // direction (its scroll bar says so); false when that cannot be read.
    bool isScrolledToTheEnd(Point point, const QString& direction);
    // Where the driver scrolls a step that names no pane: the middle of the
    // target app's focused (else main) window, in global AppKit points.
    std::optional<Point> windowCentreToScroll(const std::optional<RunningApplication>& target);
    // Completes a guided click once the target window's fingerprint
    // changed, or pauses after about 400 ms without a change.
    Task<void> validatePostClickState(OperationToken token, WorkflowPlan plan, QString fingerprint, QString label);
    static const QSet<QString>& accessibilityPressRoles();

    // ---- the app-activation watcher and the accessibility fingerprint
    void handleAppActivation(const std::optional<RunningApplication>& application);
    bool isTargetAppFamily(const RunningApplication& application);
    void accessibilityFingerprint(const AXElement& element, int level, QStringList& lines, int lineLimit,
                                  MonotonicTime deadline);
    std::optional<QString> focusedWindowFingerprint(const std::optional<QString>& appName);
    // An AXValue as a fingerprint shows it: a text (cut to 120 characters)
    // or a number's text; empty for anything else.
    static QString fingerprintValueText(const AXValue& value);

private:
    enum class KeyStepKind { keyboardShortcut, pressKey };

    Task<void> runResolutionTask(OperationToken token);
    Task<void> dispatchStep(WorkflowStep step, std::vector<CompanionScreenCapture> captures, OperationToken token);
    Task<void> followPointerPath(WorkflowStep step, std::vector<CompanionScreenCapture> captures, OperationToken token);
    Task<void> performKeyStep(KeyStepKind kind, WorkflowStep step, OperationToken token);
    // Advances once the app or address has opened, else fails the step.
    Task<void> finishOpening(Task<void> opening, OperationToken token, QString target, QString failureAdvice);
    bool isCurrent(const OperationToken& token) const;
    // Pauses a step that only Ridiruzar can carry out; true when it paused.
    bool pauseUnlessRidiruzar(const WorkflowStep& step);
    void record(const QString& name, const QString& status, const std::optional<QString>& message,
                const TraceFields& metadata);
    // The same as `pause` and `failStep`, with what the console line and the
    // event show given apart from what the engine reads (a typed text or a
    // value to set shown masked).
    void pauseShowing(const PauseReason& reason, const QString& shownSummary);
    void failStepShowing(const QString& label, const QString& reason, const QString& message,
                         const QString& shownMessage, bool logsEvent);

    // ---- the click detector, the post-click validation and the
    // app-activation watcher
    void disarmClickDetector();
    void startPostClickValidation(const OperationToken& token, const WorkflowPlan& plan, const QString& fingerprint,
                                  const QString& label);
    void onAppActivated(const QVariantMap& userInfo);
    Task<void> runAppActivation(std::optional<RunningApplication> application);

    // ---- pointer-step helpers
    // Ends a search of the step's target: the flag is the plan's own, so
    // stale work (a newer plan started meanwhile) leaves it alone.
    void endResolving(const OperationToken& token);
    // The task was cancelled or its plan stopped or replaced.
    bool isStale(const OperationToken& token) const;
    // Marks the step as resolving and lets the screen settle; false (the
    // flag ended as `endResolving` says) when the work went stale meanwhile.
    Task<bool> settleBeforeResolving(OperationToken token);
    // The token is current, a plan is active and it is not paused.
    bool isStepCurrent(const OperationToken& token) const;
    // The trace fields, then the resolution's fields, then `extra`; earlier
    // keys win.
    TraceFields resolutionEventFields(const ElementResolver::Resolution& resolution, const TraceFields& extra) const;
    Task<void> clickAfterDelay(OperationToken token, WorkflowStep::StepType kind, QStringList modifiers,
                               ElementResolver::Resolution resolution, std::optional<WorkflowStep> step);
    Task<void> performDrag(ElementResolver::Resolution resolution, Point from, std::optional<Point> dropPoint,
                           std::optional<RunningApplication> application, OperationToken token);
    void finishDelivery(std::exception_ptr error, WorkflowStep::StepType kind,
                        const ElementResolver::Resolution& resolution, const OperationToken& token);
    // When the driver refused the action because one of Diruzu's own
    // windows takes its point: fails the step as covered, saying which
    // window of Diruzu's to close, and returns true. `target` names what
    // is covered; none: the step's own point, named by where it was
    // refused.
    bool failIfOwnWindowCovers(const std::exception_ptr& error, const QString& label,
                               const std::optional<QString>& target);
    // The label of a step given as a point when no element was read there.
    static const QString kGivenPointLabel;

    AccessibilityService& accessibility() const { return *m_environment.desktop.accessibility; }
    Workspace& workspace() const { return *m_environment.desktop.workspace; }
    WorkflowPerception& perception() const { return *m_environment.perception; }

    Environment m_environment;
    RidiruzarEnabledProvider m_isRidiruzarEnabledProvider;

    std::optional<WorkflowPlan> m_activePlan;
    int m_activeStepIndex = 0;
    bool m_isResolvingCurrentStep = false;
    std::optional<QString> m_currentStepResolutionFailureLabel;
    std::optional<QString> m_currentStepFailureMessage;
    std::optional<QString> m_currentStepFailureReason;
    QStringList m_lastStepNotesForGemini;
    std::optional<InputDeliveryRules::TypedTextReadback> m_lastTypedTextReadback;
    std::optional<Point> m_lastClickPointInGlobalScreen;
    std::optional<QString> m_stateOfClickTargetBeforeClick;
    std::optional<PauseReason> m_pausedReason;
    PointHandler m_pointHandlerForActivePlan;
    std::optional<CompanionScreenCapture> m_latestCaptureForActivePlan;
    std::optional<Point> m_previousStepResolvedGlobalScreenPoint;
    std::optional<Point> m_lastResolvedGlobalScreenPoint;
    std::optional<QString> m_lastClickedElementDescription;
    std::optional<OperationToken> m_currentOperationToken;
    std::optional<QString> m_preClickAccessibilityFingerprint;
    std::optional<QString> m_planTargetAppBundleID;
    std::optional<NotificationCenter::ObserverId> m_appActivationObserver;
    std::optional<ProcessId> m_resolvedTargetProcessIdentifier;
    int m_unrelatedActivationsToleratedThisStep = 0;
    std::optional<OperationToken> m_lastCompletedOperationToken;
    std::optional<OperationToken> m_lastEndedOperationToken;
    std::optional<QString> m_lastEndedReason;

    // Bounds the activation observer's life.
    QObject m_observerContext;
    TaskRef m_activeStepResolutionTask;
    // Declared last: destroyed first, so no task of the runner outlives it.
    TaskScope m_tasks;
};

}  // namespace diruzu
