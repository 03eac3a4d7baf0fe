#pragma once

// The voice session's life: its start (for a spoken turn or a typed request
// that waits for it), the push-to-talk release, the idle close, and the
// order in which the whole voice side stops.
//
// It holds the start in progress, what waits for it, the push-to-talk press
// and the idle close; the session itself, the voice state and the typed
// task's status belong to its owner, which it asks and tells through its
// environment. One per coordinator, main thread only.

#include "core/Clock.h"
#include "core/Task.h"
#include "core/TaskScope.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace diruzu {

class GeminiLiveSession;
class ScreenStabilityMonitor;
class WorkflowRunner;

enum class CompanionVoiceState { idle, listening, processing, responding };

class VoiceSessionController final : public QObject {
    Q_OBJECT

public:
    enum class VoiceTurnInputStyle { holdingHotkey, handsFree };

    static constexpr Nanoseconds kIdleDisconnectDelay = std::chrono::seconds(30);
    static constexpr Nanoseconds kIdleDisconnectDelayWhileQuestionWaits = std::chrono::seconds(120);
    static constexpr Nanoseconds kQuickTapDuration = std::chrono::milliseconds(150);
    static inline const QString kVoiceSessionWatchReason = QStringLiteral("voiceSession");

    struct Environment {
        Clock* clock = nullptr;
        // Each may be null.
        WorkflowRunner* workflowRunner = nullptr;
        ScreenStabilityMonitor* stabilityMonitor = nullptr;
        // The session, made at the first read; null when none can be made.
        std::function<GeminiLiveSession*()> session;
        // The session when one was made; never makes one.
        std::function<GeminiLiveSession*()> existingSession;
        std::function<bool()> hasCompletedOnboarding;
        // A question of the task waits for the user's answer.
        std::function<bool()> isQuestionAwaitingAnswer;
        // The warm-ups and the detection refresh of a start, before the
        // screen is watched; the accessibility warm-up after.
        std::function<void()> prepareStart;
        std::function<void()> warmUpAccessibility;
        // The detector may let its model go once the voice side is idle.
        std::function<void()> scheduleDetectorIdleRelease;
        std::function<void(CompanionVoiceState state)> setVoiceState;
        std::function<void(const std::optional<QString>& status)> finishTextCommand;
        std::function<void(const QString& text)> showNotice;
        // A start failed with this description, after the voice state went
        // idle: the transcript and the notice show it.
        std::function<void(const QString& description)> startFailed;
        // The stop's middle: the task loop ends and its published texts go.
        std::function<void()> endVoiceTask;
    };

    explicit VoiceSessionController(Environment environment, QObject* parent = nullptr);
    ~VoiceSessionController() override;

    // Starts the session unless onboarding is unfinished or a start runs.
    void start();
    // Begins the turn on an active session, or waits for the session (and
    // shows listening).
    void beginTurn(VoiceTurnInputStyle style);
    // The push-to-talk chord went down now.
    void notePushToTalkPressed();
    // The release of the push-to-talk chord.
    void endPushToTalkTurn();
    // A typed request: sent on an active session, else kept for the start.
    void sendTypedRequest(const QString& text);
    // Nothing waits for the start any more (a typed request replaces it).
    void forgetWaitingTurn();
    void forgetTypedRequest() { m_typedRequestWaitingForSessionStart.reset(); }
    // Closes the session after 30 s (120 s while a question waits for the
    // user), replacing an earlier arming.
    void scheduleIdleDisconnect();
    void cancelIdleDisconnect();
    // The whole voice side, in order: the detector's idle release, the
    // start, the waiting turn, the task loop, the idle close, the runner,
    // the session, the screen watch and a typed task ("Stopped").
    void stop();

    // A turn waits for the session, or the session's user turn runs.
    bool isTurnActive() const;
    bool isStartInProgress() const { return m_voiceStartTask.has_value(); }
    bool isStartRunning() const { return m_voiceStartTask && m_voiceStartTask->isRunning(); }
    bool isIdleDisconnectPending() const { return m_voiceSessionIdleDisconnectTask.has_value(); }
    const std::optional<VoiceTurnInputStyle>& turnWaitingForSessionStart() const
    {
        return m_voiceTurnInputStyleWaitingForSessionStart;
    }
    const std::optional<QString>& typedRequestWaitingForSessionStart() const
    {
        return m_typedRequestWaitingForSessionStart;
    }

private:
    static Task<void> startSession(QPointer<VoiceSessionController> controller);
    static Task<void> closeIdleSession(QPointer<VoiceSessionController> controller, Nanoseconds delay);
    static Task<void> deliverTypedUserTurn(QPointer<GeminiLiveSession> session, QString text);
    GeminiLiveSession* existingSession() const;
    void endScreenWatch();

    Environment m_environment;
    std::optional<TaskRef> m_voiceStartTask;
    std::optional<VoiceTurnInputStyle> m_voiceTurnInputStyleWaitingForSessionStart;
    std::optional<MonotonicTime> m_voiceHotkeyPressedDate;
    std::optional<TaskRef> m_voiceSessionIdleDisconnectTask;
    std::optional<QString> m_typedRequestWaitingForSessionStart;
    TaskScope m_tasks;
};

}  // namespace diruzu
