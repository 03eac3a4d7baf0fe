#pragma once

// The one realtime conversation with the Gemini Live model. The coordinator
// makes the session once and keeps it; each `start` opens a connection
// through the session's client, trying the configured models and setup
// profiles until one accepts, and `stop` ends it. While it runs the session
// streams the user's microphone during user turns, sends screen frames and
// element lists, plays the model's speech, answers the model's tool calls
// through the coordinator's handlers, and reconnects a dropped conversation.
//
// Staleness: `sessionEpoch` rises at every start and stop, and
// `connectionGeneration` at every successful (re)connection. A tool answer
// and an ordered turn carry both from the moment they were taken in or
// queued, and are dropped when either has changed by the time they would be
// sent. Server events are not filtered.
//
// Threads: everything belongs to the main thread except the microphone tap,
// which runs on the audio engine's thread. The tap reads only the two
// mirrored flags (each under its own lock) and the converter; its check and
// enqueue of a chunk happen under `microphoneStreamingLock`, and then the
// client's `stateLock` — the only nesting, taken in this order everywhere.
// The tap reaches the session through a gate that `stopMicrophoneCapture`,
// an engine's replacement and the destructor close and wait on, so no tap
// call is running in the session once they return.

#include "core/Clock.h"
#include "core/EventRecorder.h"
#include "core/Json.h"
#include "core/Task.h"
#include "core/TaskScope.h"
#include "core/WorkerCount.h"
#include "grounding/JevNextStepAdvice.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/CompanionScreenCapture.h"
#include "platform/AudioEngine.h"
#include "platform/AudioPlayerNode.h"
#include "voice/BackgroundMediaPlaybackPauser.h"
#include "voice/GeminiLiveAudioPlayer.h"
#include "voice/GeminiLiveClient.h"
#include "voice/GeminiLiveSetupProfile.h"
#include "voice/PCM16AudioConverter.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace diruzu {

class Displays;
class KeychainStore;
class LocalPerceptionTargetCache;
class SettingsStore;

class GeminiLiveSession : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kErrorDomain = "GeminiLiveSession";
    enum ErrorCode {
        missingKeyCode = -9,
        deallocatedDuringConnectCode = -13,
        microphoneFormatCode = -20,
        reconnectExhaustedCode = -30,
        noModelAcceptedCode = -31,
    };

    static constexpr const char* kVoiceName = "Kore";
    static constexpr Nanoseconds userTurnQuietTimeout = std::chrono::seconds(12);
    static constexpr Nanoseconds screenshotUpdateInterval = std::chrono::seconds(3);
    static constexpr Nanoseconds orderedSendFrameSpacing = std::chrono::milliseconds(400);
    static constexpr Nanoseconds orderedFrameRefusalWindow = std::chrono::seconds(5);
    static constexpr int reconnectAttemptLimit = 5;
    static constexpr std::uint32_t microphoneTapBufferFrames = 1024;
    static constexpr int elementMarkLimit = 80;
    static constexpr int targetCacheLimit = 160;

    static const QString privacyNoteAtStart;
    static const QString privacyNoteWhenSwitchedOff;
    static const QString elementListPreamble;
    static const QString screenTextPreamble;

    using ToolResult = json::OrderedJson;

    struct Environment {
        Clock* clock = nullptr;
        // Where the client connects (scheme, host, port) and its TLS setup.
        QUrl endpoint;
        QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
        KeychainStore* keychain = nullptr;
        // The user defaults; an absent key is the built-in default.
        SettingsStore* settings = nullptr;
        EventRecorder* recorder = nullptr;
        // A new engine at every microphone start; the player's node.
        AudioEngineFactory makeEngine;
        AudioPlayerNodeFactory makePlayerNode;
        BackgroundMediaPlaybackPauser::Environment mediaPauser;
        CompanionScreenCapturer* screenCapturer = nullptr;
        // The screens whose frames name a mark's region.
        Displays* displays = nullptr;
        // The element marks of the application in use; its
        // `lastExternalApplication` is the coordinator's most recently
        // activated application other than Diruzu.
        AccessibilityTreeResolver::Environment accessibility;
        LocalPerceptionTargetCache* targetCache = nullptr;
        // Whether the workflow runner has an active plan.
        std::function<bool()> hasActivePlan;
        // The user's time zone, locale identifier ("en_US") and full name.
        std::function<QTimeZone()> timeZone;
        std::function<QString()> localeIdentifier;
        std::function<QString()> fullUserName;
    };

    // Set by the coordinator; an unset callback is skipped.
    struct Callbacks {
        std::function<void(const QString&)> onInputTranscriptUpdate;
        std::function<void(bool wasInterrupted)> onTurnComplete;
        std::function<void()> onModelActivity;
        std::function<void()> onUserTurnFinished;
        std::function<Task<void>()> waitForDetectionsOfCurrentScreen;
        std::function<void()> onInterrupted;
        std::function<void(std::exception_ptr)> onError;
        std::function<Task<ToolResult>(QString id, QString label, std::optional<std::vector<std::int64_t>> box,
                                       std::optional<QByteArray> frame)>
            onPointAtElement;
        std::function<Task<ToolResult>(QString id, QString goal, QString app, std::vector<json::Json> steps)>
            onSubmitWorkflowPlan;
        std::function<Task<ToolResult>(QString id, QString summary, QString evidence)> onFinishTask;
        std::function<Task<ToolResult>(QString id, QString question)> onAskUser;
        std::function<void()> onReconnected;
        std::function<void(const QStringList&)> onToolCallsCancelled;
        std::function<Task<ToolResult>(QString id, std::optional<QString> title, QString body)> onCreateNote;
        std::function<void(const QString&)> onMalformedToolCall;
    };

    struct HeldTurn {
        QString text;
        std::optional<CompanionScreenCapture> frame;
    };

    GeminiLiveSession(Environment environment, QString systemPrompt, QObject* parent = nullptr);
    ~GeminiLiveSession() override;

    Callbacks callbacks;

    // MARK: Lifecycle and model fallback

    // Connects and starts the session; throws the key, connection and
    // microphone errors, or `CancelledError` when a stop overtook it.
    Task<void> start(bool isTypedRequest);
    void stop();
    Task<void> restartAfterModelStall();
    Task<void> connectWithModelFallback(QString apiKey);
    QString sessionContextSentence() const;
    // The stored key; the -9 error when it is missing or empty.
    QString readGeminiAPIKey() const;

    // MARK: User turns and the microphone

    void beginUserTurn(bool handsFree);
    void endUserTurn(bool discard);
    void finishUserTurn();
    void scheduleUserTurnQuietTimeout();
    void sendAudioStreamEnd();
    void noteServerActivityDuringUserTurn(bool producedOutput);
    void startMicrophoneCapture();
    void stopMicrophoneCapture();
    // The tap's body, on the audio thread.
    void sendMicrophoneChunk(const AudioPCMBuffer& buffer);
    // RMS of the first float channel × 5, capped at 1; 0 without samples.
    static float audioPowerLevel(const AudioPCMBuffer& buffer);

    // MARK: Frames, ordered turns and typed turns

    void setScreenshotStreamingEnabled(bool enabled);
    void suppressScreenshotsUntilUserSpeaks();
    Task<std::optional<CompanionScreenCapture>> sendScreenshot();
    std::optional<CompanionScreenCapture> sendCapturedScreenshot(CompanionScreenCapture capture);
    Task<std::optional<CompanionScreenCapture>> captureAndSendScreenshotIfStreaming();
    Task<void> sendScreenContextFrame();
    void startScreenshotUpdateTimer();
    void sendStateSyncScreenshotIfNeeded();
    void sendFrameToGemini(const CompanionScreenCapture& capture);
    // Runs `operation` after everything queued before it, at least 0.4 s
    // after the last frame.
    void enqueueOrderedSend(std::function<void()> operation);
    void sendClientTurnWithFrame(QString text, std::optional<CompanionScreenCapture> frame);
    void deliverClientTurn(const QString& text, const std::optional<CompanionScreenCapture>& frame);
    bool deliversStepResultsAsOrderedTurns() const;
    void noteConnectionLossAfterOrderedFrame(bool didCloseRefuseRequest);
    Task<void> sendTypedUserTurn(QString text);
    Task<std::optional<QString>> setOfMarksTextIfChanged(bool force);
    std::optional<QString>
    screenTextBlock(const std::optional<std::vector<AccessibilityTreeResolver::ElementMark>>& marks);
    std::vector<JevNextStepAdvice::Mark>
    marksForJevAdvice(const std::vector<AccessibilityTreeResolver::ElementMark>& marks);
    QString regionName(Point point) const;

    // MARK: Events and tool calls

    void handle(const GeminiLiveEvent& event);
    void handleToolCall(const QString& id, const QString& name, const json::Json& arguments);
    void sendToolResponse(const QString& id, const QString& name, const ToolResult& answer, int epoch, int generation);

    // MARK: Reconnection

    Task<void> reconnect(QString reason, std::exception_ptr error);
    void handleGoAway(std::optional<double> timeLeftSeconds);

    // MARK: Published state and fields the coordinator reads or sets

    bool isActive() const { return m_isActive; }
    const QString& inputTranscript() const { return m_inputTranscript; }
    bool isModelSpeaking() const { return m_isModelSpeaking; }
    bool isMicrophoneStreamingToGemini() const { return m_isMicrophoneStreamingToGemini; }
    bool isUserTurnInProgress() const { return m_isUserTurnInProgress; }
    void setIsUserTurnInProgress(bool value);
    bool isTaskInProgress() const { return m_isTaskInProgress; }
    void setIsTaskInProgress(bool value) { m_isTaskInProgress = value; }
    double currentAudioPowerLevel() const { return m_currentAudioPowerLevel; }
    const std::optional<CompanionScreenCapture>& latestCapture() const { return m_latestCapture; }
    bool isScreenshotStreamingEnabled() const { return m_isScreenshotStreamingEnabled; }
    // The next periodic frame of every display is sent again, even unchanged
    // (the coordinator's context text refers to the screen anew).
    void forgetSentScreenshotHashes() { m_lastSentScreenshotHashByScreenLabel.clear(); }
    int sentScreenshotHashCount() const { return static_cast<int>(m_lastSentScreenshotHashByScreenLabel.size()); }
    void setTurnToSendAfterCurrentToolResponse(std::optional<HeldTurn> turn)
    {
        m_turnToSendAfterCurrentToolResponse = std::move(turn);
    }

    int sessionEpoch() const { return m_sessionEpoch; }
    int connectionGeneration() const { return m_connectionGeneration; }
    int pendingToolCallCount() const { return m_pendingToolCallCount; }
    bool isReconnectInFlight() const { return m_reconnectInFlight; }
    const QString& activeModelID() const { return m_activeModelID; }
    const GeminiLiveSetupProfile& activeSetupProfile() const { return m_activeSetupProfile; }
    const QSet<QString>& modelIDsRefusedSinceLaunch() const { return m_modelIDsRefusedSinceLaunch; }
    bool didBaselineSetupFailOnLastConnect() const { return m_didBaselineSetupFailOnLastConnect; }
    bool isMicrophoneCaptureRunning() const { return m_isMicrophoneCaptureRunning; }
    bool areScreenshotsSuppressedUntilUserSpeaks() const { return m_areScreenshotsSuppressedUntilUserSpeaks; }
    const std::vector<JevNextStepAdvice::Mark>& latestMarksForJevAdvice() const { return m_latestMarksForJevAdvice; }
    const QString& lastSentSetOfMarks() const { return m_lastSentSetOfMarks; }
    const std::optional<QString>& lastModelUtterance() const { return m_lastModelUtterance; }
    const QSet<QString>& cancelledToolCallIDs() const { return m_cancelledToolCallIDs; }
    const std::optional<CompanionScreenCapture>& lastFrameSentToGemini() const { return m_lastFrameSentToGemini; }

    GeminiLiveClient& geminiClient() { return *m_geminiClient; }
    GeminiLiveAudioPlayer& audioPlayer() { return *m_audioPlayer; }
    const std::shared_ptr<AudioEngine>& audioEngine() const { return m_audioEngine; }

signals:
    // A published value changed.
    void publishedStateChanged();
    // A start finished connecting (either way); a start that waits for it
    // goes on.
    void startAttemptEnded();

private:
    class MicrophoneTapGate;

    struct ElementMarks {
        std::optional<QString> text;
        std::vector<AccessibilityTreeResolver::ElementMark> marks;
    };

    void print(const QString& line) const;
    GenericError sessionError(int code, const QString& description) const;
    std::optional<QString> settingString(const QString& key) const;
    bool settingBool(const QString& key) const;
    QSet<QString> refusedSetupProfiles(const QString& model) const;
    bool orderedFramesRefused() const;
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const EventMetadata& metadata) const;

    void setIsActive(bool value);
    void setInputTranscript(QString value);
    void setIsModelSpeaking(bool value);
    void setIsMicrophoneStreamingToGemini(bool value);
    void setCurrentAudioPowerLevel(double value);
    void clearScreenshotSuppression();

    static Task<void> connectAttempt(QPointer<GeminiLiveSession> self, QString apiKey, int epoch);
    void closeMicrophoneTapGate();

    static Task<void> runUserTurnQuietTimeout(QPointer<GeminiLiveSession> self);
    static Task<void> runScreenContextFrame(QPointer<GeminiLiveSession> self);
    static Task<void> runPeriodicFrameUpdate(QPointer<GeminiLiveSession> self);
    static Task<void> runOrderedSendChain(QPointer<GeminiLiveSession> self);
    static Task<void> refreshSetOfMarksInBackground(QPointer<GeminiLiveSession> self, QString previousText);
    Task<ElementMarks> computeSetOfMarks();
    void storeFrameHash(const CompanionScreenCapture& capture);

    static Task<void> dispatchToolCall(QPointer<GeminiLiveSession> self, QString name, json::Json arguments, QString id,
                                       std::optional<QByteArray> frame, int epoch, int generation);
    static Task<void> watchGoAway(QPointer<GeminiLiveSession> self, MonotonicTime deadline);

    Environment m_environment;
    Clock& m_clock;
    QString m_systemPrompt;

    // Published.
    bool m_isActive = false;
    QString m_inputTranscript;
    bool m_isModelSpeaking = false;
    bool m_isMicrophoneStreamingToGemini = false;
    bool m_isUserTurnInProgress = false;
    double m_currentAudioPowerLevel = 0;
    std::optional<CompanionScreenCapture> m_latestCapture;
    bool m_isScreenshotStreamingEnabled = true;

    // The tap's copies of two published flags.
    mutable std::mutex m_modelSpeakingLock;
    bool m_modelSpeakingFlag = false;
    mutable std::mutex m_microphoneStreamingLock;
    bool m_microphoneStreamingFlag = false;

    bool m_isTaskInProgress = false;
    int m_connectionGeneration = 0;
    int m_sessionEpoch = 0;
    bool m_isPeriodicFrameCaptureInFlight = false;
    bool m_isSendingScreenContextAfterAction = false;
    QSet<QString> m_cancelledToolCallIDs;
    bool m_isAudioTapInstalled = false;
    QHash<QString, std::uint64_t> m_lastSentScreenshotHashByScreenLabel;
    bool m_reconnectInFlight = false;
    int m_reconnectAttemptIndex = 0;
    GeminiLiveSetupProfile m_activeSetupProfile = GeminiLiveSetupProfile::baseline();
    bool m_didBaselineSetupFailOnLastConnect = false;
    QString m_activeModelID = QString::fromLatin1(kDefaultGeminiLiveModel);
    QSet<QString> m_modelIDsRefusedSinceLaunch;
    std::optional<CompanionScreenCapture> m_lastFrameSentToGemini;
    std::optional<MonotonicTime> m_lastFrameSentToGeminiDate;
    std::optional<MonotonicTime> m_orderedFrameTurnSentDate;
    bool m_didReceiveServerEventSinceOrderedFrameTurn = true;
    std::optional<HeldTurn> m_turnToSendAfterCurrentToolResponse;
    bool m_areScreenshotsSuppressedUntilUserSpeaks = false;
    bool m_hasReceivedUserSpeechThisSession = false;
    bool m_didSendStateSyncScreenshotForCurrentUserTurn = false;
    bool m_isMicrophoneCaptureRunning = false;
    bool m_didModelProduceOutputThisTurn = false;
    std::optional<QString> m_interactionStatusOfCurrentTurn;
    bool m_closesMicrophoneWhenModelResponds = false;
    int m_pendingToolCallCount = 0;
    std::vector<JevNextStepAdvice::Mark> m_latestMarksForJevAdvice;
    QString m_lastSentSetOfMarks;
    int m_toolCallsThisTurn = 0;
    QString m_outputTranscriptForCurrentModelTurn;
    std::optional<QString> m_lastModelUtterance;
    bool m_wasCurrentModelTurnInterrupted = false;
    // Starts still connecting; a later start waits for them.
    int m_startsConnecting = 0;

    std::unique_ptr<GeminiLiveClient> m_geminiClient;
    std::unique_ptr<GeminiLiveAudioPlayer> m_audioPlayer;
    std::shared_ptr<AudioEngine> m_audioEngine;
    // The tap thread's only; it may move to a new engine's thread only after
    // the gate of the old one closed.
    std::unique_ptr<OstrelPCM16AudioConverter> m_pcm16Converter;
    std::shared_ptr<MicrophoneTapGate> m_microphoneTapGate;
    std::unique_ptr<BackgroundMediaPlaybackPauser> m_backgroundMediaPlaybackPauser;
    ClockTimer m_screenshotUpdateTimer;

    // The ordered send chain: operations waiting their turn, and whether the
    // task that runs them is going.
    std::deque<std::function<void()>> m_orderedSends;
    bool m_isOrderedSendChainRunning = false;

    // Last, so that no task outlives the fields it uses.
    TaskHandle m_userTurnQuietTimeoutTask;
    TaskHandle m_proactiveReconnectTask;
    // The element-list workers, waited for at destruction.
    std::shared_ptr<WorkerCount> m_workers = std::make_shared<WorkerCount>();
    TaskScope m_tasks;
};

}  // namespace diruzu
