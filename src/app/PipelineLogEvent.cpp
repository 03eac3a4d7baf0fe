#include "app/PipelineLogEvent.h"

namespace diruzu {

json::Json PipelineLogEvent::toJson() const
{
    json::Json object = json::Json::object();
    object["id"] = json::toStd(id);
    object["timestamp"] = json::toStd(timestamp);
    object["category"] = json::toStd(category);
    object["name"] = json::toStd(name);
    object["status"] = json::toStd(status);
    if (message) {
        object["message"] = json::toStd(*message);
    }
    json::Json meta = json::Json::object();
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        meta[json::toStd(it.key())] = json::toStd(it.value());
    }
    object["metadata"] = std::move(meta);
    return object;
}

std::string PipelineLogEvent::encodedLine() const
{
    return json::encodeSortedCompact(toJson());
}

PipelineLogEvent PipelineLogEvent::fromJson(const json::Json& object)
{
    json::expectObject(object);
    PipelineLogEvent event;
    event.id = json::toQString(json::requireString(object, "id"));
    event.timestamp = json::toQString(json::requireString(object, "timestamp"));
    event.category = json::toQString(json::requireString(object, "category"));
    event.name = json::toQString(json::requireString(object, "name"));
    event.status = json::toQString(json::requireString(object, "status"));
    if (auto message = json::optionalString(object, "message")) {
        event.message = json::toQString(*message);
    }
    const json::Json& meta = json::requireObject(object, "metadata");
    for (auto it = meta.begin(); it != meta.end(); ++it) {
        if (!it.value().is_string()) {
            throw json::JsonDecodeError(QStringLiteral("key \"%1\" is not a string")
                                            .arg(json::toQString(json::joinPath("metadata", it.key()))));
        }
        event.metadata.insert(json::toQString(it.key()), json::toQString(it.value().get<std::string>()));
    }
    return event;
}

std::optional<PipelineLogEvent> PipelineLogEvent::decodeLine(std::string_view line)
{
    auto value = json::parseOrNull(line);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    try {
        return fromJson(*value);
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace diruzu
