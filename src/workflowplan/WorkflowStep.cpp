#include "workflowplan/WorkflowStep.h"

#include "core/Text.h"

#include <array>
#include <functional>
#include <string>
#include <utility>

namespace diruzu {

namespace {

using json::Json;
using json::OrderedJson;

constexpr std::array<std::pair<WorkflowStep::StepType, const char*>, 15> kStepTypeNames{{
    {WorkflowStep::StepType::click, "click"},
    {WorkflowStep::StepType::rightClick, "rightClick"},
    {WorkflowStep::StepType::doubleClick, "doubleClick"},
    {WorkflowStep::StepType::tripleClick, "tripleClick"},
    {WorkflowStep::StepType::hover, "hover"},
    {WorkflowStep::StepType::drag, "drag"},
    {WorkflowStep::StepType::openApp, "openApp"},
    {WorkflowStep::StepType::openURL, "openURL"},
    {WorkflowStep::StepType::keyboardShortcut, "keyboardShortcut"},
    {WorkflowStep::StepType::pressKey, "pressKey"},
    {WorkflowStep::StepType::type, "type"},
    {WorkflowStep::StepType::setValue, "setValue"},
    {WorkflowStep::StepType::scroll, "scroll"},
    {WorkflowStep::StepType::waitForState, "waitForState"},
    {WorkflowStep::StepType::observe, "observe"},
}};

constexpr std::array<std::pair<WorkflowStep::TargetContext, const char*>, 4> kTargetContextNames{{
    {WorkflowStep::TargetContext::visibleElement, "visibleElement"},
    {WorkflowStep::TargetContext::currentHighlight, "currentHighlight"},
    {WorkflowStep::TargetContext::currentSelection, "currentSelection"},
    {WorkflowStep::TargetContext::focusedElement, "focusedElement"},
}};

template <typename Enum, std::size_t N>
QString nameOf(const std::array<std::pair<Enum, const char*>, N>& table, Enum value)
{
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueNamed(const std::array<std::pair<Enum, const char*>, N>& table, const QString& raw)
{
    for (const auto& [candidate, name] : table) {
        if (raw == QLatin1String(name)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// ---- encoding

void putText(OrderedJson& out, const char* key, const std::optional<QString>& value)
{
    if (value) {
        out[key] = json::toStd(*value);
    }
}

void putInt(OrderedJson& out, const char* key, const std::optional<std::int64_t>& value)
{
    if (value) {
        out[key] = *value;
    }
}

// ---- decoding: the core readers give the strict rules and the key paths

std::optional<QString> readText(const Json& object, const char* key, std::string_view path)
{
    if (auto text = json::optionalString(object, key, path)) {
        return json::toQString(*text);
    }
    return std::nullopt;
}

// One element of a list, read with the same strict rules as a member: the
// element stands in a one-key object whose key is its place in the list.
Json elementHolder(const Json& element, const std::string& place)
{
    Json holder = Json::object();
    holder[place] = element;
    return holder;
}

std::optional<std::vector<std::int64_t>> readIntegers(const Json& object, const char* key, std::string_view path)
{
    const Json* list = json::optionalArray(object, key, path);
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::int64_t> integers;
    integers.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string place = json::indexPath(key, i);
        integers.push_back(json::requireInt(elementHolder((*list)[i], place), place, path));
    }
    return integers;
}

std::optional<QStringList> readTexts(const Json& object, const char* key, std::string_view path)
{
    const Json* list = json::optionalArray(object, key, path);
    if (!list) {
        return std::nullopt;
    }
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(list->size()));
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string place = json::indexPath(key, i);
        texts.append(json::toQString(json::requireString(elementHolder((*list)[i], place), place, path)));
    }
    return texts;
}

[[noreturn]] void refuseRawValue(std::string_view path, const char* key, const QString& raw, const char* what)
{
    throw json::JsonDecodeError(QStringLiteral("key \"%1\" is not %2: \"%3\"")
                                    .arg(json::toQString(json::joinPath(path, key)), QLatin1String(what), raw));
}

}  // namespace

// ---------------------------------------------------------------- raw values

const std::vector<WorkflowStep::StepType>& WorkflowStep::allStepTypes()
{
    static const std::vector<StepType> types = [] {
        std::vector<StepType> all;
        for (const auto& entry : kStepTypeNames) {
            all.push_back(entry.first);
        }
        return all;
    }();
    return types;
}

QString WorkflowStep::rawValue(StepType type)
{
    return nameOf(kStepTypeNames, type);
}

std::optional<WorkflowStep::StepType> WorkflowStep::stepTypeFromRawValue(const QString& raw)
{
    return valueNamed(kStepTypeNames, raw);
}

QString WorkflowStep::rawValue(TargetContext context)
{
    return nameOf(kTargetContextNames, context);
}

std::optional<WorkflowStep::TargetContext> WorkflowStep::targetContextFromRawValue(const QString& raw)
{
    return valueNamed(kTargetContextNames, raw);
}

// ---------------------------------------------------------------- identifiers and points

QString WorkflowStep::makeID(const QString& prefix)
{
    QString kept = text::graphemePrefix(text::normalizedMatchKey(prefix), 10);
    if (kept.isEmpty()) {
        kept = QStringLiteral("action");
    }
    return kept + QLatin1Char('_') + text::uuidString().left(8);
}

std::optional<Point> WorkflowStep::hintPoint(std::optional<Size> screenshotSizeInPixels) const
{
    if (hintX && hintY) {
        return Point{static_cast<double>(*hintX), static_cast<double>(*hintY)};
    }
    if (!box2DNormalized || box2DNormalized->size() != 4 || !screenshotSizeInPixels) {
        return std::nullopt;
    }
    const auto& box = *box2DNormalized;
    const double y1 = static_cast<double>(box[0]);
    const double x1 = static_cast<double>(box[1]);
    const double y2 = static_cast<double>(box[2]);
    const double x2 = static_cast<double>(box[3]);
    return Point{(x1 + x2) / 2 * screenshotSizeInPixels->width / 1000,
                 (y1 + y2) / 2 * screenshotSizeInPixels->height / 1000};
}

// ---------------------------------------------------------------- JSON

json::OrderedJson WorkflowStep::toJson() const
{
    OrderedJson out = OrderedJson::object();
    out["id"] = json::toStd(id);
    out["type"] = json::toStd(rawValue(type));
    putText(out, "label", label);
    putText(out, "targetID", targetID);
    putInt(out, "targetMark", targetMark);
    putText(out, "value", value);
    putText(out, "direction", direction);
    putInt(out, "amount", amount);
    putText(out, "by", by);
    if (targetContext) {
        out["targetContext"] = json::toStd(rawValue(*targetContext));
    }
    out["hint"] = json::toStd(hint);
    putInt(out, "hintX", hintX);
    putInt(out, "hintY", hintY);
    if (box2DNormalized) {
        out["box2DNormalized"] = *box2DNormalized;
    }
    putInt(out, "screenNumber", screenNumber);
    putText(out, "existingTextHandling", existingTextHandling);
    if (modifiers) {
        OrderedJson list = OrderedJson::array();
        for (const QString& modifier : *modifiers) {
            list.push_back(json::toStd(modifier));
        }
        out["modifiers"] = std::move(list);
    }
    putInt(out, "destinationHintX", destinationHintX);
    putInt(out, "destinationHintY", destinationHintY);
    putText(out, "destinationLabel", destinationLabel);
    putInt(out, "accessibilityMarkNumber", accessibilityMarkNumber);
    return out;
}

WorkflowStep WorkflowStep::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    WorkflowStep step;
    step.id = json::toQString(json::requireString(object, "id", path));
    const QString typeText = json::toQString(json::requireString(object, "type", path));
    const auto type = stepTypeFromRawValue(typeText);
    if (!type) {
        refuseRawValue(path, "type", typeText, "a step type");
    }
    step.type = *type;
    step.label = readText(object, "label", path);
    step.targetID = readText(object, "targetID", path);
    step.targetMark = json::optionalInt(object, "targetMark", path);
    step.value = readText(object, "value", path);
    step.direction = readText(object, "direction", path);
    step.amount = json::optionalInt(object, "amount", path);
    step.by = readText(object, "by", path);
    if (auto contextText = readText(object, "targetContext", path)) {
        const auto context = targetContextFromRawValue(*contextText);
        if (!context) {
            refuseRawValue(path, "targetContext", *contextText, "a target context");
        }
        step.targetContext = *context;
    }
    step.hint = json::toQString(json::requireString(object, "hint", path));
    step.hintX = json::optionalInt(object, "hintX", path);
    step.hintY = json::optionalInt(object, "hintY", path);
    step.box2DNormalized = readIntegers(object, "box2DNormalized", path);
    step.screenNumber = json::optionalInt(object, "screenNumber", path);
    step.existingTextHandling = readText(object, "existingTextHandling", path);
    step.modifiers = readTexts(object, "modifiers", path);
    step.destinationHintX = json::optionalInt(object, "destinationHintX", path);
    step.destinationHintY = json::optionalInt(object, "destinationHintY", path);
    step.destinationLabel = readText(object, "destinationLabel", path);
    step.accessibilityMarkNumber = json::optionalInt(object, "accessibilityMarkNumber", path);
    return step;
}

}  // namespace diruzu

std::size_t std::hash<diruzu::WorkflowStep>::operator()(const diruzu::WorkflowStep& step) const noexcept
{
    // The JSON form tells every field apart (an absent optional leaves its
    // key out, an empty list is written), so equal steps hash alike.
    return std::hash<std::string>()(diruzu::json::encodeCompact(step.toJson()));
}
