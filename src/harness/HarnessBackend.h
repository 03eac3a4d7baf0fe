#pragma once

// The engine operations the harness routes call, each answering the JSON
// form of its engine record. The server holds one; the application hands it
// the engine's, tests a scripted one.

#include "core/Json.h"
#include "core/Task.h"
#include "harness/HarnessRequestRecords.h"
#include "engine/PointerActionRequest.h"
#include "workflowplan/WorkflowPlan.h"

#include <QString>

#include <optional>
#include <vector>

namespace diruzu {

class HarnessBackend {
public:
    virtual ~HarnessBackend() = default;

    virtual json::OrderedJson observe() = 0;
    virtual Task<json::OrderedJson> visualContext(HarnessVisualContextParameters parameters) = 0;
    virtual json::OrderedJson resolveHighlightSource(HarnessHighlightSourceRequest request) = 0;
    virtual Task<json::OrderedJson> screenshots() = 0;
    virtual json::OrderedJson skills() = 0;
    virtual json::OrderedJson activeSkill() = 0;
    virtual Task<json::OrderedJson> targets(bool refresh, QString reason) = 0;
    virtual Task<json::OrderedJson> groundTarget(HarnessGroundTargetParameters parameters) = 0;
    // The action history answer: "ok" true and the recent attempts in order.
    virtual json::OrderedJson actionHistory() = 0;
    // The full answer, with its "targets" list.
    virtual Task<json::OrderedJson> planNextAction(PointerActionRequest request) = 0;
    virtual Task<json::OrderedJson> submitWorkflowPlan(WorkflowPlan plan) = 0;

    virtual json::OrderedJson listTasks() = 0;
    virtual json::OrderedJson startTask(std::optional<QString> title, QString prompt, std::optional<QString> app,
                                        std::vector<HarnessLongTaskStep> steps, std::optional<QString> traceID) = 0;
    virtual json::OrderedJson taskStatus(QString taskID) = 0;
    virtual json::OrderedJson taskEvents(QString taskID) = 0;
    virtual json::OrderedJson cancelTask(QString taskID) = 0;
};

}  // namespace diruzu
