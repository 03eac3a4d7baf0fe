#include "engine/DiruzuEngineRecords.h"

#include "actions/TypedTextMask.h"

#include <cmath>

namespace diruzu {

namespace {

using json::OrderedJson;

void put(OrderedJson& object, const char* key, const QString& text)
{
    object[key] = json::toStd(text);
}

void putIf(OrderedJson& object, const char* key, const std::optional<QString>& text)
{
    if (text) {
        object[key] = json::toStd(*text);
    }
}

template <typename Number>
void putIf(OrderedJson& object, const char* key, const std::optional<Number>& value)
{
    if (value) {
        object[key] = *value;
    }
}

template <typename Record>
void putIfRecord(OrderedJson& object, const char* key, const std::optional<Record>& record)
{
    if (record) {
        object[key] = record->toJson();
    }
}

template <typename Record>
OrderedJson records(const std::vector<Record>& list)
{
    OrderedJson array = OrderedJson::array();
    for (const Record& record : list) {
        array.push_back(record.toJson());
    }
    return array;
}

template <typename Number, std::size_t N>
OrderedJson numbers(const std::array<Number, N>& values)
{
    OrderedJson array = OrderedJson::array();
    for (Number value : values) {
        array.push_back(value);
    }
    return array;
}

bool hasNonFiniteNumber(const OrderedJson& value)
{
    if (value.is_number_float()) {
        return !std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        for (const OrderedJson& child : value) {
            if (hasNonFiniteNumber(child)) {
                return true;
            }
        }
    }
    return false;
}

void putApp(OrderedJson& object, const std::optional<QString>& name, const std::optional<QString>& bundle)
{
    putIf(object, "activeAppName", name);
    putIf(object, "activeBundleIdentifier", bundle);
}

}  // namespace

QMap<QString, QString> PointerActionRequest::traceMetadata() const
{
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    const QString none = QStringLiteral("none");
    QMap<QString, QString> metadata;
    metadata.insert(QStringLiteral("goal"), goal);
    metadata.insert(QStringLiteral("app"), app.value_or(QStringLiteral("unknown")));
    metadata.insert(QStringLiteral("action_type"), WorkflowStep::rawValue(actionType));
    metadata.insert(QStringLiteral("target_label"), shownTargetLabel().value_or(none));
    metadata.insert(QStringLiteral("target_id"), targetID.value_or(none));
    metadata.insert(QStringLiteral("target_mark"), targetMark ? QString::number(*targetMark) : none);
    metadata.insert(QStringLiteral("execute"), flag(execute));
    metadata.insert(QStringLiteral("allow_screenshot_planning"), flag(allowScreenshotPlanning));
    metadata.insert(QStringLiteral("validate_state_change"), flag(validateStateChange));
    if (traceID) {
        metadata.insert(QStringLiteral("trace_id"), *traceID);
    }
    return metadata;
}

std::optional<QString> PointerActionRequest::shownTargetLabel() const
{
    if (actionType == WorkflowStep::StepType::type && targetLabel && !targetLabel->trimmed().isEmpty()) {
        return maskedTypedText(*targetLabel);
    }
    return targetLabel;
}

std::optional<std::string> encodeEngineRecord(const json::OrderedJson& record)
{
    if (hasNonFiniteNumber(record)) {
        return std::nullopt;
    }
    return json::encodeCompact(record);
}

OrderedJson DiruzuEngineObservation::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putApp(object, activeAppName, activeBundleIdentifier);
    putIf(object, "activePlanGoal", activePlanGoal);
    object["isRidiruzarEnabled"] = isRidiruzarEnabled;
    object["isScreenshotStreamingEnabled"] = isScreenshotStreamingEnabled;
    object["isAccurateGroundingEnabled"] = isAccurateGroundingEnabled;
    object["isRazovaActionDriverEnabled"] = isRazovaActionDriverEnabled;
    object["detectionElementCount"] = detectionElementCount;
    put(object, "externalHarnessVisualContext", externalHarnessVisualContext);
    return object;
}

OrderedJson DiruzuEngineSkillList::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putApp(object, activeAppName, activeBundleIdentifier);
    object["skillCount"] = skillCount;
    object["skills"] = records(skills);
    return object;
}

OrderedJson DiruzuEngineActiveSkill::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putApp(object, activeAppName, activeBundleIdentifier);
    putIfRecord(object, "skill", skill);
    return object;
}

OrderedJson DiruzuEngineTargetList::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    object["refreshed"] = refreshed;
    putApp(object, activeAppName, activeBundleIdentifier);
    object["targetCount"] = targetCount;
    object["targets"] = records(targets);
    return object;
}

DiruzuEngineGroundedTarget DiruzuEngineGroundedTarget::from(const SnapshotTarget& target)
{
    return {target.id,           target.mark,       target.label,
            target.source,       target.confidence, target.normalizedBox2D,
            target.globalCenter, target.globalBox,  target.displayFrame,
            target.cacheAgeMs};
}

OrderedJson DiruzuEngineGroundedTarget::toJson() const
{
    OrderedJson object;
    put(object, "targetID", targetID);
    object["targetMark"] = targetMark;
    put(object, "label", label);
    put(object, "source", source);
    object["confidence"] = confidence;
    object["box2D"] = numbers(box2D);
    object["globalCenter"] = numbers(globalCenter);
    object["globalBox"] = numbers(globalBox);
    object["displayFrame"] = numbers(displayFrame);
    object["cacheAgeMs"] = cacheAgeMs;
    return object;
}

OrderedJson DiruzuEngineGroundTargetResult::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    put(object, "trace_id", traceID);
    putIf(object, "reason", reason);
    putIf(object, "message", message);
    putApp(object, activeAppName, activeBundleIdentifier);
    object["refreshed"] = refreshed;
    put(object, "goal", goal);
    putIf(object, "query", query);
    put(object, "actionType", actionType);
    object["candidateCount"] = candidateCount;
    putIf(object, "matchedBy", matchedBy);
    putIfRecord(object, "target", target);
    return object;
}

OrderedJson DiruzuEngineScreenshot::toJson() const
{
    OrderedJson object;
    put(object, "label", label);
    object["isCursorScreen"] = isCursorScreen;
    object["displayWidthInPoints"] = displayWidthInPoints;
    object["displayHeightInPoints"] = displayHeightInPoints;
    object["screenshotWidthInPixels"] = screenshotWidthInPixels;
    object["screenshotHeightInPixels"] = screenshotHeightInPixels;
    put(object, "capturedAt", capturedAt);
    put(object, "mediaType", mediaType);
    put(object, "dataURL", dataURL);
    return object;
}

OrderedJson DiruzuEngineScreenshotList::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putIf(object, "reason", reason);
    putIf(object, "message", message);
    putApp(object, activeAppName, activeBundleIdentifier);
    object["screenshotCount"] = screenshotCount;
    object["screenshots"] = records(screenshots);
    return object;
}

OrderedJson DiruzuEngineVisualContextDecision::toJson() const
{
    OrderedJson object;
    put(object, "mode", mode);
    put(object, "requestedMode", requestedMode);
    OrderedJson reasonList = OrderedJson::array();
    for (const QString& reasonCode : reasons) {
        reasonList.push_back(json::toStd(reasonCode));
    }
    object["reasons"] = std::move(reasonList);
    object["screenshotAllowed"] = screenshotAllowed;
    object["screenshotIncluded"] = screenshotIncluded;
    putIf(object, "screenChangedSinceLastSnapshot", screenChangedSinceLastSnapshot);
    return object;
}

OrderedJson DiruzuEngineVisualContextSnapshot::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putIf(object, "trace_id", traceID);
    putIf(object, "reason", reason);
    putIf(object, "message", message);
    put(object, "snapshotID", snapshotID);
    put(object, "capturedAt", capturedAt);
    putApp(object, activeAppName, activeBundleIdentifier);
    putIf(object, "activePlanGoal", activePlanGoal);
    putIf(object, "intent", intent);
    object["decision"] = decision.toJson();
    object["targetCount"] = targetCount;
    object["targets"] = records(targets);
    putIfRecord(object, "focusTarget", focusTarget);
    putIf(object, "screenshotHash", screenshotHash);
    object["screenshots"] = records(screenshots);
    return object;
}

OrderedJson DiruzuEnginePlannedActionStep::toJson() const
{
    OrderedJson object;
    put(object, "type", type);
    put(object, "label", label);
    put(object, "targetID", targetID);
    object["targetMark"] = targetMark;
    put(object, "hint", hint);
    object["box2D"] = numbers(box2D);
    put(object, "matchedSource", matchedSource);
    object["matchedConfidence"] = matchedConfidence;
    return object;
}

OrderedJson DiruzuEngineWorkflowOutcome::toJson() const
{
    OrderedJson object;
    put(object, "status", status);
    putIf(object, "reason", reason);
    putIf(object, "message", message);
    object["waitMs"] = waitMs;
    return object;
}

OrderedJson DiruzuEngineSubmissionResult::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    putIf(object, "reason", reason);
    putIf(object, "message", message);
    putIf(object, "trace_id", traceID);
    object["acceptedSteps"] = acceptedSteps;
    object["ignoredSteps"] = ignoredSteps;
    putIf(object, "activeApp", activeApp);
    putIfRecord(object, "workflowOutcome", workflowOutcome);
    putIf(object, "targetCountAfterAction", targetCountAfterAction);
    return object;
}

OrderedJson DiruzuEngineActionValidation::toJson() const
{
    OrderedJson object;
    object["stateChanged"] = stateChanged;
    object["requiredStateChange"] = requiredStateChange;
    object["beforeTargetCount"] = beforeTargetCount;
    object["afterTargetCount"] = afterTargetCount;
    return object;
}

OrderedJson DiruzuEngineActionAttempt::toJson() const
{
    OrderedJson object;
    put(object, "trace_id", traceID);
    object["attemptNumber"] = attemptNumber;
    put(object, "timestamp", timestamp);
    object["target"] = target.toJson();
    object["plannedStep"] = plannedStep.toJson();
    object["submission"] = submission.toJson();
    object["workflowOutcome"] = workflowOutcome.toJson();
    object["validation"] = validation.toJson();
    return object;
}

OrderedJson DiruzuEngineActionHistory::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    object["attempts"] = records(attempts);
    return object;
}

OrderedJson DiruzuEnginePlanNextActionResult::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    put(object, "trace_id", traceID);
    putIf(object, "reason", reason);
    putIf(object, "message", message);
    putIf(object, "activeApp", activeApp);
    putIfRecord(object, "plannedStep", plannedStep);
    putIfRecord(object, "submission", submission);
    putIfRecord(object, "workflowOutcome", workflowOutcome);
    putIfRecord(object, "validation", validation);
    object["attempts"] = records(attempts);
    object["repaired"] = repaired;
    object["targets"] = records(targets);
    return object;
}

const DiruzuVisualContextScreenshotCaptureResult& DiruzuVisualContextScreenshotCaptureResult::empty()
{
    static const DiruzuVisualContextScreenshotCaptureResult value;
    return value;
}

}  // namespace diruzu
