// What the microphone conversion costs: one second of 48 kHz stereo float
// (a 1 kHz tone with a little noise, as a voice over a quiet room might
// look to the resampler) downmixed and resampled to 16 kHz 16-bit mono in
// the 1024-frame buffers the tap delivers, on one thread, after one warm-up
// buffer. In the same run, sox converts the same signal as a 60-second file
// (timed per second of audio, so that its start-up does not dominate).
// Counter "realtime_x": seconds of audio converted per second.
#include "platform/AudioFormat.h"
#include "platform/virtual/WavAudio.h"
#include "voice/PCM16AudioConverter.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace diruzu;

constexpr double kRate = 48000;
constexpr std::uint32_t kTapFrames = 1024;

// Interleaved stereo: the tone on both channels plus independent noise.
std::vector<float> microphoneSignal(std::size_t frames)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> samples(frames * 2);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto tone = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000 * double(frame) / kRate));
        samples[frame * 2] = tone + noise(random);
        samples[frame * 2 + 1] = tone + noise(random);
    }
    return samples;
}

// The signal cut into planar tap buffers.
std::vector<AudioPCMBuffer> tapBuffers(const std::vector<float>& samples)
{
    const AudioStreamFormat format{kRate, 2, AudioSampleFormat::float32, false};
    const std::size_t frames = samples.size() / 2;
    std::vector<AudioPCMBuffer> buffers;
    for (std::size_t first = 0; first < frames; first += kTapFrames) {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(kTapFrames, frames - first));
        auto buffer = AudioPCMBuffer::make(format, length);
        buffer->setFrameLength(length);
        for (std::uint32_t frame = 0; frame < length; ++frame) {
            buffer->floatChannelData(0)[frame] = samples[(first + frame) * 2];
            buffer->floatChannelData(1)[frame] = samples[(first + frame) * 2 + 1];
        }
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

void BM_MicrophoneConversionOneSecond(benchmark::State& state)
{
    const auto buffers = tapBuffers(microphoneSignal(std::size_t(kRate)));
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    // The first buffer makes the mono format and the resampler.
    benchmark::DoNotOptimize(converter.convert(tapBuffers(microphoneSignal(kTapFrames)).front()));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const AudioPCMBuffer& buffer : buffers) {
            auto converted = converter.convert(buffer);
            bytes += converted ? converted->size() : 0;
            benchmark::DoNotOptimize(converted);
        }
    }
    if (converter.conversionFailureCount() != 0) {
        state.SkipWithError("a buffer failed to convert");
    }
    state.counters["realtime_x"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["output_bytes_per_second"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_MicrophoneConversionOneSecond)->Unit(benchmark::kMicrosecond);

void BM_SoxConversionPerSecondOf60(benchmark::State& state)
{
    constexpr int kSeconds = 60;
    QTemporaryDir folder;
    platform::virtualdesktop::WavAudio input;
    input.sampleRate = kRate;
    input.channelCount = 2;
    input.sampleFormat = AudioSampleFormat::float32;
    input.floatSamples = microphoneSignal(std::size_t(kRate) * kSeconds);
    const QString inputPath = folder.filePath(QStringLiteral("in.wav"));
    const QString outputPath = folder.filePath(QStringLiteral("out.wav"));
    if (!input.save(inputPath)) {
        state.SkipWithError("could not write the input file");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        QProcess sox;
        sox.start(QStringLiteral("sox"),
                  {inputPath, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                   QStringLiteral("-b"), QStringLiteral("16"), outputPath});
        if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
            state.SkipWithError("sox failed (is it installed?)");
            return;
        }
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9 / kSeconds);
    }
    state.counters["realtime_x"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SoxConversionPerSecondOf60)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
