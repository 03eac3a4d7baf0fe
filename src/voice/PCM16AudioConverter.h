#pragma once

// Turns each microphone buffer, in whatever format the input device
// delivers, into 16-bit mono PCM bytes at the target rate for the model:
// every channel is averaged into one float channel, which a streaming
// resampler brings to the target rate (its filter state carries over from
// one buffer to the next, so buffer edges leave no clicks), and the floats
// become 16-bit samples, clipped at full scale.
//
// Threads: used only from the microphone tap's thread, one buffer at a
// time; nothing here is locked.

#include "platform/AudioFormat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct SRC_STATE_tag;

namespace diruzu {

class OstrelPCM16AudioConverter {
public:
    // `targetAudioFormat`: 16-bit integer samples, one channel.
    explicit OstrelPCM16AudioConverter(AudioStreamFormat targetAudioFormat);
    ~OstrelPCM16AudioConverter();
    OstrelPCM16AudioConverter(const OstrelPCM16AudioConverter&) = delete;
    OstrelPCM16AudioConverter& operator=(const OstrelPCM16AudioConverter&) = delete;

    // The format the session gives: 16-bit integer, 16000 Hz, mono.
    static AudioStreamFormat modelInputFormat();
    // Output frames above the rate ratio's share, for the resampler's slack.
    static constexpr std::uint32_t kOutputCapacityMarginFrames = 32;

    // The buffer as bytes in the target format, or nothing (the failure is
    // counted and may be printed).
    std::optional<QByteArray> convert(const AudioPCMBuffer& buffer);
    // A 32-bit float mono buffer of the same length and rate, each frame the
    // mean of the input's channels; nothing for an empty buffer, a rate of 0
    // or a buffer without samples.
    std::optional<AudioPCMBuffer> downmixToMonoFloat(const AudioPCMBuffer& buffer);
    // Counts a failure; prints it when the new count is 1, 2, 3 or a
    // multiple of 100.
    void logConversionFailure(const QString& reason);

    const AudioStreamFormat& targetAudioFormat() const { return m_targetAudioFormat; }
    const std::optional<AudioStreamFormat>& monoFloatInputFormat() const { return m_monoFloatInputFormat; }
    std::optional<double> currentMonoInputSampleRate() const { return m_currentMonoInputSampleRate; }
    bool hasAudioConverter() const { return m_audioConverter != nullptr; }
    // How many resamplers were made (tests: a rate change makes one).
    int converterCreationCount() const { return m_converterCreationCount; }
    int conversionFailureCount() const { return m_conversionFailureCount; }

private:
    void makeConverter(const AudioStreamFormat& monoFormat);
    void releaseConverter();

    AudioStreamFormat m_targetAudioFormat;
    std::optional<AudioStreamFormat> m_monoFloatInputFormat;
    SRC_STATE_tag* m_audioConverter = nullptr;
    std::optional<double> m_currentMonoInputSampleRate;
    int m_conversionFailureCount = 0;
    int m_converterCreationCount = 0;
    // The resampler's float output, reused from buffer to buffer.
    std::vector<float> m_resampled;
};

}  // namespace diruzu
