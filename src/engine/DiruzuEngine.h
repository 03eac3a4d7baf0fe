#pragma once

// The agent engine behind the harness API: the one service object that
// observes the frontmost app, lists and grounds the local perception targets
// without guessing a coordinate, decides how much visual context an agent
// needs and performs one action at a time through the shared workflow runner.
// The companion coordinator creates it on first use; everything the engine
// needs of the companion comes through the providers, asked afresh at every
// use (never cached), each giving a neutral answer once the companion is
// gone. Refusals and failures are answers (`ok` false, a snake_case reason and
// a message), never thrown errors. Main thread only; operations interleave
// only at their waits.

#include "core/Clock.h"
#include "core/EventRecorder.h"
#include "core/Task.h"
#include "engine/DiruzuEngineRecords.h"
#include "perception/CompanionScreenCapture.h"
#include "platform/Workspace.h"
#include "workflowplan/WorkflowPlan.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace diruzu {

class LocalPerceptionTargetCache;
class MarkdownAppSkillRegistry;
class ScreenStabilityMonitor;
class WorkflowRunner;

// True when the app's bundle identifier or localized name, lower-cased,
// equals `name` lower-cased (the caller trims); no partial match.
bool runningApplicationMatches(const RunningApplication& application, const QString& name);
// The bundle identifier of a few well-known apps by their lower-cased name.
std::optional<QString> appFamily(const QString& name);

class DiruzuEngine final : public QObject {
    Q_OBJECT

public:
    struct Providers {
        std::function<bool()> isRidiruzarEnabled;
        std::function<bool()> isScreenshotStreamingEnabled;
        std::function<bool()> isAccurateGroundingEnabled;
        std::function<bool()> isRazovaActionDriverEnabled;
        std::function<int()> detectionElementCount;
        std::function<std::optional<RunningApplication>()> currentTargetApplication;
        std::function<std::optional<CompanionScreenCapture>()> latestScreenCapture;
        // Returns when one perception pass is over (at once while one runs).
        std::function<Task<void>(QString reason)> refreshLocalPerception;
        std::function<std::vector<WorkflowStep>(std::vector<WorkflowStep> steps, QString appName)>
            normalizeWorkflowSteps;
        std::function<void(WorkflowPlan plan)> startWorkflowPlan;
        std::function<void(QString caption)> activityReporter;
    };

    // Process-wide services the engine reaches; each may be null except the
    // clock and the workspace.
    struct Services {
        Clock* clock = nullptr;
        EventRecorder* recorder = nullptr;
        Workspace* workspace = nullptr;
        WorkflowRunner* workflowRunner = nullptr;
        LocalPerceptionTargetCache* targetCache = nullptr;
        ScreenStabilityMonitor* stabilityMonitor = nullptr;
        MarkdownAppSkillRegistry* skillRegistry = nullptr;
        CompanionScreenCapturer* screenCapture = nullptr;
    };

    static constexpr const char* kEventCategory = "engine";
    static constexpr int kTargetLimit = 160;
    static inline const QString kExternalHarnessVisualContext = QStringLiteral(
        "External harnesses should call /v1/visual-context with visual_context=auto so Diruzu can decide "
        "whether compact state is enough or a screenshot is worth sending. Use /v1/screenshots only for "
        "explicit raw screenshot debugging, POST /v1/ground-target for one compact grounded visible target, "
        "and keep GET /v1/targets for debug or full-graph inspection only.");
    static constexpr Nanoseconds kActivationSettle = std::chrono::milliseconds(260);
    static constexpr Nanoseconds kLaunchSettle = std::chrono::milliseconds(520);

    DiruzuEngine(Providers providers, Services services, QObject* parent = nullptr);
    ~DiruzuEngine() override;

    // ================= Observation and skills =================

    DiruzuEngineObservation observe();
    DiruzuEngineSkillList skills();
    DiruzuEngineActiveSkill activeSkill();
    // Brings the named app (bundle identifier or name) to the front before a
    // perception refresh, launching it when it is not running; failures are
    // console lines only.
    Task<void> activateTargetAppForPerception(std::optional<QString> app);

    // ================= State =================

    const std::vector<DiruzuEngineActionAttempt>& recentActionAttempts() const { return m_recentActionAttempts; }
    int maximumRecentActionAttempts() const { return m_maximumRecentActionAttempts; }
    double workflowSettlementTimeoutSeconds() const { return m_workflowSettlementTimeoutSeconds; }
    const std::optional<std::uint64_t>& lastVisualContextScreenshotHash() const
    {
        return m_lastVisualContextScreenshotHash;
    }
    const Providers& providers() const { return m_providers; }
    const Services& services() const { return m_services; }

private:
    std::optional<RunningApplication> frontmostApplication() const;
    std::optional<QString> activePlanGoal() const;
    void record(const QString& name, const QString& status, const std::optional<QString>& message,
                const EventMetadata& metadata) const;
    void report(const QString& caption) const;

    Providers m_providers;
    Services m_services;
    std::vector<DiruzuEngineActionAttempt> m_recentActionAttempts;
    int m_maximumRecentActionAttempts = 24;
    double m_workflowSettlementTimeoutSeconds = 7.0;
    std::optional<std::uint64_t> m_lastVisualContextScreenshotHash;
};

}  // namespace diruzu
