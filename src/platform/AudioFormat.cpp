#include "platform/AudioFormat.h"

namespace diruzu {

QString AudioStreamFormat::description() const
{
    return QStringLiteral("%1 ch, %2 Hz, %3, %4")
        .arg(QString::number(channelCount), QString::number(sampleRate, 'g', 10),
             sampleFormat == AudioSampleFormat::float32 ? QStringLiteral("Float32") : QStringLiteral("Int16"),
             isInterleaved ? QStringLiteral("interleaved") : QStringLiteral("non-interleaved"));
}

std::optional<AudioPCMBuffer> AudioPCMBuffer::make(const AudioStreamFormat& format, std::uint32_t frameCapacity)
{
    if (!format.isValid() || frameCapacity == 0 || frameCapacity > kMaximumFrameCapacity || format.channelCount > 64) {
        return std::nullopt;
    }
    AudioPCMBuffer buffer;
    buffer.m_format = format;
    buffer.m_frameCapacity = frameCapacity;
    const std::size_t samplesPerPlane = std::size_t(frameCapacity) * (format.isInterleaved ? format.channelCount : 1);
    if (format.sampleFormat == AudioSampleFormat::float32) {
        buffer.m_floatPlanes.assign(format.planeCount(), std::vector<float>(samplesPerPlane, 0.0f));
    } else {
        buffer.m_int16Planes.assign(format.planeCount(), std::vector<std::int16_t>(samplesPerPlane, 0));
    }
    return buffer;
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frames)
{
    m_frameLength = std::min(frames, m_frameCapacity);
}

float* AudioPCMBuffer::floatChannelData(std::uint32_t plane)
{
    return plane < m_floatPlanes.size() ? m_floatPlanes[plane].data() : nullptr;
}

const float* AudioPCMBuffer::floatChannelData(std::uint32_t plane) const
{
    return plane < m_floatPlanes.size() ? m_floatPlanes[plane].data() : nullptr;
}

std::int16_t* AudioPCMBuffer::int16ChannelData(std::uint32_t plane)
{
    return plane < m_int16Planes.size() ? m_int16Planes[plane].data() : nullptr;
}

const std::int16_t* AudioPCMBuffer::int16ChannelData(std::uint32_t plane) const
{
    return plane < m_int16Planes.size() ? m_int16Planes[plane].data() : nullptr;
}

}  // namespace diruzu
