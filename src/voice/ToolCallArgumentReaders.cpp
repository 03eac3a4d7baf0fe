#include "voice/ToolCallArgumentReaders.h"

#include "core/Numeric.h"
#include "core/Text.h"

#include <cmath>
#include <limits>

namespace diruzu::ToolCallArgumentReaders {

namespace {

using json::Json;

// A text holding a JSON object or array (no bare fragments).
std::optional<Json> parseContainerText(const std::string& text)
{
    auto parsed = json::parseOrNull(text);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        return std::nullopt;
    }
    return parsed;
}

// The nearest whole number (halves away from zero), or nothing when it is
// not a finite number or does not fit.
std::optional<std::int64_t> roundedInteger(double value)
{
    return numeric::truncatedInteger<std::int64_t>(text::roundHalfAwayFromZero(value));
}

bool isSignedDigits(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return false;
        }
    }
    return true;
}

}  // namespace

const QSet<QString>& knownWorkflowStepArgumentKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("label"),
        QStringLiteral("type"),
        QStringLiteral("value"),
        QStringLiteral("hint"),
        QStringLiteral("direction"),
        QStringLiteral("amount"),
        QStringLiteral("by"),
        QStringLiteral("point_2d"),
        QStringLiteral("box_2d"),
        QStringLiteral("targetContext"),
        QStringLiteral("target_context"),
        QStringLiteral("target_mark"),
        QStringLiteral("existing_text"),
        QStringLiteral("to_point_2d"),
        QStringLiteral("to_label"),
        QStringLiteral("modifiers"),
    };
    return keys;
}

std::vector<json::Json> workflowSteps(const json::Json& arguments)
{
    if (!arguments.is_object()) {
        return {};
    }
    for (const char* key : {"steps", "step"}) {
        const auto found = arguments.find(key);
        if (found != arguments.end()) {
            auto steps = workflowStepDictionaries(*found);
            if (!steps.empty()) {
                return steps;
            }
        }
    }
    Json step = knownWorkflowStepArguments(arguments);
    if (step.contains("label") || step.contains("type") || step.contains("point_2d")) {
        return {std::move(step)};
    }
    return {};
}

std::vector<json::Json> workflowStepDictionaries(const json::Json& value)
{
    if (value.is_object()) {
        return {value};
    }
    if (value.is_string()) {
        const auto parsed = parseContainerText(value.get_ref<const std::string&>());
        return parsed ? workflowStepDictionaries(*parsed) : std::vector<Json>{};
    }
    if (!value.is_array()) {
        return {};
    }
    // A list of objects comes back unchanged; any other list is read element
    // by element, which keeps the objects in it in the same order.
    std::vector<Json> steps;
    for (const Json& element : value) {
        auto read = workflowStepDictionaries(element);
        steps.insert(steps.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    }
    return steps;
}

json::Json knownWorkflowStepArguments(const json::Json& arguments)
{
    Json known = Json::object();
    if (!arguments.is_object()) {
        return known;
    }
    for (const auto& [key, value] : arguments.items()) {
        if (knownWorkflowStepArgumentKeys().contains(QString::fromStdString(key))) {
            known[key] = value;
        }
    }
    return known;
}

std::optional<std::vector<std::int64_t>> parseIntArray(const json::Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (const auto parsed = parseContainerText(text); parsed && parsed->is_array()) {
            return parseIntArray(&*parsed);
        }
        Json pieces = Json::array();
        QString piece;
        for (const QChar character : QString::fromStdString(text)) {
            if (character == u',' || character.isSpace()) {
                if (!piece.isEmpty()) {
                    pieces.push_back(piece.toStdString());
                    piece.clear();
                }
            } else {
                piece.append(character);
            }
        }
        if (!piece.isEmpty()) {
            pieces.push_back(piece.toStdString());
        }
        return parseIntArray(&pieces);
    }
    if (!value->is_array() || value->empty()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> numbers;
    numbers.reserve(value->size());
    for (const Json& element : *value) {
        const auto number = parseNumber(&element);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    return numbers;
}

std::optional<std::int64_t> parseNumber(const json::Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            // Beyond the signed range the value has no integer here; never
            // wrap it around.
            const auto unsignedValue = value->get<std::uint64_t>();
            if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(unsignedValue);
        }
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        return roundedInteger(value->get<double>());
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    const QString trimmed =
        text::trimmingWhitespaceAndNewlines(QString::fromStdString(value->get_ref<const std::string&>()));
    if (isSignedDigits(trimmed)) {
        if (const auto integer = text::parseInteger(trimmed)) {
            return static_cast<std::int64_t>(*integer);
        }
    }
    if (const auto decimal = text::parseDecimal(trimmed)) {
        return roundedInteger(*decimal);
    }
    return std::nullopt;
}

}  // namespace diruzu::ToolCallArgumentReaders
