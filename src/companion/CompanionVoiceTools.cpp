// The pure part of the voice tool handlers: reading the model's step
// dictionaries, the first step's check, and the tools' fixed texts and
// responses.

#include "companion/CompanionVoiceTools.h"

#include "actions/TypedTextMask.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "voice/ToolCallArgumentReaders.h"

#include <QRegularExpression>

#include <cmath>

namespace diruzu {

namespace CompanionVoiceTools {

namespace {

using ToolCallArgumentReaders::parseIntArray;
using ToolCallArgumentReaders::parseNumber;

const QString kStepTypeList =
    QStringLiteral("click, doubleClick, tripleClick, rightClick, hover, drag, keyboardShortcut, "
                   "pressKey, type, setValue, openApp, openURL, scroll, observe");

const json::Json* member(const json::Json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<QString> textMember(const json::Json& object, const char* key)
{
    const json::Json* value = member(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return json::toQString(value->get_ref<const std::string&>());
}

std::optional<QString> firstText(const json::Json& object, const char* key, const char* otherKey)
{
    if (auto found = textMember(object, key)) {
        return found;
    }
    return textMember(object, otherKey);
}

bool hasCount(const json::Json& object, const char* key, std::size_t count)
{
    const auto values = parseIntArray(member(object, key));
    return values && values->size() == count;
}

std::optional<QStringList> modifiersOf(const json::Json& object)
{
    const json::Json* value = member(object, "modifiers");
    if (!value) {
        return std::nullopt;
    }
    if (value->is_array()) {
        QStringList list;
        for (const json::Json& element : *value) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            list.append(json::toQString(element.get_ref<const std::string&>()));
        }
        return list;
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    static const QRegularExpression separators(QStringLiteral("[+,\\- ]"));
    return json::toQString(value->get_ref<const std::string&>()).split(separators, Qt::SkipEmptyParts);
}

// A [y, x] point in 0..1000 scaled to pixels, truncated toward zero.
std::pair<std::int64_t, std::int64_t> scaledPoint(double y, double x, Size pixels)
{
    return {static_cast<std::int64_t>(std::trunc(pixels.width * x / 1000.0)),
            static_cast<std::int64_t>(std::trunc(pixels.height * y / 1000.0))};
}

std::optional<std::pair<std::int64_t, std::int64_t>> hintPointOf(const std::optional<std::vector<std::int64_t>>& point,
                                                                 const std::optional<std::vector<std::int64_t>>& box,
                                                                 Size pixels)
{
    if (point) {
        return scaledPoint(double((*point)[0]), double((*point)[1]), pixels);
    }
    if (box) {
        const auto& b = *box;
        return scaledPoint((double(b[0]) + double(b[2])) / 2.0, (double(b[1]) + double(b[3])) / 2.0, pixels);
    }
    return std::nullopt;
}

// How a value of the wrong kind is named in a refusal. The value itself is
// never quoted: it may be text the step was to type.
QString kindOfValue(const json::Json& value)
{
    if (value.is_object()) {
        return QStringLiteral("an object");
    }
    if (value.is_array()) {
        return QStringLiteral("a list");
    }
    if (value.is_boolean()) {
        return QStringLiteral("true or false");
    }
    if (value.is_number()) {
        return QStringLiteral("a number");
    }
    return QStringLiteral("text");
}

// A present argument whose value cannot be used as the step's type means it
// is refused, never read as absent: a scroll "sideways" by "lots" scrolled
// down 3, and a value given as an object typed the label instead. Null
// counts as absent, and absent optional arguments keep their defaults.
std::optional<QString> wrongTypedArgumentMessage(const json::Json& step, const QString& kind)
{
    static const char* const kTextKeys[] = {
        "label",         "value",        "to_label",      "direction",     "by", "hint", "target_id", "targetID",
        "existing_text", "existingText", "targetContext", "target_context"};
    for (const char* key : kTextKeys) {
        const json::Json* value = member(step, key);
        if (value && !value->is_null() && !value->is_string()) {
            return QStringLiteral("The %1 of a %2 step must be text, not %3. Call it again with %1 as text.")
                .arg(QLatin1String(key), kind, kindOfValue(*value));
        }
    }
    if (kind == QLatin1String("scroll")) {
        if (const auto direction = textMember(step, "direction")) {
            const QString word = text::lowercased(text::trimmingWhitespaceAndNewlines(*direction));
            if (!word.isEmpty() && !GroundingRules::scrollDirections().contains(word)) {
                return QStringLiteral("The direction of a scroll step must be up, down, left or right. Call it again "
                                      "with one of them in direction.");
            }
        }
    }
    for (const char* key : {"amount", "target_mark", "targetMark"}) {
        const json::Json* value = member(step, key);
        if (value && !value->is_null() && !parseNumber(value)) {
            return QStringLiteral("The %1 of a %2 step must be a whole number, not %3.")
                .arg(QLatin1String(key), kind, value->is_string() ? QStringLiteral("a word") : kindOfValue(*value));
        }
    }
    if (const json::Json* modifiers = member(step, "modifiers");
        modifiers && !modifiers->is_null() && !modifiersOf(step)) {
        return QStringLiteral("The modifiers of a %1 step must be key names, such as [\"cmd\", \"shift\"].").arg(kind);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::int64_t>>
validatedNormalizedCoordinates(const std::optional<std::vector<std::int64_t>>& values, std::size_t expectedCount)
{
    if (!values || values->size() != expectedCount) {
        return std::nullopt;
    }
    const bool inRange =
        std::all_of(values->begin(), values->end(), [](std::int64_t value) { return value >= 0 && value <= 1000; });
    if (inRange) {
        return values;
    }
    QStringList written;
    for (std::int64_t value : *values) {
        written.append(QString::number(value));
    }
    console::writeLine(QStringLiteral("[Tool] ignoring out-of-range coordinates [") + written.join(QStringLiteral(", "))
                       + QStringLiteral("] — using the label instead"));
    return std::nullopt;
}

QString unknownStepTypeMessage(const QString& typeText)
{
    return QLatin1Char('"') + typeText + QStringLiteral("\" is not a step type Diruzu can run. Use one of: ")
        + kStepTypeList + QLatin1Char('.');
}

std::optional<StepRefusal> firstStepRefusal(const json::Json& step)
{
    const bool hasTarget = hasCount(step, "point_2d", 2) || hasCount(step, "box_2d", 4)
        || parseNumber(member(step, "target_mark")).has_value();
    const std::optional<QString> destinationLabel = textMember(step, "to_label");
    const bool hasDestination = hasCount(step, "to_point_2d", 2)
        || (destinationLabel && !text::trimmingWhitespaceAndNewlines(*destinationLabel).isEmpty());
    if (const json::Json* type = member(step, "type"); type && !type->is_null() && !type->is_string()) {
        return StepRefusal{
            QStringLiteral("invalid_step"),
            QStringLiteral("The type of a step must be text, not %1. Use one of: ").arg(kindOfValue(*type))
                + kStepTypeList + QLatin1Char('.')};
    }
    const std::optional<QString> typeText = textMember(step, "type");
    const std::optional<QString> typeName = WorkflowStep::parseToolStepType(typeText);
    if (!typeName) {
        return StepRefusal{QStringLiteral("unknown_step_type"), unknownStepTypeMessage(typeText.value_or(QString()))};
    }
    if (auto message = wrongTypedArgumentMessage(step, *typeName)) {
        return StepRefusal{QStringLiteral("invalid_step"), *message};
    }
    if (auto message = WorkflowStep::validationError(*typeName, textMember(step, "label"), textMember(step, "value"),
                                                     hasTarget, hasDestination)) {
        return StepRefusal{QStringLiteral("invalid_step"), *message};
    }
    return std::nullopt;
}

WorkflowStep parseWorkflowStep(int position, const json::Json& dictionary,
                               const std::optional<CompanionScreenCapture>& capture, Size fallbackImageSizeInPixels)
{
    WorkflowStep step;
    step.id = QStringLiteral("step_") + QString::number(position + 1);
    const std::optional<QString> typeName = WorkflowStep::parseToolStepType(textMember(dictionary, "type"));
    step.type = (typeName ? WorkflowStep::stepTypeFromRawValue(*typeName) : std::nullopt)
                    .value_or(WorkflowStep::StepType::click);
    step.label = textMember(dictionary, "label");
    step.targetID = firstText(dictionary, "target_id", "targetID");
    step.value = textMember(dictionary, "value");
    step.direction = textMember(dictionary, "direction");
    step.amount = parseNumber(member(dictionary, "amount"));
    step.by = textMember(dictionary, "by");
    if (auto context = firstText(dictionary, "targetContext", "target_context")) {
        step.targetContext = WorkflowStep::parseLenientTargetContext(context);
    }
    step.hint = textMember(dictionary, "hint").value_or(QString());

    const auto point = validatedNormalizedCoordinates(parseIntArray(member(dictionary, "point_2d")), 2);
    const auto box = validatedNormalizedCoordinates(parseIntArray(member(dictionary, "box_2d")), 4);
    const auto destination = validatedNormalizedCoordinates(parseIntArray(member(dictionary, "to_point_2d")), 2);
    const Size fallback = fallbackImageSizeInPixels;
    std::optional<Size> captured;
    if (capture) {
        captured = Size{double(capture->screenshotWidthInPixels), double(capture->screenshotHeightInPixels)};
    }
    auto hint = captured ? hintPointOf(point, box, *captured) : std::nullopt;
    if (!hint) {
        hint = hintPointOf(point, box, fallback);
    }
    if (hint) {
        step.hintX = hint->first;
        step.hintY = hint->second;
    }
    step.box2DNormalized = box;
    step.existingTextHandling = firstText(dictionary, "existing_text", "existingText");
    step.modifiers = modifiersOf(dictionary);
    if (destination) {
        const auto scaled = hintPointOf(destination, std::nullopt, captured.value_or(fallback));
        step.destinationHintX = scaled->first;
        step.destinationHintY = scaled->second;
    }
    step.destinationLabel = textMember(dictionary, "to_label");
    // The first mark key present decides, whatever it holds.
    if (const json::Json* mark = member(dictionary, "target_mark")) {
        step.accessibilityMarkNumber = parseNumber(mark);
    } else {
        step.accessibilityMarkNumber = parseNumber(member(dictionary, "targetMark"));
    }
    return step;
}

QString loggedStepLabel(const WorkflowStep& step)
{
    if (!step.label) {
        return QStringLiteral("<unlabeled>");
    }
    // A typing step without a value types its label; merging typing steps
    // may since have copied that label into the value.
    const bool entersText = step.type == WorkflowStep::StepType::type || step.type == WorkflowStep::StepType::setValue;
    if (entersText && (!step.value || *step.value == *step.label)) {
        return maskedTypedText(*step.label);
    }
    return *step.label;
}

QString loggedStepLabels(const std::vector<WorkflowStep>& steps)
{
    QStringList quoted;
    for (const WorkflowStep& step : steps) {
        quoted.append(QLatin1Char('"') + loggedStepLabel(step) + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::optional<QString> firstStepLabel(const std::vector<json::Json>& steps)
{
    if (steps.empty()) {
        return std::nullopt;
    }
    return textMember(steps.front(), "label");
}

QString noteText(const QString& trimmedTitle, const QString& trimmedBody)
{
    if (!trimmedTitle.isEmpty() && !trimmedBody.contains(trimmedTitle, Qt::CaseInsensitive)) {
        return trimmedTitle + QLatin1Char('\n') + trimmedBody;
    }
    return trimmedBody;
}

const json::OrderedJson& duplicateResponse()
{
    static const json::OrderedJson response = {{"ok", true}, {"duplicate", true}};
    return response;
}

json::OrderedJson refusal(const QString& reason, const std::optional<QString>& message)
{
    json::OrderedJson response = {{"ok", false}, {"reason", json::toStd(reason)}};
    if (message) {
        response["message"] = json::toStd(*message);
    }
    return response;
}

const json::OrderedJson& pointAtElementDisabledResponse()
{
    static const json::OrderedJson response =
        refusal(QStringLiteral("point_at_element_disabled"),
                QStringLiteral("point_at_element is disabled. Use submit_workflow_plan for computer actions, or answer "
                               "conversationally for visual explanations."));
    return response;
}

}  // namespace CompanionVoiceTools

}  // namespace diruzu
