// While a plan runs, the runner watches which app comes forward: the
// target's own app (or its family) is fine, an app an open step brought up
// becomes the target, and any other app pauses a guided plan (Ridiruzar
// tolerates one per step, since its action brings the target back). Here
// too is the accessibility fingerprint of the target's focused window,
// taken before a guided click and compared after it.

#include "workflow/WorkflowRunner.h"

#include "core/Console.h"
#include "core/Text.h"

#include <QHash>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

constexpr double kApplicationMessagingTimeoutSeconds = 0.2;

}  // namespace

void WorkflowRunner::handleAppActivation(const std::optional<RunningApplication>& application)
{
    if (!m_activePlan || m_pausedReason) {
        return;
    }
    if (!application || !application->bundleIdentifier) {
        return;
    }
    const QString bundleID = *application->bundleIdentifier;
    const std::optional<QString> ownBundleID = workspace().currentApplication().bundleIdentifier;
    if (ownBundleID && *ownBundleID == bundleID) {
        return;
    }
    const auto step = currentStep();
    const bool isOpeningStep = step && (step->type == StepType::openApp || step->type == StepType::openURL);
    // Evaluated every time: a matching app is adopted as the target.
    const bool isFamily = isTargetAppFamily(*application);
    if ((m_resolvedTargetProcessIdentifier && *m_resolvedTargetProcessIdentifier == application->pid) || isFamily) {
        return;
    }
    if (!isRidiruzarEnabled()) {
        pause(PauseReason::userSwitchedToUnrelatedApp(bundleID));
    } else if (isOpeningStep) {
        m_planTargetAppBundleID = bundleID;
        m_resolvedTargetProcessIdentifier = application->pid;
    } else if (m_unrelatedActivationsToleratedThisStep > 0) {
        pause(PauseReason::userSwitchedToUnrelatedApp(bundleID));
    } else {
        ++m_unrelatedActivationsToleratedThisStep;
        console::writeLine(QStringLiteral("[Workflow] ") + bundleID
                           + QStringLiteral(" came forward during the step — continuing; the action brings its target "
                                            "back"));
    }
}

bool WorkflowRunner::isTargetAppFamily(const RunningApplication& application)
{
    if (application.bundleIdentifier && m_planTargetAppBundleID
        && *application.bundleIdentifier == *m_planTargetAppBundleID) {
        return true;
    }
    QStringList familyNames;
    const auto step = currentStep();
    for (const std::optional<QString>& name : {m_activePlan ? m_activePlan->app : std::nullopt,
                                               step && step->type == StepType::openApp ? step->label : std::nullopt}) {
        // A blank name would be contained in every app's name.
        const QString cleaned = name ? text::lowercased(text::trimmingWhitespaceAndNewlines(*name)) : QString();
        if (!cleaned.isEmpty()) {
            familyNames.append(cleaned);
        }
    }
    const std::optional<QString> name =
        application.localizedName ? std::optional(text::lowercased(*application.localizedName)) : std::nullopt;
    const std::optional<QString> bundle =
        application.bundleIdentifier ? std::optional(text::lowercased(*application.bundleIdentifier)) : std::nullopt;
    for (const QString& family : familyNames) {
        if ((name && name->contains(family)) || (bundle && bundle->contains(family))) {
            m_planTargetAppBundleID = application.bundleIdentifier;
            return true;
        }
    }
    return false;
}

QString WorkflowRunner::fingerprintValueText(const AXValue& value)
{
    return valueText(value, fingerprintValueCharacterLimit);
}

void WorkflowRunner::accessibilityFingerprint(const AXElement& element, int level, QStringList& lines, int lineLimit,
                                              MonotonicTime deadline)
{
    if (lines.size() >= lineLimit || level > fingerprintDeepestLevel || m_environment.clock->now() >= deadline) {
        return;
    }
    const auto textOf = [this, &element](const QString& attribute) {
        const auto read = accessibility().copyAttributeValue(element, attribute);
        return read.ok() ? read.value.text().value_or(QString()) : QString();
    };
    const auto value = accessibility().copyAttributeValue(element, QStringLiteral("AXValue"));
    lines.append(textOf(QStringLiteral("AXRole")) + QLatin1Char('|') + textOf(QStringLiteral("AXTitle"))
                 + QLatin1Char('|') + (value.ok() ? fingerprintValueText(value.value) : QString()));
    const auto children = accessibility().copyAttributeValue(element, QStringLiteral("AXChildren"));
    const auto childList = children.ok() ? children.value.elements() : std::nullopt;
    if (!childList) {
        return;
    }
    for (const AXElement& child : *childList) {
        if (lines.size() >= lineLimit) {
            break;
        }
        accessibilityFingerprint(child, level + 1, lines, lineLimit, deadline);
    }
}

std::optional<QString> WorkflowRunner::focusedWindowFingerprint(const std::optional<QString>& appName)
{
    if (!accessibility().isProcessTrusted() || !appName) {
        return std::nullopt;
    }
    const auto application = perception().runningApplication(*appName);
    if (!application) {
        return std::nullopt;
    }
    const AXElement element = accessibility().applicationElement(application->pid);
    accessibility().setMessagingTimeout(element, kApplicationMessagingTimeoutSeconds);
    const auto focused = accessibility().copyAttributeValue(element, QStringLiteral("AXFocusedWindow"));
    const auto window = focused.ok() ? focused.value.element() : std::nullopt;
    if (!window) {
        return std::nullopt;
    }
    const MonotonicTime deadline =
        saturatingAdd(m_environment.clock->now(), secondsToNanoseconds(fingerprintTimeLimitSeconds));
    QStringList lines;
    accessibilityFingerprint(*window, 0, lines, fingerprintLineLimit, deadline);
    if (lines.size() < fingerprintFewestLines) {
        return std::nullopt;
    }
    // Compared only within one run, never stored.
    return QString::number(qHash(lines.join(QLatin1Char('\n'))));
}

}  // namespace diruzu
