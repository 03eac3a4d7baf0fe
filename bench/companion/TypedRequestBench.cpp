// What the coordinator adds to a typed request before the model reads it:
// `submitTextCommand` on an active session (the checks, the pipeline event,
// the panel, a new task loop, the delivery task) until the loopback peer has
// the typed turn, against the session's `sendTypedUserTurn` of the same text
// alone, interleaved in the same run. The goal is under 0.5 ms added; the
// medians and 99th percentiles of both, in milliseconds, are the counters.

#include "../voice/BenchTiming.h"
#include "GeminiLivePeer.h"

#include "companion/CompanionManager.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "core/EventRecorder.h"
#include "eventlog/DefaultSettings.h"
#include "eventlog/KeychainStore.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/VirtualAudioDevices.h"
#include "platform/virtual/VirtualMac.h"
#include "voice/GeminiLiveSession.h"

#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace diruzu;
using diruzu::testing::GeminiLivePeer;
namespace vd = diruzu::platform::virtualdesktop;
using SteadyClock = std::chrono::steady_clock;

// A microphone that delivers nothing: a typed request needs none.
class SilentEngine final : public AudioEngine {
public:
    AudioStreamFormat inputFormat() override { return {48000, 1, AudioSampleFormat::float32, false}; }
    void installInputTap(std::uint32_t, TapBlock) override {}
    void removeInputTap() override {}
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

private:
    bool m_running = false;
};

class CountingRecorder final : public EventRecorder {
public:
    void record(const QString&, const QString&, const QString&, const std::optional<QString>&,
                const EventMetadata&) override
    {
        ++count;
    }
    int count = 0;
};

void BM_SubmitTextCommandUntilThePeerReadsIt(benchmark::State& state)
{
    const console::Sink previous = console::setSink([](const QString&) {});
    SystemClock clock;
    ManualClock desktopClock;
    vd::VirtualMac mac{desktopClock};
    GeminiLivePeer peer;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    keychain.save(QStringLiteral("bench-key"), QString::fromLatin1(KeychainStore::kGeminiAccount));
    keychain.save(QStringLiteral("bench-key"), QString::fromLatin1(KeychainStore::kJevAccount));
    InMemorySettingsStore settings("ai.corvane.diruzu");
    settings.setValue(boolSettingKey(BoolSetting::hasCompletedModeSetup), PropertyValue(true));
    // Without frames the typed turn is one message, on both paths.
    settings.setValue(boolSettingKey(BoolSetting::isScreenshotStreamingEnabled), PropertyValue(false));
    InMemorySettingsStore sessionSettings("ai.corvane.diruzu");
    CountingRecorder recorder;

    CompanionManager::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.keychain = &keychain;
    environment.desktop = mac.services();
    environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
    environment.engineRecorder = &recorder;
    environment.makeVoiceBackend = [&](QString systemPrompt) {
        GeminiLiveSession::Environment sessionEnvironment;
        sessionEnvironment.clock = &clock;
        sessionEnvironment.endpoint = peer.endpoint();
        sessionEnvironment.keychain = &keychain;
        sessionEnvironment.settings = &sessionSettings;
        sessionEnvironment.makeEngine = [] { return std::make_shared<SilentEngine>(); };
        sessionEnvironment.makePlayerNode = [&] { return std::make_unique<vd::VirtualOutputNode>(clock); };
        sessionEnvironment.displays = mac.services().displays;
        sessionEnvironment.accessibility.driver = DriverEnvironment{mac.services(), &desktopClock};
        sessionEnvironment.accessibility.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        return std::make_unique<GeminiLiveSession>(sessionEnvironment, std::move(systemPrompt));
    };
    auto coordinator = std::make_unique<CompanionManager>(environment);
    coordinator->startVoiceSession();
    const bool active = peer.isListening() && bench::spin([&] {
                            return coordinator->existingVoiceBackend()
                                && coordinator->existingVoiceBackend()->isActive()
                                && !coordinator->isVoiceStartInProgress();
                        });
    if (!active) {
        state.SkipWithError("the session did not start");
        coordinator.reset();
        QThreadPool::globalInstance()->waitForDone();
        console::setSink(previous);
        return;
    }
    GeminiLiveSession& session = *coordinator->existingVoiceBackend();
    const auto framesAtPeer = [&] { return peer.connection(0).frames.size(); };

    std::vector<double> submitted;
    std::vector<double> sentAlone;
    int round = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("open the mail number %1").arg(++round);
        std::size_t before = framesAtPeer();
        auto start = SteadyClock::now();
        if (!coordinator->submitTextCommand(text) || !bench::spin([&] { return framesAtPeer() > before; })) {
            state.SkipWithError("the typed request did not reach the peer");
            break;
        }
        submitted.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
        coordinator->finishTextCommand(QStringLiteral("Done"));

        before = framesAtPeer();
        start = SteadyClock::now();
        auto sending = session.sendTypedUserTurn(text);
        if (!bench::spin([&] { return framesAtPeer() > before; })) {
            state.SkipWithError("the typed turn did not reach the peer");
            break;
        }
        sentAlone.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
        bench::spin([&] { return sending.isDone(); });
    }
    state.counters["submit_median_ms"] = bench::percentile(submitted, 0.5);
    state.counters["submit_p99_ms"] = bench::percentile(submitted, 0.99);
    state.counters["send_alone_median_ms"] = bench::percentile(sentAlone, 0.5);
    state.counters["send_alone_p99_ms"] = bench::percentile(sentAlone, 0.99);
    state.counters["added_median_ms"] = bench::percentile(submitted, 0.5) - bench::percentile(sentAlone, 0.5);
    state.counters["added_p99_ms"] = bench::percentile(submitted, 0.99) - bench::percentile(sentAlone, 0.99);
    coordinator.reset();
    QThreadPool::globalInstance()->waitForDone();
    console::setSink(previous);
}
BENCHMARK(BM_SubmitTextCommandUntilThePeerReadsIt)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace
