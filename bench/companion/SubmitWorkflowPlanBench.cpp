// What the submit_workflow_plan handler adds of its own for a three-step call
// (reading the steps, the rewrites, the checks and its two events) up to the
// hand-off to the voice task loop, against recording its two events alone,
// measured in the same run. No task loop exists, so the call ends at the
// hand-off. The goal is under 0.3 ms added.
//
// Then the intake of a one-step call up to the hand-off that starts its step,
// with the check that keeps a call the service withdrew from starting (its
// id looked up among the cancelled ones), in the same run; the goal is under
// 1 ms added by the check.
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "core/EventRecorder.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <QSet>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;

// Keeps the last event, as a log that writes elsewhere would copy it.
class KeepingRecorder final : public EventRecorder {
public:
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const EventMetadata& metadata) override
    {
        m_category = category;
        m_name = name;
        m_status = status;
        m_message = message;
        m_metadata = metadata;
        ++count;
    }
    std::int64_t count = 0;

private:
    QString m_category;
    QString m_name;
    QString m_status;
    std::optional<QString> m_message;
    EventMetadata m_metadata;
};

std::vector<json::Json> threeSteps()
{
    return {
        json::parseStrict(R"({"type": "click", "label": "Search", "point_2d": [120, 480], "target_mark": 12})"),
        json::parseStrict(R"({"type": "type", "value": "weather tomorrow", "existing_text": "replace"})"),
        json::parseStrict(R"({"type": "pressKey", "label": "Return"})"),
    };
}

// The handler's calls with `steps`, answered at the hand-off.
void runHandler(benchmark::State& state, const std::vector<json::Json>& steps)
{
    const console::Sink previous = console::setSink([](const QString&) {});
    ManualClock clock;
    InMemorySettingsStore settings("ai.corvane.diruzu");
    KeepingRecorder recorder;
    CompanionManager::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.engineRecorder = &recorder;
    CompanionManager coordinator(environment);
    std::int64_t call = 0;
    for (auto _ : state) {
        auto answer =
            coordinator.handleSubmitWorkflowPlan(QStringLiteral("call-") + QString::number(++call),
                                                 QStringLiteral("Search the weather"), QStringLiteral("Safari"), steps);
        benchmark::DoNotOptimize(answer.result());
    }
    console::setSink(previous);
    state.counters["events"] = double(recorder.count);
}

void BM_SubmitWorkflowPlanHandler(benchmark::State& state)
{
    runHandler(state, threeSteps());
}
BENCHMARK(BM_SubmitWorkflowPlanHandler)->Unit(benchmark::kMicrosecond);

void BM_OneStepCallIntakeToStart(benchmark::State& state)
{
    runHandler(state, {json::parseStrict(R"({"type": "type", "label": "Body", "value": "A paragraph to type"})")});
}
BENCHMARK(BM_OneStepCallIntakeToStart)->Unit(benchmark::kMicrosecond);

// The withdrawn-call check of the start, against a session that has seen a
// few cancellations.
void BM_WithdrawnCallCheck(benchmark::State& state)
{
    QSet<QString> cancelled;
    for (int index = 0; index < 8; ++index) {
        cancelled.insert(QStringLiteral("function-call-") + QString::number(1000 + index));
    }
    const QString id = QStringLiteral("function-call-2001");
    for (auto _ : state) {
        bool isWithdrawn = !id.isEmpty() && cancelled.contains(id);
        benchmark::DoNotOptimize(isWithdrawn);
    }
}
BENCHMARK(BM_WithdrawnCallCheck)->Unit(benchmark::kNanosecond);

// The floor: the two events the handler records, with the same metadata.
void BM_SubmitWorkflowPlanEventsAlone(benchmark::State& state)
{
    KeepingRecorder recorder;
    std::int64_t call = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("call-") + QString::number(++call);
        const QString trace = WorkflowStep::makeID(QStringLiteral("voice"));
        recorder.record(QStringLiteral("voice_tool"), QStringLiteral("submit_workflow_plan"),
                        QStringLiteral("received"), QStringLiteral("Search the weather"),
                        {{QStringLiteral("trace_id"), trace},
                         {QStringLiteral("tool_call_id"), id},
                         {QStringLiteral("app"), QStringLiteral("Safari")},
                         {QStringLiteral("step_count"), QString::number(3)}});
        recorder.record(QStringLiteral("voice_tool"), QStringLiteral("submit_workflow_plan"),
                        QStringLiteral("accepted"), QStringLiteral("Search the weather"),
                        {{QStringLiteral("trace_id"), trace},
                         {QStringLiteral("tool_call_id"), id},
                         {QStringLiteral("app"), QStringLiteral("Safari")},
                         {QStringLiteral("accepted_steps"), QStringLiteral("1")},
                         {QStringLiteral("ignored_steps"), QString::number(2)},
                         {QStringLiteral("first_step"), QStringLiteral("Search")}});
    }
    state.counters["events"] = double(recorder.count);
}
BENCHMARK(BM_SubmitWorkflowPlanEventsAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
