#pragma once

// The companion coordinator: the one main-thread object that holds the
// companion's observable state (keys, permissions, onboarding, voice state,
// detected element, typed-task status, the onboarding bubble), owns the four
// shortcut monitors and the overlay window manager, and starts and stops the
// companion's services. One per process, created by the application delegate
// and kept until the process ends.
//
// Published properties announce every write through `objectWillChange`,
// before the value changes, unchanged values included (views redraw on it).
// Construction only reads the settings: no tap, timer, observer,
// subscription, secret-store read or window comes into being before `start`.
//
// Every closure the coordinator hands to another object (switch providers,
// the window-in-use provider, subscriptions, timers, observers) holds it
// weakly and gives a neutral answer once it is gone.
//
// Three jobs have rooms of their own, each owned here and given only what it
// uses: `DetectionRefresher` (the detection refresh), `VoiceSessionController`
// (the voice session's life) and `VoiceToolHandlers` (the model's tool
// calls). They report; the coordinator publishes, so every published
// property keeps this one writer, and its operations forward to them.

#include "RazovaDriverCore/WindowInfo.h"
#include "companion/CompanionSurfaces.h"
#include "companion/CompanionValues.h"
#include "companion/DetectionRefresher.h"
#include "companion/OnboardingBubble.h"
#include "companion/VoiceSessionController.h"
#include "companion/VoiceToolHandlers.h"
#include "companion/FocusHighlightProbes.h"
#include "companion/GlobalShortcutMonitors.h"
#include "core/Clock.h"
#include "core/EventRecorder.h"
#include "core/Json.h"
#include "core/NotificationCenter.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "grounding/ElementResolver.h"
#include "grounding/JevClient.h"
#include "grounding/JevVoiceAssist.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/ForegroundContentLoadWaiter.h"
#include "perception/NativeElementDetector.h"
#include "platform/DesktopServices.h"
#include "voice/VoiceTaskLoop.h"
#include "workflow/DiruzuEngineWorkflowOutcome.h"
#include "workflowplan/WorkflowPlan.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <exception>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace diruzu {

class ActionExecutor;
class CompanionScreenCapturer;
class DiruzuEngine;
class EventRecorder;
class MarkdownAppSkillRegistry;
class GeminiLiveSession;
class KeychainStore;
class LocalPerceptionTargetCache;
class NativeElementDetector;
class ScreenStabilityMonitor;
class SettingsStore;
class WorkflowRunner;

class CompanionManager final : public QObject {
    Q_OBJECT

public:
    // The published properties, in declaration order.
    enum class Published {
        hasGeminiKey,
        hasJevKey,
        jevProvider,
        hasCompletedOnboarding,
        voiceState,
        lastTranscript,
        textCommandActivityText,
        currentAudioPowerLevel,
        hasAccessibilityPermission,
        hasScreenRecordingPermission,
        hasMicrophonePermission,
        hasScreenContentPermission,
        detectedElementScreenLocation,
        detectedElementDisplayFrame,
        detectedElementBubbleText,
        isAccurateGroundingEnabled,
        isDetectionOverlayEnabled,
        detectionOverlayElements,
        detectionOverlayImageSize,
        detectionOverlayDisplayFrame,
        detectionOverlayHighlightedLabel,
        isRazovaActionDriverEnabled,
        isOverlayVisible,
        isFocusHighlightActive,
        focusHighlightGlobalPoints,
        lastFocusHighlightContext,
        isRadialInputSwitcherVisible,
        radialInputSwitcherCenter,
        highlightedRadialInputOption,
        textCommandFocusRequest,
        isTextCommandRunning,
        voiceTaskStatusText,
        voiceQuestionAwaitingAnswer,
        isNekoModeEnabled,
        isRidiruzarEnabled,
        isScreenshotStreamingEnabled,
        onboardingPromptText,
        onboardingPromptOpacity,
        showOnboardingPrompt,
        isRequestingScreenContent,
    };
    Q_ENUM(Published)

    using VoiceTurnInputStyle = VoiceSessionController::VoiceTurnInputStyle;

    // What the screen under the pointer looked like at the last detection
    // refresh; equal when every field is (both absent, or equal values).
    struct DetectionOverlaySceneSignature {
        std::optional<Rect> screenFrame;
        std::optional<std::int64_t> topmostWindowID;
        std::optional<ProcessId> topmostWindowProcessIdentifier;
        std::optional<WindowBounds> topmostWindowBounds;
        friend bool operator==(const DetectionOverlaySceneSignature&, const DetectionOverlaySceneSignature&) = default;
    };

    // How the bubble's opacity moves to a new value (none: at once).
    using AnimationCurve = OnboardingBubble::AnimationCurve;
    using OpacityAnimation = OnboardingBubble::OpacityAnimation;

    // The on-device element detector's part in start-up and the voice side.
    // Until the shared detector is injected here these do nothing.
    struct DetectorHooks {
        std::function<void()> prewarm;
        std::function<void()> scheduleIdleRelease;
        // One detection pass over an image; empty: `elementDetector`'s, else
        // the shared detector's.
        std::function<Task<std::vector<NativeElementDetector::DetectedElement>>(QImage image)> detectElements;
    };

    struct Environment {
        Clock* clock = nullptr;
        SettingsStore* settings = nullptr;
        KeychainStore* keychain = nullptr;
        DesktopServices desktop;
        // This application's own bundle identifier: an app with this
        // identifier is Diruzu itself (two absent identifiers are equal).
        std::optional<QString> ownBundleIdentifier;
        // Where "diruzuDismissPanel" is posted; may be null.
        NotificationCenter* notificationCenter = nullptr;
        // Process-wide services the coordinator joins; each may be null.
        WorkflowRunner* workflowRunner = nullptr;
        ScreenStabilityMonitor* stabilityMonitor = nullptr;
        LocalPerceptionTargetCache* targetCache = nullptr;
        CompanionScreenCapturer* screenCapture = nullptr;
        DetectorHooks detector;
        // The on-device detector whose recognised words join the visible-text
        // summary; null: the summary has the marks only.
        NativeElementDetector* elementDetector = nullptr;
        // The element resolver's accessibility pass with a label and no app
        // hint (the warm-up drops its answer); empty: no such pass yet.
        std::function<Task<void>(QString label)> resolveViaAccessibility;
        // The overlay and panel services; empty: the inert forms.
        std::function<std::unique_ptr<OverlayWindowManager>()> makeOverlayWindowManager;
        std::function<std::unique_ptr<TextCommandPanelManager>(CompanionManager&)> makeTextCommandPanelManager;
        // The event log of the engine and of the voice tools; null: no such
        // events. The app skills, asked for at each use (they load at their
        // first): the engine has none without them, the plan rewrites the
        // shared registry's.
        EventRecorder* engineRecorder = nullptr;
        std::function<const MarkdownAppSkillRegistry*()> skillRegistry;
        // The JEV assist whose advice reads the running voice task; null: no
        // advice and no snapshot provider.
        JevVoiceAssist* jevVoiceAssist = nullptr;
        // Makes the live voice session with its system instruction, once, at
        // the first voice or typed request; empty: no voice side (a start
        // fails with a notice). Typed requests are recorded in
        // `engineRecorder`, the pipeline log.
        std::function<std::unique_ptr<GeminiLiveSession>(QString systemPrompt)> makeVoiceBackend;
    };

    // Posted on the application's notification center when displays change;
    // the detection refresh observes it.
    static inline const QString& kScreenParametersChangedNotification =
        DetectionRefresher::kScreenParametersChangedNotification;
    static constexpr Nanoseconds kPermissionPollInterval = std::chrono::milliseconds(1500);
    static constexpr Nanoseconds kWindowInUseCacheAge = std::chrono::milliseconds(500);
    static constexpr double kWindowInUseMessagingTimeoutSeconds = 0.1;
    static constexpr double kManualAccessibilityMessagingTimeoutSeconds = 0.4;
    static constexpr double kSystemWideMessagingTimeoutSeconds = 0.4;
    static inline const QString& kOnboardingHint = OnboardingBubble::kOnboardingHint;

    // Sets the fields from the settings and makes the monitors and the
    // overlay manager; nothing else.
    explicit CompanionManager(Environment environment, QObject* parent = nullptr);
    ~CompanionManager() override;

    // ================= Start and stop =================

    // Keys, permissions (which start the shortcut taps while trusted), the
    // start line, the 1.5 s permission poll, the detector's warm-up, the
    // system-wide accessibility timeout, the shortcut subscriptions, the
    // application-in-use observer, the Ridiruzar and desktop-control
    // switches, the overlays and the detection overlay. The shared action
    // executor is asked for first: without one the start fails before any
    // of it has happened.
    void start();
    // The typed task, the voice side, the detection overlay, the taps, the
    // overlays, the subscriptions and the poll, in that order.
    void stop();
    bool isStarted() const { return m_started; }
    bool isStopped() const { return m_stopped; }

    // Re-reads the permission flags and starts (trusted) or stops the four
    // shortcut taps; the poll's tick.
    void refreshPermissions();
    // One poll tick: a main-thread call of `refreshPermissions` a turn later,
    // while this object exists.
    void permissionPollTick();

    // ================= Keys, setup and switches =================

    void refreshKeyState();
    void persistJevProvider(JevProvider provider);
    // The panel's "Start Using Diruzu": with both keys and every permission,
    // stores the setup, dismisses the panel and shows the overlays (with
    // the welcome when none was shown before).
    void completeSetup();
    bool hasRequiredScreenPermissions() const;
    bool isSetupComplete() const;
    bool hasAllPermissions() const;

    // The on-device detection switch: stored; on starts the detection
    // overlay, off stops it unless the overlay switch is on.
    void setAccurateGroundingEnabled(bool enabled);
    // The desktop-control switch; stored under "isRazovaActionDriverEnabled".
    void setRazovaActionDriverEnabled(bool enabled);
    // The settings' switches that the coordinator only publishes: the
    // settings write their keys themselves, and a running voice session
    // follows the screenshot switch through the settings.
    void setRidiruzarEnabled(bool enabled);
    void setNekoModeEnabled(bool enabled);
    void setScreenshotStreamingEnabled(bool enabled);
    void clearDetectedElement();

    // ================= Typed tasks and the voice side =================

    // While a typed request runs, shows `text` as its activity; otherwise
    // does nothing.
    void updateTextCommandActivity(const QString& text);
    void setRunningTextCommand(bool running);
    // The panel's "Stop the task": ends a running typed task with "Stopped".
    void stopTextCommand();
    // The panel's dismissal: the activity line is emptied, so the next
    // showing starts without the last task's status.
    void clearTextCommandActivity();
    // Ends a running typed task with `status` (none clears the line); the
    // first caller wins, later calls find nothing running.
    void finishTextCommand(const std::optional<QString>& status);
    // Ends the whole voice side: the start, the waiting turn, the task loop,
    // the idle close, the runner, the session (never made for this), the
    // screen watch and a typed task ("Stopped").
    void stopVoiceSession();
    // A turn waits for the session, or the session's user turn runs.
    bool isVoiceTurnActive() const { return m_voiceSession.isTurnActive(); }

    // ================= The voice task loop =================
    // (CompanionVoiceTaskLoopWiring.cpp)

    // A fresh loop for a new request: it continues a loop that ended with a
    // question to the user, and cancels one still running.
    void makeVoiceTaskLoop();
    // The running task as JEV's advice sees it; none without a loop, a goal,
    // or once the loop finished.
    std::optional<JevVoiceAssist::VoiceTaskSnapshot> voiceTaskSnapshot() const;
    const std::shared_ptr<VoiceTaskLoop>& voiceTaskLoop() const { return m_voiceTaskLoop; }

    // ================= The voice session =================
    // (CompanionManagerVoice.cpp)

    // One tool call of the model, as the session hands it over.
    struct VoiceToolCall {
        enum class Kind { pointAtElement, submitWorkflowPlan, createNote, finishTask, askUser };
        Kind kind = Kind::submitWorkflowPlan;
        QString id;
        // pointAtElement: the label. submitWorkflowPlan: goal, app, steps.
        // createNote: title, body. finishTask: summary, evidence. askUser:
        // question.
        QString label;
        QString goal;
        QString app;
        std::vector<json::Json> steps;
        std::optional<QString> title;
        QString body;
        QString summary;
        QString evidence;
        QString question;
    };

    // The live session: made on the first read with the system instruction
    // and the streaming switch, its callbacks and subscriptions, then kept.
    // Null only when the environment makes none.
    GeminiLiveSession* voiceBackend();
    // The session when one was made; never makes one.
    GeminiLiveSession* existingVoiceBackend() const { return m_voiceBackend.get(); }

    // The session's callbacks (each closure holds this object weakly).
    void handleInputTranscriptUpdate(const QString& text);
    void handleModelTurnComplete(bool wasInterrupted);
    void handleUserTurnFinished();
    void handleVoiceBackendError(const std::exception_ptr& error);
    // The runner stops even when `coordinator` is gone; the loop notes that
    // the model cancelled the step it executes; the day file notes each call.
    static void handleToolCallsCancelled(QPointer<CompanionManager> coordinator, WorkflowRunner* runner,
                                         const QStringList& ids);

    // Sends the committed highlight to an active session (a fresh screenshot
    // first when asked); false when there is no session, it is inactive or
    // nothing is highlighted.
    Task<bool> sendFocusHighlightContext(bool captureFreshScreenshot, bool asksForAcknowledgement);
    // Sends the hover window of the turn to an active session.
    void sendHoverContext();
    // Closes the session after 30 s (120 s while a question waits for the
    // user), replacing an earlier arming.
    void scheduleIdleVoiceSessionDisconnect() { m_voiceSession.scheduleIdleDisconnect(); }

    // Starts the session unless onboarding is unfinished or a start runs.
    void startVoiceSession() { m_voiceSession.start(); }
    // Warms the detector (when detection is on) and the JEV connection.
    void prewarmPerception();
    // A typed request from the panel; false when it was not accepted (blank,
    // setup unfinished, keys missing), so the panel keeps the text.
    bool submitTextCommand(const QString& text);

    // The common start of a spoken turn (push-to-talk, radial, menu bar).
    void startVoiceTurn(const QString& reason, VoiceTurnInputStyle style);
    // Begins the turn on an active session, or waits for the session.
    void launchVoiceTurn(VoiceTurnInputStyle style);
    // The release of the push-to-talk chord.
    void endPushToTalkTurn() { m_voiceSession.endPushToTalkTurn(); }

    bool isVoiceStartInProgress() const { return m_voiceSession.isStartInProgress(); }
    bool isIdleVoiceSessionDisconnectPending() const { return m_voiceSession.isIdleDisconnectPending(); }
    const std::optional<QString>& userRequestTextForCurrentTask() const { return m_userRequestTextForCurrentTask; }
    int previousInputTranscriptLength() const { return m_previousInputTranscriptLength; }
    const std::optional<QString>& typedRequestWaitingForSessionStart() const
    {
        return m_voiceSession.typedRequestWaitingForSessionStart();
    }
    const QSet<QString>& handledToolCallIDsThisUtterance() const
    {
        return m_voiceToolHandlers.handledToolCallIDsThisUtterance();
    }

    // ================= Bubble =================

    // Types the onboarding hint out under the cursor companion, one
    // grapheme per 0.03 s, and fades it 10 s after the last one.
    void presentOnboardingPrompt() { m_bubble.presentOnboardingPrompt(); }
    // Shows `text` for min(2.2 + 0.03 × graphemes, 6.0) s.
    void showNotice(const QString& text) { m_bubble.showNotice(text); }
    // Hides the bubble while it still shows `text`.
    void hideNoticeIfCurrent(const QString& text) { m_bubble.hideNoticeIfCurrent(text); }
    static Nanoseconds noticeDuration(const QString& text) { return OnboardingBubble::noticeDuration(text); }

    // ================= The application in use =================

    // An activation of an app other than Diruzu makes it the last external
    // app and switches its accessibility tree on.
    void handleApplicationActivation(const QVariantMap& userInfo);
    void enableManualAccessibility(const RunningApplication& application);
    void enableManualAccessibilityForWindowApp(const std::optional<FocusHighlightWindowContext>& window);
    // The focused window of the app in use (global AppKit points) while a
    // voice turn or a plan is active; read at most every 0.5 s.
    std::optional<Rect> windowInUseFrame();
    // One mark collection and one accessibility resolution, both dropped.
    Task<void> warmUpAccessibility();

    // ================= Screen content and probes =================

    // The probe capture behind the screen-content grant buttons.
    Task<void> requestScreenContentPermission();
    void finishScreenContentPermissionRequest(bool didCapture);
    // The difference hash of the screen under the pointer; throws the
    // capture's error, none when the image cannot be decoded or hashed.
    Task<std::optional<std::uint64_t>> cursorScreenDifferenceHash()
    {
        return DetectionRefresher::cursorScreenDifferenceHash(m_environment.screenCapture);
    }
    DetectionOverlaySceneSignature cursorScreenSceneSignature();
    void setRequestingScreenContent(bool requesting);

    // ================= Native detection =================
    // The work is `DetectionRefresher`'s; the coordinator publishes what it
    // reports (see there for the rules).

    void startDetectionOverlay() { m_detectionRefresher.start(); }
    // Also clears the published elements, frame and highlighted label.
    void stopDetectionOverlay() { m_detectionRefresher.stop(); }
    void scheduleNativeDetectionRefresh(QString reason, Nanoseconds delay, bool waitForStableScreen)
    {
        m_detectionRefresher.scheduleRefresh(std::move(reason), delay, waitForStableScreen);
    }
    Task<void> refreshNativeDetectionOverlay(QString reason, bool waitForStableScreen)
    {
        return m_detectionRefresher.refresh(std::move(reason), waitForStableScreen);
    }
    bool shouldRefreshNativeDetection() const { return m_detectionRefresher.shouldRefresh(); }
    Task<bool> refreshLocalPerception(QString reason)
    {
        return m_detectionRefresher.refreshLocalPerception(std::move(reason));
    }
    Task<void> waitForDetectionsOfCurrentScreen() { return m_detectionRefresher.waitForDetectionsOfCurrentScreen(); }
    bool isNativeDetectionRefreshInProgress() const { return m_detectionRefresher.isRefreshInProgress(); }
    bool isNativeDetectionRefreshScheduled() const { return m_detectionRefresher.isRefreshScheduled(); }
    const std::optional<QString>& pendingNativeDetectionRefreshReason() const
    {
        return m_detectionRefresher.pendingRefreshReason();
    }

    // ================= Control+K and the radial switcher =================
    // (CompanionManagerEntries.cpp.)

    // The option under `point` for a switcher centred on `center` (global
    // AppKit points, y up): none within 24 points of the centre; speak from
    // 30° to 150°; type from -90° up to 30°; highlight elsewhere.
    static std::optional<RadialInputOption> radialInputOption(Point point, Point center);
    // The switcher's highlight choice: hover context, the overlay, and the
    // notice that says how to paint.
    void beginRadialHighlight();

    // ================= Focus highlight and hover context =================
    // (CompanionManagerHighlight.cpp; the probes are FocusHighlightProbes,
    // the texts ModelContextTexts.)

    // The highlight chord's transitions: began, moved and ended.
    void beginFocusHighlight(Point point);
    // Kept only while painting and at least 3 points from the last point.
    void extendFocusHighlight(Point point);
    // Publishes the stroke as `lastFocusHighlightContext` when it has at
    // least two points, then has it sent to the model.
    void commitFocusHighlight();
    // The window under the pointer, its app's selection and its app as the
    // one in use; over no window, only the frontmost app other than Diruzu.
    void captureHoverWindowContext(const QString& reason);
    // The marks of the last external app and the words recognised on the
    // screen under the pointer, each on its own line when not empty.
    Task<QString> screenTextContext();
    FocusHighlightProbes focusHighlightProbes() const;

    const std::optional<FocusHighlightWindowContext>& currentFocusHighlightWindowContext() const
    {
        return m_currentFocusHighlightWindowContext;
    }
    const std::optional<FocusHighlightWindowContext>& lastHoverWindowContext() const
    {
        return m_lastHoverWindowContext;
    }
    const std::optional<MonotonicTime>& lastHoverWindowContextDate() const { return m_lastHoverWindowContextDate; }
    const std::optional<FocusHighlightTextSelectionContext>& lastHoverTextSelectionContext() const
    {
        return m_lastHoverTextSelectionContext;
    }

    // ================= Objects it owns =================

    // The engine, created on the first read.
    DiruzuEngine& engineFacade();
    // Binds the plan to the user's text, prints it and starts it on the shared
    // runner with `handleResolvedPoint` and the voice session's latest capture.
    void startWorkflow(WorkflowPlan plan);
    // The text command panel's manager, created on the first read.
    TextCommandPanelManager& textCommandPanelManager();
    OverlayWindowManager& overlayWindowManager() { return *m_overlayWindowManager; }
    GlobalPushToTalkShortcutMonitor& globalPushToTalkShortcutMonitor() { return m_globalPushToTalkShortcutMonitor; }
    GlobalTextCommandShortcutMonitor& globalTextCommandShortcutMonitor() { return m_globalTextCommandShortcutMonitor; }
    GlobalRadialInputShortcutMonitor& globalRadialInputShortcutMonitor() { return m_globalRadialInputShortcutMonitor; }
    GlobalHighlightShortcutMonitor& globalHighlightShortcutMonitor() { return m_globalHighlightShortcutMonitor; }

    // ================= Voice tool handlers ==========
    // The work is `VoiceToolHandlers`'s (the pure readings are
    // CompanionVoiceTools.h).

    using ToolResponse = VoiceToolHandlers::ToolResponse;

    Task<ToolResponse> handleSubmitWorkflowPlan(QString toolCallID, QString goal, QString app,
                                                std::vector<json::Json> steps)
    {
        return m_voiceToolHandlers.handleSubmitWorkflowPlan(std::move(toolCallID), std::move(goal), std::move(app),
                                                            std::move(steps));
    }
    Task<ToolResponse> handleCreateNote(QString toolCallID, std::optional<QString> title, QString body)
    {
        return m_voiceToolHandlers.handleCreateNote(std::move(toolCallID), std::move(title), std::move(body));
    }
    Task<ToolResponse> handleFinishTask(QString toolCallID, QString summary, QString evidence)
    {
        return m_voiceToolHandlers.handleFinishTask(std::move(toolCallID), std::move(summary), std::move(evidence));
    }
    ToolResponse handleAskUser(const QString& toolCallID, const QString& question)
    {
        return m_voiceToolHandlers.handleAskUser(toolCallID, question);
    }
    ToolResponse handlePointAtElement(const QString& toolCallID, const QString& label)
    {
        return m_voiceToolHandlers.handlePointAtElement(toolCallID, label);
    }
    std::optional<ToolResponse> isDuplicateToolCall(const QString& toolCallID, const QString& toolName)
    {
        return m_voiceToolHandlers.isDuplicateToolCall(toolCallID, toolName);
    }
    WorkflowStep parseWorkflowStep(int position, const json::Json& step) const
    {
        return m_voiceToolHandlers.parseWorkflowStep(position, step);
    }
    Task<DiruzuEngineWorkflowOutcome> runSubmittedStep(WorkflowPlan plan, QString toolCallID = QString())
    {
        return m_voiceToolHandlers.runSubmittedStep(std::move(plan), std::move(toolCallID));
    }
    static const ToolResponse& noActiveRequestResponse() { return VoiceToolHandlers::noActiveRequestResponse(); }

    void setVoiceTaskLoopForTesting(std::shared_ptr<VoiceTaskLoop> loop) { m_voiceTaskLoop = std::move(loop); }

    // ================= Plans =================
    // (CompanionManagerPlans.cpp; the pure rewrites are in
    // CompanionPlanAdjustments.h.)

    // The rewrites of submitted steps (Notes, key names, typing) with this
    // coordinator's skills; the engine's `normalizeWorkflowSteps`.
    std::vector<WorkflowStep> normalizeWorkflowSteps(std::vector<WorkflowStep> steps, const QString& appName) const;
    // A plan that edits the highlighted or selected text is bound to the app
    // of the last highlight, else of a hover context under 300 s old: the
    // selection is armed for replacement and a click that would only move
    // the caret off it is dropped. Other plans come back unchanged.
    WorkflowPlan applyFocusContext(WorkflowPlan plan);
    // The runner's point handler: the detected-element fields take the
    // resolved point (global AppKit), and the text command panel moves out
    // of the target's way.
    void handleResolvedPoint(const ElementResolver::Resolution& resolution);
    // The voice session's latest capture; none while there is no session.
    std::optional<CompanionScreenCapture> latestVoiceCapture() const;

    static constexpr Nanoseconds kHoverContextValidity = std::chrono::seconds(300);
    // The square the panel keeps clear around a target without a frame.
    static constexpr double kResolvedPointAvoidSide = 44;

    // ================= Published values =================

    bool hasGeminiKey() const { return m_hasGeminiKey; }
    bool hasJevKey() const { return m_hasJevKey; }
    JevProvider jevProvider() const { return m_jevProvider; }
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    CompanionVoiceState voiceState() const { return m_voiceState; }
    void setVoiceState(CompanionVoiceState state);
    const std::optional<QString>& lastTranscript() const { return m_lastTranscript; }
    const std::optional<QString>& textCommandActivityText() const { return m_textCommandActivityText; }
    double currentAudioPowerLevel() const { return m_currentAudioPowerLevel; }
    bool hasAccessibilityPermission() const { return m_hasAccessibilityPermission; }
    bool hasScreenRecordingPermission() const { return m_hasScreenRecordingPermission; }
    bool hasMicrophonePermission() const { return m_hasMicrophonePermission; }
    bool hasScreenContentPermission() const { return m_hasScreenContentPermission; }
    const std::optional<Point>& detectedElementScreenLocation() const { return m_detectedElementScreenLocation; }
    const std::optional<Rect>& detectedElementDisplayFrame() const { return m_detectedElementDisplayFrame; }
    const std::optional<QString>& detectedElementBubbleText() const { return m_detectedElementBubbleText; }
    bool isAccurateGroundingEnabled() const { return m_isAccurateGroundingEnabled; }
    bool isDetectionOverlayEnabled() const { return m_isDetectionOverlayEnabled; }
    const std::vector<QVariantMap>& detectionOverlayElements() const { return m_detectionOverlayElements; }
    const std::vector<int>& detectionOverlayImageSize() const { return m_detectionOverlayImageSize; }
    const std::optional<Rect>& detectionOverlayDisplayFrame() const { return m_detectionOverlayDisplayFrame; }
    const std::optional<QString>& detectionOverlayHighlightedLabel() const
    {
        return m_detectionOverlayHighlightedLabel;
    }
    bool isRazovaActionDriverEnabled() const { return m_isRazovaActionDriverEnabled; }
    bool isOverlayVisible() const { return m_isOverlayVisible; }
    bool isFocusHighlightActive() const { return m_isFocusHighlightActive; }
    const std::vector<Point>& focusHighlightGlobalPoints() const { return m_focusHighlightGlobalPoints; }
    const std::optional<FocusHighlightContext>& lastFocusHighlightContext() const
    {
        return m_lastFocusHighlightContext;
    }
    bool isRadialInputSwitcherVisible() const { return m_isRadialInputSwitcherVisible; }
    const std::optional<Point>& radialInputSwitcherCenter() const { return m_radialInputSwitcherCenter; }
    const std::optional<RadialInputOption>& highlightedRadialInputOption() const
    {
        return m_highlightedRadialInputOption;
    }
    const QUuid& textCommandFocusRequest() const { return m_textCommandFocusRequest; }
    bool isTextCommandRunning() const { return m_isTextCommandRunning; }
    const std::optional<QString>& voiceTaskStatusText() const { return m_voiceTaskStatusText; }
    const std::optional<QString>& voiceQuestionAwaitingAnswer() const { return m_voiceQuestionAwaitingAnswer; }
    bool isNekoModeEnabled() const { return m_isNekoModeEnabled; }
    bool isRidiruzarEnabled() const { return m_isRidiruzarEnabled; }
    bool isScreenshotStreamingEnabled() const { return m_isScreenshotStreamingEnabled; }
    const QString& onboardingPromptText() const { return m_onboardingPromptText; }
    double onboardingPromptOpacity() const { return m_onboardingPromptOpacity; }
    // How the last write of the opacity is to be drawn.
    const std::optional<OpacityAnimation>& onboardingPromptOpacityAnimation() const
    {
        return m_onboardingPromptOpacityAnimation;
    }
    bool showOnboardingPrompt() const { return m_showOnboardingPrompt; }
    bool isRequestingScreenContent() const { return m_isRequestingScreenContent; }

    const std::optional<VoiceTurnInputStyle>& voiceTurnInputStyleWaitingForSessionStart() const
    {
        return m_voiceSession.turnWaitingForSessionStart();
    }
    const std::optional<DetectionOverlaySceneSignature>& lastDetectionOverlaySceneSignature() const
    {
        return m_lastDetectionOverlaySceneSignature;
    }

signals:
    // Before each write of a published property (unchanged values too).
    void objectWillChange(CompanionManager::Published property);
    // A committed highlight asked to be sent to the live model.
    void focusHighlightContextSendRequested(bool captureFreshScreenshot, bool asksForAcknowledgement);

private:
    template <typename T, typename V>
    void publish(Published property, T& field, V&& value)
    {
        emit objectWillChange(property);
        field = std::forward<V>(value);
    }

    bool isOwnApplication(const std::optional<QString>& bundleIdentifier) const;
    void startMonitors();
    void stopMonitors();
    void startAccessibilityCheckTimer();
    void subscribeToShortcutMonitors();
    void observeAppActivationForManualAccessibility();
    void installEnableSwitches(ActionExecutor& executor);
    // Shows the overlays on every screen without the welcome.
    void revealOverlay();
    // The same when onboarding is complete, the screen permissions hold and
    // no overlay shows (the probe, the highlight and the radial switcher).
    void revealOverlayIfReady();
    void showOverlayOnAllScreens();
    std::optional<Rect> elementFrame(const AXElement& element);
    // A tree resolver's environment on this coordinator's desktop and clock.
    AccessibilityTreeResolver::Environment treeResolverEnvironment() const;
    OnboardingBubble::Environment onboardingBubbleEnvironment();

    // The shortcut handlers: what each transition does is added with the
    // voice-turn, text-command, radial and highlight handling.
    void handlePushToTalkTransition(PushToTalkShortcutTransition transition);
    void handleEscapeKey();

    // ---- the voice session (CompanionManagerVoice.cpp)
    void wireVoiceBackendCallbacks(GeminiLiveSession& session);
    void subscribeToVoiceBackend(GeminiLiveSession& session);
    void followVoiceSessionFlags();
    // Where the model's tool calls are answered; {"ok": false} until the
    // tool handlers are joined here.
    Task<json::OrderedJson> handleVoiceToolCall(VoiceToolCall call);
    static Task<json::OrderedJson> answerVoiceToolCall(QPointer<CompanionManager> coordinator, VoiceToolCall call);
    static Task<void> waitForDetectionsOfCurrentScreen(QPointer<CompanionManager> coordinator);
    static Task<void> sendUtteranceContext(QPointer<CompanionManager> coordinator);
    VoiceSessionController::Environment voiceSessionEnvironment();
    // A new request: no detected element, no running plan, no bubble.
    void clearForNewRequest();
    void openTextCommand();
    void handleRadialInputTransition(const RadialSwitcherTransition& transition);
    void beginRadialInput(Point point);
    void endRadialInput(Point point);
    void handleHighlightTransition(const HighlightTransition& transition);

    // The detection refresher's environment on this coordinator's services,
    // switches and published fields.
    DetectionRefresher::Environment detectionRefresherEnvironment();
    // The environment's detector, else the on-device one, else the shared one.
    Task<std::vector<NativeElementDetector::DetectedElement>> detectElementsOf(QImage image);
    void publishDetectionPass(const DetectionRefresher::Pass& pass);
    VoiceToolHandlers::Environment voiceToolHandlersEnvironment();

    // Arms the executor to replace the selected range in the window's app
    // when some step edits the selection.
    void armTextReplacementForPlan(const FocusHighlightWindowContext& window,
                                   const std::optional<FocusHighlightTextSelectionContext>& selection,
                                   const std::vector<WorkflowStep>& steps);

    // ---- the voice task loop's closures (CompanionVoiceTaskLoopWiring.cpp)
    VoiceTaskLoop::Dependencies voiceTaskLoopDependencies();
    // The hint's app, else the frontmost one other than Diruzu, else the
    // last external one.
    std::optional<RunningApplication> voiceTaskTargetApplication(const std::optional<QString>& applicationName);
    // True when the text is known to have landed; never false.
    std::optional<bool> typedTextIsInFocusedField(const std::optional<QString>& applicationName, const QString& text);
    void changeVoiceTaskStatus(std::optional<QString> status);
    void finishVoiceTask(VoiceTaskLoop::Outcome outcome);
    std::shared_ptr<ForegroundContentLoadWaiter::WebAreaCache> webAreaCache();

    Environment m_environment;
    bool m_started = false;
    bool m_stopped = false;

    // ---- the fields, in declaration order
    bool m_hasGeminiKey = false;
    bool m_hasJevKey = false;
    JevProvider m_jevProvider = JevProvider::typeSafe;
    bool m_hasCompletedOnboarding = false;
    CompanionVoiceState m_voiceState = CompanionVoiceState::idle;
    std::optional<QString> m_lastTranscript;
    std::optional<QString> m_textCommandActivityText;
    double m_currentAudioPowerLevel = 0;
    bool m_hasAccessibilityPermission = false;
    bool m_hasScreenRecordingPermission = false;
    bool m_hasMicrophonePermission = false;
    bool m_hasScreenContentPermission = false;
    std::optional<Point> m_detectedElementScreenLocation;
    std::optional<Rect> m_detectedElementDisplayFrame;
    std::optional<QString> m_detectedElementBubbleText;
    bool m_isAccurateGroundingEnabled = false;
    bool m_isDetectionOverlayEnabled = false;
    std::vector<QVariantMap> m_detectionOverlayElements;
    std::vector<int> m_detectionOverlayImageSize{1512, 982};
    std::optional<Rect> m_detectionOverlayDisplayFrame;
    std::optional<QString> m_detectionOverlayHighlightedLabel;
    bool m_isRazovaActionDriverEnabled = true;
    bool m_isOverlayVisible = false;
    bool m_isFocusHighlightActive = false;
    std::vector<Point> m_focusHighlightGlobalPoints;
    std::optional<FocusHighlightContext> m_lastFocusHighlightContext;
    bool m_isRadialInputSwitcherVisible = false;
    std::optional<Point> m_radialInputSwitcherCenter;
    std::optional<RadialInputOption> m_highlightedRadialInputOption;
    std::optional<FocusHighlightWindowContext> m_currentFocusHighlightWindowContext;
    std::optional<FocusHighlightWindowContext> m_lastHoverWindowContext;
    std::optional<MonotonicTime> m_lastHoverWindowContextDate;
    std::optional<FocusHighlightTextSelectionContext> m_lastHoverTextSelectionContext;
    GlobalPushToTalkShortcutMonitor m_globalPushToTalkShortcutMonitor;
    GlobalTextCommandShortcutMonitor m_globalTextCommandShortcutMonitor;
    GlobalRadialInputShortcutMonitor m_globalRadialInputShortcutMonitor;
    GlobalHighlightShortcutMonitor m_globalHighlightShortcutMonitor;
    std::unique_ptr<OverlayWindowManager> m_overlayWindowManager;
    PublisherSubscription m_shortcutTransitionCancellable;
    PublisherSubscription m_voiceEscapeKeyCancellable;
    PublisherSubscription m_textCommandShortcutCancellable;
    PublisherSubscription m_radialInputShortcutCancellable;
    PublisherSubscription m_highlightTransitionCancellable;
    std::unique_ptr<ClockTimer> m_accessibilityCheckTimer;
    QMetaObject::Connection m_voiceAudioPowerCancellable;
    QMetaObject::Connection m_voiceSessionStateCancellable;
    std::unique_ptr<TextCommandPanelManager> m_textCommandPanelManager;
    std::optional<DetectionOverlaySceneSignature> m_lastDetectionOverlaySceneSignature;
    QUuid m_textCommandFocusRequest;
    bool m_isTextCommandRunning = false;
    std::unique_ptr<DiruzuEngine> m_engineFacade;
    // Made by the voice side at its first use.
    std::shared_ptr<GeminiLiveSession> m_voiceBackend;
    std::shared_ptr<VoiceTaskLoop> m_voiceTaskLoop;
    std::optional<QString> m_userRequestTextForCurrentTask;
    std::optional<QString> m_voiceTaskStatusText;
    std::optional<QString> m_voiceQuestionAwaitingAnswer;
    int m_previousInputTranscriptLength = 0;
    bool m_isNekoModeEnabled = false;
    bool m_isRidiruzarEnabled = true;
    bool m_isScreenshotStreamingEnabled = true;
    QString m_onboardingPromptText;
    double m_onboardingPromptOpacity = 0;
    bool m_showOnboardingPrompt = false;
    bool m_isRequestingScreenContent = false;
    MonotonicTime m_windowInUseFrameReadDate = MonotonicTime::min();
    std::optional<Rect> m_windowInUseFrame;

    // ---- bookkeeping of this implementation
    // The session's speaking, streaming and user-turn flags as last followed.
    std::optional<std::array<bool, 3>> m_followedVoiceSessionFlags;
    std::optional<OpacityAnimation> m_onboardingPromptOpacityAnimation;
    // What the bubble shows and its timers; it reports into the fields above.
    OnboardingBubble m_bubble;

    // Web areas found by the task loop's content waits; shared with a wait
    // still running.
    std::shared_ptr<ForegroundContentLoadWaiter::WebAreaCache> m_webAreaCache;
    // Keeps the detected elements fresh; its tasks end before the fields it
    // reports into go.
    DetectionRefresher m_detectionRefresher;
    VoiceToolHandlers m_voiceToolHandlers;
    VoiceSessionController m_voiceSession;
    TaskScope m_tasks;
};

}  // namespace diruzu
