#include "platform/virtual/VirtualAudioDevices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace diruzu::platform::virtualdesktop {

// ---------------------------------------------------------------- microphone

VirtualMicrophone::VirtualMicrophone(WavAudio audio, Clock* pacingClock)
    : m_audio(std::move(audio)), m_pacingClock(pacingClock)
{
}

VirtualMicrophone::~VirtualMicrophone()
{
    stop();
}

AudioStreamFormat VirtualMicrophone::inputFormat()
{
    return m_formatOverride ? *m_formatOverride : m_audio.streamFormat();
}

void VirtualMicrophone::installInputTap(std::uint32_t bufferSize, TapBlock block)
{
    m_tap.install(bufferSize, std::move(block));
}

void VirtualMicrophone::removeInputTap()
{
    m_tap.remove();
}

void VirtualMicrophone::start()
{
    if (m_startFailure) {
        throw AudioEngineError(*m_startFailure);
    }
    if (m_isRunning) {
        return;
    }
    joinDelivery();
    {
        std::lock_guard lock(m_playedMutex);
        m_played = false;
    }
    m_stopRequested = false;
    m_isRunning = true;
    const std::uint32_t bufferSize = m_tap.bufferSize();
    m_thread = std::thread([this, bufferSize] { run(bufferSize); });
}

void VirtualMicrophone::stop()
{
    m_isRunning = false;
    {
        // Under the lock, so that a paced wait cannot miss it.
        std::lock_guard lock(m_playedMutex);
        m_stopRequested = true;
    }
    m_playedChanged.notify_all();
    joinDelivery();
}

bool VirtualMicrophone::waitUntilDue(MonotonicTime due)
{
    std::unique_lock lock(m_playedMutex);
    while (!m_stopRequested) {
        const MonotonicTime now = m_pacingClock->now();
        if (now >= due) {
            return true;
        }
        m_playedChanged.wait_for(lock, std::min<Nanoseconds>(due - now, std::chrono::milliseconds(20)));
    }
    return false;
}

bool VirtualMicrophone::isRunning() const
{
    return m_isRunning;
}

void VirtualMicrophone::joinDelivery()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void VirtualMicrophone::run(std::uint32_t bufferSize)
{
    const AudioStreamFormat format = inputFormat();
    const std::uint32_t frames = m_audio.frameCount();
    const std::uint32_t channels = m_audio.channelCount;
    const bool isFloat = m_audio.sampleFormat == AudioSampleFormat::float32;
    // A format without a rate or channels delivers nothing, as a device
    // without input would.
    const MonotonicTime started = m_pacingClock ? m_pacingClock->now() : MonotonicTime{};
    if (format.isValid() && format == m_audio.streamFormat()) {
        for (std::uint32_t first = 0; first < frames && !m_stopRequested; first += bufferSize) {
            if (m_pacingClock
                && !waitUntilDue(saturatingAdd(started, secondsToNanoseconds(first / m_audio.sampleRate)))) {
                break;
            }
            const std::uint32_t length = std::min(bufferSize, frames - first);
            auto buffer = AudioPCMBuffer::make(format, length);
            if (!buffer) {
                break;
            }
            buffer->setFrameLength(length);
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                for (std::uint32_t frame = 0; frame < length; ++frame) {
                    const std::size_t index = std::size_t(first + frame) * channels + channel;
                    if (isFloat) {
                        buffer->floatChannelData(channel)[frame] = m_audio.floatSamples[index];
                    } else {
                        buffer->int16ChannelData(channel)[frame] = m_audio.int16Samples[index];
                    }
                }
            }
            if (!m_stopRequested && m_tap.deliver(*buffer)) {
                ++m_deliveredBuffers;
            }
        }
    }
    std::lock_guard lock(m_playedMutex);
    m_played = true;
    m_playedChanged.notify_all();
}

void VirtualMicrophone::overrideInputFormat(std::optional<AudioStreamFormat> format)
{
    m_formatOverride = std::move(format);
}

void VirtualMicrophone::failStart(std::optional<QString> description)
{
    m_startFailure = std::move(description);
}

bool VirtualMicrophone::waitUntilPlayed(std::chrono::milliseconds watchdog)
{
    std::unique_lock lock(m_playedMutex);
    return m_playedChanged.wait_for(lock, watchdog, [this] { return m_played; });
}

// ---------------------------------------------------------------- output node

VirtualOutputNode::VirtualOutputNode(Clock& clock) : m_clock(clock)
{
}

VirtualOutputNode::~VirtualOutputNode() = default;

std::optional<QString> VirtualOutputNode::attach(AudioEngine&, const AudioStreamFormat& format)
{
    if (m_connectedFormat) {
        detach();
    }
    if (m_attachRefusal) {
        return m_attachRefusal;
    }
    if (!format.isValid()) {
        return QStringLiteral("the output takes no format without a rate or channels");
    }
    ++m_attachCount;
    m_connectedFormat = format;
    return std::nullopt;
}

void VirtualOutputNode::detach()
{
    if (!m_connectedFormat) {
        return;
    }
    stop();
    m_connectedFormat.reset();
    ++m_detachCount;
}

void VirtualOutputNode::play()
{
    // A node plays only while it is connected somewhere.
    if (m_isPlaying || !m_connectedFormat) {
        return;
    }
    m_isPlaying = true;
    // What waited for play starts now, one chunk after the other.
    m_scheduleEnd = m_clock.now();
    for (std::size_t index : m_schedule) {
        Chunk& chunk = m_chunks[index];
        chunk.startsAt = m_scheduleEnd;
        m_scheduleEnd += secondsToNanoseconds(chunk.frames / m_connectedFormat->sampleRate);
    }
}

std::int64_t VirtualOutputNode::framesPlayed() const
{
    if (!m_isPlaying || !m_connectedFormat) {
        return 0;
    }
    const MonotonicTime now = m_clock.now();
    std::int64_t played = 0;
    for (std::size_t index : m_schedule) {
        const Chunk& chunk = m_chunks[index];
        if (!chunk.startsAt || *chunk.startsAt >= now) {
            continue;
        }
        const double seconds = static_cast<double>((now - *chunk.startsAt).count()) / 1e9;
        const auto frames = static_cast<std::int64_t>(std::floor(seconds * m_connectedFormat->sampleRate + 1e-6));
        played += std::min<std::int64_t>(frames, chunk.frames);
    }
    return played;
}

void VirtualOutputNode::stop()
{
    if (m_isPlaying) {
        m_framesPlayedBeforeStops.push_back(framesPlayed());
    }
    m_isPlaying = false;
    m_schedule.clear();
}

void VirtualOutputNode::scheduleBuffer(const AudioPCMBuffer& buffer)
{
    Chunk chunk;
    chunk.frames = buffer.frameLength();
    chunk.scheduledAt = m_clock.now();
    const qsizetype bytes = qsizetype(buffer.format().bytesPerFrame()) * buffer.frameLength();
    if (const std::int16_t* samples = buffer.int16ChannelData(0)) {
        chunk.bytes = QByteArray(reinterpret_cast<const char*>(samples), bytes);
    } else if (const float* floats = buffer.floatChannelData(0)) {
        chunk.bytes = QByteArray(reinterpret_cast<const char*>(floats), bytes);
    }
    if (m_isPlaying && m_connectedFormat) {
        const MonotonicTime start = std::max(m_clock.now(), m_scheduleEnd);
        chunk.startsAt = start;
        m_scheduleEnd = start + secondsToNanoseconds(chunk.frames / m_connectedFormat->sampleRate);
    }
    m_schedule.push_back(m_chunks.size());
    m_chunks.push_back(std::move(chunk));
}

}  // namespace diruzu::platform::virtualdesktop
