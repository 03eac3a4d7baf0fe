#include "voice/PCM16AudioConverter.h"

#include "core/Console.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

// The fastest sinc setting: the medium one costs about three times as much
// per buffer and the microphone's speech needs no more.
constexpr int kResamplerQuality = SRC_SINC_FASTEST;

// A sample as the mean takes it: floats unchanged, 16-bit integers divided
// by 32767.
inline float sampleValue(float sample)
{
    return sample;
}
inline float sampleValue(std::int16_t sample)
{
    return static_cast<float>(sample) / 32767.0f;
}

template <typename Sample>
void averageChannels(const AudioPCMBuffer& input, const Sample* (*plane)(const AudioPCMBuffer&, std::uint32_t),
                     float* output)
{
    const AudioStreamFormat& format = input.format();
    const std::uint32_t channels = format.channelCount;
    const std::uint32_t frames = input.frameLength();
    const auto divisor = static_cast<float>(channels);
    if (format.isInterleaved) {
        // One plane with the channels side by side in each frame.
        const Sample* samples = plane(input, 0);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                sum += sampleValue(samples[std::size_t(frame) * channels + channel]);
            }
            output[frame] = sum / divisor;
        }
        return;
    }
    const Sample* first = plane(input, 0);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        output[frame] = sampleValue(first[frame]);
    }
    for (std::uint32_t channel = 1; channel < channels; ++channel) {
        const Sample* samples = plane(input, channel);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            output[frame] += sampleValue(samples[frame]);
        }
    }
    if (channels > 1) {
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            output[frame] /= divisor;
        }
    }
}

const float* floatPlane(const AudioPCMBuffer& buffer, std::uint32_t index)
{
    return buffer.floatChannelData(index);
}

const std::int16_t* int16Plane(const AudioPCMBuffer& buffer, std::uint32_t index)
{
    return buffer.int16ChannelData(index);
}

std::int16_t clippedInt16(float sample)
{
    return static_cast<std::int16_t>(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

OstrelPCM16AudioConverter::OstrelPCM16AudioConverter(AudioStreamFormat targetAudioFormat)
    : m_targetAudioFormat(targetAudioFormat)
{
}

OstrelPCM16AudioConverter::~OstrelPCM16AudioConverter()
{
    releaseConverter();
}

AudioStreamFormat OstrelPCM16AudioConverter::modelInputFormat()
{
    return AudioStreamFormat{16000, 1, AudioSampleFormat::int16, true};
}

void OstrelPCM16AudioConverter::releaseConverter()
{
    if (m_audioConverter) {
        src_delete(m_audioConverter);
        m_audioConverter = nullptr;
    }
}

void OstrelPCM16AudioConverter::makeConverter(const AudioStreamFormat& monoFormat)
{
    releaseConverter();
    ++m_converterCreationCount;
    const AudioStreamFormat& target = m_targetAudioFormat;
    if (!target.isValid() || target.channelCount != 1 || target.sampleFormat != AudioSampleFormat::int16
        || !src_is_valid_ratio(target.sampleRate / monoFormat.sampleRate)) {
        return;
    }
    int error = 0;
    m_audioConverter = src_new(kResamplerQuality, 1, &error);
}

std::optional<QByteArray> OstrelPCM16AudioConverter::convert(const AudioPCMBuffer& buffer)
{
    auto mono = downmixToMonoFloat(buffer);
    if (!mono) {
        logConversionFailure(QStringLiteral("could not downmix ") + buffer.format().description());
        return std::nullopt;
    }
    const double inputRate = mono->format().sampleRate;
    if (!m_currentMonoInputSampleRate || *m_currentMonoInputSampleRate != inputRate) {
        // Made once per input rate, also when making it fails: a rate that
        // cannot be converted is not tried again until the rate changes.
        makeConverter(mono->format());
        m_currentMonoInputSampleRate = inputRate;
    }
    if (!m_audioConverter) {
        logConversionFailure(QStringLiteral("could not create converter from %1 to %2")
                                 .arg(mono->format().description(), m_targetAudioFormat.description()));
        return std::nullopt;
    }

    const double ratio = m_targetAudioFormat.sampleRate / inputRate;
    const double capacity = std::ceil(ratio * static_cast<double>(mono->frameLength())) + kOutputCapacityMarginFrames;
    auto output = capacity <= AudioPCMBuffer::kMaximumFrameCapacity
        ? AudioPCMBuffer::make(m_targetAudioFormat, static_cast<std::uint32_t>(capacity))
        : std::nullopt;
    if (!output) {
        logConversionFailure(QStringLiteral("could not allocate output buffer"));
        return std::nullopt;
    }

    // One call takes exactly this buffer: the stream stays open (no end of
    // input), so the filter keeps its tail for the next buffer.
    m_resampled.resize(output->frameCapacity());
    SRC_DATA data{};
    data.data_in = mono->floatChannelData(0);
    data.input_frames = static_cast<long>(mono->frameLength());
    data.data_out = m_resampled.data();
    data.output_frames = static_cast<long>(m_resampled.size());
    data.end_of_input = 0;
    data.src_ratio = ratio;
    long produced = 0;
    while (data.input_frames > 0 && data.output_frames > 0) {
        if (const int error = src_process(m_audioConverter, &data); error != 0) {
            logConversionFailure(QString::fromUtf8(src_strerror(error)));
            return std::nullopt;
        }
        produced += data.output_frames_gen;
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
            break;
        }
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        data.data_out += data.output_frames_gen;
        data.output_frames -= data.output_frames_gen;
    }
    std::int16_t* samples = output->int16ChannelData(0);
    if (!samples) {
        logConversionFailure(QStringLiteral("missing output data"));
        return std::nullopt;
    }
    for (long frame = 0; frame < produced; ++frame) {
        samples[frame] = clippedInt16(m_resampled[std::size_t(frame)]);
    }
    output->setFrameLength(static_cast<std::uint32_t>(produced));
    const qsizetype byteCount = qsizetype(m_targetAudioFormat.bytesPerFrame()) * output->frameLength();
    if (byteCount < 1) {
        logConversionFailure(QStringLiteral("empty output buffer"));
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(samples), byteCount);
}

std::optional<AudioPCMBuffer> OstrelPCM16AudioConverter::downmixToMonoFloat(const AudioPCMBuffer& buffer)
{
    const AudioStreamFormat& format = buffer.format();
    if (buffer.frameLength() == 0 || !(format.sampleRate > 0)) {
        return std::nullopt;
    }
    if (!m_monoFloatInputFormat || m_monoFloatInputFormat->sampleRate != format.sampleRate) {
        m_monoFloatInputFormat = AudioStreamFormat{format.sampleRate, 1, AudioSampleFormat::float32, false};
    }
    auto mono = AudioPCMBuffer::make(*m_monoFloatInputFormat, buffer.frameLength());
    if (!mono) {
        return std::nullopt;
    }
    mono->setFrameLength(buffer.frameLength());
    float* output = mono->floatChannelData(0);
    if (!output || format.channelCount == 0) {
        return std::nullopt;
    }
    if (buffer.floatChannelData(0)) {
        averageChannels(buffer, &floatPlane, output);
    } else if (buffer.int16ChannelData(0)) {
        averageChannels(buffer, &int16Plane, output);
    } else {
        return std::nullopt;
    }
    return mono;
}

void OstrelPCM16AudioConverter::logConversionFailure(const QString& reason)
{
    ++m_conversionFailureCount;
    const int count = m_conversionFailureCount;
    if (count <= 3 || count % 100 == 0) {
        console::writeLine(
            QStringLiteral("[GeminiLiveAudio] mic PCM conversion failed #%1: %2").arg(QString::number(count), reason));
    }
}

}  // namespace diruzu
