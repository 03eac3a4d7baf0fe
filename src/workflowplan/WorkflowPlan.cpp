#include "workflowplan/WorkflowPlan.h"

#include <functional>
#include <string>
#include <string_view>

namespace diruzu {

QMap<QString, QString> WorkflowPlan::traceMetadata() const
{
    QMap<QString, QString> metadata;
    metadata.insert(QStringLiteral("goal"), goal);
    metadata.insert(QStringLiteral("app"), app.value_or(QStringLiteral("unknown")));
    metadata.insert(QStringLiteral("step_count"), QString::number(steps.size()));
    if (traceID) {
        metadata.insert(QStringLiteral("trace_id"), *traceID);
    }
    return metadata;
}

json::OrderedJson WorkflowPlan::toJson() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["goal"] = json::toStd(goal);
    if (app) {
        out["app"] = json::toStd(*app);
    }
    json::OrderedJson list = json::OrderedJson::array();
    for (const WorkflowStep& step : steps) {
        list.push_back(step.toJson());
    }
    out["steps"] = std::move(list);
    if (traceID) {
        out["traceID"] = json::toStd(*traceID);
    }
    return out;
}

WorkflowPlan WorkflowPlan::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    WorkflowPlan plan;
    plan.goal = json::toQString(json::requireString(object, "goal", path));
    if (auto app = json::optionalString(object, "app", path)) {
        plan.app = json::toQString(*app);
    }
    const json::Json& steps = json::requireArray(object, "steps", path);
    const std::string stepsPath = json::joinPath(path, "steps");
    plan.steps.reserve(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        plan.steps.push_back(WorkflowStep::fromJson(steps[i], json::indexPath(stepsPath, i)));
    }
    if (auto traceID = json::optionalString(object, "traceID", path)) {
        plan.traceID = json::toQString(*traceID);
    }
    return plan;
}

QByteArray WorkflowPlan::encode() const
{
    return QByteArray::fromStdString(json::encodeCompact(toJson()));
}

WorkflowPlan WorkflowPlan::decode(const QByteArray& utf8)
{
    return fromJson(json::parseStrict(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

}  // namespace diruzu

std::size_t std::hash<diruzu::WorkflowPlan>::operator()(const diruzu::WorkflowPlan& plan) const noexcept
{
    return std::hash<std::string>()(diruzu::json::encodeCompact(plan.toJson()));
}
