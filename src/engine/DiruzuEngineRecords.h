#pragma once

// The answers of the agent engine's operations: plain values that the local
// harness writes as the JSON bodies of its replies and never reads back.
// Keys equal the field names, except that every `traceID` is written
// "trace_id"; an absent optional is left out (never null) and lists are
// always written, empty or not.

#include "Skills/MarkdownAppSkill.h"
#include "core/Json.h"
#include "engine/PointerActionRequest.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "workflow/DiruzuEngineWorkflowOutcome.h"
#include "workflowplan/WorkflowStep.h"

#include <QMap>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diruzu {

using SnapshotTarget = LocalPerceptionTargetCache::SnapshotTarget;

// The compact text of a record; none when a real in it is not finite, which
// JSON cannot carry (the harness answers its encoding failure then).
std::optional<std::string> encodeEngineRecord(const json::OrderedJson& record);

struct DiruzuEngineObservation {
    bool ok = true;
    std::optional<QString> activeAppName;
    std::optional<QString> activeBundleIdentifier;
    std::optional<QString> activePlanGoal;
    bool isRidiruzarEnabled = false;
    bool isScreenshotStreamingEnabled = false;
    bool isAccurateGroundingEnabled = false;
    bool isRazovaActionDriverEnabled = false;
    std::int64_t detectionElementCount = 0;
    QString externalHarnessVisualContext;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineSkillList {
    bool ok = true;
    std::optional<QString> activeAppName;
    std::optional<QString> activeBundleIdentifier;
    std::int64_t skillCount = 0;
    std::vector<MarkdownAppSkillInfo> skills;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineActiveSkill {
    bool ok = true;
    std::optional<QString> activeAppName;
    std::optional<QString> activeBundleIdentifier;
    std::optional<MarkdownAppSkillInfo> skill;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineTargetList {
    bool ok = true;
    bool refreshed = false;
    std::optional<QString> activeAppName;
    std::optional<QString> activeBundleIdentifier;
    std::int64_t targetCount = 0;
    std::vector<SnapshotTarget> targets;

    json::OrderedJson toJson() const;
};

// A perception target as visual context and grounding show it: the cached
// target without its screenshot box.
struct DiruzuEngineGroundedTarget {
    QString targetID;
    std::int64_t targetMark = 0;
    QString label;
    QString source;
    double confidence = 0;
    std::array<int, 4> box2D{};
    std::array<double, 2> globalCenter{};
    std::array<double, 4> globalBox{};
    std::array<double, 4> displayFrame{};
    std::int64_t cacheAgeMs = 0;

    static DiruzuEngineGroundedTarget from(const SnapshotTarget& target);
    json::OrderedJson toJson() const;
};

struct DiruzuEngineGroundTargetResult {
    bool ok = false;
    QString traceID;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<QString> activeAppName;
    std::optional<QString> activeBundleIdentifier;
    bool refreshed = false;
    QString goal;
    std::optional<QString> query;
    QString actionType;
    std::int64_t candidateCount = 0;
    std::optional<QString> matchedBy;
    std::optional<DiruzuEngineGroundedTarget> target;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineScreenshot {
    QString label;
    bool isCursorScreen = false;
    std::int64_t displayWidthInPoints = 0;
    std::int64_t displayHeightInPoints = 0;
    std::int64_t screenshotWidthInPixels = 0;
    std::int64_t screenshotHeightInPixels = 0;
    QString capturedAt;
    QString mediaType;
    QString dataURL;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineScreenshotList {
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<QString> activeAppName;
    std::optional<QString> activeBundleIdentifier;
    std::int64_t screenshotCount = 0;
    std::vector<DiruzuEngineScreenshot> screenshots;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineVisualContextDecision {
    QString mode;
    QString requestedMode;
    QStringList reasons;
    bool screenshotAllowed = false;
    bool screenshotIncluded = false;
    std::optional<bool> screenChangedSinceLastSnapshot;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineVisualContextSnapshot {
    bool ok = false;
    std::optional<QString> traceID;
    std::optional<QString> reason;
    std::optional<QString> message;
    QString snapshotID;
    QString capturedAt;
    std::optional<QString> activeAppName;
    std::optional<QString> activeBundleIdentifier;
    std::optional<QString> activePlanGoal;
    std::optional<QString> intent;
    DiruzuEngineVisualContextDecision decision;
    std::int64_t targetCount = 0;
    std::vector<DiruzuEngineGroundedTarget> targets;
    std::optional<DiruzuEngineGroundedTarget> focusTarget;
    std::optional<QString> screenshotHash;
    std::vector<DiruzuEngineScreenshot> screenshots;

    json::OrderedJson toJson() const;
};

struct DiruzuEnginePlannedActionStep {
    QString type;
    QString label;
    QString targetID;
    std::int64_t targetMark = 0;
    QString hint;
    std::array<int, 4> box2D{};
    QString matchedSource;
    double matchedConfidence = 0;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineSubmissionResult {
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<QString> traceID;
    std::int64_t acceptedSteps = 0;
    std::int64_t ignoredSteps = 0;
    std::optional<QString> activeApp;
    std::optional<DiruzuEngineWorkflowOutcome> workflowOutcome;
    std::optional<std::int64_t> targetCountAfterAction;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineActionValidation {
    bool stateChanged = false;
    bool requiredStateChange = false;
    std::int64_t beforeTargetCount = 0;
    std::int64_t afterTargetCount = 0;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineActionAttempt {
    QString traceID;
    std::int64_t attemptNumber = 0;
    QString timestamp;
    SnapshotTarget target;
    DiruzuEnginePlannedActionStep plannedStep;
    DiruzuEngineSubmissionResult submission;
    DiruzuEngineWorkflowOutcome workflowOutcome;
    DiruzuEngineActionValidation validation;

    json::OrderedJson toJson() const;
};

struct DiruzuEngineActionHistory {
    bool ok = true;
    std::vector<DiruzuEngineActionAttempt> attempts;

    json::OrderedJson toJson() const;
};

struct DiruzuEnginePlanNextActionResult {
    bool ok = false;
    QString traceID;
    std::optional<QString> reason;
    std::optional<QString> message;
    std::optional<QString> activeApp;
    std::optional<DiruzuEnginePlannedActionStep> plannedStep;
    std::optional<DiruzuEngineSubmissionResult> submission;
    std::optional<DiruzuEngineWorkflowOutcome> workflowOutcome;
    std::optional<DiruzuEngineActionValidation> validation;
    std::vector<DiruzuEngineActionAttempt> attempts;
    bool repaired = false;
    std::vector<SnapshotTarget> targets;

    json::OrderedJson toJson() const;
};

// The visual-context capture step's own result; never written.
struct DiruzuVisualContextScreenshotCaptureResult {
    std::vector<DiruzuEngineScreenshot> screenshots;
    std::optional<std::uint64_t> hash;
    std::optional<bool> changed;
    std::optional<QString> failure;
    std::optional<QString> actualMode;

    static const DiruzuVisualContextScreenshotCaptureResult& empty();
};

}  // namespace diruzu
