// The virtual desktop's audio devices: WAV files in and out, the microphone
// that plays one into its tap on its own thread, and its faults.
#include "AudioSignals.h"
#include "ToneFiles.h"
#include "TaskTestSupport.h"
#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/VirtualAudioDevices.h"
#include "platform/virtual/WavAudio.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace diruzu::platform::virtualdesktop {
namespace {

using diruzu::testing::toneFile;

struct FileCase {
    const char* name;
    double rate;
    std::uint32_t channels;
    AudioSampleFormat sampleFormat;
    std::size_t frames;
};

const FileCase kFiles[] = {
    {"cdStereoInt16", 44100, 2, AudioSampleFormat::int16, 5000},
    {"monoFloat48k", 48000, 1, AudioSampleFormat::float32, 2048},
    {"sixChannelInt16", 16000, 6, AudioSampleFormat::int16, 1500},
    {"threeChannelFloat", 22050, 3, AudioSampleFormat::float32, 1},
};

TEST(WavAudio, filesReadBackAsWritten)
{
    QTemporaryDir folder;
    for (const FileCase& test : kFiles) {
        SCOPED_TRACE(test.name);
        const WavAudio written = toneFile(test.rate, test.channels, test.sampleFormat, test.frames);
        const QString path = folder.filePath(QString::fromLatin1(test.name) + QStringLiteral(".wav"));
        ASSERT_TRUE(written.save(path));
        const auto loaded = WavAudio::load(path);
        ASSERT_TRUE(loaded.audio) << loaded.error.toStdString();
        EXPECT_EQ(loaded.audio->streamFormat(), written.streamFormat());
        EXPECT_EQ(loaded.audio->frameCount(), test.frames);
        EXPECT_EQ(loaded.audio->floatSamples, written.floatSamples);
        EXPECT_EQ(loaded.audio->int16Samples, written.int16Samples);
    }
}

TEST(WavAudio, extensibleFormatChunksAndExtraChunksAreRead)
{
    const WavAudio tone = toneFile(48000, 2, AudioSampleFormat::float32, 10);
    QByteArray plain = tone.serialize();
    // The same file with a 40-byte extensible format chunk and a "LIST"
    // chunk of odd size (padded) before the data.
    QByteArray format = plain.mid(20, 16);
    qToLittleEndian<std::uint16_t>(0xFFFE, format.data());
    format.append(QByteArray::fromHex("1600"));  // extension size 22
    format.append(QByteArray::fromHex("2000"));  // valid bits
    format.append(QByteArray::fromHex("03000000"));  // channel mask
    format.append(QByteArray::fromHex("0300000000001000800000aa00389b71"));  // float sub-format
    QByteArray body = "WAVE";
    body += "fmt ";
    char size[4];
    qToLittleEndian<std::uint32_t>(std::uint32_t(format.size()), size);
    body.append(size, 4);
    body += format;
    body += "LIST";
    qToLittleEndian<std::uint32_t>(3, size);
    body.append(size, 4);
    body += QByteArray("abc\0", 4);
    body += plain.mid(36);
    QByteArray file = "RIFF";
    qToLittleEndian<std::uint32_t>(std::uint32_t(body.size()), size);
    file.append(size, 4);
    file += body;

    const auto loaded = WavAudio::parse(file);
    ASSERT_TRUE(loaded.audio) << loaded.error.toStdString();
    EXPECT_EQ(loaded.audio->streamFormat(), tone.streamFormat());
    EXPECT_EQ(loaded.audio->floatSamples, tone.floatSamples);
}

TEST(WavAudio, brokenFilesAreRefusedWithAReason)
{
    const QByteArray good = toneFile(8000, 1, AudioSampleFormat::int16, 4).serialize();
    auto patched = [&](qsizetype offset, QByteArray bytes) {
        QByteArray copy = good;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"empty", QByteArray(), "not a RIFF/WAVE file"},
        {"notWave", patched(8, "AVI "), "not a RIFF/WAVE file"},
        {"truncatedData", good.left(good.size() - 3), "runs past the end"},
        {"twentyFourBit", patched(34, QByteArray::fromHex("1800")), "unsupported sample format"},
        {"noChannels", patched(22, QByteArray::fromHex("0000")), "no channels or no sample rate"},
        {"noRate", patched(24, QByteArray::fromHex("00000000")), "no channels or no sample rate"},
        {"dataFirst", patched(12, "data"), "before the format chunk"},
        {"noData", good.left(36), "no data chunk"},
        {"hugeChunkSize", patched(16, QByteArray::fromHex("ffffffff")), "runs past the end"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto loaded = WavAudio::parse(test.bytes);
        EXPECT_FALSE(loaded.audio);
        EXPECT_TRUE(loaded.error.contains(QString::fromLatin1(test.reason))) << loaded.error.toStdString();
    }
    EXPECT_FALSE(WavAudio::load(QStringLiteral("/nonexistent/file.wav")).audio);
}

// What a tap saw: each buffer's format, length and samples, and its thread.
struct TapRecord {
    std::mutex mutex;
    std::vector<AudioStreamFormat> formats;
    std::vector<std::uint32_t> lengths;
    std::vector<float> floats;
    std::vector<std::int16_t> int16s;
    bool calledOnMainThread = false;

    AudioEngine::TapBlock block(QThread* mainThread)
    {
        return [this, mainThread](const AudioPCMBuffer& buffer) {
            std::lock_guard lock(mutex);
            calledOnMainThread = calledOnMainThread || QThread::currentThread() == mainThread;
            formats.push_back(buffer.format());
            lengths.push_back(buffer.frameLength());
            // Back to interleaved, to compare with the file.
            const std::uint32_t channels = buffer.format().channelCount;
            for (std::uint32_t frame = 0; frame < buffer.frameLength(); ++frame) {
                for (std::uint32_t channel = 0; channel < channels; ++channel) {
                    if (const float* plane = buffer.floatChannelData(channel)) {
                        floats.push_back(plane[frame]);
                    } else {
                        int16s.push_back(buffer.int16ChannelData(channel)[frame]);
                    }
                }
            }
        };
    }
};

TEST(VirtualMicrophone, playsItsFileInTapSizedPlanarBuffersOffTheMainThread)
{
    for (const FileCase& test : kFiles) {
        SCOPED_TRACE(test.name);
        const WavAudio file = toneFile(test.rate, test.channels, test.sampleFormat, test.frames);
        VirtualMicrophone microphone(file);
        EXPECT_EQ(microphone.inputFormat(), (AudioStreamFormat{test.rate, test.channels, test.sampleFormat, false}));
        TapRecord record;
        microphone.installInputTap(1024, record.block(QThread::currentThread()));
        microphone.start();
        EXPECT_TRUE(microphone.isRunning());
        ASSERT_TRUE(microphone.waitUntilPlayed());
        microphone.stop();
        EXPECT_FALSE(microphone.isRunning());

        std::vector<std::uint32_t> expectedLengths(test.frames / 1024, 1024);
        if (test.frames % 1024) {
            expectedLengths.push_back(test.frames % 1024);
        }
        EXPECT_EQ(record.lengths, expectedLengths);
        EXPECT_FALSE(record.calledOnMainThread);
        for (const auto& format : record.formats) {
            EXPECT_EQ(format, microphone.inputFormat());
        }
        EXPECT_EQ(record.floats, file.floatSamples);
        EXPECT_EQ(record.int16s, file.int16Samples);
    }
}

TEST(VirtualMicrophone, eachStartPlaysTheFileAgain)
{
    VirtualMicrophone microphone(toneFile(48000, 1, AudioSampleFormat::float32, 3000));
    TapRecord record;
    microphone.installInputTap(1024, record.block(QThread::currentThread()));
    for (int round = 0; round < 3; ++round) {
        microphone.start();
        ASSERT_TRUE(microphone.waitUntilPlayed());
        microphone.stop();
    }
    EXPECT_EQ(record.lengths.size(), 9u);
    EXPECT_EQ(microphone.deliveredBufferCount(), 9);
}

// The manual clock, counting the times it is read: the paced microphone reads
// it before each buffer, so a read after a buffer arrived shows that the
// delivery thread has looked at the next one's time.
class ReadCountingClock final : public Clock {
public:
    explicit ReadCountingClock(ManualClock& clock) : m_clock(clock) {}

    MonotonicTime now() const override
    {
        ++m_reads;
        return m_clock.now();
    }
    QDateTime wallNow() const override { return m_clock.wallNow(); }
    TimerId scheduleAt(MonotonicTime deadline, std::function<void()> callback) override
    {
        return m_clock.scheduleAt(deadline, std::move(callback));
    }
    void cancelTimer(TimerId id) override { m_clock.cancelTimer(id); }
    void blockingSleep(Nanoseconds duration) override { m_clock.blockingSleep(duration); }

    int reads() const { return m_reads.load(); }

private:
    ManualClock& m_clock;
    mutable std::atomic<int> m_reads{0};
};

TEST(VirtualMicrophone, aPacedMicrophoneDeliversEachBufferWhenTheClockReachesItAndStopsWhileWaiting)
{
    ManualClock clock;
    ReadCountingClock pacing(clock);
    // 16 kHz, buffers of 160 frames: one every 10 ms of recording.
    VirtualMicrophone microphone(toneFile(16000, 1, AudioSampleFormat::int16, 1600), &pacing);
    TapRecord record;
    microphone.installInputTap(160, record.block(QThread::currentThread()));
    microphone.start();
    const auto deliveredReaches = [&](int count) {
        return diruzu::testing::pumpUntil([&] { return microphone.deliveredBufferCount() >= count; });
    };
    ASSERT_TRUE(deliveredReaches(1));
    clock.advance(std::chrono::milliseconds(35));
    ASSERT_TRUE(deliveredReaches(4));
    // The fifth buffer (at 40 ms) is not due: once the delivery thread has
    // looked at the clock again, nothing more has come.
    const int readsAfterFourth = pacing.reads();
    ASSERT_TRUE(diruzu::testing::pumpUntil([&] { return pacing.reads() > readsAfterFourth; }));
    EXPECT_EQ(microphone.deliveredBufferCount(), 4);
    // The recording (ten buffers) ends at 100 ms; like a live microphone it
    // goes on with silence, a buffer per 10 ms, until it is stopped.
    clock.advance(std::chrono::milliseconds(85));
    ASSERT_TRUE(deliveredReaches(13));
    ASSERT_TRUE(microphone.waitUntilPlayed());
    microphone.stop();
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(microphone.deliveredBufferCount(), 13);
    EXPECT_FALSE(microphone.isRunning());
    const std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.int16s.size(), 13u * 160);
    EXPECT_NE(std::count(record.int16s.begin(), record.int16s.begin() + 1600, 0), 1600);
    EXPECT_EQ(std::count(record.int16s.begin() + 1600, record.int16s.end(), 0), 3 * 160);
    EXPECT_EQ(record.lengths, std::vector<std::uint32_t>(13, 160));
}

TEST(VirtualMicrophone, faultsTheSessionMustSurvive)
{
    const WavAudio file = toneFile(48000, 2, AudioSampleFormat::float32, 4096);
    {
        SCOPED_TRACE("no usable input format");
        for (const AudioStreamFormat& broken : {AudioStreamFormat{0, 2, AudioSampleFormat::float32, false},
                                                AudioStreamFormat{48000, 0, AudioSampleFormat::float32, false}}) {
            VirtualMicrophone microphone(file);
            microphone.overrideInputFormat(broken);
            EXPECT_EQ(microphone.inputFormat(), broken);
            TapRecord record;
            microphone.installInputTap(1024, record.block(QThread::currentThread()));
            microphone.start();
            ASSERT_TRUE(microphone.waitUntilPlayed());
            microphone.stop();
            EXPECT_TRUE(record.lengths.empty());
        }
    }
    {
        SCOPED_TRACE("start failure");
        VirtualMicrophone microphone(file);
        microphone.failStart(QStringLiteral("the input device is busy"));
        try {
            microphone.start();
            ADD_FAILURE() << "start did not throw";
        } catch (const AudioEngineError& error) {
            EXPECT_EQ(error.errorDescription(), QStringLiteral("the input device is busy"));
        }
        EXPECT_FALSE(microphone.isRunning());
    }
    {
        SCOPED_TRACE("tap removed");
        VirtualMicrophone microphone(file);
        TapRecord record;
        microphone.installInputTap(1024, record.block(QThread::currentThread()));
        microphone.removeInputTap();
        microphone.start();
        ASSERT_TRUE(microphone.waitUntilPlayed());
        EXPECT_TRUE(record.lengths.empty());
    }
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
