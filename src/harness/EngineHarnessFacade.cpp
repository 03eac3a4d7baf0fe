#include "harness/EngineHarnessFacade.h"

namespace diruzu {

namespace {

json::OrderedJson unavailable()
{
    return {{"ok", false},
            {"reason", "engine_unavailable"},
            {"message", "The agent engine does not offer this operation yet."}};
}

Task<json::OrderedJson> unavailableLater()
{
    co_return unavailable();
}

}  // namespace

json::OrderedJson EngineHarnessFacade::observe()
{
    return unavailable();
}
Task<json::OrderedJson> EngineHarnessFacade::visualContext(HarnessVisualContextParameters)
{
    return unavailableLater();
}
json::OrderedJson EngineHarnessFacade::resolveHighlightSource(HarnessHighlightSourceRequest)
{
    return unavailable();
}
Task<json::OrderedJson> EngineHarnessFacade::screenshots()
{
    return unavailableLater();
}
json::OrderedJson EngineHarnessFacade::skills()
{
    return unavailable();
}
json::OrderedJson EngineHarnessFacade::activeSkill()
{
    return unavailable();
}
Task<json::OrderedJson> EngineHarnessFacade::targets(bool, QString)
{
    return unavailableLater();
}
Task<json::OrderedJson> EngineHarnessFacade::groundTarget(HarnessGroundTargetParameters)
{
    return unavailableLater();
}
json::OrderedJson EngineHarnessFacade::actionHistory()
{
    return unavailable();
}
Task<json::OrderedJson> EngineHarnessFacade::planNextAction(PointerActionRequest)
{
    return unavailableLater();
}
Task<json::OrderedJson> EngineHarnessFacade::submitWorkflowPlan(WorkflowPlan)
{
    return unavailableLater();
}
json::OrderedJson EngineHarnessFacade::listTasks()
{
    return unavailable();
}
json::OrderedJson EngineHarnessFacade::startTask(std::optional<QString>, QString, std::optional<QString>,
                                                 std::vector<HarnessLongTaskStep>, std::optional<QString>)
{
    return unavailable();
}
json::OrderedJson EngineHarnessFacade::taskStatus(QString)
{
    return unavailable();
}
json::OrderedJson EngineHarnessFacade::taskEvents(QString)
{
    return unavailable();
}
json::OrderedJson EngineHarnessFacade::cancelTask(QString)
{
    return unavailable();
}

}  // namespace diruzu
