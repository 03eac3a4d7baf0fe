#pragma once

// Linear PCM as the audio services carry it: a stream format (rate,
// channels, sample type, layout) and a buffer of frames in one format
// (AVAudioFormat and AVAudioPCMBuffer). A non-interleaved buffer keeps one
// plane per channel; an interleaved one keeps every channel in one plane,
// frame by frame. Samples are 32-bit float or 16-bit signed integer.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

enum class AudioSampleFormat { float32, int16 };

struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    AudioSampleFormat sampleFormat = AudioSampleFormat::float32;
    bool isInterleaved = false;

    std::uint32_t bytesPerSample() const { return sampleFormat == AudioSampleFormat::float32 ? 4 : 2; }
    // The bytes of one frame in one plane: every channel when interleaved,
    // one channel otherwise.
    std::uint32_t bytesPerFrame() const
    {
        return bytesPerSample() * (isInterleaved ? channelCount : std::min<std::uint32_t>(channelCount, 1));
    }
    std::uint32_t planeCount() const { return isInterleaved ? std::min<std::uint32_t>(channelCount, 1) : channelCount; }
    // A rate above 0 and at least one channel.
    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    // For console lines: "2 ch, 48000 Hz, Float32, non-interleaved".
    QString description() const;

    friend bool operator==(const AudioStreamFormat&, const AudioStreamFormat&) = default;
};

class AudioPCMBuffer {
public:
    // Frames beyond this are refused, so a bad frame count cannot ask for
    // gigabytes.
    static constexpr std::uint32_t kMaximumFrameCapacity = 1u << 24;

    // A zeroed buffer with room for `frameCapacity` frames and a frame
    // length of 0; nothing for an invalid format or a capacity of 0 or above
    // the maximum.
    static std::optional<AudioPCMBuffer> make(const AudioStreamFormat& format, std::uint32_t frameCapacity);

    const AudioStreamFormat& format() const { return m_format; }
    std::uint32_t frameCapacity() const { return m_frameCapacity; }
    std::uint32_t frameLength() const { return m_frameLength; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames);

    // A plane's samples (frameCapacity × samples per frame of the plane), or
    // null when the buffer holds the other sample type or the plane does
    // not exist.
    float* floatChannelData(std::uint32_t plane);
    const float* floatChannelData(std::uint32_t plane) const;
    std::int16_t* int16ChannelData(std::uint32_t plane);
    const std::int16_t* int16ChannelData(std::uint32_t plane) const;

private:
    AudioPCMBuffer() = default;

    AudioStreamFormat m_format;
    std::uint32_t m_frameCapacity = 0;
    std::uint32_t m_frameLength = 0;
    std::vector<std::vector<float>> m_floatPlanes;
    std::vector<std::vector<std::int16_t>> m_int16Planes;
};

}  // namespace diruzu
