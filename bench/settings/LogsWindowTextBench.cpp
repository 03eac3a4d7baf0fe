// The logs window's redraw: its pretty and raw texts of a full store (5000
// events) under a filter, beside the store's reload of the same day file,
// which every show of the window also pays. The goal is under 50 ms a redraw.
#include "eventlog/PipelineLogStore.h"
#include "core/Clock.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "settings/DiruzuLogsWindowView.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;

struct LogsWindowBenchStore {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    InMemorySettingsStore settings;
    std::unique_ptr<PipelineLogStore> store;

    LogsWindowBenchStore()
    {
        settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
        PipelineLogStore::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.logDirectoryPath = dir.filePath(QStringLiteral("Diruzu/logs"));
        environment.timeZone = QTimeZone::utc();
        store = std::make_unique<PipelineLogStore>(environment);
        // A day of a working session: actions with their targets, grounding
        // passes and workflow steps, every third one a click.
        for (int i = 0; i < PipelineLogStore::kMaximumInMemoryEvents; ++i) {
            const int kind = i % 3;
            const PipelineLogMetadata metadata = {
                {QStringLiteral("trace_id"), QStringLiteral("9B2E6F0A-51C4-4F57-9D0E-%1").arg(i, 12, 10, QChar('0'))},
                {QStringLiteral("goal"), QStringLiteral("reply to the message from Anna")},
                {QStringLiteral("target_label"), QStringLiteral("Send")},
                {QStringLiteral("resolved_x"), QString::number(i % 1440)},
                {QStringLiteral("resolved_y"), QString::number(i % 900)},
                {QStringLiteral("active_step_index"), QString::number(i % 7)},
                {QStringLiteral("step_count"), QStringLiteral("7")},
                {QStringLiteral("duration_ms"), QString::number(i % 400)},
                {QStringLiteral("url"), QStringLiteral("https://mail.example.com/inbox/%1").arg(i)},
            };
            store->record(kind == 0 ? QStringLiteral("action") : QStringLiteral("grounding"),
                          kind == 0 ? QStringLiteral("click") : QStringLiteral("resolve"),
                          i % 10 == 0 ? QStringLiteral("failed") : QStringLiteral("ok"),
                          kind == 1 ? std::optional<QString>(QStringLiteral("Matched “Send” in Mail")) : std::nullopt,
                          metadata);
            clock.advance(std::chrono::milliseconds(7));
        }
        store->reloadFromDisk();
    }
};

LogsWindowBenchStore& logsWindowBenchStore()
{
    static LogsWindowBenchStore fixture;
    return fixture;
}

const QString kLogsWindowBenchFilter = QStringLiteral("click");

void BM_LogsWindowPrettyTextFiltered(benchmark::State& state)
{
    const QList<PipelineLogEvent>& events = logsWindowBenchStore().store->events();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DiruzuLogsWindowView::prettyText(events, kLogsWindowBenchFilter));
    }
    state.counters["events"] = static_cast<double>(events.size());
}
BENCHMARK(BM_LogsWindowPrettyTextFiltered)->Unit(benchmark::kMillisecond);

void BM_LogsWindowRawTextFiltered(benchmark::State& state)
{
    const QList<PipelineLogEvent>& events = logsWindowBenchStore().store->events();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DiruzuLogsWindowView::rawText(events, kLogsWindowBenchFilter));
    }
    state.counters["events"] = static_cast<double>(events.size());
}
BENCHMARK(BM_LogsWindowRawTextFiltered)->Unit(benchmark::kMillisecond);

void BM_LogsWindowStoreReload(benchmark::State& state)
{
    PipelineLogStore& store = *logsWindowBenchStore().store;
    for (auto _ : state) {
        store.reloadFromDisk();
    }
    state.counters["events"] = static_cast<double>(store.events().size());
}
BENCHMARK(BM_LogsWindowStoreReload)->Unit(benchmark::kMillisecond);

}  // namespace
