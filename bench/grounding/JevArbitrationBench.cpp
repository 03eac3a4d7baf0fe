// What one target arbitration costs over the bare exchange it wraps: a POST
// of the same bytes, with the same headers, through the same network
// manager, answered by the same loopback peer with the same reply. Both run
// in the same benchmark, alternating, so that they see the same machine
// load; counters give the medians and the median extra. A second benchmark
// builds an eight-candidate question and parses its answer, with no network.
#include "JevPeer.h"

#include "core/Clock.h"
#include "core/Console.h"
#include "core/EventRecorder.h"
#include "grounding/JevVoiceAssist.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using diruzu::testing::JevPeer;
using namespace diruzu::JevTargetArbitration;
using SteadyClock = std::chrono::steady_clock;

const QString kKey = QStringLiteral("bench-key");

class DroppedEvents final : public diruzu::EventRecorder {
public:
    void record(const QString&, const QString&, const QString&, const std::optional<QString>&,
                const diruzu::EventMetadata&) override
    {
    }
};

template <typename Done>
bool spin(Done done)
{
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

double median(std::vector<double> samples)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

std::vector<Candidate> eightCandidates()
{
    std::vector<Candidate> candidates;
    for (int i = 1; i <= 8; ++i) {
        Candidate candidate;
        candidate.id = QStringLiteral("c%1").arg(i);
        candidate.accessibilityRole = i % 2 ? QStringLiteral("AXButton") : QStringLiteral("AXTextField");
        candidate.label = QStringLiteral("Save variant %1").arg(i);
        candidate.placeholder = QStringLiteral("placeholder %1").arg(i);
        candidate.placement = Placement::appWindow;
        candidate.regionName = QStringLiteral("top left");
        candidate.relationToGeminiPoint = RelationToGeminiPoint::nearThePoint;
        candidate.labelMatchScore = 100 - i;
        candidates.push_back(candidate);
    }
    return candidates;
}

StepContext saveStep()
{
    StepContext context;
    context.task = QStringLiteral("Save the quarterly report as a PDF in Documents");
    context.stepDescription = QStringLiteral("open the save dialog");
    context.actionName = QStringLiteral("click");
    context.targetLabelFromGemini = QStringLiteral("Save");
    context.recentCompletedSteps = {QStringLiteral("opened TextEdit"), QStringLiteral("typed the report")};
    return context;
}

nlohmann::json replyBody()
{
    nlohmann::json probabilities = {{"__none__", 0.02}};
    nlohmann::json answers = nlohmann::json::object();
    for (int i = 1; i <= 8; ++i) {
        const std::string id = "c" + std::to_string(i);
        probabilities[id] = i == 2 ? 0.86 : 0.0171;
        answers["fits::" + id] = {{"noul", i == 2 ? 0.9 : 0.1}};
    }
    answers["pick"] = {{"choice", "c2"}, {"confidence", 0.8}, {"probabilities", probabilities}};
    return {{"answers", answers}, {"model", "jev-latest"}, {"usage", {{"input_tokens", 640}, {"output_tokens", 20}}}};
}

// Seconds for one bare POST, or a negative value when it failed.
double barePost(QNetworkAccessManager& session, const QUrl& url, const QByteArray& body)
{
    const auto start = SteadyClock::now();
    QNetworkRequest request(url);
    request.setRawHeader("authorization", "Bearer " + kKey.toUtf8());
    request.setRawHeader("content-type", "application/json");
    QNetworkReply* reply = session.post(request, body);
    spin([&] { return reply->isFinished(); });
    const QByteArray answer = reply->readAll();
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError && !answer.isEmpty();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    reply->deleteLater();
    return ok ? seconds : -1;
}

double arbitration(diruzu::JevVoiceAssist& assist)
{
    const auto start = SteadyClock::now();
    auto task = assist.arbitrateTarget(saveStep(), eightCandidates(), QStringLiteral("c1"));
    spin([&] { return task.isDone(); });
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    return task.isDone() && !task.isFailed() && task.result() ? seconds : -1;
}

void BM_JevArbitrationOverBarePost(benchmark::State& state)
{
    JevPeer peer;
    if (!peer.isListening()) {
        state.SkipWithError("the peer could not listen");
        return;
    }
    peer.setDefaultReply(JevPeer::Reply::json(replyBody()));
    auto previousSink = diruzu::console::setSink([](const QString&) {});

    diruzu::SystemClock clock;
    diruzu::JevClient::Environment clientEnvironment;
    clientEnvironment.clock = &clock;
    clientEnvironment.connectionProvider = [] { return diruzu::JevConnection{diruzu::JevProvider::typeSafe, kKey}; };
    clientEnvironment.endpoints = diruzu::JevEndpoints{peer.endpoint(), peer.endpoint()};
    diruzu::JevClient client(clientEnvironment);
    DroppedEvents events;
    diruzu::JevVoiceAssist assist({&clock, &events, &client, clientEnvironment.connectionProvider});

    const auto asked = question(saveStep(), eightCandidates());
    const QByteArray body =
        diruzu::JevClient::requestBody(asked->state, asked->questions, diruzu::JevProvider::typeSafe);
    const QUrl url = clientEnvironment.endpoints.endpointURL(diruzu::JevProvider::typeSafe);

    std::vector<double> arbitrationSamples;
    std::vector<double> bareSamples;
    bool isArbitrationFirst = true;
    for (auto _ : state) {
        double arbitrationSeconds = 0;
        double bareSeconds = 0;
        if (isArbitrationFirst) {
            arbitrationSeconds = arbitration(assist);
            bareSeconds = barePost(client.session(), url, body);
        } else {
            bareSeconds = barePost(client.session(), url, body);
            arbitrationSeconds = arbitration(assist);
        }
        isArbitrationFirst = !isArbitrationFirst;
        if (arbitrationSeconds < 0 || bareSeconds < 0) {
            state.SkipWithError("an exchange failed");
            break;
        }
        arbitrationSamples.push_back(arbitrationSeconds);
        bareSamples.push_back(bareSeconds);
        state.SetIterationTime(arbitrationSeconds);
    }
    diruzu::console::setSink(std::move(previousSink));

    const double toMs = 1000.0;
    state.counters["arbitration_median_ms"] = median(arbitrationSamples) * toMs;
    state.counters["bare_median_ms"] = median(bareSamples) * toMs;
    state.counters["extra_median_ms"] = (median(arbitrationSamples) - median(bareSamples)) * toMs;
}
BENCHMARK(BM_JevArbitrationOverBarePost)->Iterations(500)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JevArbitrationQuestionBuiltAndParsed(benchmark::State& state)
{
    const auto candidates = eightCandidates();
    const auto context = saveStep();
    const nlohmann::json reply = replyBody();
    const auto response = diruzu::JevResponse::decode(QByteArray::fromStdString(reply.dump()));
    for (auto _ : state) {
        const auto asked = question(context, candidates);
        const auto body = diruzu::JevClient::requestBody(asked->state, asked->questions, diruzu::JevProvider::typeSafe);
        const auto verdict = Verdict::parse(response.answers, asked->offered);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(verdict.summary());
    }
}
BENCHMARK(BM_JevArbitrationQuestionBuiltAndParsed)->Unit(benchmark::kMicrosecond);

}  // namespace
