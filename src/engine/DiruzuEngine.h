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
#include "engine/TargetMatching.h"
#include "engine/DiruzuLongTasks.h"
#include "engine/HighlightSourceResolution.h"
#include "perception/CompanionScreenCapture.h"
#include "platform/Workspace.h"
#include "workflowplan/WorkflowPlan.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace diruzu {

class LocalPerceptionTargetCache;
class MarkdownAppSkillRegistry;
class ScreenStabilityMonitor;
class WorkflowRunner;

// "none", "compact_state", "target_crop", "full_screenshot" or "auto".
QString parseVisualContextMode(const std::optional<QString>& text);
// Apps that draw on a canvas the element detector sees poorly.
bool isCanvasApplication(const std::optional<RunningApplication>& application);
bool reasonRequestsVisualContext(const std::optional<QString>& reason);
// The capture of the focus target's display (edges within 2 points), else
// the first (the display under the pointer); none without captures.
std::optional<CompanionScreenCapture>
visualContextCaptureForTarget(const std::optional<SnapshotTarget>& focus,
                              const std::vector<CompanionScreenCapture>& captures);
// The crop around a box in image pixels: a margin of three times its larger
// side (120 to 420), at least 360 × 260, clipped to the image (not shifted).
Rect targetCropRect(const std::array<double, 4>& box, double imageWidth, double imageHeight);
struct TargetCrop {
    QByteArray jpeg;
    QString label;
    int width = 0;
    int height = 0;
};
std::optional<TargetCrop> cropCaptureAroundTarget(const SnapshotTarget& target, const CompanionScreenCapture& capture);
// "source:label:box" with the label lower-cased and the 0..1000 box rounded
// to tens; a list's signature is its targets' sorted and joined with "|", so
// order, case and small jitter do not count as a change.
QString targetSignature(const SnapshotTarget& target);
QString perceptionSignature(const std::vector<SnapshotTarget>& targets);

// ISO 8601 in UTC with milliseconds and "Z".
QString engineTimestamp(const QDateTime& time);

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
        // Returns once a perception pass that began after the call is over
        // (a running pass's capture may predate the call), or at once when
        // no pass can run. False when the targets read next are not of such
        // a pass (the wait for it ran out, or it stored nothing).
        std::function<Task<bool>(QString reason)> refreshLocalPerception;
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
        // The app skills, asked for at each use so that they load at their
        // first; empty, or none given: no skills.
        std::function<const MarkdownAppSkillRegistry*()> skillRegistry;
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

    // ================= Targets and grounding =================

    // The current targets, after one perception pass when `refresh`.
    Task<DiruzuEngineTargetList> targets(bool refresh, QString reason);
    // One visible target by explicit id or mark, or by label; never a guessed
    // coordinate.
    Task<DiruzuEngineGroundTargetResult>
    groundTarget(QString goal, std::optional<QString> app, WorkflowStep::StepType actionType,
                 std::optional<QString> targetLabel, std::optional<QString> targetID,
                 std::optional<std::int64_t> targetMark, bool refresh, bool allowScreenshotPlanning);
    // The shared "harness" watch reason: one set member, so the first
    // operation to end it ends it for every operation that began it.
    void beginHarnessStabilityWatch();
    void endHarnessStabilityWatch();
    // One operation's part in that reason, ended at `release()` or when the
    // operation's frame goes: a dropped task must not leave the monitor
    // polling for ever.
    class HarnessWatchHold {
    public:
        explicit HarnessWatchHold(DiruzuEngine* engine);
        ~HarnessWatchHold();
        HarnessWatchHold(const HarnessWatchHold&) = delete;
        HarnessWatchHold& operator=(const HarnessWatchHold&) = delete;
        void release();

    private:
        QPointer<DiruzuEngine> m_engine;
        bool m_held = true;
    };
    // At most 160 targets of the cache (none without a cache).
    std::vector<SnapshotTarget> currentTargets() const;
    MenuPolicyContext menuPolicyContext() const;

    // ================= Visual context and screenshots =================

    // How much of the screen an agent needs (compact state, a crop around
    // the target or one display's screenshot), with the current targets.
    Task<DiruzuEngineVisualContextSnapshot>
    visualContext(std::optional<QString> intent, std::optional<QString> app, std::optional<QString> requestedMode,
                  std::optional<QString> reason, std::optional<QString> targetLabel, std::optional<QString> targetID,
                  std::optional<std::int64_t> targetMark, bool refresh, std::optional<QString> traceID);
    DiruzuEngineVisualContextDecision
    decideVisualContext(const QString& requestedMode, const std::optional<QString>& reasonText,
                        const std::optional<RunningApplication>& frontmost, std::int64_t targetCount,
                        const std::optional<QString>& groundingStatus, bool hasFocusTarget);
    Task<DiruzuVisualContextScreenshotCaptureResult>
    captureVisualContextScreenshots(QString mode, std::optional<SnapshotTarget> focus);
    // At most two displays, the one under the pointer first.
    Task<DiruzuEngineScreenshotList> screenshots();
    // The newest attempt failed, did not complete, or changed nothing it had to.
    bool isRecentActionUncertain() const;

    // ================= Workflow plan submission and settlement =================
    // (DiruzuEngineSubmission.cpp, DiruzuEngineSettlement.cpp)

    // Checks the plan, starts its one step on the shared runner and waits
    // for it to settle; refreshes perception after a targeted action. When
    // `startedToken` is given it receives the runner's token of the plan
    // started, as soon as it is started (before the wait).
    Task<DiruzuEngineSubmissionResult> submitWorkflowPlan(WorkflowPlan plan,
                                                          std::optional<QUuid>* startedToken = nullptr);
    // The checking-and-starting half: on `ok` the plan runs and the caller
    // must wait for it (`waitForWorkflowSettlement`).
    DiruzuEngineSubmissionResult acceptWorkflowPlan(WorkflowPlan plan, std::optional<QUuid>* startedToken = nullptr);
    // Brings the app named by bundle identifier or name to the front
    // (options 3) without waiting; nothing when it is already in front or
    // not running.
    void activatePlanApp(const std::optional<QString>& app);
    // Waits on the shared runner for the plan its caller has just started.
    Task<DiruzuEngineWorkflowOutcome> waitForWorkflowSettlement();

    // ================= Plan next action =================

    // Looks the target up, brings the app forward and either submits a
    // targetless step, or grounds one target, runs it on the shared runner,
    // waits for it to settle and checks that the screen changed.
    Task<DiruzuEnginePlanNextActionResult> planNextAction(PointerActionRequest request);
    // Appends to the history (the newest 24 kept) and records the event.
    void recordActionAttempt(const DiruzuEngineActionAttempt& attempt);

    // ================= Highlight sources and long tasks =================
    // (own block: the highlight's services, the highlight source operation,
    // and the long-task coordinator.)

    struct HighlightServices {
        AccessibilityService* accessibility = nullptr;
        Displays* displays = nullptr;
        AppScripting* appScripting = nullptr;
        // The last committed focus highlight, asked afresh at every use.
        std::function<std::optional<FocusHighlightContext>()> currentFocusHighlightContext;
    };
    void setHighlightServices(HighlightServices services) { m_highlightServices = std::move(services); }

    // Where the highlighted content comes from; records
    // "resolve_highlight_source". Never refuses.
    DiruzuHighlightSourceResponse resolveHighlightSource(const DiruzuHighlightSourceRequest& request);

    // The long tasks of the process, made on first use and kept.
    DiruzuLongTaskCoordinator& longTaskCoordinator();

    // ================= End of highlight sources and long tasks =================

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

    static inline const QString kHarnessWatchReason = QStringLiteral("harness");

private:
    std::optional<RunningApplication> frontmostApplication() const;
    const MarkdownAppSkillRegistry* skillRegistry() const;
    std::int64_t elapsedMs(MonotonicTime start) const;
    std::optional<QString> activePlanGoal() const;
    void record(const QString& name, const QString& status, const std::optional<QString>& message,
                const EventMetadata& metadata) const;
    void report(const QString& caption) const;

    HighlightServices m_highlightServices;
    DiruzuLongTaskCoordinator* m_longTaskCoordinator = nullptr;  // a child
    Providers m_providers;
    Services m_services;
    std::vector<DiruzuEngineActionAttempt> m_recentActionAttempts;
    int m_maximumRecentActionAttempts = 24;
    double m_workflowSettlementTimeoutSeconds = 7.0;
    std::optional<std::uint64_t> m_lastVisualContextScreenshotHash;
};

}  // namespace diruzu
