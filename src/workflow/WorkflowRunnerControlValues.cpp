// Setting a control's own value (a slider's position, a checkbox's state)
// for a set-value step, when the step names such a control; anything else
// goes on to the focused field.

#include "workflow/WorkflowRunner.h"

#include "core/Text.h"
#include "grounding/LabelledControl.h"

namespace diruzu {

namespace {

constexpr double kSettleTimeoutSeconds = 2.0;
const QString kValueIndicatorRole = QStringLiteral("AXValueIndicator");

using text::quoted;

}  // namespace

Task<std::optional<WorkflowRunner::ControlValueOutcome>>
WorkflowRunner::setStepControlValue(WorkflowStep step, QString requestedValue,
                                    std::optional<RunningApplication> targetApplication, OperationToken token)
{
    const QString label = step.label ? text::trimmingWhitespaceAndNewlines(*step.label) : QString();
    // A step without a value took it from its label, which then names nothing.
    const bool isLabelUsable = !label.isEmpty() && step.value && label != requestedValue;
    const bool hasPoint = step.hasOwnPoint();
    if (!isLabelUsable && !hasPoint && !step.accessibilityMarkNumber) {
        co_return std::nullopt;
    }
    co_await perception().waitUntilStable(kSettleTimeoutSeconds);
    // A plan stopped or replaced meanwhile moves no control.
    if (!isCurrent(token)) {
        co_return std::nullopt;
    }
    const std::vector<CompanionScreenCapture> captures = co_await captureScreensOrEmpty();
    if (!isCurrent(token)) {
        co_return std::nullopt;
    }
    std::optional<CompanionScreenCapture> capture;
    for (const CompanionScreenCapture& candidate : captures) {
        if (candidate.isCursorScreen) {
            capture = candidate;
            break;
        }
    }
    if (!capture && !captures.empty()) {
        capture = captures.front();
    }

    const QString controlLabel = isLabelUsable ? label : QStringLiteral("the control");
    std::optional<ElementResolver::Resolution> resolution = resolveMarkNumber(step, isLabelUsable ? label : QString());
    if (!resolution) {
        if (!isLabelUsable && !hasPoint) {
            co_return std::nullopt;
        }
        const std::optional<Point> hintPoint = capture
            ? step.hintPoint(Size{static_cast<double>(capture->screenshotWidthInPixels),
                                  static_cast<double>(capture->screenshotHeightInPixels)})
            : step.hintPoint(std::nullopt);
        // Named first: GCC 12 destroys a temporary made inside a co_await's
        // arguments twice.
        const QString searchedLabel = isLabelUsable ? label : QStringLiteral("control");
        const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;
        resolution = co_await perception().resolve(searchedLabel, hintPoint, capture, appName,
                                                   m_previousStepResolvedGlobalScreenPoint, hasPoint, false, false);
        if (!isCurrent(token) || !resolution) {
            co_return std::nullopt;
        }
    }
    // A text beside a slider or a checkbox names it but holds no value.
    if (LabelledControl::isStaticTextLabel(*resolution)) {
        if (auto control = LabelledControl::find(accessibility(), *resolution, ActionExecutor::valueSettableRoles())) {
            resolution = std::move(control);
        }
    }
    co_return co_await applyControlValue(requestedValue, *resolution, controlLabel, targetApplication);
}

Task<std::optional<WorkflowRunner::ControlValueOutcome>>
WorkflowRunner::applyControlValue(QString requestedValue, ElementResolver::Resolution resolution, QString controlLabel,
                                  std::optional<RunningApplication> targetApplication)
{
    std::optional<AXElement> element = resolution.accessibilityElement;
    QString role = resolution.matchedRole.value_or(QString());
    // A slider's thumb stands for the slider.
    if (role == kValueIndicatorRole && element) {
        const auto parent = accessibility().copyAttributeValue(*element, QStringLiteral("AXParent"));
        if (const auto parentElement = parent.ok() ? parent.value.element() : std::nullopt) {
            const auto parentRole = accessibility().copyAttributeValue(*parentElement, QStringLiteral("AXRole"));
            if (const auto roleText = parentRole.ok() ? parentRole.value.text() : std::nullopt) {
                element = parentElement;
                role = *roleText;
            }
        }
    }
    if (!element || !ActionExecutor::valueSettableRoles().contains(role)) {
        co_return std::nullopt;
    }
    const QString name = resolution.matchedTitle.value_or(controlLabel);
    m_lastResolvedGlobalScreenPoint = resolution.globalScreenPoint;
    m_previousStepResolvedGlobalScreenPoint = resolution.globalScreenPoint;
    if (m_pointHandlerForActivePlan) {
        m_pointHandlerForActivePlan(resolution);
    }
    QString report;
    try {
        report = co_await m_environment.executor->setControlValue(requestedValue, *element, role, targetApplication);
    } catch (const std::exception& error) {
        co_return ControlValueOutcome{ControlValueOutcome::Kind::failed,
                                      {},
                                      name,
                                      quoted(name) + QStringLiteral(" could not be set to ") + quoted(requestedValue)
                                          + QStringLiteral(": ") + describeError(error)};
    }
    co_return ControlValueOutcome{
        ControlValueOutcome::Kind::set, quoted(name) + QLatin1Char(' ') + report + QLatin1Char('.'), {}, {}};
}

}  // namespace diruzu
