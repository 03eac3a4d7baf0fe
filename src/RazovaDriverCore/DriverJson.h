#pragma once

// JSON readers the driver's records share.

#include "core/Json.h"
#include "platform/DesktopTypes.h"

#include <limits>

namespace diruzu {

// An integer member that must fit a process id.
inline ProcessId requireProcessId(const json::Json& object, std::string_view key, std::string_view path)
{
    const std::int64_t value = json::requireInt(object, key, path);
    if (value < std::numeric_limits<ProcessId>::min() || value > std::numeric_limits<ProcessId>::max()) {
        throw json::JsonDecodeError(
            QStringLiteral("key \"%1\" does not fit a process id").arg(json::toQString(json::joinPath(path, key))));
    }
    return static_cast<ProcessId>(value);
}

}  // namespace diruzu
