#include "harness/HarnessRequestRecords.h"

#include <initializer_list>

namespace diruzu {

namespace {

OptionalText readText(const json::Json& object, std::string_view key, std::string_view path = {})
{
    const std::optional<std::string> value = json::optionalString(object, key, path);
    return value ? OptionalText(json::toQString(*value)) : std::nullopt;
}

OptionalInteger integer(const json::Json& object, std::string_view key, std::string_view path = {})
{
    return json::optionalInt(object, key, path);
}

OptionalFlag flag(const json::Json& object, std::string_view key, std::string_view path = {})
{
    return json::optionalBool(object, key, path);
}

std::optional<std::vector<std::int64_t>> integers(const json::Json& object, std::string_view key, std::string_view path)
{
    const json::Json* list = json::optionalArray(object, key, path);
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::int64_t> values;
    const std::string listPath = json::joinPath(path, key);
    for (std::size_t index = 0; index < list->size(); ++index) {
        const json::Json& element = (*list)[index];
        if (element.is_number_integer()) {
            values.push_back(element.get<std::int64_t>());
            continue;
        }
        throw json::JsonDecodeError(QStringLiteral("key \"%1\" is not a list of integers")
                                        .arg(json::toQString(json::indexPath(listPath, index))));
    }
    return values;
}

template <typename T>
std::optional<T> firstPresent(std::initializer_list<const std::optional<T>*> candidates)
{
    for (const std::optional<T>* candidate : candidates) {
        if (candidate->has_value()) {
            return *candidate;
        }
    }
    return std::nullopt;
}

OptionalText firstNonBlank(std::initializer_list<const OptionalText*> candidates)
{
    for (const OptionalText* candidate : candidates) {
        if (candidate->has_value()) {
            QString trimmed = (*candidate)->trimmed();
            if (!trimmed.isEmpty()) {
                return trimmed;
            }
        }
    }
    return std::nullopt;
}

std::vector<HarnessWorkflowStepRequest> stepList(const json::Json& list)
{
    std::vector<HarnessWorkflowStepRequest> steps;
    steps.reserve(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
        steps.push_back(HarnessWorkflowStepRequest::decode(list[index], json::indexPath("steps", index)));
    }
    return steps;
}

constexpr qsizetype kActionLabelLength = 120;

// The label keys after `query`, the first that is not blank, trimmed.
OptionalText nonBlankLabel(const OptionalText& query, const HarnessTargetSelector& target)
{
    return firstNonBlank({&query, &target.targetLabel, &target.target_label, &target.label});
}

}  // namespace

HarnessTargetSelector HarnessTargetSelector::decode(const json::Json& body, Keys keys, std::string_view path)
{
    HarnessTargetSelector s;
    s.targetLabel = readText(body, "targetLabel", path);
    s.target_label = readText(body, "target_label", path);
    s.label = readText(body, "label", path);
    s.targetID = readText(body, "targetID", path);
    s.target_id = readText(body, "target_id", path);
    s.targetMark = integer(body, "targetMark", path);
    s.target_mark = integer(body, "target_mark", path);
    if (keys.refresh) {
        s.refresh = flag(body, "refresh", path);
        s.refreshTargets = flag(body, "refreshTargets", path);
        s.refresh_targets = flag(body, "refresh_targets", path);
    }
    if (keys.trace) {
        s.traceID = readText(body, "traceID", path);
        s.trace_id = readText(body, "trace_id", path);
    }
    return s;
}

OptionalText HarnessTargetSelector::nonBlankTargetID() const
{
    return firstNonBlank({&targetID, &target_id});
}

OptionalInteger HarnessTargetSelector::mark() const
{
    return firstPresent({&targetMark, &target_mark});
}

bool HarnessTargetSelector::refreshes() const
{
    return firstPresent({&refreshTargets, &refresh_targets, &refresh}).value_or(true);
}

HarnessHighlightSourceRequest HarnessHighlightSourceRequest::decode(const json::Json& body)
{
    json::expectObject(body);
    return {readText(body, "sourceFilePath"), readText(body, "source_file_path"), readText(body, "traceID"),
            readText(body, "trace_id")};
}

HarnessVisualContextRequest HarnessVisualContextRequest::decode(const json::Json& body)
{
    json::expectObject(body);
    HarnessVisualContextRequest r;
    r.intent = readText(body, "intent");
    r.goal = readText(body, "goal");
    r.task = readText(body, "task");
    r.reason = readText(body, "reason");
    r.app = readText(body, "app");
    r.visualContext = readText(body, "visualContext");
    r.visual_context = readText(body, "visual_context");
    r.mode = readText(body, "mode");
    r.query = readText(body, "query");
    r.target = HarnessTargetSelector::decode(body, {.refresh = true, .trace = true});
    return r;
}

HarnessVisualContextParameters HarnessVisualContextRequest::parameters() const
{
    HarnessVisualContextParameters p;
    p.intent = firstNonBlank({&intent, &goal, &task});
    p.app = app;
    p.requestedMode = firstNonBlank({&visualContext, &visual_context, &mode});
    p.reason = firstNonBlank({&reason});
    p.targetLabel = nonBlankLabel(query, target);
    p.targetID = target.nonBlankTargetID();
    p.targetMark = target.mark();
    p.refresh = target.refreshes();
    p.traceID = firstNonBlank({&target.traceID, &target.trace_id});
    return p;
}

HarnessGroundTargetRequest HarnessGroundTargetRequest::decode(const json::Json& body)
{
    json::expectObject(body);
    HarnessGroundTargetRequest r;
    r.query = readText(body, "query");
    r.intent = readText(body, "intent");
    r.goal = readText(body, "goal");
    r.app = readText(body, "app");
    r.type = readText(body, "type");
    r.action = readText(body, "action");
    r.target = HarnessTargetSelector::decode(body, {.refresh = true, .trace = false});
    r.allowScreenshotPlanning = flag(body, "allowScreenshotPlanning");
    r.allow_screenshot_planning = flag(body, "allow_screenshot_planning");
    return r;
}

bool HarnessGroundTargetRequest::hasTargetQuery() const
{
    return nonBlankLabel(query, target) || firstNonBlank({&intent, &goal}) || target.nonBlankTargetID()
        || target.targetMark || target.target_mark;
}

QString HarnessGroundTargetRequest::resolvedGoal() const
{
    if (OptionalText goalText = firstNonBlank({&intent, &goal, &query, &target.targetLabel, &target.target_label,
                                               &target.label, &target.targetID, &target.target_id})) {
        return *goalText;
    }
    const OptionalInteger mark = target.mark();
    return QStringLiteral("target ") + (mark ? QString::number(*mark) : QString());
}

HarnessGroundTargetParameters HarnessGroundTargetRequest::parameters() const
{
    HarnessGroundTargetParameters p;
    p.goal = resolvedGoal();
    p.app = app;
    p.actionType = WorkflowStep::parseLenient(firstPresent({&type, &action}));
    p.query = nonBlankLabel(query, target);
    p.targetID = target.nonBlankTargetID();
    p.targetMark = target.mark();
    p.refresh = target.refreshes();
    p.allowScreenshotPlanning = firstPresent({&allowScreenshotPlanning, &allow_screenshot_planning}).value_or(false);
    return p;
}

HarnessPlanNextActionRequest HarnessPlanNextActionRequest::decode(const json::Json& body)
{
    json::expectObject(body);
    HarnessPlanNextActionRequest r;
    r.goal = json::toQString(json::requireString(body, "goal"));
    r.app = readText(body, "app");
    r.type = readText(body, "type");
    r.action = readText(body, "action");
    r.target = HarnessTargetSelector::decode(body, {.refresh = false, .trace = true});
    r.execute = flag(body, "execute");
    r.allowScreenshotPlanning = flag(body, "allowScreenshotPlanning");
    r.allow_screenshot_planning = flag(body, "allow_screenshot_planning");
    r.validateStateChange = flag(body, "validateStateChange");
    r.validate_state_change = flag(body, "validate_state_change");
    r.includeTargets = flag(body, "includeTargets");
    r.include_targets = flag(body, "include_targets");
    r.debug = flag(body, "debug");
    return r;
}

PointerActionRequest HarnessPlanNextActionRequest::pointerActionRequest() const
{
    PointerActionRequest request;
    request.goal = goal;
    request.app = app;
    request.actionType = WorkflowStep::parseLenient(firstPresent({&type, &action}));
    request.targetLabel = firstPresent({&target.targetLabel, &target.target_label, &target.label});
    request.targetID = firstPresent({&target.targetID, &target.target_id});
    request.targetMark = target.mark();
    request.execute = execute.value_or(true);
    request.allowScreenshotPlanning =
        firstPresent({&allowScreenshotPlanning, &allow_screenshot_planning}).value_or(false);
    request.validateStateChange = firstPresent({&validateStateChange, &validate_state_change}).value_or(true);
    request.traceID = firstPresent({&target.traceID, &target.trace_id});
    return request;
}

bool HarnessPlanNextActionRequest::wantsFullResult() const
{
    if (const OptionalFlag include = firstPresent({&includeTargets, &include_targets})) {
        return *include;
    }
    return debug.value_or(false);
}

HarnessWorkflowStepRequest HarnessWorkflowStepRequest::decode(const json::Json& body, std::string_view path)
{
    json::expectObject(body, path);
    HarnessWorkflowStepRequest r;
    r.id = readText(body, "id", path);
    r.type = readText(body, "type", path);
    r.action = readText(body, "action", path);
    r.target = HarnessTargetSelector::decode(body, {}, path);
    r.key = readText(body, "key", path);
    r.shortcut = readText(body, "shortcut", path);
    r.value = readText(body, "value", path);
    r.text = readText(body, "text", path);
    r.direction = readText(body, "direction", path);
    r.amount = integer(body, "amount", path);
    r.by = readText(body, "by", path);
    r.hint = readText(body, "hint", path);
    r.targetContext = readText(body, "targetContext", path);
    r.target_context = readText(body, "target_context", path);
    r.title = readText(body, "title", path);
    r.settleDelayMs = integer(body, "settleDelayMs", path);
    r.settle_delay_ms = integer(body, "settle_delay_ms", path);
    r.refreshTargetsAfter = flag(body, "refreshTargetsAfter", path);
    r.refresh_targets_after = flag(body, "refresh_targets_after", path);
    r.point_2d = integers(body, "point_2d", path);
    r.box_2d = integers(body, "box_2d", path);
    r.screenNumber = integer(body, "screenNumber", path);
    r.screen = integer(body, "screen", path);
    return r;
}

WorkflowStep HarnessWorkflowStepRequest::workflowStep(std::size_t index) const
{
    WorkflowStep step;
    step.id = id.value_or(QStringLiteral("harness_step_") + QString::number(index + 1));
    step.type = WorkflowStep::parseLenient(firstPresent({&type, &action}));
    step.label = firstPresent({&target.label, &target.targetLabel, &target.target_label, &key, &shortcut});
    step.targetID = firstPresent({&target.targetID, &target.target_id});
    step.targetMark = target.mark();
    step.value = firstPresent({&value, &text});
    step.direction = direction;
    step.amount = amount;
    step.by = by;
    step.targetContext = WorkflowStep::parseLenientTargetContext(firstPresent({&targetContext, &target_context}));
    step.hint = hint.value_or(QString());
    if (box_2d) {
        step.box2DNormalized = box_2d;
    } else if (point_2d && point_2d->size() == 2) {
        const std::int64_t a = (*point_2d)[0];
        const std::int64_t b = (*point_2d)[1];
        step.box2DNormalized = std::vector<std::int64_t>{a, b, a, b};
    }
    step.screenNumber = firstPresent({&screenNumber, &screen});
    return step;
}

HarnessLongTaskStep HarnessWorkflowStepRequest::longTaskStep(std::size_t index, const QString& taskGoal) const
{
    HarnessLongTaskStep step;
    step.workflowStep = workflowStep(index);
    step.title = title ? *title : hint ? *hint : QStringLiteral("Step ") + QString::number(index + 1);
    step.goal = hint.value_or(taskGoal);
    std::optional<QString> actionLabel;
    for (const OptionalText* candidate :
         {&target.label, &target.targetLabel, &target.target_label, &key, &shortcut, &value, &text}) {
        if (candidate->has_value() && !(*candidate)->trimmed().isEmpty()) {
            actionLabel = **candidate;
            break;
        }
    }
    step.actionLabel = actionLabel.value_or(WorkflowStep::rawValue(step.workflowStep.type)).left(kActionLabelLength);
    const std::int64_t delay = firstPresent({&settleDelayMs, &settle_delay_ms}).value_or(0);
    step.settleDelayMilliseconds = delay < 0 ? 0 : delay;
    step.refreshTargetsAfter = firstPresent({&refreshTargetsAfter, &refresh_targets_after}).value_or(false);
    return step;
}

HarnessWorkflowPlanRequest HarnessWorkflowPlanRequest::decode(const json::Json& body)
{
    json::expectObject(body);
    HarnessWorkflowPlanRequest r;
    r.goal = json::toQString(json::requireString(body, "goal"));
    r.app = readText(body, "app");
    r.traceID = readText(body, "traceID");
    r.trace_id = readText(body, "trace_id");
    r.steps = stepList(json::requireArray(body, "steps"));
    return r;
}

WorkflowPlan HarnessWorkflowPlanRequest::workflowPlan() const
{
    WorkflowPlan plan;
    plan.goal = goal;
    plan.app = app;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        plan.steps.push_back(steps[index].workflowStep(index));
    }
    plan.traceID = firstPresent({&traceID, &trace_id});
    return plan;
}

HarnessLongTaskStartRequest HarnessLongTaskStartRequest::decode(const json::Json& body)
{
    json::expectObject(body);
    HarnessLongTaskStartRequest r;
    r.title = readText(body, "title");
    r.prompt = readText(body, "prompt");
    r.goal = readText(body, "goal");
    r.task = readText(body, "task");
    r.app = readText(body, "app");
    if (const json::Json* list = json::optionalArray(body, "steps")) {
        r.steps = stepList(*list);
    }
    r.traceID = readText(body, "traceID");
    r.trace_id = readText(body, "trace_id");
    return r;
}

OptionalText HarnessLongTaskStartRequest::resolvedPrompt() const
{
    const OptionalText first = firstPresent({&prompt, &goal, &task, &title});
    if (!first || first->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return first->trimmed();
}

OptionalText HarnessLongTaskStartRequest::resolvedTraceID() const
{
    const OptionalText first = firstPresent({&traceID, &trace_id});
    if (!first || first->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return first->trimmed();
}

std::vector<HarnessLongTaskStep> HarnessLongTaskStartRequest::longTaskSteps() const
{
    std::vector<HarnessLongTaskStep> converted;
    const OptionalText taskGoal = resolvedPrompt();
    if (!steps || !taskGoal) {
        return converted;
    }
    for (std::size_t index = 0; index < steps->size(); ++index) {
        converted.push_back((*steps)[index].longTaskStep(index, *taskGoal));
    }
    return converted;
}

namespace harnessrequests {

json::Json parseBody(const QByteArray& body)
{
    return json::parseStrict(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

json::OrderedJson compactPlanNextActionResponse(const json::OrderedJson& fullResult)
{
    json::OrderedJson compact;
    std::size_t targetCount = 0;
    for (auto member = fullResult.begin(); member != fullResult.end(); ++member) {
        if (member.key() == "targets") {
            targetCount = member->is_array() ? member->size() : 0;
            continue;
        }
        compact[member.key()] = *member;
    }
    compact["targetCount"] = targetCount;
    return compact;
}

}  // namespace harnessrequests

}  // namespace diruzu
