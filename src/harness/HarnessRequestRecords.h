#pragma once

// The JSON bodies of the harness's POST routes, decoded key by key (a
// camelCase and a snake_case key are two separate fields), and their
// resolution into the values the engine operations take. Decoding trims and
// checks nothing; each route's resolution picks "first present" (exactly as
// sent) or "first non-blank" (trimmed) among its keys.

#include "core/Json.h"
#include "engine/PointerActionRequest.h"
#include "workflowplan/WorkflowPlan.h"
#include "workflowplan/WorkflowStep.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace diruzu {

using OptionalText = std::optional<QString>;
using OptionalInteger = std::optional<std::int64_t>;
using OptionalFlag = std::optional<bool>;

// What a visual-context request asks of the engine.
struct HarnessVisualContextParameters {
    OptionalText intent;
    OptionalText app;
    OptionalText requestedMode;
    OptionalText reason;
    OptionalText targetLabel;
    OptionalText targetID;
    OptionalInteger targetMark;
    bool refresh = true;
    OptionalText traceID;

    friend bool operator==(const HarnessVisualContextParameters&, const HarnessVisualContextParameters&) = default;
};

// What a ground-target request asks of the engine.
struct HarnessGroundTargetParameters {
    QString goal;
    OptionalText app;
    WorkflowStep::StepType actionType = WorkflowStep::StepType::click;
    OptionalText query;
    OptionalText targetID;
    OptionalInteger targetMark;
    bool refresh = true;
    bool allowScreenshotPlanning = false;

    friend bool operator==(const HarnessGroundTargetParameters&, const HarnessGroundTargetParameters&) = default;
};

// One step of a long task as the harness hands it to the task coordinator.
struct HarnessLongTaskStep {
    QString title;
    QString goal;
    QString actionLabel;
    WorkflowStep workflowStep;
    std::int64_t settleDelayMilliseconds = 0;
    bool refreshTargetsAfter = false;

    friend bool operator==(const HarnessLongTaskStep&, const HarnessLongTaskStep&) = default;
};

// The keys that pick a target, in every spelling the routes accept: its
// label, id and mark, and (where the route reads them) the refresh switch
// and the trace id. Which key wins is each route's resolution.
struct HarnessTargetSelector {
    OptionalText targetLabel, target_label, label, targetID, target_id;
    OptionalInteger targetMark, target_mark;
    OptionalFlag refresh, refreshTargets, refresh_targets;
    OptionalText traceID, trace_id;

    // The key groups a route reads beyond label, id and mark: an unread key
    // is neither decoded nor refused.
    struct Keys {
        bool refresh = false;
        bool trace = false;
    };
    static HarnessTargetSelector decode(const json::Json& body, Keys keys, std::string_view path = {});

    // The first of "targetID" and "target_id" that is not blank, trimmed.
    OptionalText nonBlankTargetID() const;
    // "targetMark", else "target_mark".
    OptionalInteger mark() const;
    // "refreshTargets", else "refresh_targets", else "refresh"; on without any.
    bool refreshes() const;
};

// The body of the highlight-source routes; every key optional text.
struct HarnessHighlightSourceRequest {
    OptionalText sourceFilePath, source_file_path, traceID, trace_id;

    static HarnessHighlightSourceRequest decode(const json::Json& body);
};

struct HarnessVisualContextRequest {
    OptionalText intent, goal, task, reason, app, visualContext, visual_context, mode, query;
    HarnessTargetSelector target;

    static HarnessVisualContextRequest decode(const json::Json& body);
    HarnessVisualContextParameters parameters() const;
};

struct HarnessGroundTargetRequest {
    OptionalText query, intent, goal, app, type, action;
    HarnessTargetSelector target;
    OptionalFlag allowScreenshotPlanning, allow_screenshot_planning;

    static HarnessGroundTargetRequest decode(const json::Json& body);
    bool hasTargetQuery() const;
    QString resolvedGoal() const;
    HarnessGroundTargetParameters parameters() const;
};

struct HarnessPlanNextActionRequest {
    QString goal;
    OptionalText app, type, action;
    HarnessTargetSelector target;
    OptionalFlag execute, allowScreenshotPlanning, allow_screenshot_planning, validateStateChange,
        validate_state_change, includeTargets, include_targets, debug;

    static HarnessPlanNextActionRequest decode(const json::Json& body);
    PointerActionRequest pointerActionRequest() const;
    // The full engine answer (with its targets) rather than the compact one.
    bool wantsFullResult() const;
};

struct HarnessWorkflowStepRequest {
    OptionalText id, type, action;
    HarnessTargetSelector target;
    OptionalText key, shortcut, value, text, direction;
    OptionalInteger amount;
    OptionalText by, hint, targetContext, target_context, title;
    OptionalInteger settleDelayMs, settle_delay_ms;
    OptionalFlag refreshTargetsAfter, refresh_targets_after;
    std::optional<std::vector<std::int64_t>> point_2d, box_2d;
    OptionalInteger screenNumber, screen;

    static HarnessWorkflowStepRequest decode(const json::Json& body, std::string_view path);
    // `index` is the step's 0-based position in its list.
    WorkflowStep workflowStep(std::size_t index) const;
    HarnessLongTaskStep longTaskStep(std::size_t index, const QString& taskGoal) const;
};

struct HarnessWorkflowPlanRequest {
    QString goal;
    OptionalText app, traceID, trace_id;
    std::vector<HarnessWorkflowStepRequest> steps;

    static HarnessWorkflowPlanRequest decode(const json::Json& body);
    WorkflowPlan workflowPlan() const;
};

struct HarnessLongTaskStartRequest {
    OptionalText title, prompt, goal, task, app;
    std::optional<std::vector<HarnessWorkflowStepRequest>> steps;
    OptionalText traceID, trace_id;

    static HarnessLongTaskStartRequest decode(const json::Json& body);
    OptionalText resolvedPrompt() const;
    OptionalText resolvedTraceID() const;
    // Empty when there is no prompt.
    std::vector<HarnessLongTaskStep> longTaskSteps() const;
};

namespace harnessrequests {

// The body as one JSON value; throws json::JsonDecodeError when it is not JSON.
json::Json parseBody(const QByteArray& body);

// The compact plan-next-action answer: the engine's full answer with its
// "targets" list replaced by "targetCount".
json::OrderedJson compactPlanNextActionResponse(const json::OrderedJson& fullResult);

}  // namespace harnessrequests

}  // namespace diruzu
