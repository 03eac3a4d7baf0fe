#include "RazovaDriverCore/AppInfo.h"

#include "RazovaDriverCore/DriverJson.h"


namespace diruzu {

AppInfo AppInfo::fromRunningApplication(const RunningApplication& application)
{
    return AppInfo{application.pid, application.bundleIdentifier, application.localizedName.value_or(QString()), true,
                   application.isActive};
}

json::OrderedJson AppInfo::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    object["pid"] = pid;
    if (bundleId) {
        object["bundle_id"] = json::toStd(*bundleId);
    }
    object["name"] = json::toStd(name);
    object["running"] = running;
    object["active"] = active;
    return object;
}

AppInfo AppInfo::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    AppInfo info;
    info.pid = requireProcessId(object, "pid", path);
    if (const auto bundle = json::optionalString(object, "bundle_id", path)) {
        info.bundleId = json::toQString(*bundle);
    }
    info.name = json::toQString(json::requireString(object, "name", path));
    info.running = json::requireBool(object, "running", path);
    info.active = json::requireBool(object, "active", path);
    return info;
}

}  // namespace diruzu
