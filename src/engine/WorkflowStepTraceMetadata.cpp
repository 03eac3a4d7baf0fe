#include "engine/WorkflowStepTraceMetadata.h"

#include "actions/TypedTextMask.h"
#include "core/Text.h"

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

bool isPresent(const std::optional<QString>& text)
{
    return text && !text::trimmingWhitespaceAndNewlines(*text).isEmpty();
}

}  // namespace

bool entersTypedText(const WorkflowStep& step)
{
    return step.type == StepType::type || step.type == StepType::setValue;
}

QString displayedStepText(const WorkflowStep& step, const QString& text)
{
    return entersTypedText(step) ? maskedTypedText(text) : text;
}

EventMetadata workflowStepTraceMetadata(const WorkflowStep& step)
{
    const QString none = QStringLiteral("none");
    EventMetadata metadata;
    metadata.insert(QStringLiteral("step_id"), step.id);
    metadata.insert(QStringLiteral("action_type"), WorkflowStep::rawValue(step.type));
    // A type step without value types its label.
    const bool labelIsTyped = entersTypedText(step) && !step.value;
    metadata.insert(QStringLiteral("label"),
                    step.label ? (labelIsTyped ? maskedTypedText(*step.label) : *step.label) : none);
    metadata.insert(QStringLiteral("value_preview"),
                    step.value ? displayedStepText(step, text::graphemePrefix(*step.value, 80)) : none);
    metadata.insert(QStringLiteral("target_id"), step.targetID.value_or(none));
    metadata.insert(QStringLiteral("target_mark"), step.targetMark ? QString::number(*step.targetMark) : none);
    metadata.insert(QStringLiteral("target_context"),
                    step.targetContext ? WorkflowStep::rawValue(*step.targetContext) : none);
    metadata.insert(QStringLiteral("hint"), step.hint);
    if (step.direction) {
        metadata.insert(QStringLiteral("direction"), *step.direction);
    }
    if (step.amount) {
        metadata.insert(QStringLiteral("amount"), QString::number(*step.amount));
    }
    if (step.by) {
        metadata.insert(QStringLiteral("by"), *step.by);
    }
    if (step.box2DNormalized) {
        QStringList numbers;
        for (const std::int64_t number : *step.box2DNormalized) {
            numbers.append(QString::number(number));
        }
        metadata.insert(QStringLiteral("box_2d"), numbers.join(QLatin1Char(',')));
    }
    return metadata;
}

std::optional<QString> validateWorkflowStepPayload(const WorkflowStep& step)
{
    // A value that is present but blank is not replaced by the label.
    const bool valueOrLabel = step.value ? isPresent(step.value) : isPresent(step.label);
    switch (step.type) {
    case StepType::keyboardShortcut:
        return isPresent(step.label) ? std::nullopt
                                     : std::optional<QString>(QStringLiteral("keyboard_shortcut_missing"));
    case StepType::pressKey:
        return isPresent(step.label) ? std::nullopt : std::optional<QString>(QStringLiteral("press_key_missing"));
    case StepType::type:
        return valueOrLabel ? std::nullopt : std::optional<QString>(QStringLiteral("type_text_missing"));
    case StepType::openApp:
    case StepType::openURL:
    case StepType::setValue:
        if (valueOrLabel) {
            return std::nullopt;
        }
        return WorkflowStep::rawValue(step.type) + QStringLiteral("_payload_missing");
    default: return std::nullopt;
    }
}

bool isTargetlessKeyboardStep(const WorkflowStep& step)
{
    const bool keyboard =
        step.type == StepType::keyboardShortcut || step.type == StepType::pressKey || step.type == StepType::type;
    return keyboard && !isPresent(step.targetID) && !step.targetMark
        && step.targetContext != WorkflowStep::TargetContext::visibleElement
        && (!step.box2DNormalized || step.box2DNormalized->empty()) && !step.hintX && !step.hintY;
}

}  // namespace diruzu
