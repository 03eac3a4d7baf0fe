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
    const bool playable = format.isValid() && format == m_audio.streamFormat() && bufferSize > 0;
    // Frames from `first` (past the recording: silence), delivered when the
    // pacing clock reaches them; false once stopped or out of memory.
    const auto deliver = [&](std::uint64_t first, std::uint32_t length) {
        if (m_pacingClock
            && !waitUntilDue(saturatingAdd(started, secondsToNanoseconds(double(first) / m_audio.sampleRate)))) {
            return false;
        }
        auto buffer = AudioPCMBuffer::make(format, length);
        if (!buffer) {
            return false;
        }
        buffer->setFrameLength(length);
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            for (std::uint32_t frame = 0; frame < length; ++frame) {
                const std::uint64_t index = (first + frame) * channels + channel;
                const bool recorded = first + frame < frames;
                if (isFloat) {
                    buffer->floatChannelData(channel)[frame] = recorded ? m_audio.floatSamples[index] : 0.0f;
                } else {
                    buffer->int16ChannelData(channel)[frame] = recorded ? m_audio.int16Samples[index] : 0;
                }
            }
        }
        if (!m_stopRequested && m_tap.deliver(*buffer)) {
            ++m_deliveredBuffers;
        }
        return !m_stopRequested.load();
    };
    std::uint64_t first = 0;
    if (playable) {
        for (; first < frames; first += bufferSize) {
            if (!deliver(first, std::min<std::uint32_t>(bufferSize, frames - first))) {
                break;
            }
        }
    }
    {
        std::lock_guard lock(m_playedMutex);
        m_played = true;
    }
    m_playedChanged.notify_all();
    // A live microphone does not fall quiet after the speech: a paced one
    // goes on with silence until it is stopped, so a listener that opens a
    // little late still hears the stream (and the end of the speech).
    if (playable && m_pacingClock) {
        for (first = std::max<std::uint64_t>(first, frames); deliver(first, bufferSize); first += bufferSize) {}
    }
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

bool VirtualOutputNode::hasUnplayedAudio() const
{
    if (m_schedule.empty() || !m_connectedFormat) {
        return false;
    }
    return !m_isPlaying || m_clock.now() < m_scheduleEnd;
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
