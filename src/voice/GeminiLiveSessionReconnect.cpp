// Reconnecting in place after a dropped connection, a server's go-away or a
// model stall: the old connection closed, the same model fallback as at
// start, then the microphone, a fresh frame and the frame timer again.
#include "voice/GeminiLiveSession.h"

#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

// The time a go-away leaves is capped before the deadline is worked out, so
// that no server value can overflow it.
constexpr double kLongestGoAwayTimeLeftSeconds = 3600;

}  // namespace

Task<void> GeminiLiveSession::reconnect(QString reason, std::exception_ptr error)
{
    QPointer<GeminiLiveSession> self(this);
    Clock* clock = &m_clock;
    const int savedEpoch = m_sessionEpoch;
    m_reconnectInFlight = true;
    // Ending leaves `reconnectInFlight` to a session that was stopped or
    // restarted meanwhile.
    const auto end = [&self, savedEpoch] {
        if (self && self->m_sessionEpoch == savedEpoch) {
            self->m_reconnectInFlight = false;
        }
    };
    print(QStringLiteral("reconnecting (%1); resumable session: %2")
              .arg(reason,
                   m_geminiClient->hasFreshResumptionHandle() ? QStringLiteral("true") : QStringLiteral("false")));
    m_screenshotUpdateTimer.stop();
    stopMicrophoneCapture();
    m_geminiClient->disconnect();

    while (m_reconnectAttemptIndex < reconnectAttemptLimit) {
        const int attempt = m_reconnectAttemptIndex;
        m_reconnectAttemptIndex = attempt + 1;
        const double delaySeconds = 0.5 * std::pow(2.0, attempt);
        print(QStringLiteral("🔁 reconnect attempt %1/%2 in %3s")
                  .arg(attempt + 1)
                  .arg(reconnectAttemptLimit)
                  .arg(text::formatShortest(delaySeconds)));
        co_await clock->pauseFor(secondsToNanoseconds(delaySeconds));
        if (!self) {
            co_return;
        }
        if (!m_isActive || m_sessionEpoch != savedEpoch) {
            print(QStringLiteral("reconnect aborted — session no longer active"));
            end();
            co_return;
        }
        std::exception_ptr failure;
        try {
            const QString apiKey = readGeminiAPIKey();
            co_await connectWithModelFallback(apiKey);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (failure) {
            print(QStringLiteral("reconnect attempt %1 failed: %2")
                      .arg(m_reconnectAttemptIndex)
                      .arg(localizedDescription(failure)));
            continue;
        }
        // A stop while connecting, or while the frame below is captured:
        // the new connection is closed and no microphone starts for a
        // session that is over.
        const auto closeAfterStop = [this, savedEpoch] {
            if (m_isActive && m_sessionEpoch == savedEpoch) {
                return false;
            }
            m_geminiClient->disconnect();
            print(QStringLiteral("reconnect finished after the session stopped — closed it"));
            return true;
        };
        if (closeAfterStop()) {
            end();
            co_return;
        }
        ++m_connectionGeneration;
        m_lastSentScreenshotHashByScreenLabel.clear();
        co_await sendScreenContextFrame();
        if (!self) {
            co_return;
        }
        if (closeAfterStop()) {
            end();
            co_return;
        }
        try {
            startMicrophoneCapture();
            m_isMicrophoneCaptureRunning = true;
            m_audioPlayer->start();
        } catch (...) {
            const std::exception_ptr microphoneError = std::current_exception();
            m_isMicrophoneCaptureRunning = false;
            if (m_isMicrophoneStreamingToGemini) {
                print(QStringLiteral("reconnect attempt %1 failed: %2")
                          .arg(m_reconnectAttemptIndex)
                          .arg(localizedDescription(microphoneError)));
                // This attempt's connection is closed, so that the next one
                // sends a real setup instead of finding it still open.
                m_geminiClient->disconnect();
                continue;
            }
            print(QStringLiteral("microphone did not restart after the reconnect (%1) — continuing without it")
                      .arg(localizedDescription(microphoneError)));
        }
        startScreenshotUpdateTimer();
        m_reconnectAttemptIndex = 0;
        print(QStringLiteral("✅ reconnected successfully"));
        if (callbacks.onReconnected) {
            callbacks.onReconnected();
        }
        end();
        co_return;
    }

    m_reconnectAttemptIndex = 0;
    print(QStringLiteral("✗ reconnect exhausted — reporting error"));
    if (callbacks.onError) {
        callbacks.onError(error ? error
                                : std::make_exception_ptr(sessionError(
                                    reconnectExhaustedCode,
                                    QStringLiteral("Lost the connection to Gemini and could not reconnect."))));
    }
    if (!self) {
        co_return;
    }
    stop();
    end();
}

void GeminiLiveSession::handleGoAway(std::optional<double> timeLeftSeconds)
{
    if (!m_isActive || m_reconnectInFlight) {
        return;
    }
    m_proactiveReconnectTask.cancel();
    Nanoseconds wait = std::chrono::seconds(8);
    if (timeLeftSeconds) {
        const double timeLeft = std::min(*timeLeftSeconds, kLongestGoAwayTimeLeftSeconds);
        wait = secondsToNanoseconds(std::max(timeLeft - 2.0, 1.0));
    }
    m_proactiveReconnectTask.start(&GeminiLiveSession::watchGoAway, QPointer<GeminiLiveSession>(this),
                                   saturatingAdd(m_clock.now(), wait));
}

Task<void> GeminiLiveSession::watchGoAway(QPointer<GeminiLiveSession> self, MonotonicTime deadline)
{
    Clock* clock = &self->m_clock;
    for (;;) {
        if (!self || !self->m_isActive || isTaskCancelled()) {
            co_return;
        }
        // The model's turn may be complete while its speech still plays:
        // the reconnection replaces the engine and would cut it off, so it
        // waits for the speech too (within the time the go-away leaves).
        const bool isBusy = self->m_pendingToolCallCount > 0 || self->m_isModelSpeaking
            || (self->m_isMicrophoneStreamingToGemini && !self->m_closesMicrophoneWhenModelResponds)
            || self->m_audioPlayer->hasSpeechToPlay();
        if (isBusy && clock->now() < deadline) {
            co_await clock->pauseFor(std::chrono::milliseconds(200));
            continue;
        }
        if (!self || !self->m_isActive || isTaskCancelled() || self->m_reconnectInFlight) {
            co_return;
        }
        const QString reason = QStringLiteral("server goAway");
        Task<void> reconnecting = self->reconnect(reason, nullptr);
        co_await reconnecting;
        co_return;
    }
}

}  // namespace diruzu
