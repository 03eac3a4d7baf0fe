#pragma once

// The driver's two grants: Accessibility (reading other apps' trees and
// delivering input) and Screen Recording (capturing windows and displays),
// checked afresh on every call, and the status that reports both, also as
// JSON. Screen Recording counts only once a real shareable-content query
// succeeds. The driver's `Permissions` lives in the package's own namespace,
// apart from the platform's service of the same name.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Json.h"
#include "core/Task.h"

namespace diruzu {

struct PermissionsStatus {
    bool accessibility = false;
    bool screenRecording = false;
    friend bool operator==(const PermissionsStatus&, const PermissionsStatus&) = default;

    bool allGranted() const { return accessibility && screenRecording; }
    // {"accessibility", "screen_recording"} in that order.
    json::OrderedJson toJson() const;
    // Both keys required, each a Boolean; others ignored. Throws
    // json::JsonDecodeError.
    static PermissionsStatus fromJson(const json::Json& object);
};

namespace RazovaDriverCore {

class Permissions {
public:
    Permissions() = delete;

    // Both grants; the accessibility check runs on a worker while the
    // shareable-content probe waits, so the main thread never blocks.
    static Task<PermissionsStatus> currentStatus(DriverEnvironment environment);
    // The trust check with the system's prompt.
    static bool requestAccessibility(const DriverEnvironment& environment);
    // The system's screen-capture request, its answer unchanged.
    static bool requestScreenRecording(const DriverEnvironment& environment);
    // True when a shareable-content query succeeds; any error is false.
    static Task<bool> probeScreenRecording(DriverEnvironment environment);
};

}  // namespace RazovaDriverCore

}  // namespace diruzu
