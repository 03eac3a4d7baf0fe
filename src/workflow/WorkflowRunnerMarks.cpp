// A step's accessibility mark number turned into a resolution (or a note for
// the model that says why the label was used instead), and the events that
// record a mark resolution and the target app's state.

#include "workflow/WorkflowRunner.h"

#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"

#include <limits>

namespace diruzu {

namespace {

using text::quoted;

constexpr int kLabelsUnrelated = 2;

}  // namespace

std::optional<ElementResolver::Resolution> WorkflowRunner::resolveMarkNumber(const std::optional<WorkflowStep>& step,
                                                                             const QString& label)
{
    if (!step || !step->accessibilityMarkNumber) {
        return std::nullopt;
    }
    const std::int64_t number = *step->accessibilityMarkNumber;
    const QString numberText = QString::number(number);
    std::optional<AccessibilityTreeResolver::ElementMark> mark;
    if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
        mark = perception().mark(static_cast<int>(number));
    }
    if (!mark) {
        appendStepNote(QStringLiteral("Mark %1 is not in the element list Diruzu last sent, so the label was used "
                                      "instead.")
                           .arg(numberText));
        return std::nullopt;
    }
    const bool hasLabel = !text::trimmingWhitespaceAndNewlines(label).isEmpty();
    if (hasLabel
        && GroundingRules::labelAgreement(text::trimmingWhitespaceAndNewlines(label), mark->label)
            == kLabelsUnrelated) {
        appendStepNote(QStringLiteral("Mark %1 is ").arg(numberText) + quoted(mark->label) + QStringLiteral(", not ")
                       + quoted(label)
                       + QStringLiteral(", so the label was used instead. Read the number from the latest element "
                                        "list."));
        return std::nullopt;
    }

    std::optional<Rect> frame;
    std::optional<Rect> display;
    if (mark->elementReference) {
        frame = perception().frame(mark->elementReference->element);
    }
    if (frame && frame->width() > 1 && frame->height() > 1) {
        for (const ScreenInfo& screen : m_environment.desktop.displays->screens()) {
            if (screen.frameBottomLeft.intersects(*frame)) {
                display = screen.frameBottomLeft;
                break;
            }
        }
    }
    if (!display) {
        appendStepNote(QStringLiteral("Mark %1 (").arg(numberText) + quoted(mark->label)
                       + QStringLiteral(") is no longer on screen, so the label was used instead."));
        return std::nullopt;
    }

    const AXElement element = mark->elementReference->element;
    const auto roleRead = accessibility().copyAttributeValue(element, QStringLiteral("AXRole"));
    const std::optional<QString> role = roleRead.ok() ? roleRead.value.text() : std::nullopt;
    console::writeLine(QStringLiteral("[Workflow] ✓ mark %1 → ").arg(numberText) + quoted(mark->label)
                       + QStringLiteral(" [") + role.value_or(QStringLiteral("?")) + QLatin1Char(']'));

    ElementResolver::Resolution resolution;
    resolution.globalScreenPoint = frame->center();
    resolution.displayFrame = *display;
    resolution.label = hasLabel ? label : mark->label;
    resolution.source = ElementResolver::ResolutionSource::accessibilityTree;
    resolution.globalScreenRect = frame;
    resolution.matchedTitle = mark->label;
    resolution.matchedRole = role;
    resolution.accessibilityElement = element;
    return resolution;
}

void WorkflowRunner::logMarkResolved(const ElementResolver::Resolution& resolution,
                                     const std::optional<WorkflowStep>& step)
{
    TraceFields metadata = traceFields();
    const TraceFields resolved = resolutionTraceFields(resolution);
    for (auto it = resolved.cbegin(); it != resolved.cend(); ++it) {
        metadata.insert(it.key(), it.value());
    }
    metadata.insert(QStringLiteral("mark_number"),
                    step && step->accessibilityMarkNumber ? QString::number(*step->accessibilityMarkNumber)
                                                          : QString());
    record(QStringLiteral("resolved"), QStringLiteral("ok"), std::nullopt, metadata);
}

void WorkflowRunner::logTargetAppState(const RunningApplication& application)
{
    const AXElement element = accessibility().applicationElement(application.pid);
    accessibility().setMessagingTimeout(element, 0.2);
    const auto windows = accessibility().copyAttributeValue(element, QStringLiteral("AXWindows"));
    QString windowCount = QStringLiteral("unknown");
    if (windows.ok()) {
        const auto list = windows.value.elements();
        windowCount = QString::number(list ? list->size() : 0);
    }
    TraceFields metadata = traceFields();
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    metadata.insert(QStringLiteral("is_in_front"), flag(application.isActive));
    metadata.insert(QStringLiteral("is_hidden"), flag(application.isHidden));
    metadata.insert(QStringLiteral("answers_accessibility"), flag(windows.error != AXError::cannotComplete));
    metadata.insert(QStringLiteral("accessibility_windows"), windowCount);
    metadata.insert(QStringLiteral("on_screen_windows"),
                    QString::number(perception().onScreenWindows(application.pid)));
    record(QStringLiteral("target_app_state"), application.isActive ? QStringLiteral("ok") : QStringLiteral("info"),
           std::nullopt, metadata);
}

}  // namespace diruzu
