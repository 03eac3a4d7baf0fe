// What `GeminiLiveClient::connect` costs over the bare exchange it wraps: a
// QWebSocket that opens, sends the same setup message and awaits the answer.
// Both run against the loopback peer (acknowledging at once) in the same
// benchmark, alternating, so that they see the same machine load. Counters
// give the median and the 99th percentile of each, and the median extra.
#include "BenchTiming.h"
#include "GeminiLivePeer.h"

#include "core/Clock.h"
#include "core/Console.h"
#include "voice/GeminiLiveClient.h"
#include "voice/GeminiLiveSetupMessage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using diruzu::testing::GeminiLivePeer;
using Clock = std::chrono::steady_clock;

const QString kKey = QStringLiteral("bench-key");
const QString kInstruction = QStringLiteral("Be brief.");
const QString kVoice = QStringLiteral("Kore");

using diruzu::bench::percentile;
using diruzu::bench::spin;

// Seconds for one bare exchange, or a negative value when it failed.
double bareExchange(const QUrl& url, const QSslConfiguration& tls, const QString& setupText)
{
    const auto start = Clock::now();
    QWebSocket socket;
    socket.setSslConfiguration(tls);
    bool answered = false;
    bool failed = false;
    QObject::connect(&socket, &QWebSocket::connected, &socket, [&] { socket.sendTextMessage(setupText); });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString&) { answered = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, [&] { failed = true; });
    socket.open(url);
    spin([&] { return answered || failed; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    socket.disconnect();
    socket.abort();
    return answered ? seconds : -1;
}

// Seconds for one connect, or a negative value when it failed.
double clientConnect(diruzu::GeminiLiveClient& client, const diruzu::GeminiLiveSetupProfile& profile)
{
    const auto start = Clock::now();
    auto task =
        client.connect(kKey, kInstruction, kVoice, profile, QString::fromLatin1(diruzu::kDefaultGeminiLiveModel));
    spin([&] { return task.isDone(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bool ok = task.isDone() && !task.isFailed();
    client.disconnect();
    return ok ? seconds : -1;
}

void BM_GeminiLiveConnectOverBareWebSocket(benchmark::State& state)
{
    const auto transport = state.range(0) == 0 ? GeminiLivePeer::Transport::ws : GeminiLivePeer::Transport::wss;
    state.SetLabel(GeminiLivePeer::transportName(transport));
    GeminiLivePeer peer(transport);
    if (!peer.isListening()) {
        state.SkipWithError(peer.problem().toStdString().c_str());
        return;
    }
    const QSslConfiguration tls = transport == GeminiLivePeer::Transport::wss
        ? GeminiLivePeer::trustingClientConfiguration()
        : QSslConfiguration::defaultConfiguration();
    // Lines would cost the same in both and only clutter the output.
    auto previousSink = diruzu::console::setSink([](const QString&) {});

    diruzu::SystemClock clock;
    diruzu::GeminiLiveClient client(clock, peer.endpoint(), tls);
    const auto profile = diruzu::GeminiLiveSetupProfile::baseline();
    const auto url = diruzu::GeminiLiveClient::webSocketUrl(peer.endpoint(), kKey);
    const QString setupText = QString::fromStdString(
        diruzu::GeminiLiveSetupMessage::build(QString::fromLatin1(diruzu::kDefaultGeminiLiveModel), kInstruction,
                                              kVoice, profile, std::nullopt)
            .dump());

    std::vector<double> connectSamples;
    std::vector<double> bareSamples;
    bool isConnectFirst = true;
    for (auto _ : state) {
        double connectSeconds = 0;
        double bareSeconds = 0;
        if (isConnectFirst) {
            connectSeconds = clientConnect(client, profile);
            bareSeconds = bareExchange(*url, tls, setupText);
        } else {
            bareSeconds = bareExchange(*url, tls, setupText);
            connectSeconds = clientConnect(client, profile);
        }
        isConnectFirst = !isConnectFirst;
        if (connectSeconds < 0 || bareSeconds < 0) {
            state.SkipWithError("an exchange failed");
            break;
        }
        connectSamples.push_back(connectSeconds);
        bareSamples.push_back(bareSeconds);
        state.SetIterationTime(connectSeconds);
        // Let the closes of this round settle before the next one.
        QCoreApplication::processEvents();
    }
    diruzu::console::setSink(std::move(previousSink));

    std::vector<double> extra;
    for (size_t i = 0; i < connectSamples.size(); ++i) {
        extra.push_back(connectSamples[i] - bareSamples[i]);
    }
    const double toMs = 1000.0;
    state.counters["connect_median_ms"] = percentile(connectSamples, 0.5) * toMs;
    state.counters["connect_p99_ms"] = percentile(connectSamples, 0.99) * toMs;
    state.counters["bare_median_ms"] = percentile(bareSamples, 0.5) * toMs;
    state.counters["bare_p99_ms"] = percentile(bareSamples, 0.99) * toMs;
    state.counters["extra_median_ms"] = (percentile(connectSamples, 0.5) - percentile(bareSamples, 0.5)) * toMs;
    state.counters["extra_p99_ms"] = percentile(extra, 0.99) * toMs;
}
BENCHMARK(BM_GeminiLiveConnectOverBareWebSocket)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
