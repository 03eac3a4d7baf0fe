#include "RazovaDriverCore/RazovaDriverConfig.h"

#include <cmath>
#include <limits>

namespace diruzu {

namespace {

// "agent_cursor" → "agentCursor": the first word in lower case, each later
// one capitalised; leading and trailing underscores stay. A name of one word
// (already camelCase) is unchanged.
std::string camelCaseKey(const std::string& key)
{
    const auto first = key.find_first_not_of('_');
    if (first == std::string::npos) {
        return key;
    }
    const auto last = key.find_last_not_of('_');
    const QStringList words =
        json::toQString(key.substr(first, last - first + 1)).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (words.size() <= 1) {
        return key;
    }
    QString joined = words.front().toLower();
    for (qsizetype index = 1; index < words.size(); ++index) {
        const QString lower = words[index].toLower();
        joined += lower.left(1).toUpper() + lower.mid(1);
    }
    return key.substr(0, first) + json::toStd(joined) + key.substr(last + 1);
}

// The members of an object under their camelCase names.
json::Json camelCased(const json::Json& object)
{
    json::Json result = json::Json::object();
    for (const auto& [key, member] : object.items()) {
        result[camelCaseKey(key)] = member;
    }
    return result;
}

const json::Json* member(const json::Json& object, const char* camelName)
{
    const auto found = object.find(camelName);
    return found == object.end() ? nullptr : &*found;
}

std::optional<bool> readBool(const json::Json& object, const char* name)
{
    const json::Json* value = member(object, name);
    if (!value || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

// The motion numbers are fractions of the chord and a damping factor, all
// near 1; beyond a hundred they only push the cursor's path (or the spring's
// settling time) towards infinity.
constexpr double kLargestMotionMagnitude = 100;

// A motion number: finite and no larger than `kLargestMotionMagnitude`
// either way, else nothing, as a value that is not a number.
std::optional<double> readMotionNumber(const json::Json& object, const char* name)
{
    const json::Json* value = member(object, name);
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::abs(number) > kLargestMotionMagnitude) {
        return std::nullopt;
    }
    return number;
}

// A whole number that fits; 3.0 counts, 3.5 does not.
std::optional<std::int64_t> readInteger(const json::Json& object, const char* name)
{
    const json::Json* value = member(object, name);
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()
            && value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) >= 9.2e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

std::optional<AgentCursorConfig::Motion> readMotion(const json::Json& object)
{
    const json::Json* value = member(object, "motion");
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    const json::Json motion = camelCased(*value);
    const auto startHandle = readMotionNumber(motion, "startHandle");
    const auto endHandle = readMotionNumber(motion, "endHandle");
    const auto arcSize = readMotionNumber(motion, "arcSize");
    const auto arcFlow = readMotionNumber(motion, "arcFlow");
    const auto spring = readMotionNumber(motion, "spring");
    if (!startHandle || !endHandle || !arcSize || !arcFlow || !spring) {
        return std::nullopt;
    }
    return AgentCursorConfig::Motion{*startHandle, *endHandle, *arcSize, *arcFlow, *spring};
}

// A style field: absent or null is no value; any other type spoils the style.
bool readOptionalText(const json::Json& style, const char* name, std::optional<QString>& into)
{
    const json::Json* value = member(style, name);
    if (!value || value->is_null()) {
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    into = json::toQString(value->get<std::string>());
    return true;
}

AgentCursorConfig::Style readStyle(const json::Json& object)
{
    const json::Json* value = member(object, "style");
    if (!value || !value->is_object()) {
        return {};
    }
    const json::Json style = camelCased(*value);
    AgentCursorConfig::Style result;
    if (const json::Json* colors = member(style, "gradientColors"); colors && !colors->is_null()) {
        if (!colors->is_array()) {
            return {};
        }
        QStringList texts;
        for (const auto& entry : *colors) {
            if (!entry.is_string()) {
                return {};
            }
            texts.append(json::toQString(entry.get<std::string>()));
        }
        result.gradientColors = texts;
    }
    if (!readOptionalText(style, "bloomColor", result.bloomColor)
        || !readOptionalText(style, "imagePath", result.imagePath)) {
        return {};
    }
    return result;
}

AgentCursorConfig readAgentCursor(const json::Json& object)
{
    const json::Json* value = member(object, "agentCursor");
    if (!value || !value->is_object()) {
        return {};
    }
    const json::Json cursor = camelCased(*value);
    AgentCursorConfig result;
    result.enabled = readBool(cursor, "enabled").value_or(true);
    result.motion = readMotion(cursor).value_or(AgentCursorConfig::Motion{});
    result.style = readStyle(cursor);
    return result;
}

}  // namespace

QString captureModeName(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::vision: return QStringLiteral("vision");
    case CaptureMode::ax: return QStringLiteral("ax");
    case CaptureMode::som: return QStringLiteral("som");
    }
    return QStringLiteral("som");
}

CaptureMode captureModeFromName(const QString& name)
{
    if (name == QLatin1String("vision") || name == QLatin1String("screenshot")) {
        return CaptureMode::vision;
    }
    if (name == QLatin1String("ax")) {
        return CaptureMode::ax;
    }
    if (name == QLatin1String("som")) {
        return CaptureMode::som;
    }
    throw json::JsonDecodeError(
        QStringLiteral("Unknown capture_mode: %1. Expected one of: vision, ax, som.").arg(name));
}

json::Json RazovaDriverConfig::toJson() const
{
    json::Json style = json::Json::object();
    const AgentCursorConfig::Style& cursorStyle = agentCursor.style;
    if (cursorStyle.gradientColors) {
        json::Json colors = json::Json::array();
        for (const QString& color : *cursorStyle.gradientColors) {
            colors.push_back(json::toStd(color));
        }
        style["gradient_colors"] = colors;
    }
    if (cursorStyle.bloomColor) {
        style["bloom_color"] = json::toStd(*cursorStyle.bloomColor);
    }
    if (cursorStyle.imagePath) {
        style["image_path"] = json::toStd(*cursorStyle.imagePath);
    }
    const AgentCursorConfig::Motion& motion = agentCursor.motion;
    json::Json record = json::Json::object();
    record["schema_version"] = schemaVersion;
    record["agent_cursor"] = {
        {"enabled", agentCursor.enabled},
        {"motion",
         {{"start_handle", motion.startHandle},
          {"end_handle", motion.endHandle},
          {"arc_size", motion.arcSize},
          {"arc_flow", motion.arcFlow},
          {"spring", motion.spring}}},
        {"style", style},
    };
    record["capture_mode"] = json::toStd(captureModeName(captureMode));
    record["telemetry_enabled"] = telemetryEnabled;
    record["auto_update_enabled"] = autoUpdateEnabled;
    record["max_image_dimension"] = maxImageDimension;
    return record;
}

RazovaDriverConfig RazovaDriverConfig::fromJson(const json::Json& value)
{
    if (!value.is_object()) {
        throw json::JsonDecodeError(QStringLiteral("Expected to decode a dictionary but found another value instead."));
    }
    const json::Json object = camelCased(value);
    RazovaDriverConfig config;
    config.schemaVersion = readInteger(object, "schemaVersion").value_or(config.schemaVersion);
    config.agentCursor = readAgentCursor(object);
    if (const json::Json* mode = member(object, "captureMode"); mode && mode->is_string()) {
        try {
            config.captureMode = captureModeFromName(json::toQString(mode->get<std::string>()));
        } catch (const json::JsonDecodeError&) {
            config.captureMode = CaptureMode::som;
        }
    }
    config.telemetryEnabled = readBool(object, "telemetryEnabled").value_or(true);
    config.autoUpdateEnabled = readBool(object, "autoUpdateEnabled").value_or(true);
    config.maxImageDimension = readInteger(object, "maxImageDimension").value_or(config.maxImageDimension);
    return config;
}

}  // namespace diruzu
