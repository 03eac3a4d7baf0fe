// Before the runner acts in Ridiruzar, the app the plan names must be there
// to act on: a step for an app that is installed but not running fails with
// what is in front instead; a background app is brought forward; a running
// app without a window is reopened, with a note that the screen changed.

#include "workflow/WorkflowRunner.h"

#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "workflow/RunnerWaits.h"

#include <QSet>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

constexpr int kWindowWaitTests = 10;
constexpr auto kWindowWaitPause = std::chrono::milliseconds(200);

bool needsReadyApp(StepType type)
{
    static const QSet<StepType> kinds{
        StepType::click, StepType::rightClick,       StepType::doubleClick, StepType::tripleClick, StepType::hover,
        StepType::drag,  StepType::keyboardShortcut, StepType::pressKey,    StepType::type,        StepType::setValue,
        StepType::scroll};
    return kinds.contains(type);
}

using text::quoted;

}  // namespace

Task<bool> WorkflowRunner::ensureTargetAppReady(WorkflowStep step, OperationToken token)
{
    if (!needsReadyApp(step.type) || !m_activePlan || !m_activePlan->app) {
        co_return true;
    }
    const QString appName = text::trimmingWhitespaceAndNewlines(*m_activePlan->app);
    if (appName.isEmpty() || text::lowercased(appName) == QLatin1String("unknown")) {
        co_return true;
    }

    const auto application = perception().runningApplication(appName);
    if (!application) {
        const auto installed =
            GroundingRules::matchingApplicationName(appName, ActionExecutor::installedApplicationNames(workspace()));
        if (!installed) {
            co_return true;
        }
        QString front;
        if (const auto frontmost = frontmostOtherApplication(); frontmost && frontmost->localizedName) {
            front = QStringLiteral(" The app in front is ") + quoted(*frontmost->localizedName)
                + QStringLiteral(": if this step belongs there, resubmit it with that app name.");
        }
        failStep(appName, QStringLiteral("target_app_not_running"),
                 quoted(*installed) + QStringLiteral(" is not running, so this step has nothing to act on.") + front
                     + QStringLiteral(" To use ") + quoted(*installed)
                     + QStringLiteral(", open it first with an openApp step."),
                 true);
        co_return false;
    }

    // Diruzu does not operate itself: a step for its own process fails before
    // Diruzu is brought forward or anything reaches it.
    if (ActionExecutor::isOwnApplication(workspace(), *application)) {
        const ActionExecutorError refusal =
            ActionExecutorError::ownApplicationTarget(application->localizedName.value_or(appName));
        failStep(appName, QStringLiteral("action_failed"), refusal.message(), true);
        co_return false;
    }
    m_resolvedTargetProcessIdentifier = application->pid;
    logTargetAppState(*application);
    if (!application->isActive) {
        try {
            co_await m_environment.executor->focusTargetWindow(*application);
        } catch (const std::exception&) {
            // Focusing is a courtesy: the checks below run either way.
        }
        // A plan stopped or replaced meanwhile is not reopened or noted.
        if (!isCurrent(token)) {
            co_return false;
        }
    }
    if (application->activationPolicy != ActivationPolicy::regular
        || application->bundleIdentifier == QLatin1String("com.apple.finder")
        || !isRunningWithoutWindow(*application)) {
        co_return true;
    }

    const QString name = application->localizedName.value_or(appName);
    console::writeLine(QStringLiteral("[Workflow] ") + quoted(name)
                       + QStringLiteral(" is running without a window — reopening it before the step"));
    try {
        (void)co_await m_environment.executor->openApplication(application->bundleIdentifier.value_or(name));
    } catch (const std::exception& error) {
        if (isCurrent(token)) {
            console::writeLine(QStringLiteral("[Workflow] reopening ") + quoted(name) + QStringLiteral(" failed: ")
                               + describeError(error));
        }
        co_return isCurrent(token);
    }
    for (int test = 0; test < kWindowWaitTests; ++test) {
        if (!isCurrent(token)) {
            co_return false;
        }
        if (!isRunningWithoutWindow(*application)) {
            break;
        }
        // A cancelled pause is waited out: the test after it must not come
        // back to back.
        co_await m_environment.clock->pauseFor(kWindowWaitPause);
    }
    if (!isCurrent(token)) {
        co_return false;
    }
    appendStepNote(quoted(name)
                   + QStringLiteral(" had no window open, so Diruzu reopened it before this step; the screen may "
                                    "differ from the screenshot this step was chosen from."));
    co_return true;
}

}  // namespace diruzu
