// The microphone's path as a session runs it: the virtual microphone plays
// a WAV file into its tap on its own thread, and the converter there turns
// each buffer into 16 kHz 16-bit mono for the model.
#include "AudioSignals.h"
#include "ToneFiles.h"

#include "platform/virtual/VirtualAudioDevices.h"
#include "voice/PCM16AudioConverter.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace diruzu {
namespace {

using platform::virtualdesktop::VirtualMicrophone;

using testing::toneFile;

TEST(MicrophoneConversion, everyDeviceFormatArrivesAsSixteenKilohertzMono)
{
    const struct {
        const char* name;
        double rate;
        std::uint32_t channels;
        AudioSampleFormat sampleFormat;
    } cases[] = {
        {"stereoInt16At44100", 44100, 2, AudioSampleFormat::int16},
        {"monoFloatAt48000", 48000, 1, AudioSampleFormat::float32},
        {"sixChannelInt16At48000", 48000, 6, AudioSampleFormat::int16},
        {"stereoFloatAt96000", 96000, 2, AudioSampleFormat::float32},
        {"monoInt16At16000", 16000, 1, AudioSampleFormat::int16},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        VirtualMicrophone microphone(toneFile(test.rate, test.channels, test.sampleFormat, std::size_t(test.rate)));
        OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
        std::mutex mutex;
        QByteArray sent;
        bool onMainThread = false;
        QThread* mainThread = QThread::currentThread();
        microphone.installInputTap(1024, [&](const AudioPCMBuffer& buffer) {
            const auto bytes = converter.convert(buffer);
            std::lock_guard lock(mutex);
            onMainThread = onMainThread || QThread::currentThread() == mainThread;
            if (bytes) {
                sent += *bytes;
            }
        });
        microphone.start();
        ASSERT_TRUE(microphone.waitUntilPlayed());
        microphone.stop();

        std::lock_guard lock(mutex);
        EXPECT_FALSE(onMainThread);
        EXPECT_EQ(converter.conversionFailureCount(), 0);
        const auto frames = sent.size() / 2;
        EXPECT_LE(frames, 16000);
        EXPECT_GE(frames, 16000 - 64);
        EXPECT_EQ(testing::peakFrequency(testing::int16BytesAsFloats(sent), 16000), 1000);
    }
}

}  // namespace
}  // namespace diruzu
