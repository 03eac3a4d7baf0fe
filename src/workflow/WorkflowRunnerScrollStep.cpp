// The scroll step: direction, amount and unit read loosely from the step, the
// pane found by the step's point or its label, and the action driver asked
// to scroll there. The step writes its own "action" events: going through
// the executor's logged scroll would record a second pair.

#include "workflow/WorkflowRunner.h"

#include "actions/ActionExecutorError.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"

namespace diruzu {

namespace {

constexpr std::int64_t kDefaultScrollAmount = 3;
constexpr double kPaneSearchTimeoutSeconds = 0.4;
constexpr double kPaneSearchIntervalSeconds = 0.08;

bool isDirectionWord(const QString& lowercased)
{
    static const QSet<QString> words{"up", "down", "left", "right"};
    return words.contains(lowercased);
}

}  // namespace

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
    failStep(QStringLiteral("scroll ") + direction, QStringLiteral("action_failed"),
             QStringLiteral("Scrolling ") + direction + QStringLiteral(" failed: ") + describeError(error)
                 + QStringLiteral(" Use direction up, down, left or right."),
             true);
}

}  // namespace diruzu
