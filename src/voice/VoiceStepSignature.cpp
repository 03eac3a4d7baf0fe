#include "voice/VoiceStepSignature.h"

#include "actions/TypedTextMask.h"
#include "core/Text.h"

namespace diruzu {

namespace {

constexpr std::int64_t kSignatureGridInPixels = 40;
constexpr int kDescribedValueLimit = 40;

bool entersText(WorkflowStep::StepType type)
{
    return type == WorkflowStep::StepType::type || type == WorkflowStep::StepType::setValue;
}

}  // namespace

QString voiceStepSignature(const WorkflowStep& step)
{
    const QString label = text::trimmingWhitespaceAndNewlines(step.label.value_or(QString()));
    QString signature = WorkflowStep::rawValue(step.type) + QLatin1Char('|') + label + QLatin1Char('|')
        + step.value.value_or(QString()) + QLatin1Char('|') + step.direction.value_or(QString());
    if (label.isEmpty() && step.hintX && step.hintY) {
        // Whole-number division truncates toward zero, so a point a few pixels
        // off still names the same action.
        signature += QStringLiteral("|@") + QString::number(*step.hintX / kSignatureGridInPixels) + QLatin1Char(',')
            + QString::number(*step.hintY / kSignatureGridInPixels);
    }
    return signature;
}

QString voiceStepDescription(const WorkflowStep& step)
{
    const QString raw = WorkflowStep::rawValue(step.type);
    if (entersText(step.type)) {
        QString value = step.value.value_or(QString());
        if (text::graphemeCount(value) > kDescribedValueLimit) {
            value = text::graphemePrefix(value, kDescribedValueLimit) + QStringLiteral("…");
        }
        return raw + QStringLiteral(" \"") + value + QLatin1Char('"');
    }
    if (step.type == WorkflowStep::StepType::drag) {
        const QString givenPoint = QStringLiteral("the given point");
        return QStringLiteral("drag ") + step.label.value_or(givenPoint) + QStringLiteral(" to ")
            + step.destinationLabel.value_or(givenPoint);
    }
    if (step.type == WorkflowStep::StepType::scroll) {
        return QStringLiteral("scroll ") + step.direction.value_or(step.value.value_or(QString()));
    }
    return raw + QLatin1Char(' ') + step.label.value_or(step.value.value_or(QString()));
}

WorkflowStep withTypedTextMasked(WorkflowStep step)
{
    if (!entersText(step.type)) {
        return step;
    }
    if (step.value) {
        step.value = maskedTypedText(*step.value);
    } else if (step.label) {
        step.label = maskedTypedText(*step.label);
    }
    return step;
}

}  // namespace diruzu
