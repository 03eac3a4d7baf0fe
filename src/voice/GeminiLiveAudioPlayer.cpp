#include "voice/GeminiLiveAudioPlayer.h"

#include "core/Console.h"

#include <cstring>
#include <utility>

namespace diruzu {

namespace {

void logLine(const QString& text)
{
    console::writeLine(QStringLiteral("[GeminiLiveAudio] ") + text);
}

}  // namespace

GeminiLiveAudioPlayer::GeminiLiveAudioPlayer(std::unique_ptr<AudioPlayerNode> playerNode)
    : m_playerNode(std::move(playerNode))
{
}

GeminiLiveAudioPlayer::~GeminiLiveAudioPlayer() = default;

AudioStreamFormat GeminiLiveAudioPlayer::streamAudioFormat()
{
    return AudioStreamFormat{24000, 1, AudioSampleFormat::int16, true};
}

std::shared_ptr<AudioEngine> GeminiLiveAudioPlayer::runningEngine() const
{
    auto engine = m_sharedEngine.lock();
    return engine && engine->isRunning() ? engine : nullptr;
}

void GeminiLiveAudioPlayer::attach(const std::shared_ptr<AudioEngine>& engine)
{
    if (!engine) {
        return;
    }
    auto current = m_sharedEngine.lock();
    if (m_isAttachedAndConnected && current == engine) {
        return;
    }
    if (m_isAttachedAndConnected && current) {
        m_playerNode->detach();
        m_isAttachedAndConnected = false;
    }
    if (m_playerNode->attach(*engine, streamAudioFormat())) {
        // The output refused 24 kHz 16-bit mono, or there is no output
        // device: the session goes on without speech rather than ending.
        m_sharedEngine.reset();
        m_isAttachedAndConnected = false;
        m_isOutputRefused = true;
        dropHeldSpeech();
        if (!m_didReportRefusedFormat) {
            m_didReportRefusedFormat = true;
            logLine(QStringLiteral("Could not create 24kHz PCM16 format — this should never happen"));
        }
        return;
    }
    m_sharedEngine = engine;
    m_isAttachedAndConnected = true;
    m_isOutputRefused = false;
    logLine(QStringLiteral("player node attached to shared engine"));
}

void GeminiLiveAudioPlayer::detach()
{
    if (!m_isAttachedAndConnected || m_sharedEngine.expired()) {
        return;
    }
    m_playerNode->stop();
    m_playerNode->detach();
    m_sharedEngine.reset();
    m_isAttachedAndConnected = false;
    logLine(QStringLiteral("player node detached"));
}

void GeminiLiveAudioPlayer::start()
{
    if (!m_isAttachedAndConnected || !runningEngine()) {
        return;
    }
    if (!m_playerNode->isPlaying()) {
        m_playerNode->play();
    }
    if (!m_heldSpeech.empty()) {
        logLine(
            QStringLiteral("playing %1 bytes of speech held while the player was not attached").arg(m_heldSpeechBytes));
    }
    std::deque<QByteArray> held = std::exchange(m_heldSpeech, {});
    m_heldSpeechBytes = 0;
    for (const QByteArray& chunk : held) {
        schedule(chunk);
    }
}

void GeminiLiveAudioPlayer::enqueue(const QByteArray& chunk)
{
    if (!m_isAttachedAndConnected) {
        if (m_isOutputRefused || m_heldSpeechBytes + chunk.size() > maxHeldSpeechBytes) {
            logLine(QStringLiteral("dropped chunk — player not attached to an engine yet"));
            return;
        }
        if (m_heldSpeech.empty()) {
            logLine(QStringLiteral("holding speech — player not attached to an engine yet"));
        }
        m_heldSpeech.push_back(chunk);
        m_heldSpeechBytes += chunk.size();
        return;
    }
    if (!runningEngine()) {
        logLine(QStringLiteral("dropped chunk — shared engine not running"));
        return;
    }
    // Plays the node, and what was held goes first.
    start();
    schedule(chunk);
}

void GeminiLiveAudioPlayer::schedule(const QByteArray& chunk)
{
    const auto buffer = makeBuffer(chunk);
    if (!buffer) {
        logLine(QStringLiteral("Could not create buffer from %1-byte chunk").arg(chunk.size()));
        return;
    }
    m_playerNode->scheduleBuffer(*buffer);
}

void GeminiLiveAudioPlayer::dropHeldSpeech()
{
    m_heldSpeech.clear();
    m_heldSpeechBytes = 0;
}

void GeminiLiveAudioPlayer::clearQueue()
{
    const bool didHoldSpeech = !m_heldSpeech.empty();
    dropHeldSpeech();
    if (!m_isAttachedAndConnected) {
        if (didHoldSpeech) {
            logLine(QStringLiteral("Audio queue cleared"));
        }
        return;
    }
    m_playerNode->stop();
    if (runningEngine()) {
        m_playerNode->play();
    }
    logLine(QStringLiteral("Audio queue cleared"));
}

bool GeminiLiveAudioPlayer::hasSpeechToPlay() const
{
    return !m_heldSpeech.empty() || (m_isAttachedAndConnected && m_playerNode->hasUnplayedAudio());
}

std::optional<AudioPCMBuffer> GeminiLiveAudioPlayer::makeBuffer(const QByteArray& chunk)
{
    const AudioStreamFormat format = streamAudioFormat();
    const qsizetype bytesPerFrame = format.bytesPerFrame();
    if (bytesPerFrame == 0) {
        return std::nullopt;
    }
    if (chunk.size() % bytesPerFrame != 0) {
        logLine(QStringLiteral("⚠ dropped %1-byte chunk — not a multiple of %2 bytes/frame. Audio format may have "
                               "changed upstream.")
                    .arg(QString::number(chunk.size()), QString::number(bytesPerFrame)));
        return std::nullopt;
    }
    const qsizetype frames = chunk.size() / bytesPerFrame;
    if (frames < 1 || frames > AudioPCMBuffer::kMaximumFrameCapacity) {
        return std::nullopt;
    }
    auto buffer = AudioPCMBuffer::make(format, static_cast<std::uint32_t>(frames));
    std::int16_t* samples = buffer ? buffer->int16ChannelData(0) : nullptr;
    if (!samples) {
        return std::nullopt;
    }
    buffer->setFrameLength(static_cast<std::uint32_t>(frames));
    std::memcpy(samples, chunk.constData(), std::size_t(frames) * 2);
    return buffer;
}

}  // namespace diruzu
