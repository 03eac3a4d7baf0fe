// The voice session's own cost on its two busiest paths, against the loopback
// peer, each compared in the same run with what it cannot avoid:
// - one microphone chunk (1024 frames of 48 kHz stereo float) from the tap's
//   call until the peer has the frame, against the converter alone and a bare
//   socket write of the same message until the peer has it;
// - one frame of a 3024 × 1964 display from the capture list until the peer
//   has the message (decoding for the hash, Base64, the message, the write),
//   against the JPEG encoding of the same frame.
// Counters give medians and 99th percentiles in milliseconds.
#include "BenchTiming.h"
#include "GeminiLivePeer.h"

#include "core/Clock.h"
#include "core/Console.h"
#include "eventlog/KeychainStore.h"
#include "perception/CompanionScreenCapture.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualAudioDevices.h"
#include "platform/virtual/VirtualMac.h"
#include "voice/GeminiLiveSession.h"
#include "voice/PCM16AudioConverter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace diruzu;
using diruzu::testing::GeminiLivePeer;
namespace vd = diruzu::platform::virtualdesktop;
using SteadyClock = std::chrono::steady_clock;

using diruzu::bench::percentile;
using diruzu::bench::spin;

double millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

void reportSamples(benchmark::State& state, const char* name, const std::vector<double>& samples)
{
    state.counters[std::string(name) + "_median_ms"] = percentile(samples, 0.5);
    state.counters[std::string(name) + "_p99_ms"] = percentile(samples, 0.99);
}

// An engine whose tap the benchmark calls itself.
class ManualTapEngine final : public AudioEngine {
public:
    AudioStreamFormat inputFormat() override { return {48000, 2, AudioSampleFormat::float32, false}; }
    void installInputTap(std::uint32_t, TapBlock block) override { tap = std::move(block); }
    void removeInputTap() override { tap = nullptr; }
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

    TapBlock tap;

private:
    bool m_running = false;
};

// A running session on the peer with the benchmark's engine, streaming.
struct StreamingSession {
    SystemClock clock;
    GeminiLivePeer peer;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    InMemorySettingsStore settings;
    ManualClock desktopClock;
    vd::VirtualMac mac{desktopClock};
    ManualTapEngine* engine = nullptr;
    std::unique_ptr<GeminiLiveSession> session;

    bool start()
    {
        keychain.save(QStringLiteral("bench-key"), QString::fromLatin1(KeychainStore::kGeminiAccount));
        GeminiLiveSession::Environment environment;
        environment.clock = &clock;
        environment.endpoint = peer.endpoint();
        environment.keychain = &keychain;
        environment.settings = &settings;
        environment.makeEngine = [this] {
            auto made = std::make_shared<ManualTapEngine>();
            engine = made.get();
            return made;
        };
        environment.makePlayerNode = [this] { return std::make_unique<vd::VirtualOutputNode>(clock); };
        const AudioServices audio = mac.audioServices();
        environment.mediaPauser.clock = &clock;
        environment.mediaPauser.outputProcesses = audio.outputProcesses;
        environment.mediaPauser.mixCapture = mac.services().contentCapture;
        environment.mediaPauser.screenCapturer = mac.services().screenCapturer;
        environment.mediaPauser.eventPoster = mac.services().eventPoster;
        environment.mediaPauser.workspace = mac.services().workspace;
        session = std::make_unique<GeminiLiveSession>(environment, QStringLiteral("Be brief."));
        auto starting = session->start(false);
        if (!spin([&] { return starting.isDone(); }) || starting.isFailed()) {
            return false;
        }
        session->beginUserTurn(true);
        return session->isMicrophoneStreamingToGemini() && engine && engine->tap;
    }

    bool startOrSkip(benchmark::State& state)
    {
        if (peer.isListening() && start()) {
            return true;
        }
        state.SkipWithError("the session did not start streaming");
        return false;
    }

    std::size_t framesAtPeer() const { return peer.connection(0).frames.size(); }
};

AudioPCMBuffer chunkBuffer()
{
    auto buffer = *AudioPCMBuffer::make({48000, 2, AudioSampleFormat::float32, false}, 1024);
    buffer.setFrameLength(1024);
    for (std::uint32_t plane = 0; plane < 2; ++plane) {
        for (std::uint32_t frame = 0; frame < 1024; ++frame) {
            buffer.floatChannelData(plane)[frame] = 0.2f * std::sin(float(frame) * 0.13f + float(plane));
        }
    }
    return buffer;
}

void BM_MicrophoneChunkToSocket(benchmark::State& state)
{
    // Lines would only clutter the output.
    console::Capture quiet;
    StreamingSession world;
    if (!world.startOrSkip(state)) {
        return;
    }
    // A second connection for the bare writes; its first frame is taken as
    // its setup.
    QWebSocket bare;
    bare.open(*GeminiLiveClient::webSocketUrl(world.peer.endpoint(), QStringLiteral("bench-key")));
    spin([&] { return bare.state() == QAbstractSocket::ConnectedState; });
    bare.sendTextMessage(QStringLiteral("{\"setup\":{}}"));
    spin([&] { return world.peer.connectionCount() == 2 && !world.peer.connection(1).frames.empty(); });

    const AudioPCMBuffer buffer = chunkBuffer();
    OstrelPCM16AudioConverter converter(OstrelPCM16AudioConverter::modelInputFormat());
    std::vector<double> session;
    std::vector<double> converterAlone;
    std::vector<double> bareWrite;
    for (auto _ : state) {
        auto start = SteadyClock::now();
        const std::size_t before = world.framesAtPeer();
        world.engine->tap(buffer);
        spin([&] { return world.framesAtPeer() > before; });
        session.push_back(millisecondsSince(start));
        state.SetIterationTime(session.back() / 1000.0);

        start = SteadyClock::now();
        const auto pcm = converter.convert(buffer);
        converterAlone.push_back(millisecondsSince(start));

        const QString message = QString::fromUtf8(world.peer.connection(0).frames.back().data);
        const std::size_t bareBefore = world.peer.connection(1).frames.size();
        start = SteadyClock::now();
        bare.sendTextMessage(message);
        spin([&] { return world.peer.connection(1).frames.size() > bareBefore; });
        bareWrite.push_back(millisecondsSince(start));
        benchmark::DoNotOptimize(pcm);
    }
    reportSamples(state, "session", session);
    reportSamples(state, "converter", converterAlone);
    reportSamples(state, "bare_write", bareWrite);
    world.session->stop();
}
BENCHMARK(BM_MicrophoneChunkToSocket)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DisplayFrameToSocket(benchmark::State& state)
{
    // Lines would only clutter the output.
    console::Capture quiet;
    StreamingSession world;
    if (!world.startOrSkip(state)) {
        return;
    }
    // The default desktop on one 3024 × 1964 display, rendered once.
    ManualClock clock;
    vd::DesktopScenarioLoad load = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock);
    if (!load.desktop) {
        state.SkipWithError("the default desktop does not load");
        return;
    }
    load.desktop->control().removeAllDisplays();
    vd::VirtualDisplay display;
    display.id = 1;
    display.frameBottomLeft = Rect(0, 0, 3024, 1964);
    display.scaleFactor = 1;
    display.name = QStringLiteral("Studio Display");
    load.desktop->control().addDisplay(display);
    load.desktop->control().setMainScreen(1);
    auto rendering = load.desktop->services().screenCapturer->captureDisplay(1, QSize(3024, 1964), {}, {});
    spin([&] { return rendering.isDone(); });
    const QImage image = rendering.result();

    CompanionScreenCapture capture;
    capture.label = QStringLiteral("Screen 1");
    capture.imageData = encodeJpeg(image, 0.9).value_or(QByteArray());
    capture.displayFrame = display.frameBottomLeft;

    std::vector<double> session;
    std::vector<double> encoding;
    for (auto _ : state) {
        // A new label each time, so no frame is held back as unchanged.
        capture.label = QStringLiteral("Screen %1").arg(session.size());
        auto start = SteadyClock::now();
        const std::size_t before = world.framesAtPeer();
        world.session->sendCapturedScreenshot(capture);
        spin([&] { return world.framesAtPeer() > before; });
        session.push_back(millisecondsSince(start));
        state.SetIterationTime(session.back() / 1000.0);

        start = SteadyClock::now();
        const auto jpeg = encodeJpeg(image, 0.9);
        encoding.push_back(millisecondsSince(start));
        benchmark::DoNotOptimize(jpeg);
    }
    reportSamples(state, "session", session);
    reportSamples(state, "jpeg_encoding", encoding);
    state.counters["session_share_of_encoding"] = percentile(session, 0.5) / percentile(encoding, 0.5);
    state.counters["jpeg_bytes"] = double(capture.imageData.size());
    world.session->stop();
}
BENCHMARK(BM_DisplayFrameToSocket)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
