#include "RazovaDriverCore/WindowInfo.h"

#include "RazovaDriverCore/DriverJson.h"

#include <QHash>


namespace diruzu {

namespace {

// Hashing that agrees with equality: 0 and -0 hash alike.
std::size_t hashNumber(double value)
{
    return std::hash<double>()(value == 0 ? 0.0 : value);
}

void combine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

json::OrderedJson WindowBounds::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    object["x"] = x;
    object["y"] = y;
    object["width"] = width;
    object["height"] = height;
    return object;
}

WindowBounds WindowBounds::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    return WindowBounds{json::requireNumber(object, "x", path), json::requireNumber(object, "y", path),
                        json::requireNumber(object, "width", path), json::requireNumber(object, "height", path)};
}

json::OrderedJson WindowInfo::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    object["id"] = id;
    object["pid"] = pid;
    object["owner"] = json::toStd(owner);
    object["name"] = json::toStd(name);
    object["bounds"] = bounds.toJson();
    object["layer"] = layer;
    object["z_index"] = zIndex;
    object["is_on_screen"] = isOnScreen;
    return object;
}

WindowInfo WindowInfo::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    WindowInfo info;
    info.id = json::requireInt(object, "id", path);
    info.pid = requireProcessId(object, "pid", path);
    info.owner = json::toQString(json::requireString(object, "owner", path));
    info.name = json::toQString(json::requireString(object, "name", path));
    info.bounds = WindowBounds::fromJson(json::requireObject(object, "bounds", path), json::joinPath(path, "bounds"));
    info.layer = json::requireInt(object, "layer", path);
    info.zIndex = json::requireInt(object, "z_index", path);
    info.isOnScreen = json::requireBool(object, "is_on_screen", path);
    return info;
}

std::size_t WindowBoundsHash::operator()(const WindowBounds& bounds) const
{
    std::size_t seed = hashNumber(bounds.x);
    combine(seed, hashNumber(bounds.y));
    combine(seed, hashNumber(bounds.width));
    combine(seed, hashNumber(bounds.height));
    return seed;
}

std::size_t WindowInfoHash::operator()(const WindowInfo& info) const
{
    std::size_t seed = std::hash<std::int64_t>()(info.id);
    combine(seed, std::hash<ProcessId>()(info.pid));
    combine(seed, qHash(info.owner));
    combine(seed, qHash(info.name));
    combine(seed, WindowBoundsHash()(info.bounds));
    combine(seed, std::hash<std::int64_t>()(info.zIndex));
    combine(seed, std::hash<bool>()(info.isOnScreen));
    combine(seed, std::hash<std::int64_t>()(info.layer));
    return seed;
}

}  // namespace diruzu
