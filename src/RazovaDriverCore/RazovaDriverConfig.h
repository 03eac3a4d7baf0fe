#pragma once

// The driver's settings as a record: the schema version, the agent cursor's
// section (on or off, the five motion numbers, the style texts), the capture
// mode, the telemetry and automatic-update switches and the largest image
// dimension. In the configuration file the field names are written in
// snake_case; every key that is missing or unreadable takes its default on
// its own, except that the motion numbers and the style fall back as a whole.

#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace diruzu {

enum class CaptureMode { vision, ax, som };

// "vision", "ax", "som".
QString captureModeName(CaptureMode mode);
// Those three and "screenshot" (an older name of vision); any other text
// throws json::JsonDecodeError "Unknown capture_mode: <text>. Expected one of:
// vision, ax, som."
CaptureMode captureModeFromName(const QString& name);

struct AgentCursorConfig {
    struct Motion {
        double startHandle = 0.3;
        double endHandle = 0.3;
        double arcSize = 0.25;
        double arcFlow = 0.0;
        double spring = 0.72;
        friend bool operator==(const Motion&, const Motion&) = default;
    };
    // Every field optional; how they become the cursor's look is the
    // cursor style's business.
    struct Style {
        std::optional<QStringList> gradientColors;
        std::optional<QString> bloomColor;
        std::optional<QString> imagePath;
        friend bool operator==(const Style&, const Style&) = default;
    };

    bool enabled = true;
    Motion motion;
    Style style;
    friend bool operator==(const AgentCursorConfig&, const AgentCursorConfig&) = default;
};

struct RazovaDriverConfig {
    std::int64_t schemaVersion = 1;
    AgentCursorConfig agentCursor;
    CaptureMode captureMode = CaptureMode::som;
    bool telemetryEnabled = true;
    bool autoUpdateEnabled = true;
    std::int64_t maxImageDimension = 1568;
    friend bool operator==(const RazovaDriverConfig&, const RazovaDriverConfig&) = default;

    static RazovaDriverConfig defaults() { return {}; }

    // Every key in snake_case; absent style fields left out.
    json::Json toJson() const;
    // Keys in snake_case or camelCase alike. Throws json::JsonDecodeError
    // only when `value` is not an object; everything inside falls back.
    static RazovaDriverConfig fromJson(const json::Json& value);
};

}  // namespace diruzu
