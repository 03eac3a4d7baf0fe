#pragma once

// Test signals and what the tests read back from them: sines, 16-bit PCM
// bytes as floats, and the strongest frequency of a signal (Goertzel
// magnitudes on a grid of candidate frequencies).

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace diruzu::testing {

// `frames` frames of a sine at `frequency`, the same in every channel,
// interleaved.
inline std::vector<float> sineWave(double frequency, double sampleRate, std::size_t frames, int channels = 1,
                                   double amplitude = 0.5)
{
    std::vector<float> samples(frames * std::size_t(channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / sampleRate));
        for (int channel = 0; channel < channels; ++channel) {
            samples[frame * std::size_t(channels) + std::size_t(channel)] = value;
        }
    }
    return samples;
}

// Little-endian 16-bit PCM as floats in [-1, 1].
inline std::vector<float> int16BytesAsFloats(const QByteArray& bytes)
{
    std::vector<float> samples(std::size_t(bytes.size() / 2));
    for (std::size_t index = 0; index < samples.size(); ++index) {
        std::int16_t value;
        std::memcpy(&value, bytes.constData() + index * 2, 2);
        samples[index] = static_cast<float>(value) / 32767.0f;
    }
    return samples;
}

// The magnitude of one frequency in the signal.
inline double goertzelMagnitude(const std::vector<float>& samples, double frequency, double sampleRate)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double previous = 0;
    double beforePrevious = 0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return std::sqrt(previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious)
        / double(samples.size());
}

// The strongest of the frequencies step, 2 × step, … below half the rate.
inline double peakFrequency(const std::vector<float>& samples, double sampleRate, double step = 50)
{
    double best = 0;
    double bestMagnitude = -1;
    for (double frequency = step; frequency < sampleRate / 2; frequency += step) {
        const double magnitude = goertzelMagnitude(samples, frequency, sampleRate);
        if (magnitude > bestMagnitude) {
            bestMagnitude = magnitude;
            best = frequency;
        }
    }
    return best;
}

}  // namespace diruzu::testing
