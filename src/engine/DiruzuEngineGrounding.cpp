// Listing the current perception targets and grounding one of them.

#include "engine/DiruzuEngine.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "core/Text.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenStabilityMonitor.h"

#include <QPointer>

namespace diruzu {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString nameOrUnknown(const std::optional<RunningApplication>& application, bool bundle)
{
    if (!application) {
        return QStringLiteral("unknown");
    }
    const std::optional<QString>& text = bundle ? application->bundleIdentifier : application->localizedName;
    return text.value_or(QStringLiteral("unknown"));
}

struct GroundingFailure {
    QString reason;
    QString answer;
    QString event;
};

GroundingFailure groundingFailure(const QString& reason)
{
    if (reason == QStringLiteral("no_local_targets")) {
        return {reason,
                QStringLiteral("No local YOLO/OCR targets are available yet. Turn on Accurate Grounding or wait for a "
                               "fresh perception pass."),
                QStringLiteral("No local perception targets were available.")};
    }
    QString message;
    if (reason == QStringLiteral("explicit_target_not_found")) {
        message = QStringLiteral(
            "The requested target_id or target_mark is not present in the current local perception snapshot.");
    } else if (reason == QStringLiteral("needs_screenshot_planner")) {
        message = QStringLiteral("No local target matched. Screenshot planning can be requested separately, but "
                                 "/v1/ground-target does not guess raw coordinates.");
    } else {
        message = QStringLiteral("No local target matched the requested query or goal.");
    }
    return {reason, message, message};
}

}  // namespace

std::int64_t DiruzuEngine::elapsedMs(MonotonicTime start) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_services.clock->now() - start).count();
}

std::vector<SnapshotTarget> DiruzuEngine::currentTargets() const
{
    return m_services.targetCache ? m_services.targetCache->snapshotTargets(kTargetLimit)
                                  : std::vector<SnapshotTarget>{};
}

MenuPolicyContext DiruzuEngine::menuPolicyContext() const
{
    return {skillRegistry(), frontmostApplication()};
}

void DiruzuEngine::beginHarnessStabilityWatch()
{
    if (m_services.stabilityMonitor) {
        m_services.stabilityMonitor->beginWatching(kHarnessWatchReason);
    }
}

void DiruzuEngine::endHarnessStabilityWatch()
{
    if (m_services.stabilityMonitor) {
        m_services.stabilityMonitor->endWatching(kHarnessWatchReason);
    }
}

DiruzuEngine::HarnessWatchHold::HarnessWatchHold(DiruzuEngine* engine) : m_engine(engine)
{
    engine->beginHarnessStabilityWatch();
}

DiruzuEngine::HarnessWatchHold::~HarnessWatchHold()
{
    release();
}

void DiruzuEngine::HarnessWatchHold::release()
{
    if (m_held && m_engine) {
        m_engine->endHarnessStabilityWatch();
    }
    m_held = false;
}

Task<DiruzuEngineTargetList> DiruzuEngine::targets(bool refresh, QString reason)
{
    bool refreshed = refresh;
    if (refresh && m_providers.refreshLocalPerception) {
        QPointer<DiruzuEngine> self(this);
        refreshed = co_await m_providers.refreshLocalPerception(reason);
        if (!self) {
            co_return DiruzuEngineTargetList{};
        }
    }
    const std::optional<RunningApplication> frontmost = frontmostApplication();
    DiruzuEngineTargetList list;
    list.refreshed = refreshed;
    list.targets = currentTargets();
    list.targetCount = static_cast<std::int64_t>(list.targets.size());
    if (frontmost) {
        list.activeAppName = frontmost->localizedName;
        list.activeBundleIdentifier = frontmost->bundleIdentifier;
    }
    EventMetadata metadata;
    metadata.insert(QStringLiteral("refreshed"), flag(refreshed));
    metadata.insert(QStringLiteral("reason"), reason);
    metadata.insert(QStringLiteral("target_count"), QString::number(list.targetCount));
    metadata.insert(QStringLiteral("active_app"), nameOrUnknown(frontmost, false));
    metadata.insert(QStringLiteral("active_bundle"), nameOrUnknown(frontmost, true));
    record(QStringLiteral("targets"), QStringLiteral("ok"), std::nullopt, metadata);
    co_return list;
}

Task<DiruzuEngineGroundTargetResult>
DiruzuEngine::groundTarget(QString goal, std::optional<QString> app, WorkflowStep::StepType actionType,
                           std::optional<QString> targetLabel, std::optional<QString> targetID,
                           std::optional<std::int64_t> targetMark, bool refresh, bool allowScreenshotPlanning)
{
    const QString traceID = WorkflowStep::makeID(QStringLiteral("ground"));
    HarnessWatchHold watch(this);
    const MonotonicTime start = m_services.clock->now();
    std::optional<QString> query = nonBlankTrimmed(targetLabel);
    if (!query) {
        query = nonBlankTrimmed(goal);
    }
    bool requestedAppWasFrontmost = true;
    if (const std::optional<QString> appName = nonBlankTrimmed(app)) {
        const std::optional<RunningApplication> frontmost = frontmostApplication();
        requestedAppWasFrontmost = frontmost && runningApplicationMatches(*frontmost, *appName);
    }
    const QString effectiveGoal =
        nonBlankTrimmed(goal).value_or(query.value_or(QStringLiteral("ground visible target")));

    PointerActionRequest request;
    request.goal = effectiveGoal;
    request.app = app;
    request.actionType = actionType;
    request.targetLabel = query;
    request.targetID = targetID;
    request.targetMark = targetMark;
    request.execute = false;
    request.allowScreenshotPlanning = allowScreenshotPlanning;
    request.validateStateChange = false;
    request.traceID = traceID;
    EventMetadata started = request.traceMetadata();
    started.insert(QStringLiteral("requested_refresh"), flag(refresh));
    started.insert(QStringLiteral("requested_app_was_frontmost"), flag(requestedAppWasFrontmost));
    record(QStringLiteral("ground_target"), QStringLiteral("started"), std::nullopt, started);

    if (query) {
        report(QStringLiteral("Grounding ") + *query);
    } else if (targetID) {
        report(QStringLiteral("Grounding ") + *targetID);
    } else if (targetMark) {
        report(QStringLiteral("Grounding ") + QString::number(*targetMark));
    } else {
        report(QStringLiteral("Grounding target"));
    }

    QPointer<DiruzuEngine> self(this);
    co_await activateTargetAppForPerception(app);
    bool refreshed = refresh || !requestedAppWasFrontmost;
    if (self && refreshed && m_providers.refreshLocalPerception) {
        refreshed = co_await m_providers.refreshLocalPerception(QStringLiteral("harness /v1/ground-target"));
    }
    DiruzuEngineGroundTargetResult result;
    result.traceID = traceID;
    result.refreshed = refreshed;
    result.goal = effectiveGoal;
    result.query = query;
    result.actionType = WorkflowStep::rawValue(actionType);
    if (!self) {
        result.reason = QStringLiteral("cancelled");
        co_return result;
    }
    const std::optional<RunningApplication> frontmost = frontmostApplication();
    if (frontmost) {
        result.activeAppName = frontmost->localizedName;
        result.activeBundleIdentifier = frontmost->bundleIdentifier;
    }
    const std::vector<SnapshotTarget> list = currentTargets();
    result.candidateCount = static_cast<std::int64_t>(list.size());

    std::optional<SnapshotTarget> target;
    std::optional<QString> failure;
    QString matchedBy;
    if (list.empty()) {
        failure = QStringLiteral("no_local_targets");
    } else if (nonBlankTrimmed(targetID) || targetMark) {
        target = explicitLocalTarget(targetID, targetMark, list);
        matchedBy = QStringLiteral("explicit");
        if (!target) {
            failure = QStringLiteral("explicit_target_not_found");
        }
    } else {
        target = bestLocalTargetMatch(query, effectiveGoal, list, app, {}, menuPolicyContext());
        matchedBy = QStringLiteral("label");
        if (!target) {
            failure = allowScreenshotPlanning ? QStringLiteral("needs_screenshot_planner")
                                              : QStringLiteral("target_not_found");
        }
    }

    EventMetadata metadata = request.traceMetadata();
    if (failure) {
        const GroundingFailure described = groundingFailure(*failure);
        EventMetadata more;
        more.insert(QStringLiteral("reason"), described.reason);
        if (!list.empty()) {
            more.insert(QStringLiteral("target_count"), QString::number(list.size()));
        }
        more.insert(QStringLiteral("elapsed_ms"), QString::number(elapsedMs(start)));
        mergeMissing(metadata, more);
        record(QStringLiteral("ground_target"), QStringLiteral("failed"), described.event, metadata);
        watch.release();
        result.reason = described.reason;
        result.message = described.answer;
        co_return result;
    }
    mergeMissing(metadata, targetTraceMetadata(*target));
    EventMetadata more;
    more.insert(QStringLiteral("matched_by"), matchedBy);
    more.insert(QStringLiteral("refreshed"), flag(refreshed));
    more.insert(QStringLiteral("target_count"), QString::number(list.size()));
    more.insert(QStringLiteral("elapsed_ms"), QString::number(elapsedMs(start)));
    mergeMissing(metadata, more);
    const QString message = QStringLiteral("Grounded one visible target.");
    record(QStringLiteral("ground_target"), QStringLiteral("ok"), message, metadata);
    watch.release();
    result.ok = true;
    result.message = message;
    result.matchedBy = matchedBy;
    result.target = DiruzuEngineGroundedTarget::from(*target);
    co_return result;
}

}  // namespace diruzu
