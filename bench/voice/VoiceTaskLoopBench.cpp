// What the voice task loop's bookkeeping costs per step, and what one finish
// check costs.
//
// VoiceTaskStepBookkeeping: a scripted task of 100,000 steps; each step asks
// whether its signature is blocked, records its report with the progress
// monitor and records a 6000-character marks text in the seen-text history.
// Counters: microseconds per step over the first and the last 1,000 steps,
// and their ratio (every rule reads only the tail of the history, so the
// last steps should cost what the first did).
//
// FinishEvidenceCheck: one `finishEvidenceFeedback` and one `unsentTypedValue`
// over a screen read joined with a full history (12 × 6000 characters) and
// 100 typed values, against normalising the same text once in the same run
// (the floor). Counters: median microseconds of each and their ratio.
#include "voice/FinishEvidenceCheck.h"
#include "voice/ObservedScreenTextHistory.h"
#include "voice/VoiceTaskProgressMonitor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace diruzu;
using SteadyClock = std::chrono::steady_clock;

// A marks text of about `length` characters: numbered elements with labels,
// some fields with their contents.
QString marksText(int variant, int length)
{
    QString text;
    int mark = 1;
    while (text.size() < length) {
        text += QString::number(mark) + QStringLiteral(" button \"Item ") + QString::number(variant * 1000 + mark)
            + QStringLiteral("\" ");
        if (mark % 7 == 0) {
            text += QStringLiteral("text field \"Search\" (contains \"query ") + QString::number(mark)
                + QStringLiteral("\") ");
        }
        ++mark;
    }
    return text.left(length);
}

double microsecondsPerStep(SteadyClock::duration total, int steps)
{
    return std::chrono::duration<double, std::micro>(total).count() / steps;
}

void VoiceTaskStepBookkeeping(benchmark::State& state)
{
    constexpr int kSteps = 100'000;
    constexpr int kWindow = 1'000;
    std::vector<QString> texts;
    for (int i = 0; i < 16; ++i) {
        texts.push_back(marksText(i, ObservedScreenTextHistory::maximumTextLength));
    }
    std::vector<QString> signatures;
    for (int i = 0; i < 64; ++i) {
        signatures.push_back(QStringLiteral("click|Item ") + QString::number(i) + QStringLiteral("||"));
    }
    const QStringList applications{QStringLiteral("Safari"), QStringLiteral("Mail"), QStringLiteral("Notes")};

    double bestFirst = 1e300;
    double bestLast = 1e300;
    for (auto _ : state) {
        VoiceTaskProgressMonitor monitor = VoiceTaskProgressMonitor::defaults();
        ObservedScreenTextHistory history;
        SteadyClock::duration first{};
        SteadyClock::duration last{};
        for (int step = 0; step < kSteps; ++step) {
            VoiceTaskProgressMonitor::ActionReport report;
            report.signature = signatures[static_cast<std::size_t>(step * 7 % 64)];
            report.isScroll = step % 11 == 0;
            // The script is periodic and blocks no signature, so that the
            // work per step is the same all along but for the history.
            report.didComplete = step % 13 != 0;
            report.didScreenChange =
                report.didComplete ? (step % 5 != 0 ? std::optional(true) : std::nullopt) : std::optional(false);
            report.screenHash = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(step % 97 + 1);
            report.didAccessibilityStateChange = step % 3 != 0;
            const QString& text = texts[static_cast<std::size_t>(step % 16)];
            const QString& application = applications[step % 3];

            const auto start = SteadyClock::now();
            benchmark::DoNotOptimize(monitor.blockedMessage(report.signature));
            benchmark::DoNotOptimize(monitor.record(report));
            history.record(application, text);
            const auto elapsed = SteadyClock::now() - start;
            if (step < kWindow) {
                first += elapsed;
            } else if (step >= kSteps - kWindow) {
                last += elapsed;
            }
        }
        benchmark::DoNotOptimize(history.entries().size());
        bestFirst = std::min(bestFirst, microsecondsPerStep(first, kWindow));
        bestLast = std::min(bestLast, microsecondsPerStep(last, kWindow));
    }
    state.counters["first_us_per_step"] = bestFirst;
    state.counters["last_us_per_step"] = bestLast;
    state.counters["last_over_first"] = bestLast / bestFirst;
}
BENCHMARK(VoiceTaskStepBookkeeping)->Iterations(3)->Unit(benchmark::kMillisecond);

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void FinishEvidenceCheck(benchmark::State& state)
{
    ObservedScreenTextHistory history;
    for (int i = 0; i < 12; ++i) {
        history.record(QStringLiteral("Safari"), marksText(i, ObservedScreenTextHistory::maximumTextLength));
    }
    const QString verification = QStringLiteral("Order 4417 confirmed. Receipt sent to anna@example.com. ")
        + marksText(99, 2000) + QStringLiteral(" text field \"Note\" (contains \"typed value 42\")");
    const QString screen = verification + QLatin1Char('\n') + history.textForApplication(QStringLiteral("Safari"));
    QStringList typedValues;
    for (int i = 0; i < 100; ++i) {
        // Some stand in fields and elsewhere, so every one is looked for.
        typedValues.append(i % 2 == 0 ? QStringLiteral("query ") + QString::number(i * 7)
                                      : QStringLiteral("Item ") + QString::number(i * 13));
    }
    const QString evidence = QStringLiteral("The screen shows \"Order 4417 confirmed\" and \u201cReceipt sent\u201d");

    std::vector<double> checks;
    std::vector<double> floors;
    for (auto _ : state) {
        const auto floorStart = SteadyClock::now();
        benchmark::DoNotOptimize(normalizedEvidenceText(screen));
        const auto checkStart = SteadyClock::now();
        const auto feedback = finishEvidenceFeedback(evidence, typedValues, screen, true);
        const auto unsent = unsentTypedValue(typedValues, screen);
        const auto end = SteadyClock::now();
        benchmark::DoNotOptimize(feedback);
        benchmark::DoNotOptimize(unsent);
        floors.push_back(std::chrono::duration<double, std::micro>(checkStart - floorStart).count());
        checks.push_back(std::chrono::duration<double, std::micro>(end - checkStart).count());
    }
    const double check = median(checks);
    const double floor = median(floors);
    state.counters["check_us"] = check;
    state.counters["normalise_once_us"] = floor;
    state.counters["check_over_floor"] = check / floor;
    state.counters["screen_chars"] = static_cast<double>(screen.size());
}
BENCHMARK(FinishEvidenceCheck)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
