// The microphone converter: downmixing every layout a device delivers,
// streaming resampling to 16 kHz 16-bit mono, rate changes and the failure
// lines.
#include "AudioSignals.h"
#include "AudioTestBuffers.h"

#include "core/Console.h"
#include "voice/PCM16AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace diruzu {
namespace {

using testing::floatFormat;
using testing::int16Format;
using testing::makeTestBuffer;

struct DownmixCase {
    const char* name;
    AudioStreamFormat format;
    // Interleaved input frames and the mean expected of each.
    std::vector<float> samples;
    std::vector<float> expected;
};

TEST(OstrelPCM16AudioConverter, downmixAveragesEveryChannelOfEachFrame)
{
    const std::vector<float> six = {0.6f, 0.0f, -0.6f, 0.3f, 0.3f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    const DownmixCase cases[] = {
        {"monoFloatUnchanged", floatFormat(48000, 1), {0.25f, -0.5f, 1.0f}, {0.25f, -0.5f, 1.0f}},
        {"stereoFloatMeanOfLeftAndRight", floatFormat(48000, 2), {0.2f, 0.4f, -1.0f, 1.0f}, {0.3f, 0.0f}},
        {"sixFloatChannels", floatFormat(44100, 6), six, {0.1f, 1.0f}},
        {"monoInt16ScaledBy32767", int16Format(16000, 1), {1.0f, -1.0f, 0.5f}, {1.0f, -1.0f, 16384.0f / 32767.0f}},
        {"stereoInt16", int16Format(48000, 2), {1.0f, 0.0f, -1.0f, -1.0f}, {0.5f, -1.0f}},
        {"sixInt16Channels",
         int16Format(8000, 6),
         six,
         {(19661.0f - 19661.0f + 9830.0f + 9830.0f) / 32767.0f / 6.0f, 1.0f}},
        // Interleaved buffers keep their channels side by side in one plane.
        {"interleavedStereoFloat", floatFormat(48000, 2, true), {0.2f, 0.4f, -1.0f, 1.0f}, {0.3f, 0.0f}},
        {"interleavedSixInt16",
         int16Format(8000, 6, true),
         six,
         {(19661.0f - 19661.0f + 9830.0f + 9830.0f) / 32767.0f / 6.0f, 1.0f}},
    };
    for (const DownmixCase& test : cases) {
        SCOPED_TRACE(test.name);
        OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
        const auto mono = converter.downmixToMonoFloat(makeTestBuffer(test.format, test.samples));
        ASSERT_TRUE(mono);
        EXPECT_EQ(mono->format(), floatFormat(test.format.sampleRate, 1));
        ASSERT_EQ(mono->frameLength(), test.expected.size());
        for (std::size_t frame = 0; frame < test.expected.size(); ++frame) {
            EXPECT_NEAR(mono->floatChannelData(0)[frame], test.expected[frame], 1e-6) << "frame " << frame;
        }
    }
}

TEST(OstrelPCM16AudioConverter, emptyBufferIsADownmixFailureWithoutBytes)
{
    console::Capture console;
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    auto empty = AudioPCMBuffer::make(floatFormat(48000, 2), 1024);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(converter.downmixToMonoFloat(*empty));
    EXPECT_FALSE(converter.convert(*empty));
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[GeminiLiveAudio] mic PCM conversion failed #1: could not downmix 2 ch, "
                                         "48000 Hz, Float32, non-interleaved")});
}

// 48 kHz stereo at 1 kHz, streamed as a microphone tap delivers it.
TEST(OstrelPCM16AudioConverter, streamedSineKeepsItsLengthAndFrequency)
{
    const double inputRate = 48000;
    const std::size_t inputFrames = 48000;
    const auto samples = testing::sineWave(1000, inputRate, inputFrames, 2);
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    QByteArray output;
    for (std::size_t first = 0; first < inputFrames; first += 1024) {
        const std::size_t frames = std::min<std::size_t>(1024, inputFrames - first);
        const std::vector<float> slice(samples.begin() + std::ptrdiff_t(first * 2),
                                       samples.begin() + std::ptrdiff_t((first + frames) * 2));
        const auto bytes = converter.convert(makeTestBuffer(floatFormat(inputRate, 2), slice));
        ASSERT_TRUE(bytes) << "buffer at frame " << first;
        output += *bytes;
    }
    EXPECT_EQ(converter.conversionFailureCount(), 0);
    EXPECT_EQ(converter.converterCreationCount(), 1);
    ASSERT_EQ(output.size() % 2, 0);
    // The resampler holds back its filter's delay, never more.
    const auto outputFrames = static_cast<std::int64_t>(output.size() / 2);
    const auto third = static_cast<std::int64_t>(inputFrames / 3);
    EXPECT_LE(outputFrames, third);
    EXPECT_GE(outputFrames, third - 64);

    const auto mono = testing::int16BytesAsFloats(output);
    EXPECT_EQ(testing::peakFrequency(mono, 16000), 1000);
    // The level survives: a 0.5 sine has an RMS of about 0.354.
    double sum = 0;
    for (std::size_t index = 1000; index < mono.size(); ++index) {
        sum += double(mono[index]) * mono[index];
    }
    EXPECT_NEAR(std::sqrt(sum / double(mono.size() - 1000)), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(OstrelPCM16AudioConverter, aNewInputRateRemakesTheMonoFormatAndConverter)
{
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    const struct {
        double rate;
        int converters;
    } steps[] = {{48000, 1}, {48000, 1}, {44100, 2}, {44100, 2}, {48000, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.rate);
        const auto samples = testing::sineWave(1000, step.rate, 1024, 2);
        const auto bytes = converter.convert(makeTestBuffer(floatFormat(step.rate, 2), samples));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(converter.converterCreationCount(), step.converters);
        EXPECT_EQ(converter.currentMonoInputSampleRate(), step.rate);
        ASSERT_TRUE(converter.monoFloatInputFormat());
        EXPECT_EQ(*converter.monoFloatInputFormat(), floatFormat(step.rate, 1));
    }
}

TEST(OstrelPCM16AudioConverter, floatsBeyondFullScaleClipInsteadOfWrapping)
{
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    // A loud square wave well below 16 kHz / 2, driven to ±1.5.
    std::vector<float> samples(4800);
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        samples[frame] = (frame / 240) % 2 == 0 ? 1.5f : -1.5f;
    }
    QByteArray output;
    for (std::size_t first = 0; first < samples.size(); first += 1024) {
        const std::vector<float> slice(samples.begin() + std::ptrdiff_t(first),
                                       samples.begin() + std::ptrdiff_t(std::min(samples.size(), first + 1024)));
        output += converter.convert(makeTestBuffer(floatFormat(48000, 1), slice)).value_or(QByteArray());
    }
    const auto decoded = testing::int16BytesAsFloats(output);
    ASSERT_GT(decoded.size(), 1000u);
    int fullScale = 0;
    for (std::size_t index = 1; index < decoded.size(); ++index) {
        fullScale += std::abs(decoded[index]) == 1.0f ? 1 : 0;
        // The filter takes several samples from one side to the other; a
        // sample that wrapped around jumps there at once.
        EXPECT_LT(std::abs(decoded[index] - decoded[index - 1]), 1.5f) << "sample " << index;
    }
    EXPECT_GT(fullScale, 500);
}

TEST(OstrelPCM16AudioConverter, failuresPrintTheFirstThreeAndEveryHundredth)
{
    console::Capture console;
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    auto empty = AudioPCMBuffer::make(floatFormat(48000, 1), 16);
    ASSERT_TRUE(empty);
    QStringList printedCounts;
    for (int failure = 1; failure <= 200; ++failure) {
        const qsizetype before = console.lines().size();
        EXPECT_FALSE(converter.convert(*empty));
        if (console.lines().size() > before) {
            printedCounts.append(QString::number(failure));
        }
    }
    EXPECT_EQ(printedCounts, (QStringList{"1", "2", "3", "100", "200"}));
    EXPECT_EQ(converter.conversionFailureCount(), 200);
    EXPECT_TRUE(console.lines().at(3).startsWith(QStringLiteral("[GeminiLiveAudio] mic PCM conversion failed #100: ")));
}

TEST(OstrelPCM16AudioConverter, aConverterThatCannotBeMadeIsNotRetriedUntilTheRateChanges)
{
    console::Capture console;
    // Stereo output is not a format this converter makes.
    OstrelPCM16AudioConverter converter(AudioStreamFormat{16000, 2, AudioSampleFormat::int16, true});
    const auto buffer = makeTestBuffer(floatFormat(48000, 1), testing::sineWave(1000, 48000, 1024));
    EXPECT_FALSE(converter.convert(buffer));
    EXPECT_FALSE(converter.convert(buffer));
    EXPECT_EQ(converter.converterCreationCount(), 1);
    EXPECT_FALSE(converter.convert(makeTestBuffer(floatFormat(44100, 1), testing::sineWave(1000, 44100, 1024))));
    EXPECT_EQ(converter.converterCreationCount(), 2);
    ASSERT_FALSE(console.lines().isEmpty());
    EXPECT_EQ(console.lines().front(),
              QStringLiteral("[GeminiLiveAudio] mic PCM conversion failed #1: could not create converter from 1 ch, "
                             "48000 Hz, Float32, non-interleaved to 2 ch, 16000 Hz, Int16, interleaved"));
}

}  // namespace
}  // namespace diruzu
