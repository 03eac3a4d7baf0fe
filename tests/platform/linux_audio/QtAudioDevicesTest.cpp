// The host audio devices on Qt Multimedia against a real sound server (a
// private PulseAudio): speech from the player reaches the output, sound
// played into the server reaches the microphone's tap and converts, the
// microphone starts and stops cleanly again and again, and a machine
// without a sound server leaves both without a device instead of aborting.
#include "AudioSignals.h"
#include "PrivatePulseAudio.h"
#include "TaskTestSupport.h"
#include "ToneFiles.h"

#include "core/Console.h"
#include "platform/linux/audio/QtAudioPlayerNode.h"
#include "platform/linux/audio/QtMicrophoneEngine.h"
#include "voice/GeminiLiveAudioPlayer.h"
#include "voice/PCM16AudioConverter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace diruzu {
namespace {

using testing::PrivatePulseAudio;
using testing::pumpUntil;

// One server for the whole program, started by the first test that needs
// one (a test that wants no server never starts it) and stopped after the
// last test.
PrivatePulseAudio* startedServer = nullptr;

PrivatePulseAudio& server()
{
    if (!startedServer) {
        startedServer = new PrivatePulseAudio;
        if (const auto error = startedServer->start()) {
            ADD_FAILURE() << "private PulseAudio: " << error->toStdString();
        }
    }
    return *startedServer;
}

class ServerShutdown : public ::testing::Environment {
public:
    void TearDown() override { delete std::exchange(startedServer, nullptr); }
};
[[maybe_unused]] ::testing::Environment* const serverShutdown = ::testing::AddGlobalTestEnvironment(new ServerShutdown);

// Lets real time pass with the event loop running (the player's feed timer,
// the tools' pipes).
void pumpFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= duration.count(); }, duration + std::chrono::seconds(5));
}

// Floats from raw little-endian 32-bit samples.
std::vector<float> floatsFromBytes(const QByteArray& bytes)
{
    std::vector<float> samples(std::size_t(bytes.size() / 4));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    return samples;
}

double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float sample : samples) {
        sum += double(sample) * sample;
    }
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

QString writeToneFile(const QString& folder, double seconds)
{
    const auto tone = testing::toneFile(PrivatePulseAudio::kRate, 2, AudioSampleFormat::int16,
                                        std::size_t(seconds * PrivatePulseAudio::kRate));
    const QString path = folder + QStringLiteral("/tone-%1.wav").arg(seconds);
    EXPECT_TRUE(tone.save(path));
    return path;
}

// paplay into the output with a short latency: the null sink renders in
// blocks as long as its clients allow, and a long block would reach the
// input only in bursts seconds apart.
QStringList playArguments(const QString& file)
{
    return {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=%1").arg(PrivatePulseAudio::kSink), file};
}

class QtAudioDevices : public ::testing::Test {
protected:
    PrivatePulseAudio& pulse = server();
};

TEST_F(QtAudioDevices, speechFromThePlayerReachesTheOutput)
{
    auto engine = std::make_shared<QtMicrophoneEngine>();
    engine->start();
    GeminiLiveAudioPlayer player(std::make_unique<QtAudioPlayerNode>());
    player.attach(engine);
    ASSERT_TRUE(player.isAttachedAndConnected());
    player.start();

    QProcess recorder;
    pulse.startTool(recorder, QStringLiteral("parecord"),
                    {QStringLiteral("--raw"), QStringLiteral("--latency-msec=20"), QStringLiteral("--format=float32le"),
                     QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                     QStringLiteral("--device=%1").arg(PrivatePulseAudio::kMonitor)});
    ASSERT_TRUE(recorder.waitForStarted());
    pumpFor(std::chrono::milliseconds(300));

    // 1.5 s of a 1 kHz tone in 100 ms chunks, as the model's audio arrives.
    const auto tone = testing::sineWave(1000, 24000, 36000);
    for (std::size_t first = 0; first < tone.size(); first += 2400) {
        QByteArray chunk;
        for (std::size_t index = first; index < first + 2400; ++index) {
            const auto sample = static_cast<std::int16_t>(std::lrint(tone[index] * 32767.0f));
            chunk.append(reinterpret_cast<const char*>(&sample), 2);
        }
        player.enqueue(chunk);
    }
    auto& node = static_cast<QtAudioPlayerNode&>(player.playerNode());
    EXPECT_TRUE(player.hasSpeechToPlay());
    EXPECT_TRUE(pumpUntil([&] { return node.queuedByteCount() == 0; }, std::chrono::seconds(10)));
    // Handed to the output is not yet heard: the speech is still playing
    // until the output has played its own buffer through.
    EXPECT_TRUE(player.hasSpeechToPlay());
    EXPECT_TRUE(pumpUntil([&] { return !player.hasSpeechToPlay(); }, std::chrono::seconds(10)));
    pumpFor(std::chrono::milliseconds(700));
    recorder.terminate();
    ASSERT_TRUE(recorder.waitForFinished(5000));
    player.detach();
    engine->stop();

    const auto recorded = floatsFromBytes(recorder.readAllStandardOutput());
    ASSERT_GT(recorded.size(), 48000u) << "the output's monitor gave less than a second";
    EXPECT_EQ(testing::peakFrequency(recorded, 48000), 1000);
    // The loudest tenth of a second holds the tone at its level (0.5 peak).
    // A short window: on a starved machine the server may drop a few
    // milliseconds here and there, which says nothing of the level.
    double loudest = 0;
    for (std::size_t first = 0; first + 4800 <= recorded.size(); first += 480) {
        loudest = std::max(loudest,
                           rms(std::vector<float>(recorded.begin() + std::ptrdiff_t(first),
                                                  recorded.begin() + std::ptrdiff_t(first + 4800))));
    }
    EXPECT_NEAR(loudest, 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(QtAudioDevices, theMicrophoneHearsWhatPlaysAndItConverts)
{
    QtMicrophoneEngine engine;
    const AudioStreamFormat format = engine.inputFormat();
    // The source's own rate and channels, in float because Qt offers it.
    const auto sources = pulse.runTool(QStringLiteral("pactl"),
                                       {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    ASSERT_TRUE(sources);
    EXPECT_TRUE(
        sources->contains(QByteArray(PrivatePulseAudio::kSource) + "\tmodule-remap-source.c\ts16le 2ch 48000Hz"))
        << sources->toStdString();
    EXPECT_EQ(format, (AudioStreamFormat{48000, 2, AudioSampleFormat::float32, false}));

    struct Heard {
        std::mutex mutex;
        int buffers = 0;
        bool onMainThread = false;
        bool wrongShape = false;
        QByteArray converted;
        int conversionFailures = 0;
    } heard;
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    QThread* mainThread = QThread::currentThread();
    engine.installInputTap(1024, [&](const AudioPCMBuffer& buffer) {
        // The converter runs where the tap runs, as in the session.
        const auto bytes = converter.convert(buffer);
        std::lock_guard lock(heard.mutex);
        ++heard.buffers;
        heard.onMainThread = heard.onMainThread || QThread::currentThread() == mainThread;
        heard.wrongShape = heard.wrongShape || buffer.frameLength() != 1024 || buffer.format() != format;
        if (bytes) {
            heard.converted += *bytes;
        } else {
            ++heard.conversionFailures;
        }
    });
    engine.start();
    ASSERT_TRUE(engine.isRunning());
    const QString file = writeToneFile(pulse.folder(), 1.5);
    const auto played = pulse.runTool(QStringLiteral("paplay"), playArguments(file));
    EXPECT_TRUE(played);
    pumpFor(std::chrono::milliseconds(300));
    engine.stop();
    EXPECT_FALSE(engine.isRunning());

    std::lock_guard lock(heard.mutex);
    EXPECT_GT(heard.buffers, 40);
    EXPECT_FALSE(heard.onMainThread);
    EXPECT_FALSE(heard.wrongShape);
    EXPECT_EQ(heard.conversionFailures, 0);
    const auto speech = testing::int16BytesAsFloats(heard.converted);
    ASSERT_GT(speech.size(), 16000u);
    EXPECT_EQ(testing::peakFrequency(speech, 16000), 1000);
}

TEST_F(QtAudioDevices, theMicrophoneStartsAndStopsCleanlyAgainAndAgain)
{
    const QString file = writeToneFile(pulse.folder(), 8);
    QProcess player;
    pulse.startTool(player, QStringLiteral("paplay"), playArguments(file));
    ASSERT_TRUE(player.waitForStarted());
    std::atomic<int> buffers = 0;
    {
        // Until the server has settled into short blocks, the first sound
        // can take a second or two to come through.
        QtMicrophoneEngine warmUp;
        warmUp.installInputTap(1024, [&](const AudioPCMBuffer&) { ++buffers; });
        warmUp.start();
        ASSERT_TRUE(pumpUntil([&] { return buffers > 0; }, std::chrono::seconds(5)));
        warmUp.stop();
    }

    int roundsThatHeard = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QtMicrophoneEngine engine;
        engine.installInputTap(1024, [&](const AudioPCMBuffer&) { ++buffers; });
        const int before = buffers;
        engine.start();
        ASSERT_TRUE(engine.isRunning());
        // Every third round stops at once, while the source still opens.
        pumpFor(std::chrono::milliseconds(round % 3 == 0 ? 0 : 300));
        engine.stop();
        EXPECT_FALSE(engine.isRunning());
        const int atStop = buffers;
        roundsThatHeard += atStop > before ? 1 : 0;
        // Nothing arrives once stop has returned.
        pumpFor(std::chrono::milliseconds(30));
        EXPECT_EQ(buffers, atStop);
    }
    EXPECT_GE(roundsThatHeard, 6);
    player.terminate();
    player.waitForFinished(5000);
}

TEST_F(QtAudioDevices, anInterleavedOnlyOutputRefusesPlanarStereo)
{
    QtMicrophoneEngine engine;
    QtAudioPlayerNode node;
    EXPECT_TRUE(node.attach(engine, AudioStreamFormat{24000, 2, AudioSampleFormat::int16, false}).has_value());
    EXPECT_FALSE(node.attach(engine, GeminiLiveAudioPlayer::streamAudioFormat()).has_value());
}

// Without a sound server Qt has no devices: the engine cannot start, the
// node reports "No audio device detected", and the player prints its line
// once and drops chunks. Whether all of that held.
bool noDevicePathsHold()
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/diruzu-no-pulse/native");
    console::Capture console;
    auto engine = std::make_shared<QtMicrophoneEngine>();
    bool held = engine->inputFormat() == AudioStreamFormat{0, 0, AudioSampleFormat::float32, false};
    try {
        engine->start();
        held = false;
    } catch (const AudioEngineError& error) {
        held = held && error.errorDescription() == QStringLiteral("No audio input device");
    }
    QtMicrophoneEngine other;
    QtAudioPlayerNode node;
    held = held
        && node.attach(other, GeminiLiveAudioPlayer::streamAudioFormat()) == QStringLiteral("No audio device detected");
    GeminiLiveAudioPlayer player(std::make_unique<QtAudioPlayerNode>());
    player.attach(engine);
    player.attach(engine);
    player.enqueue(QByteArray(4800, '\0'));
    const QStringList expected{
        QStringLiteral("[GeminiLiveAudio] Could not create 24kHz PCM16 format — this should never happen"),
        QStringLiteral("[GeminiLiveAudio] dropped chunk — player not attached to an engine yet")};
    return held && !player.isAttachedAndConnected() && console.lines() == expected;
}

// Exits with 0 when the paths held, once everything of the check is gone.
[[noreturn]] void runWithoutServer()
{
    const bool held = noDevicePathsHold();
    std::fprintf(stderr, held ? "no-device paths held\n" : "no-device paths broke\n");
    std::exit(held ? 0 : 1);
}

// In a fresh process: Qt connects to the sound server once per process.
TEST(QtAudioWithoutServer, noDeviceIsReportedAndTheSessionGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithoutServer(), ::testing::ExitedWithCode(0), "no-device paths held");
}

}  // namespace
}  // namespace diruzu
