#include "engine/DiruzuEngine.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "actions/ActionExecutor.h"
#include "core/Console.h"
#include "core/Text.h"
#include "workflow/WorkflowRunner.h"

namespace diruzu {

using text::lowercased;
using text::trimmingWhitespaceAndNewlines;

namespace {

using text::quoted;

}  // namespace

bool runningApplicationMatches(const RunningApplication& application, const QString& name)
{
    const QString wanted = lowercased(name);
    return (application.bundleIdentifier && lowercased(*application.bundleIdentifier) == wanted)
        || (application.localizedName && lowercased(*application.localizedName) == wanted);
}

std::optional<QString> appFamily(const QString& name)
{
    const QString key = lowercased(name);
    if (key == QStringLiteral("blender")) {
        return QStringLiteral("org.blenderfoundation.blender");
    }
    if (key == QStringLiteral("chrome") || key == QStringLiteral("google chrome")) {
        return QStringLiteral("com.google.Chrome");
    }
    if (key == QStringLiteral("safari")) {
        return QStringLiteral("com.apple.Safari");
    }
    if (key == QStringLiteral("xcode")) {
        return QStringLiteral("com.apple.dt.Xcode");
    }
    if (key == QStringLiteral("terminal")) {
        return QStringLiteral("com.apple.Terminal");
    }
    return std::nullopt;
}

DiruzuEngine::DiruzuEngine(Providers providers, Services services, QObject* parent)
    : QObject(parent), m_providers(std::move(providers)), m_services(services)
{
}

DiruzuEngine::~DiruzuEngine() = default;

std::optional<RunningApplication> DiruzuEngine::frontmostApplication() const
{
    return m_services.workspace ? m_services.workspace->frontmostApplication() : std::nullopt;
}

const MarkdownAppSkillRegistry* DiruzuEngine::skillRegistry() const
{
    return m_services.skillRegistry ? m_services.skillRegistry() : nullptr;
}

std::optional<QString> DiruzuEngine::activePlanGoal() const
{
    if (m_services.workflowRunner && m_services.workflowRunner->activePlan()) {
        return m_services.workflowRunner->activePlan()->goal;
    }
    return std::nullopt;
}

void DiruzuEngine::record(const QString& name, const QString& status, const std::optional<QString>& message,
                          const EventMetadata& metadata) const
{
    if (m_services.recorder) {
        m_services.recorder->record(QString::fromLatin1(kEventCategory), name, status, message, metadata);
    }
}

void DiruzuEngine::report(const QString& caption) const
{
    if (m_providers.activityReporter) {
        m_providers.activityReporter(caption);
    }
}

DiruzuEngineObservation DiruzuEngine::observe()
{
    const std::optional<RunningApplication> frontmost = frontmostApplication();
    const std::optional<QString> goal = activePlanGoal();
    const auto orUnknown = [](const std::optional<QString>& text) { return text ? *text : QStringLiteral("unknown"); };
    EventMetadata metadata;
    metadata.insert(QStringLiteral("active_app"), orUnknown(frontmost ? frontmost->localizedName : std::nullopt));
    metadata.insert(QStringLiteral("active_bundle"), orUnknown(frontmost ? frontmost->bundleIdentifier : std::nullopt));
    metadata.insert(QStringLiteral("active_plan"), goal.value_or(QStringLiteral("none")));
    metadata.insert(QStringLiteral("detection_count"), QString::number(m_providers.detectionElementCount()));
    record(QStringLiteral("observe"), QStringLiteral("ok"), std::nullopt, metadata);

    DiruzuEngineObservation observation;
    observation.ok = true;
    if (frontmost) {
        observation.activeAppName = frontmost->localizedName;
        observation.activeBundleIdentifier = frontmost->bundleIdentifier;
    }
    observation.activePlanGoal = goal;
    observation.isRidiruzarEnabled = m_providers.isRidiruzarEnabled();
    observation.isScreenshotStreamingEnabled = m_providers.isScreenshotStreamingEnabled();
    observation.isAccurateGroundingEnabled = m_providers.isAccurateGroundingEnabled();
    observation.isRazovaActionDriverEnabled = m_providers.isRazovaActionDriverEnabled();
    observation.detectionElementCount = m_providers.detectionElementCount();
    observation.externalHarnessVisualContext = kExternalHarnessVisualContext;
    return observation;
}

DiruzuEngineSkillList DiruzuEngine::skills()
{
    const std::optional<RunningApplication> frontmost = frontmostApplication();
    const MarkdownAppSkillRegistry* registry = skillRegistry();
    DiruzuEngineSkillList list;
    if (frontmost) {
        list.activeAppName = frontmost->localizedName;
        list.activeBundleIdentifier = frontmost->bundleIdentifier;
    }
    if (registry) {
        list.skills = registry->skillInfos(frontmost);
    }
    list.skillCount = static_cast<std::int64_t>(list.skills.size());
    return list;
}

DiruzuEngineActiveSkill DiruzuEngine::activeSkill()
{
    const std::optional<RunningApplication> frontmost = frontmostApplication();
    const MarkdownAppSkillRegistry* registry = skillRegistry();
    DiruzuEngineActiveSkill answer;
    if (frontmost) {
        answer.activeAppName = frontmost->localizedName;
        answer.activeBundleIdentifier = frontmost->bundleIdentifier;
    }
    if (registry) {
        answer.skill = registry->activeSkillInfo(frontmost);
    }
    return answer;
}

Task<void> DiruzuEngine::activateTargetAppForPerception(std::optional<QString> app)
{
    if (!app) {
        co_return;
    }
    const QString name = trimmingWhitespaceAndNewlines(*app);
    if (name.isEmpty() || !m_services.workspace) {
        co_return;
    }
    Workspace& workspace = *m_services.workspace;
    if (const auto frontmost = workspace.frontmostApplication();
        frontmost && runningApplicationMatches(*frontmost, name)) {
        co_return;
    }
    constexpr std::uint32_t options = activation::activateAllWindows | activation::activateIgnoringOtherApps;
    const QString wanted = lowercased(name);
    const std::vector<RunningApplication> running = workspace.runningApplications();
    const RunningApplication* match = nullptr;
    for (const RunningApplication& candidate : running) {
        if (candidate.bundleIdentifier && lowercased(*candidate.bundleIdentifier) == wanted) {
            match = &candidate;
            break;
        }
    }
    if (!match) {
        for (const RunningApplication& candidate : running) {
            if (candidate.localizedName && lowercased(*candidate.localizedName) == wanted) {
                match = &candidate;
                break;
            }
        }
    }
    // Diruzu does not operate itself: perception for it does not bring it
    // forward.
    if (match && ActionExecutor::isOwnApplication(workspace, *match)) {
        co_return;
    }
    try {
        if (match) {
            workspace.activate(match->pid, options);
            co_await m_services.clock->sleepFor(kActivationSettle);
            co_return;
        }
        std::optional<QString> path = workspace.applicationPathForBundleIdentifier(name);
        if (!path) {
            if (const std::optional<QString> family = appFamily(name)) {
                path = workspace.applicationPathForBundleIdentifier(*family);
            }
        }
        if (!path) {
            console::writeLine(QStringLiteral("[Engine] target app ") + quoted(name)
                               + QStringLiteral(" is not running and could not be found for perception activation"));
            co_return;
        }
        OpenConfiguration configuration;
        configuration.activates = true;
        const WorkspaceOpenResult opened = co_await workspace.openApplication(*path, configuration);
        if (opened.error || !opened.application) {
            const QString description = opened.error ? opened.error->localizedDescription
                                                     : QStringLiteral("The application could not be opened.");
            console::writeLine(QStringLiteral("[Engine] failed to activate ") + quoted(name)
                               + QStringLiteral(" before perception refresh: ") + description);
            co_return;
        }
        workspace.activate(opened.application->pid, options);
        co_await m_services.clock->sleepFor(kLaunchSettle);
    } catch (const CancelledError&) {
        // A cancelled wait only ends the activation early.
    }
}

}  // namespace diruzu
