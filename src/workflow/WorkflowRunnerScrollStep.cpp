// The scroll step: direction, amount and unit read loosely from the step, the
// pane found by the step's point or its label, and the action driver asked
// to scroll there. The step writes its own "action" events: going through
// the executor's logged scroll would record a second pair.

#include "workflow/WorkflowRunner.h"

#include "actions/ActionExecutorError.h"
#include "core/Text.h"
#include "grounding/ScreenPointInspector.h"
#include "groundingrules/GroundingRules.h"

namespace diruzu {

namespace {

constexpr std::int64_t kDefaultScrollAmount = 3;
constexpr double kPaneSearchTimeoutSeconds = 0.4;
constexpr double kPaneSearchIntervalSeconds = 0.08;
constexpr int kMaximumAncestorsForScrollArea = 32;
// A scroll bar's value within this of 0 or 1 is at that end.
constexpr double kScrollEndTolerance = 0.001;
constexpr double kScrollEndMessagingTimeoutSeconds = 0.2;

bool isDirectionWord(const QString& lowercased)
{
    static const QSet<QString> words{"up", "down", "left", "right"};
    return words.contains(lowercased);
}

}  // namespace

std::optional<Point> WorkflowRunner::windowCentreToScroll(const std::optional<RunningApplication>& target)
{
    if (!target) {
        return std::nullopt;
    }
    const AXElement application = accessibility().applicationElement(target->pid);
    accessibility().setMessagingTimeout(application, kScrollEndMessagingTimeoutSeconds);
    for (const QString& attribute : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        const auto read = accessibility().copyAttributeValue(application, attribute);
        const auto window = read.ok() ? read.value.element() : std::nullopt;
        if (!window || window->isNull()) {
            continue;
        }
        if (const auto frame = perception().frame(*window)) {
            return frame->center();
        }
    }
    return std::nullopt;
}

bool WorkflowRunner::isScrolledToTheEnd(Point point, const QString& direction)
{
    // The element under the point itself, not the point inspector's answer:
    // the inspector names controls and gives nothing on the background of a
    // page or scroll area, which is where a scroll is usually aimed.
    if (!m_environment.desktop.displays) {
        return false;
    }
    const AXElement systemWide = accessibility().systemWideElement();
    accessibility().setMessagingTimeout(systemWide, kScrollEndMessagingTimeoutSeconds);
    const auto hit =
        accessibility().copyElementAtPosition(systemWide, flipScreenPointY(point, *m_environment.desktop.displays));
    if (!hit.ok() || hit.value.isNull()) {
        return false;
    }
    const bool isVertical = direction == QLatin1String("up") || direction == QLatin1String("down");
    const bool towardsTheEnd = direction == QLatin1String("down") || direction == QLatin1String("right");
    AXElement current = hit.value;
    for (int climbed = 0; climbed <= kMaximumAncestorsForScrollArea; ++climbed) {
        const auto role = accessibility().copyAttributeValue(current, QStringLiteral("AXRole"));
        const QString roleText = role.ok() ? role.value.text().value_or(QString()) : QString();
        if (roleText == QLatin1String("AXScrollArea") || roleText == QLatin1String("AXWebArea")) {
            const auto bar = accessibility().copyAttributeValue(
                current, isVertical ? QStringLiteral("AXVerticalScrollBar") : QStringLiteral("AXHorizontalScrollBar"));
            const auto barElement = bar.ok() ? bar.value.element() : std::nullopt;
            if (!barElement) {
                return false;
            }
            const auto value = accessibility().copyAttributeValue(*barElement, QStringLiteral("AXValue"));
            const auto fraction = value.ok() ? value.value.number() : std::nullopt;
            if (!fraction) {
                return false;
            }
            return towardsTheEnd ? *fraction >= 1 - kScrollEndTolerance : *fraction <= kScrollEndTolerance;
        }
        const auto parent = accessibility().copyAttributeValue(current, QStringLiteral("AXParent"));
        const auto parentElement = parent.ok() ? parent.value.element() : std::nullopt;
        if (!parentElement) {
            return false;
        }
        current = *parentElement;
    }
    return false;
}

Task<void> WorkflowRunner::performScroll(WorkflowStep step, OperationToken token)
{
    if (!isRidiruzarEnabled()) {
        pause(PauseReason::actionRequiresRidiruzar(step.hint));
        co_return;
    }
    const QString direction = GroundingRules::scrollDirection(step.direction, step.value, step.label);
    const std::int64_t amount = step.amount.value_or(kDefaultScrollAmount);
    const QString granularity = step.by.value_or(QStringLiteral("line"));
    const auto target = planTargetApplication();
    const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;

    std::optional<Point> scrollPoint;
    std::optional<Point> hintPoint;
    if (m_latestCaptureForActivePlan) {
        hintPoint = step.hintPoint(Size{static_cast<double>(m_latestCaptureForActivePlan->screenshotWidthInPixels),
                                        static_cast<double>(m_latestCaptureForActivePlan->screenshotHeightInPixels)});
    }
    const QString label = step.label ? text::trimmingWhitespaceAndNewlines(*step.label) : QString();
    if (hintPoint) {
        scrollPoint =
            perception()
                .rawLLMResolution(*hintPoint, QStringLiteral("the area to scroll"), *m_latestCaptureForActivePlan)
                .globalScreenPoint;
    } else if (!label.isEmpty() && !isDirectionWord(text::lowercased(label)) && !skipsAccessibilityForApp(appName)) {
        const auto pane = co_await perception().pollAccessibilityTree(label, appName, kPaneSearchTimeoutSeconds,
                                                                      kPaneSearchIntervalSeconds);
        if (pane) {
            scrollPoint = pane->globalScreenPoint;
        }
    }
    if (!isCurrent(token)) {
        co_return;
    }
    if (scrollPoint) {
        m_lastResolvedGlobalScreenPoint = scrollPoint;
    }
    // A scroll that can move nothing does not complete as if it had: the
    // driver counts wheel events at a bar already at its end as done.
    if (const auto checked = scrollPoint ? scrollPoint : windowCentreToScroll(target)) {
        if (isScrolledToTheEnd(*checked, direction)) {
            failStep(QStringLiteral("scroll ") + direction, QStringLiteral("scroll_at_end"),
                     QStringLiteral("The area there is already scrolled as far ") + direction
                         + QStringLiteral(" as it goes, so scrolling changes nothing. Its end is on the screenshot."),
                     true);
            co_return;
        }
    }

    EventMetadata fields{
        {QStringLiteral("direction"), direction},
        {QStringLiteral("amount"), QString::number(amount)},
        {QStringLiteral("granularity"), granularity},
    };
    if (scrollPoint) {
        fields.insert(ActionExecutor::pointerMetadata(*scrollPoint, {}));
    }
    if (target) {
        fields.insert(ActionExecutor::targetMetadata(target));
    } else {
        for (const char* key : {"target_app", "target_bundle", "target_pid"}) {
            fields.insert(QString::fromLatin1(key), QStringLiteral("unknown"));
        }
    }
    EventRecorder& recorder = *m_environment.recorder;
    const QString category = QString::fromLatin1(ActionExecutor::kEventCategory);
    const QString name = QStringLiteral("scroll");
    recorder.record(category, name, QStringLiteral("started"), std::nullopt, fields);

    ActionExecutor& executor = *m_environment.executor;
    std::exception_ptr error;
    if (!executor.isActionDriverEnabled()) {
        error = std::make_exception_ptr(ActionExecutorError::actionDriverDisabled(executor.actionDriverDisplayName()));
    } else {
        try {
            co_await executor.actionDriver().scroll(direction, amount, granularity, scrollPoint, target);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!error) {
        recorder.record(category, name, QStringLiteral("ok"), std::nullopt, fields);
        if (isCurrent(token)) {
            advanceToNextStep(true);
        }
        co_return;
    }
    recorder.record(category, name, QStringLiteral("failed"), localizedDescription(error), fields);
    if (!isCurrent(token)) {
        co_return;
    }
    if (failIfOwnWindowCovers(error, QStringLiteral("scroll ") + direction, QStringLiteral("the area to scroll"))) {
        co_return;
    }
    failStep(QStringLiteral("scroll ") + direction, QStringLiteral("action_failed"),
             QStringLiteral("Scrolling ") + direction + QStringLiteral(" failed: ") + describeError(error)
                 + QStringLiteral(" Use direction up, down, left or right."),
             true);
}

}  // namespace diruzu
