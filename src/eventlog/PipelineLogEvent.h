#pragma once

// One pipeline event: the system's one structured log record. Its JSON form
// is one line of a day file (keys sorted, "/" escaped, "message" only when
// present, "metadata" always).

#include "core/EventRecorder.h"
#include "core/Json.h"

#include <QMap>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace diruzu {

// Further facts of an event, keys in snake_case, values text.
using PipelineLogMetadata = EventMetadata;

struct PipelineLogEvent {
    QString id;  // upper-case UUID
    QString timestamp;  // UTC, milliseconds: 2026-03-05T14:07:09.042Z
    QString category;
    QString name;
    QString status;
    std::optional<QString> message;
    PipelineLogMetadata metadata;

    bool operator==(const PipelineLogEvent&) const = default;

    json::Json toJson() const;
    // The day-file line without its line feed.
    std::string encodedLine() const;

    // An object with "id", "timestamp", "category", "name", "status" (strings),
    // "metadata" (an object of strings) and optionally "message" (a string);
    // other keys are ignored. Throws JsonDecodeError naming the faulty key.
    static PipelineLogEvent fromJson(const json::Json& object);
    // One stored line; nullopt when it is not JSON (including invalid UTF-8)
    // or not an event.
    static std::optional<PipelineLogEvent> decodeLine(std::string_view line);
};

}  // namespace diruzu
