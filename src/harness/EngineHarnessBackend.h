#pragma once

// The application's harness backend: each harness route's operation runs on the
// engine (or its long-task coordinator) and answers the JSON form of the
// engine's record, unchanged.

#include "harness/HarnessBackend.h"

namespace diruzu {

class DiruzuEngine;

class EngineHarnessBackend final : public HarnessBackend {
public:
    explicit EngineHarnessBackend(DiruzuEngine& engine) : m_engine(engine) {}
    DiruzuEngine& engine() const { return m_engine; }

    json::OrderedJson observe() override;
    Task<json::OrderedJson> visualContext(HarnessVisualContextParameters parameters) override;
    json::OrderedJson resolveHighlightSource(HarnessHighlightSourceRequest request) override;
    Task<json::OrderedJson> screenshots() override;
    json::OrderedJson skills() override;
    json::OrderedJson activeSkill() override;
    Task<json::OrderedJson> targets(bool refresh, QString reason) override;
    Task<json::OrderedJson> groundTarget(HarnessGroundTargetParameters parameters) override;
    json::OrderedJson actionHistory() override;
    Task<json::OrderedJson> planNextAction(PointerActionRequest request) override;
    Task<json::OrderedJson> submitWorkflowPlan(WorkflowPlan plan) override;
    json::OrderedJson listTasks() override;
    json::OrderedJson startTask(std::optional<QString> title, QString prompt, std::optional<QString> app,
                                std::vector<HarnessLongTaskStep> steps, std::optional<QString> traceID) override;
    json::OrderedJson taskStatus(QString taskID) override;
    json::OrderedJson taskEvents(QString taskID) override;
    json::OrderedJson cancelTask(QString taskID) override;

private:
    DiruzuEngine& m_engine;
};

}  // namespace diruzu
