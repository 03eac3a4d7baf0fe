// User turns, their quiet timeout and the end of the audio stream; the
// microphone capture with its tap on the audio thread, and the level meter.
#include "voice/GeminiLiveSession.h"

#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <condition_variable>

namespace diruzu {

// How the tap on the audio thread reaches the session. Closing the gate
// waits for a call under way, and no call passes it afterwards, whatever the
// engine does with its tap; no lock is held while the session runs the
// call, so the gate adds no nesting to the session's locks.
class GeminiLiveSession::MicrophoneTapGate {
public:
    explicit MicrophoneTapGate(GeminiLiveSession* session) : m_session(session) {}

    void deliver(const AudioPCMBuffer& buffer)
    {
        GeminiLiveSession* session = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!m_session) {
                return;
            }
            session = m_session;
            ++m_callsUnderWay;
        }
        try {
            session->sendMicrophoneChunk(buffer);
        } catch (...) {
            // A chunk that cannot be sent is dropped; the tap carries on.
        }
        {
            std::lock_guard lock(m_mutex);
            --m_callsUnderWay;
        }
        m_callEnded.notify_all();
    }

    void close()
    {
        std::unique_lock lock(m_mutex);
        m_session = nullptr;
        m_callEnded.wait(lock, [this] { return m_callsUnderWay == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_callEnded;
    GeminiLiveSession* m_session = nullptr;
    int m_callsUnderWay = 0;
};

namespace {

json::OrderedJson audioStreamEndMessage()
{
    json::OrderedJson input = json::OrderedJson::object();
    input["audioStreamEnd"] = true;
    json::OrderedJson message = json::OrderedJson::object();
    message["realtimeInput"] = std::move(input);
    return message;
}

json::OrderedJson microphoneChunkMessage(const QByteArray& pcm)
{
    json::OrderedJson audio = json::OrderedJson::object();
    audio["data"] = pcm.toBase64().toStdString();
    audio["mimeType"] = "audio/pcm;rate=16000";
    json::OrderedJson input = json::OrderedJson::object();
    input["audio"] = std::move(audio);
    json::OrderedJson message = json::OrderedJson::object();
    message["realtimeInput"] = std::move(input);
    return message;
}

}  // namespace

// MARK: - User turns

void GeminiLiveSession::beginUserTurn(bool handsFree)
{
    if (!m_isActive) {
        return;
    }
    if (!m_isMicrophoneCaptureRunning) {
        try {
            startMicrophoneCapture();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            print(QStringLiteral("microphone still unavailable: ") + localizedDescription(error));
            if (callbacks.onError) {
                callbacks.onError(error);
            }
            return;
        }
        m_isMicrophoneCaptureRunning = true;
        m_audioPlayer->start();
    }
    m_closesMicrophoneWhenModelResponds = handsFree;
    if (!handsFree) {
        m_audioPlayer->clearQueue();
        setIsModelSpeaking(false);
    }
    setIsUserTurnInProgress(true);
    setIsMicrophoneStreamingToGemini(true);
    m_backgroundMediaPlaybackPauser->beginPausing();
    m_didSendStateSyncScreenshotForCurrentUserTurn = false;
    m_lastSentSetOfMarks.clear();
    if (m_areScreenshotsSuppressedUntilUserSpeaks) {
        clearScreenshotSuppression();
    }
    m_lastSentScreenshotHashByScreenLabel.clear();
    scheduleUserTurnQuietTimeout();
    print(QStringLiteral("🎤 User turn started (%1)")
              .arg(handsFree ? QStringLiteral("hands-free") : QStringLiteral("holding hotkey")));
}

void GeminiLiveSession::endUserTurn(bool discard)
{
    if (!m_isMicrophoneStreamingToGemini) {
        return;
    }
    sendAudioStreamEnd();
    if (discard) {
        finishUserTurn();
    } else {
        scheduleUserTurnQuietTimeout();
    }
    print(QStringLiteral("🎤 User turn ") + (discard ? QStringLiteral("discarded") : QStringLiteral("sent")));
}

void GeminiLiveSession::sendAudioStreamEnd()
{
    {
        // From here on the tap drops every buffer; a chunk already past its
        // first check finds the flag cleared under this same lock.
        std::lock_guard microphoneLock(m_microphoneStreamingLock);
        m_microphoneStreamingFlag = false;
        GeminiLiveClient::StateLock lock(m_geminiClient->stateLock());
        if (m_geminiClient->isSetupComplete(lock)) {
            m_geminiClient->enqueueOutboundMessage(lock, audioStreamEndMessage());
        }
    }
    setIsMicrophoneStreamingToGemini(false);
    m_backgroundMediaPlaybackPauser->endPausing();
    setCurrentAudioPowerLevel(0);
}

void GeminiLiveSession::scheduleUserTurnQuietTimeout()
{
    m_userTurnQuietTimeoutTask.start(&GeminiLiveSession::runUserTurnQuietTimeout, QPointer<GeminiLiveSession>(this));
}

Task<void> GeminiLiveSession::runUserTurnQuietTimeout(QPointer<GeminiLiveSession> self)
{
    Clock* clock = &self->m_clock;
    co_await clock->sleepFor(userTurnQuietTimeout);
    if (!self || isTaskCancelled()) {
        co_return;
    }
    const bool isBusy = (self->m_isMicrophoneStreamingToGemini && !self->m_closesMicrophoneWhenModelResponds)
        || self->m_pendingToolCallCount >= 1 || self->m_isTaskInProgress;
    if (isBusy) {
        self->scheduleUserTurnQuietTimeout();
        co_return;
    }
    self->print(QStringLiteral("User turn went quiet — finishing it"));
    self->finishUserTurn();
}

void GeminiLiveSession::finishUserTurn()
{
    m_userTurnQuietTimeoutTask.cancel();
    if (m_isMicrophoneStreamingToGemini) {
        sendAudioStreamEnd();
    }
    if (!m_isUserTurnInProgress) {
        return;
    }
    setIsUserTurnInProgress(false);
    print(QStringLiteral("User turn finished"));
    if (callbacks.onUserTurnFinished) {
        callbacks.onUserTurnFinished();
    }
}

void GeminiLiveSession::noteServerActivityDuringUserTurn(bool producedOutput)
{
    if (producedOutput) {
        m_didModelProduceOutputThisTurn = true;
        if (callbacks.onModelActivity) {
            callbacks.onModelActivity();
        }
    }
    if (m_isUserTurnInProgress) {
        if (producedOutput && m_closesMicrophoneWhenModelResponds && m_isMicrophoneStreamingToGemini) {
            sendAudioStreamEnd();
        }
        scheduleUserTurnQuietTimeout();
    }
}

// MARK: - Microphone

void GeminiLiveSession::closeMicrophoneTapGate()
{
    if (auto gate = std::exchange(m_microphoneTapGate, nullptr)) {
        gate->close();
    }
}

void GeminiLiveSession::startMicrophoneCapture()
{
    // The old engine's tap is closed before anything of the new one runs,
    // so the converter is never used by two taps at once.
    closeMicrophoneTapGate();
    if (m_audioEngine && m_isAudioTapInstalled) {
        m_audioEngine->removeInputTap();
    }
    m_audioEngine = m_environment.makeEngine();
    m_isAudioTapInstalled = false;
    m_audioPlayer->attach(m_audioEngine);

    const AudioStreamFormat format = m_audioEngine->inputFormat();
    if (!(format.sampleRate > 0) || format.channelCount == 0) {
        throw sessionError(microphoneFormatCode,
                           QStringLiteral("Mic input format invalid — sample rate %1, channels %2")
                               .arg(text::formatShortest(format.sampleRate))
                               .arg(format.channelCount));
    }
    print(QStringLiteral("Mic input format: ") + format.description());
    auto gate = std::make_shared<MicrophoneTapGate>(this);
    m_microphoneTapGate = gate;
    m_audioEngine->installInputTap(microphoneTapBufferFrames,
                                   [gate](const AudioPCMBuffer& buffer) { gate->deliver(buffer); });
    m_isAudioTapInstalled = true;
    m_audioEngine->start();
    print(QStringLiteral("Mic capture started"));
}

void GeminiLiveSession::stopMicrophoneCapture()
{
    m_audioPlayer->detach();
    closeMicrophoneTapGate();
    if (m_audioEngine && m_isAudioTapInstalled) {
        m_audioEngine->removeInputTap();
        m_isAudioTapInstalled = false;
    }
    if (m_audioEngine && m_audioEngine->isRunning()) {
        m_audioEngine->stop();
    }
    setCurrentAudioPowerLevel(0);
    print(QStringLiteral("Mic capture stopped"));
}

void GeminiLiveSession::sendMicrophoneChunk(const AudioPCMBuffer& buffer)
{
    {
        std::lock_guard lock(m_modelSpeakingLock);
        if (m_modelSpeakingFlag) {
            return;
        }
    }
    {
        std::lock_guard lock(m_microphoneStreamingLock);
        if (!m_microphoneStreamingFlag) {
            return;
        }
    }
    const float level = audioPowerLevel(buffer);
    if (const auto pcm = m_pcm16Converter->convert(buffer)) {
        json::OrderedJson message = microphoneChunkMessage(*pcm);
        // Checked and queued under the streaming lock, which the end of the
        // stream also takes: no chunk can follow the end-of-stream message.
        std::lock_guard microphoneLock(m_microphoneStreamingLock);
        if (m_microphoneStreamingFlag) {
            GeminiLiveClient::StateLock lock(m_geminiClient->stateLock());
            if (m_geminiClient->isSetupComplete(lock)) {
                m_geminiClient->enqueueOutboundMessage(lock, std::move(message));
            }
        }
    }
    // A level that arrives after the stream ended would leave the meter
    // showing sound from a microphone that is no longer heard.
    QMetaObject::invokeMethod(
        this,
        [this, level] {
            if (m_isMicrophoneStreamingToGemini) {
                setCurrentAudioPowerLevel(level);
            }
        },
        Qt::QueuedConnection);
}

float GeminiLiveSession::audioPowerLevel(const AudioPCMBuffer& buffer)
{
    const float* samples = buffer.floatChannelData(0);
    const std::uint32_t frames = buffer.frameLength();
    if (!samples || frames == 0) {
        return 0;
    }
    double sumOfSquares = 0;
    for (std::uint32_t index = 0; index < frames; ++index) {
        sumOfSquares += double(samples[index]) * double(samples[index]);
    }
    const double rms = std::sqrt(sumOfSquares / frames);
    return static_cast<float>(std::min(rms * 5.0, 1.0));
}

}  // namespace diruzu
