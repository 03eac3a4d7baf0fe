// The pipeline log's costs on the main thread: recording an event (with
// redaction, encoding and the queued append), reloading a full day file the
// store has read before, and reading one from scratch.
#include "eventlog/PipelineLogStore.h"
#include "core/Clock.h"
#include "platform/linux/FileSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;

struct LogFixture {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    FileSettingsStore settings{dir.filePath("settings"), "ai.bench.diruzu"};

    PipelineLogStore::Environment environment()
    {
        PipelineLogStore::Environment env;
        env.clock = &clock;
        env.settings = &settings;
        env.logDirectoryPath = dir.filePath("Diruzu/logs");
        env.timeZone = QTimeZone::utc();
        return env;
    }

    // A failure message holding a key, and the metadata an action carries.
    const QString message = QStringLiteral(
        "Request to https://generativelanguage.example/v1?key=Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0QrStUvWxYz12 failed");
    const PipelineLogMetadata metadata = {
        {QStringLiteral("url"), QStringLiteral("https://example.com/a/b?q=1")},
        {QStringLiteral("element"), QStringLiteral("AXButton “Save” in TextEdit")},
        {QStringLiteral("trace_id"), QStringLiteral("9B2E6F0A-51C4-4F57-9D0E-3C1A7B8E2D44")},
        {QStringLiteral("duration_ms"), QStringLiteral("182")},
    };
};

void BM_RecordWithRedaction(benchmark::State& state)
{
    LogFixture fixture;
    PipelineLogStore store(fixture.environment());
    const QString& message = fixture.message;
    const PipelineLogMetadata& metadata = fixture.metadata;
    for (auto _ : state) {
        store.record(QStringLiteral("action"), QStringLiteral("click"), QStringLiteral("ok"), message, metadata);
    }
    // After the timed loop: the appends themselves run on the disk worker.
    store.waitForPendingWrites();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordWithRedaction);

// As the application records: a request records two events in one
// event-loop turn, and the turn ends. Process CPU time, so the disk worker's
// appends count too (the figure for "events a second on one core").
void BM_RecordTwoPerTurnWithDiskWrites(benchmark::State& state)
{
    LogFixture fixture;
    PipelineLogStore store(fixture.environment());
    const QString& message = fixture.message;
    const PipelineLogMetadata& metadata = fixture.metadata;
    for (auto _ : state) {
        store.record(QStringLiteral("harness"), QStringLiteral("received"), QStringLiteral("ok"), std::nullopt,
                     metadata);
        store.record(QStringLiteral("action"), QStringLiteral("click"), QStringLiteral("ok"), message, metadata);
        QCoreApplication::processEvents();
    }
    store.waitForPendingWrites();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RecordTwoPerTurnWithDiskWrites)->MeasureProcessCPUTime();

// Today's day file with as many events as the store keeps.
void fillDayFile(PipelineLogStore& store)
{
    for (int i = 0; i < PipelineLogStore::kMaximumInMemoryEvents; ++i) {
        store.record(QStringLiteral("action"), QStringLiteral("type_text"), QStringLiteral("ok"),
                     QStringLiteral("Typed 12 characters into the focused field"),
                     {{QStringLiteral("index"), QString::number(i)}, {QStringLiteral("route"), QStringLiteral("ax")}});
    }
    store.waitForPendingWrites();
}

// A reload of a full day file the store has read before: only what was
// appended since is decoded (here nothing).
void BM_ReloadFullDayFile(benchmark::State& state)
{
    LogFixture fixture;
    PipelineLogStore store(fixture.environment());
    fillDayFile(store);
    for (auto _ : state) {
        store.reloadFromDisk();
        benchmark::DoNotOptimize(store.events().size());
    }
    state.SetItemsProcessed(state.iterations() * PipelineLogStore::kMaximumInMemoryEvents);
}
BENCHMARK(BM_ReloadFullDayFile)->Unit(benchmark::kMillisecond);

// The same day file read from scratch, as at launch: every line decoded.
void BM_LoadFullDayFileAfresh(benchmark::State& state)
{
    LogFixture fixture;
    PipelineLogStore store(fixture.environment());
    fillDayFile(store);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.loadRecentEvents(PipelineLogStore::kMaximumInMemoryEvents).size());
    }
    state.SetItemsProcessed(state.iterations() * PipelineLogStore::kMaximumInMemoryEvents);
}
BENCHMARK(BM_LoadFullDayFileAfresh)->Unit(benchmark::kMillisecond);

}  // namespace
