#pragma once

// A workflow plan: a goal, the app it acts in and its steps, with an
// optional trace identifier that ties its events together. A plain value
// with the same JSON rules as its steps.

#include "workflowplan/WorkflowStep.h"

#include <QMap>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace diruzu {

struct WorkflowPlan {
    QString goal;
    std::optional<QString> app;
    std::vector<WorkflowStep> steps;
    std::optional<QString> traceID;

    friend bool operator==(const WorkflowPlan&, const WorkflowPlan&) = default;

    // "goal", "app" ("unknown" when absent), "step_count" and, only when the
    // plan has one, "trace_id": the metadata of plan-level events.
    QMap<QString, QString> traceMetadata() const;

    json::OrderedJson toJson() const;
    // Throws json::JsonDecodeError (a missing or mistyped key anywhere).
    static WorkflowPlan fromJson(const json::Json& object, std::string_view path = {});
    // Compact JSON text (UTF-8) and back; `decode` also refuses text that
    // is not one JSON value.
    QByteArray encode() const;
    static WorkflowPlan decode(const QByteArray& utf8);
};

}  // namespace diruzu

template <>
struct std::hash<diruzu::WorkflowPlan> {
    std::size_t operator()(const diruzu::WorkflowPlan& plan) const noexcept;
};
