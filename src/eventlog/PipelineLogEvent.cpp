#include "eventlog/PipelineLogEvent.h"

#include <algorithm>
#include <utility>
#include <vector>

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
    // Every event is recorded and written, so the line is written directly
    // rather than through a document; the bytes are those of
    // `encodeSortedCompact(toJson())`: keys in UTF-8 byte order, "/" escaped.
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(static_cast<std::size_t>(metadata.size()));
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        members.emplace_back(json::toStd(it.key()), json::toStd(it.value()));
    }
    // The map's order is UTF-16 order; the line's is UTF-8 byte order. Two
    // keys that encode alike (unpaired surrogates) are one key in a document,
    // holding the value assigned last.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto field = [](std::string& out, std::string_view key, const QString& value) {
        out += '"';
        out += key;
        out += "\":";
        json::appendQuotedString(out, json::toStd(value), true);
    };
    std::string out;
    out.reserve(256);
    out += '{';
    field(out, "category", category);
    out += ',';
    field(out, "id", id);
    if (message) {
        out += ',';
        field(out, "message", *message);
    }
    out += ",\"metadata\":{";
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        json::appendQuotedString(out, members[i].first, true);
        out += ':';
        json::appendQuotedString(out, members[i].second, true);
    }
    out += "},";
    field(out, "name", name);
    out += ',';
    field(out, "status", status);
    out += ',';
    field(out, "timestamp", timestamp);
    out += '}';
    return out;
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
