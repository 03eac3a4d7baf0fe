// One pointer action for an agent: targetless steps go straight to the
// submission; grounded steps are matched against fresh perception, run on
// the shared runner, and judged by whether the targets of a pass that began
// after the action differ from those it was planned on.

#include "engine/DiruzuEngine.h"

#include "core/Text.h"
#include "engine/TargetlessStepInterpretation.h"
#include "engine/WorkflowStepTraceMetadata.h"

#include <QPointer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace diruzu {

namespace {

constexpr double kReanchorOverlap = 0.6;
constexpr const char* kGroundedStepID = "harness_planned_step_1";

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A box's rectangle when all four values are finite and it has an area.
std::optional<Rect> boxRect(const std::array<double, 4>& box)
{
    if (!std::all_of(box.begin(), box.end(), [](double value) { return std::isfinite(value); })) {
        return std::nullopt;
    }
    const double width = std::abs(box[2] - box[0]);
    const double height = std::abs(box[3] - box[1]);
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return Rect(std::min(box[0], box[2]), std::min(box[1], box[3]), width, height);
}

double overlap(const Rect& a, const Rect& b)
{
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const double intersection = width * height;
    return intersection / (a.size.width * a.size.height + b.size.width * b.size.height - intersection);
}

// The target the client named in its last snapshot, found again after the
// refresh: same label, source and display, boxes overlapping by 60 % or
// more; none unless exactly one qualifies.
std::optional<SnapshotTarget> reanchored(const SnapshotTarget& before, const std::vector<SnapshotTarget>& list)
{
    const std::optional<Rect> beforeBox = boxRect(before.globalBox);
    if (!beforeBox) {
        return std::nullopt;
    }
    std::optional<SnapshotTarget> found;
    int qualifying = 0;
    for (const SnapshotTarget& candidate : list) {
        if (candidate.label != before.label || candidate.source != before.source
            || candidate.displayFrame != before.displayFrame) {
            continue;
        }
        const std::optional<Rect> box = boxRect(candidate.globalBox);
        if (box && overlap(*beforeBox, *box) >= kReanchorOverlap) {
            ++qualifying;
            found = candidate;
        }
    }
    return qualifying == 1 ? found : std::nullopt;
}

void addMissing(EventMetadata& metadata, const QString& key, const QString& value)
{
    if (!metadata.contains(key)) {
        metadata.insert(key, value);
    }
}

QString noMatchReason(bool allowScreenshotPlanning)
{
    return allowScreenshotPlanning ? QStringLiteral("needs_screenshot_planner") : QStringLiteral("target_not_found");
}

// The menu bar's own items change on their own: its clock turns over every
// minute. Compared with the rest, a click that changed nothing would pass for
// one that did whenever the minute turned between the two reads, so the
// verdict leaves out what lies wholly within the bar at the top of its
// display. A change the click makes there (a menu opening) shows below it.
constexpr double kMenuBarHeightInPoints = 24;

std::vector<SnapshotTarget> belowTheMenuBar(const std::vector<SnapshotTarget>& targets)
{
    std::vector<SnapshotTarget> kept;
    kept.reserve(targets.size());
    for (const SnapshotTarget& target : targets) {
        // [minX, minY, maxX, maxY] in global points, y up: the bar's bottom
        // edge lies its height below the display's top.
        const double displayTop = target.displayFrame[3];
        const bool knownDisplay = displayTop > target.displayFrame[1];
        if (!knownDisplay || target.globalBox[1] < displayTop - kMenuBarHeightInPoints) {
            kept.push_back(target);
        }
    }
    return kept;
}

QString noMatchMessage(bool allowScreenshotPlanning)
{
    if (allowScreenshotPlanning) {
        return QStringLiteral("No local target matched. Screenshot planning can be added here, but this endpoint "
                              "currently refuses to guess raw coordinates.");
    }
    return QStringLiteral("No local target matched the requested label or goal.");
}

}  // namespace

QString targetSignature(const SnapshotTarget& target)
{
    // Built in one buffer: a plan compares the signatures of every target
    // before and after its step.
    const QString label = lowercasedLabel(target.label);
    QString signature;
    signature.reserve(target.source.size() + label.size() + 24);
    signature.append(target.source).append(QLatin1Char(':')).append(label).append(QLatin1Char(':'));
    bool first = true;
    for (int value : target.normalizedBox2D) {
        if (!first) {
            signature.append(QLatin1Char(','));
        }
        first = false;
        char digits[24];
        const long long rounded = static_cast<long long>(std::round(value / 10.0)) * 10;
        const char* end = std::to_chars(std::begin(digits), std::end(digits), rounded).ptr;
        signature.append(QLatin1String(digits, static_cast<qsizetype>(end - digits)));
    }
    return signature;
}

QString perceptionSignature(const std::vector<SnapshotTarget>& targets)
{
    QStringList signatures;
    signatures.reserve(static_cast<qsizetype>(targets.size()));
    for (const SnapshotTarget& target : targets) {
        signatures.append(targetSignature(target));
    }
    signatures.sort();
    return signatures.join(QLatin1Char('|'));
}

void DiruzuEngine::recordActionAttempt(const DiruzuEngineActionAttempt& attempt)
{
    m_recentActionAttempts.push_back(attempt);
    const auto limit = static_cast<std::size_t>(std::max(m_maximumRecentActionAttempts, 0));
    if (m_recentActionAttempts.size() > limit) {
        m_recentActionAttempts.erase(m_recentActionAttempts.begin(),
                                     m_recentActionAttempts.end() - static_cast<std::ptrdiff_t>(limit));
    }
    const bool ok = attempt.submission.ok && attempt.workflowOutcome.status == QStringLiteral("completed");
    record(QStringLiteral("action_attempt"), ok ? QStringLiteral("ok") : QStringLiteral("failed"),
           attempt.workflowOutcome.message,
           {{QStringLiteral("trace_id"), attempt.traceID},
            {QStringLiteral("attempt"), QString::number(attempt.attemptNumber)},
            {QStringLiteral("target_label"), attempt.target.label},
            {QStringLiteral("target_id"), attempt.target.id},
            {QStringLiteral("target_mark"), QString::number(attempt.target.mark)},
            {QStringLiteral("action_type"), attempt.plannedStep.type},
            {QStringLiteral("submission_ok"), flag(attempt.submission.ok)},
            {QStringLiteral("workflow_status"), attempt.workflowOutcome.status},
            {QStringLiteral("state_changed"), flag(attempt.validation.stateChanged)},
            {QStringLiteral("state_change_required"), flag(attempt.validation.requiredStateChange)},
            {QStringLiteral("before_target_count"), QString::number(attempt.validation.beforeTargetCount)},
            {QStringLiteral("after_target_count"), QString::number(attempt.validation.afterTargetCount)}});
}

Task<DiruzuEnginePlanNextActionResult> DiruzuEngine::planNextAction(PointerActionRequest request)
{
    if (!request.traceID) {
        request.traceID = WorkflowStep::makeID(QStringLiteral("action"));
    }
    const MonotonicTime start = m_services.clock->now();
    const EventMetadata requestFields = request.traceMetadata();
    record(QStringLiteral("pointer_action"), QStringLiteral("started"), std::nullopt, requestFields);
    report(QStringLiteral("Diruzu locating ") + request.shownTargetLabel().value_or(request.goal));

    DiruzuEnginePlanNextActionResult result;
    result.traceID = *request.traceID;
    const auto finish = [this, &result]() {
        const std::optional<RunningApplication> frontmost = frontmostApplication();
        result.activeApp = frontmost ? frontmost->localizedName : std::nullopt;
        return result;
    };

    std::optional<SnapshotTarget> explicitBefore =
        explicitLocalTarget(request.targetID, request.targetMark, currentTargets());
    QPointer<DiruzuEngine> self(this);
    co_await activateTargetAppForPerception(request.app);
    if (!self) {
        co_return result;
    }

    const TargetlessContext targetless{skillRegistry(), m_services.workspace};
    if (const std::optional<WorkflowStep> step = targetlessStep(targetless, request)) {
        EventMetadata metadata = workflowStepTraceMetadata(*step);
        mergeMissing(metadata, requestFields);
        record(QStringLiteral("pointer_action_targetless"), QStringLiteral("ok"), std::nullopt, metadata);
        result.plannedStep = targetlessPlannedStep(*step);
        if (!request.execute) {
            result.ok = true;
            result.message = QStringLiteral("Planned one targetless Diruzu action.");
            result.targets = currentTargets();
            co_return finish();
        }
        WorkflowPlan plan{request.goal, request.app, {}, request.traceID};
        plan.steps.push_back(*step);
        const DiruzuEngineSubmissionResult submission = co_await submitWorkflowPlan(std::move(plan));
        if (!self) {
            co_return result;
        }
        result.ok = submission.ok;
        result.reason = submission.reason;
        result.message = submission.message;
        result.submission = submission;
        result.workflowOutcome = submission.workflowOutcome;
        result.targets = currentTargets();
        co_return finish();
    }

    if (m_providers.refreshLocalPerception) {
        co_await m_providers.refreshLocalPerception(QStringLiteral("harness plan-next-action"));
        if (!self) {
            co_return result;
        }
    }
    const std::vector<SnapshotTarget> matching = currentTargets();
    const auto failWith = [this, &result, &matching, &requestFields,
                           start](const QString& reason, const QString& message, const QString& activity,
                                  const QString& eventMessage, bool withCount) {
        report(activity);
        EventMetadata metadata = requestFields;
        EventMetadata more{{QStringLiteral("reason"), reason}};
        if (withCount) {
            more.insert(QStringLiteral("target_count"), QString::number(matching.size()));
        }
        more.insert(QStringLiteral("elapsed_ms"), QString::number(elapsedMs(start)));
        mergeMissing(metadata, more);
        record(QStringLiteral("pointer_action"), QStringLiteral("failed"), eventMessage, metadata);
        result.reason = reason;
        result.message = message;
    };
    if (matching.empty()) {
        failWith(QStringLiteral("no_local_targets"),
                 QStringLiteral("No local YOLO/OCR targets are available yet. Turn on Accurate Grounding or wait for a "
                                "fresh perception pass."),
                 QStringLiteral("Diruzu found no local targets"),
                 QStringLiteral("No local perception targets were available."), false);
        co_return finish();
    }
    const bool explicitRequested = nonBlankTrimmed(request.targetID) || request.targetMark;
    std::optional<SnapshotTarget> target;
    if (explicitBefore) {
        target = reanchored(*explicitBefore, matching);
    } else {
        target = explicitLocalTarget(request.targetID, request.targetMark, matching);
        if (!target && !explicitRequested) {
            target =
                bestLocalTargetMatch(request.targetLabel, request.goal, matching, request.app, {}, menuPolicyContext());
        }
    }
    if (!target) {
        const QString message = noMatchMessage(request.allowScreenshotPlanning);
        failWith(noMatchReason(request.allowScreenshotPlanning), message,
                 QStringLiteral("Diruzu could not find ") + request.shownTargetLabel().value_or(request.goal), message,
                 true);
        result.targets = matching;
        co_return finish();
    }

    DiruzuEnginePlannedActionStep planned;
    planned.type = WorkflowStep::rawValue(request.actionType);
    planned.label = target->label;
    planned.targetID = target->id;
    planned.targetMark = target->mark;
    planned.hint = QStringLiteral("Use local perception target \"") + target->label + QStringLiteral("\"");
    planned.box2D = target->normalizedBox2D;
    planned.matchedSource = target->source;
    planned.matchedConfidence = target->confidence;
    EventMetadata matched = requestFields;
    mergeMissing(matched, targetTraceMetadata(*target));
    record(QStringLiteral("target_matched"), QStringLiteral("ok"), std::nullopt, matched);

    if (!request.execute) {
        report(QStringLiteral("Diruzu planned ") + planned.hint);
        EventMetadata metadata = requestFields;
        addMissing(metadata, QStringLiteral("mode"), QStringLiteral("plan_only"));
        record(QStringLiteral("pointer_action"), QStringLiteral("ok"), QStringLiteral("Planned without execution."),
               metadata);
        result.ok = true;
        result.message = QStringLiteral("Planned one grounded Diruzu action.");
        result.plannedStep = planned;
        result.targets = matching;
        co_return finish();
    }

    const WorkflowStep step = groundedTargetStep(request.actionType, *target, QString::fromLatin1(kGroundedStepID));
    // The target's label names what to act on, never what to type: a step
    // that needs a payload is checked without it and refused before it runs.
    WorkflowStep payloadOnly = step;
    payloadOnly.label.reset();
    DiruzuEngineSubmissionResult submission;
    if (const std::optional<QString> code = validateWorkflowStepPayload(payloadOnly);
        code && step.type != WorkflowStep::StepType::openApp && step.type != WorkflowStep::StepType::openURL) {
        submission.reason = code;
        submission.message = QStringLiteral("Workflow step is missing the required payload for ")
            + WorkflowStep::rawValue(step.type) + QStringLiteral(".");
        submission.traceID = request.traceID;
        submission.ignoredSteps = 1;
        EventMetadata metadata = requestFields;
        addMissing(metadata, QStringLiteral("reason"), *code);
        record(QStringLiteral("workflow_plan"), QStringLiteral("rejected"),
               QStringLiteral("Workflow step payload is invalid."), metadata);
    } else {
        submission = acceptWorkflowPlan(WorkflowPlan{request.goal, request.app, {step}, request.traceID});
    }
    DiruzuEngineWorkflowOutcome outcome;
    if (submission.ok) {
        outcome = co_await waitForWorkflowSettlement();
        if (!self) {
            co_return result;
        }
    } else {
        outcome.status = QStringLiteral("not_started");
        outcome.reason = submission.reason;
        outcome.message = submission.message;
    }
    // The screen after the action is judged only from a pass that began
    // after it: a read whose pass did not come in time, or that could run
    // none, leaves the targets of before, which would only compare with
    // themselves.
    const MonotonicTime actionSettled = m_services.clock->now();
    bool refreshed = false;
    if (m_providers.refreshLocalPerception) {
        refreshed = co_await m_providers.refreshLocalPerception(QStringLiteral("harness post-action validation"));
        if (!self) {
            co_return result;
        }
    }
    const std::optional<MonotonicTime> storedAt =
        m_services.targetCache ? m_services.targetCache->snapshotTime() : std::nullopt;
    const bool screenReadAgain = refreshed && storedAt && *storedAt >= actionSettled;
    const std::vector<SnapshotTarget> after = currentTargets();
    DiruzuEngineActionAttempt attempt;
    attempt.traceID = *request.traceID;
    attempt.attemptNumber = 1;
    attempt.timestamp = engineTimestamp(m_services.clock->wallNow());
    attempt.target = *target;
    attempt.plannedStep = planned;
    attempt.submission = submission;
    attempt.workflowOutcome = outcome;
    attempt.validation.stateChanged = screenReadAgain
        && perceptionSignature(belowTheMenuBar(matching)) != perceptionSignature(belowTheMenuBar(after));
    attempt.validation.requiredStateChange = request.validateStateChange;
    attempt.validation.beforeTargetCount = static_cast<std::int64_t>(matching.size());
    attempt.validation.afterTargetCount = static_cast<std::int64_t>(after.size());
    recordActionAttempt(attempt);
    const std::vector<SnapshotTarget> latest = currentTargets();

    if (!submission.ok) {
        result.reason = submission.reason.value_or(QStringLiteral("submission_failed"));
        result.message = submission.message;
    } else if (outcome.status == QStringLiteral("completed")
               && (!request.validateStateChange || attempt.validation.stateChanged)) {
        result.ok = true;
        result.message = QStringLiteral("Executed one grounded Diruzu action.");
    } else if (outcome.status == QStringLiteral("completed") && !screenReadAgain) {
        result.reason = QStringLiteral("state_unverified");
        result.message =
            QStringLiteral("The action ran, but the screen could not be read again in time to confirm it.");
    } else if (outcome.status == QStringLiteral("completed")) {
        result.reason = QStringLiteral("state_unchanged");
        result.message = QStringLiteral("The action completed, but no screen change was detected.");
    } else {
        result.reason = outcome.reason.value_or(outcome.status);
        result.message = outcome.message.value_or(QStringLiteral("The action stopped before completion."));
    }
    EventMetadata metadata = requestFields;
    addMissing(metadata, QStringLiteral("reason"), result.reason.value_or(QStringLiteral("none")));
    addMissing(metadata, QStringLiteral("attempt_count"), QStringLiteral("1"));
    addMissing(metadata, QStringLiteral("latest_target_count"), QString::number(latest.size()));
    addMissing(metadata, QStringLiteral("elapsed_ms"), QString::number(elapsedMs(start)));
    record(QStringLiteral("pointer_action"), result.ok ? QStringLiteral("ok") : QStringLiteral("failed"),
           result.message, metadata);
    result.plannedStep = planned;
    result.submission = submission;
    result.workflowOutcome = outcome;
    result.validation = attempt.validation;
    result.attempts.push_back(attempt);
    result.targets = latest;
    co_return finish();
}

}  // namespace diruzu
