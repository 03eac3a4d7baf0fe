#pragma once

// PCM buffers for the audio tests, made from interleaved float samples in
// any of the layouts a microphone can deliver.

#include "platform/AudioFormat.h"

#include <cmath>
#include <optional>
#include <vector>

namespace diruzu::testing {

// `samples` holds frames × channels floats, interleaved; 16-bit formats
// take each float × 32767, rounded.
inline AudioPCMBuffer makeTestBuffer(const AudioStreamFormat& format, const std::vector<float>& samples)
{
    const auto frames = static_cast<std::uint32_t>(samples.size() / format.channelCount);
    auto buffer = AudioPCMBuffer::make(format, std::max<std::uint32_t>(frames, 1));
    buffer->setFrameLength(frames);
    const std::uint32_t channels = format.channelCount;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            const float value = samples[std::size_t(frame) * channels + channel];
            const std::uint32_t plane = format.isInterleaved ? 0 : channel;
            const std::size_t index = format.isInterleaved ? std::size_t(frame) * channels + channel : frame;
            if (format.sampleFormat == AudioSampleFormat::float32) {
                buffer->floatChannelData(plane)[index] = value;
            } else {
                buffer->int16ChannelData(plane)[index] = static_cast<std::int16_t>(std::lrint(value * 32767.0f));
            }
        }
    }
    return std::move(*buffer);
}

inline AudioStreamFormat floatFormat(double rate, std::uint32_t channels, bool interleaved = false)
{
    return AudioStreamFormat{rate, channels, AudioSampleFormat::float32, interleaved};
}

inline AudioStreamFormat int16Format(double rate, std::uint32_t channels, bool interleaved = false)
{
    return AudioStreamFormat{rate, channels, AudioSampleFormat::int16, interleaved};
}

}  // namespace diruzu::testing
