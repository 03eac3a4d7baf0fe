#pragma once

// One application as the driver reports it. JSON keys "pid", "bundle_id",
// "name", "running", "active"; an absent bundle identifier is left out.

#include "core/Json.h"
#include "platform/Workspace.h"

#include <QString>

#include <optional>

namespace diruzu {

struct AppInfo {
    ProcessId pid = 0;
    std::optional<QString> bundleId;
    // The localized name; empty when the app has none.
    QString name;
    bool running = false;
    bool active = false;

    friend bool operator==(const AppInfo&, const AppInfo&) = default;

    // From a running application: running, and active as it is now.
    static AppInfo fromRunningApplication(const RunningApplication& application);

    json::OrderedJson toJson() const;
    static AppInfo fromJson(const json::Json& object, std::string_view path = {});
};

}  // namespace diruzu
