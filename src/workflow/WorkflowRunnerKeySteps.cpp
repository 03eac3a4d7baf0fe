// The steps that act without a point on screen: open an app, open an address
// or a path, press a key combination, press one key. Guided, each pauses for
// Ridiruzar; in Ridiruzar each hands its text to the executor and advances
// or fails with a sentence for the live model.

#include "workflow/WorkflowRunner.h"

#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "core/Console.h"
#include "core/Text.h"
#include "workflow/RunnerWaits.h"

#include <exception>

namespace diruzu {

namespace {

const QString kKeysText = QStringLiteral("Return, Escape, Tab, Space, Delete, ForwardDelete, Up, Down, Left, Right, "
                                         "PageUp, PageDown, Home, End, F1 to F12, or a single letter, digit or "
                                         "punctuation mark");
const QString kExampleAddress = QStringLiteral("https://www.wikipedia.org");

using text::quoted;

// Diruzu's refusal to open itself needs no advice on naming the app.
bool isOwnApplicationRefusal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ActionExecutorError& refusal) {
        return refusal.isOwnApplicationTarget();
    } catch (...) {
        return false;
    }
}

// The open step moves on by the screen, not by the application handed back.
Task<void> withoutOpenedApplication(Task<std::optional<RunningApplication>> opening)
{
    (void)co_await std::move(opening);
}

}  // namespace

QStringList WorkflowRunner::keyStepCandidates(const WorkflowStep& step)
{
    QStringList candidates;
    for (const auto* text : {&step.value, &step.label}) {
        if (!*text) {
            continue;
        }
        const QString trimmed = text::trimmingWhitespaceAndNewlines(**text);
        if (!trimmed.isEmpty() && !candidates.contains(trimmed)) {
            candidates.append(trimmed);
        }
    }
    return candidates;
}

std::optional<RunningApplication> WorkflowRunner::planTargetApplication()
{
    if (!m_activePlan || !m_activePlan->app) {
        return std::nullopt;
    }
    auto application = perception().runningApplication(*m_activePlan->app);
    if (application) {
        m_resolvedTargetProcessIdentifier = application->pid;
    }
    return application;
}

Task<void> WorkflowRunner::performOpenApp(WorkflowStep step, OperationToken token)
{
    if (pauseUnlessRidiruzar(step)) {
        co_return;
    }
    const std::optional<QString> name = step.label ? step.label : (m_activePlan ? m_activePlan->app : std::nullopt);
    if (!name || name->isEmpty()) {
        failStep(QStringLiteral("openApp"), QStringLiteral("missing_label"),
                 QStringLiteral("An openApp step needs the app's name in label."), true);
        co_return;
    }
    co_await finishOpening(withoutOpenedApplication(m_environment.executor->openApplication(*name)), token, *name,
                           QStringLiteral(" Check the app's exact name, or open it another way (Spotlight, the Dock, a "
                                          "URL)."));
}

Task<void> WorkflowRunner::performOpenURL(WorkflowStep step, OperationToken token)
{
    if (pauseUnlessRidiruzar(step)) {
        co_return;
    }
    const auto address = WorkflowStep::openURLTargetText(step.label, step.value);
    if (!address) {
        failStep(step.label.value_or(QStringLiteral("openURL")), QStringLiteral("missing_label"),
                 QStringLiteral("An openURL step needs the address in label, such as ") + kExampleAddress
                     + QStringLiteral(". ") + quoted(step.label.value_or(QString()))
                     + QStringLiteral(" is not an address. To type into a field, use a type step."),
                 true);
        co_return;
    }
    // Neither the conditional nor the opening is made inside the co_await: GCC 12 destroys
    // such a temporary twice.
    const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;
    Task<void> opening = m_environment.executor->openURL(*address, appName);
    co_await finishOpening(std::move(opening), token, *address, QString());
}

Task<void> WorkflowRunner::finishOpening(Task<void> opening, OperationToken token, QString target,
                                         QString failureAdvice)
{
    const std::exception_ptr error = co_await errorOf(std::move(opening));
    if (!isCurrent(token)) {
        co_return;
    }
    if (!error) {
        advanceToNextStep(true);
        co_return;
    }
    const QString advice = isOwnApplicationRefusal(error) ? QString() : failureAdvice;
    failStep(target, QStringLiteral("action_failed"),
             quoted(target) + QStringLiteral(" could not be opened: ") + describeError(error) + advice, true);
}

Task<void> WorkflowRunner::performKeyboardShortcut(WorkflowStep step, OperationToken token)
{
    co_await performKeyStep(KeyStepKind::keyboardShortcut, std::move(step), token);
}

Task<void> WorkflowRunner::performPressKey(WorkflowStep step, OperationToken token)
{
    co_await performKeyStep(KeyStepKind::pressKey, std::move(step), token);
}

Task<void> WorkflowRunner::performKeyStep(KeyStepKind kind, WorkflowStep step, OperationToken token)
{
    if (pauseUnlessRidiruzar(step)) {
        co_return;
    }
    const bool isShortcut = kind == KeyStepKind::keyboardShortcut;
    const QStringList candidates = keyStepCandidates(step);
    if (candidates.isEmpty()) {
        failStep(isShortcut ? QStringLiteral("keyboardShortcut") : QStringLiteral("pressKey"),
                 QStringLiteral("missing_label"),
                 isShortcut
                     ? QStringLiteral("A keyboardShortcut step needs the combination in label, such as command+s.")
                     : QStringLiteral("A pressKey step needs the key's name in label, such as Return."),
                 true);
        co_return;
    }
    const auto target = planTargetApplication();
    std::exception_ptr lastError;
    for (const QString& candidate : candidates) {
        // One statement per operation: GCC 12 starts both coroutine calls of
        // a conditional expression inside a co_await.
        Task<void> press;
        if (isShortcut) {
            press = m_environment.executor->pressKeyboardShortcut(candidate, target);
        } else {
            press = m_environment.executor->pressKey(candidate, target);
        }
        const std::exception_ptr error = co_await errorOf(std::move(press));
        // A plan stopped or replaced during the press neither advances, nor
        // fails, nor tries its next candidate on the newer plan's screen.
        if (!isCurrent(token)) {
            co_return;
        }
        if (!error) {
            advanceToNextStep(false);
            co_return;
        }
        console::writeLine(
            (isShortcut ? QStringLiteral("[Workflow] keyboard shortcut ") : QStringLiteral("[Workflow] press key "))
            + quoted(candidate) + QStringLiteral(" failed: ") + localizedDescription(error));
        lastError = error;
    }
    const QString first = candidates.front();
    failStep(first, QStringLiteral("action_failed"),
             isShortcut ? QStringLiteral("The shortcut ") + quoted(first) + QStringLiteral(" could not be pressed: ")
                     + describeError(lastError)
                     + QStringLiteral(" Write it as modifiers and one key joined by +, such as command+shift+n. Keys: ")
                     + kKeysText + QLatin1Char('.')
                        : QStringLiteral("The key ") + quoted(first) + QStringLiteral(" could not be pressed: ")
                     + describeError(lastError) + QStringLiteral(" Keys: ") + kKeysText + QLatin1Char('.'),
             true);
}

}  // namespace diruzu
