#pragma once

// An engine facade for the harness tests: each operation answers with its own
// name, notes that it was called (and tells `onCall`, when set), and
// plan-next-action remembers the request it got.

#include "harness/HarnessBackend.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace diruzu::testing {

class ScriptedHarnessEngine : public HarnessBackend {
public:
    json::OrderedJson observe() override { return named("observe"); }
    Task<json::OrderedJson> visualContext(HarnessVisualContextParameters) override { return later(named("visual")); }
    json::OrderedJson resolveHighlightSource(HarnessHighlightSourceRequest) override { return named("highlight"); }
    Task<json::OrderedJson> screenshots() override { return later(named("screenshots")); }
    json::OrderedJson skills() override { return named("skills"); }
    json::OrderedJson activeSkill() override { return named("active"); }
    Task<json::OrderedJson> targets(bool, QString) override { return later(named("targets")); }
    Task<json::OrderedJson> groundTarget(HarnessGroundTargetParameters) override { return later(named("ground")); }
    json::OrderedJson actionHistory() override { return named("history"); }
    Task<json::OrderedJson> planNextAction(PointerActionRequest request) override
    {
        called("act");
        planned.push_back(request);
        return later({{"ok", false}, {"trace_id", "a/b"}, {"targets", {1, 2}}});
    }
    Task<json::OrderedJson> submitWorkflowPlan(WorkflowPlan) override { return later(named("plan")); }
    json::OrderedJson listTasks() override { return named("tasks"); }
    json::OrderedJson startTask(std::optional<QString>, QString, std::optional<QString>,
                                std::vector<HarnessLongTaskStep>, std::optional<QString>) override
    {
        return named("start");
    }
    json::OrderedJson taskStatus(QString id) override
    {
        called("status");
        return {{"ok", true}, {"status", json::toStd(id)}};
    }
    json::OrderedJson taskEvents(QString) override { return named("events"); }
    json::OrderedJson cancelTask(QString) override { return named("cancel"); }

    std::vector<PointerActionRequest> planned;
    QStringList calls;
    std::function<void(const QString&)> onCall;

protected:
    static Task<json::OrderedJson> later(json::OrderedJson value) { co_return value; }

    void called(const char* operation)
    {
        calls << QString::fromLatin1(operation);
        if (onCall) {
            onCall(calls.back());
        }
    }

    json::OrderedJson named(const char* operation)
    {
        called(operation);
        return {{"ok", true}, {"answer", operation}};
    }
};

}  // namespace diruzu::testing
