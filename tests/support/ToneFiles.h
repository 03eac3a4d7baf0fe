#pragma once

// WAV audio holding a 1 kHz tone (half of full scale) in any rate, channel
// count and sample type, for the microphone tests. Header only: the tests
// that include it link the virtual desktop, where WavAudio lives.

#include "AudioSignals.h"

#include "platform/virtual/WavAudio.h"

#include <cmath>

namespace diruzu::testing {

inline platform::virtualdesktop::WavAudio toneFile(double rate, std::uint32_t channels, AudioSampleFormat sampleFormat,
                                                   std::size_t frames)
{
    platform::virtualdesktop::WavAudio audio;
    audio.sampleRate = rate;
    audio.channelCount = channels;
    audio.sampleFormat = sampleFormat;
    const auto samples = sineWave(1000, rate, frames, int(channels));
    if (sampleFormat == AudioSampleFormat::float32) {
        audio.floatSamples = samples;
    } else {
        for (float sample : samples) {
            audio.int16Samples.push_back(static_cast<std::int16_t>(std::lrint(sample * 32767.0f)));
        }
    }
    return audio;
}

}  // namespace diruzu::testing
