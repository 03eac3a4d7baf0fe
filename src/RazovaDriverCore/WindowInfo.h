#pragma once

// The driver's window records: a window-list entry as a plain value. Bounds
// are global top-left points (origin at the main display's top-left corner,
// y down), as the window list reports them.

#include "core/Json.h"
#include "platform/WindowServer.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace diruzu {

struct WindowBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Numbers compare as numbers (0 equals -0).
    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;

    // {"x", "y", "width", "height"} in that order.
    json::OrderedJson toJson() const;
    // Every key required; throws json::JsonDecodeError naming the key.
    static WindowBounds fromJson(const json::Json& object, std::string_view path = {});
};

struct WindowInfo {
    std::int64_t id = 0;
    ProcessId pid = 0;
    QString owner;
    QString name;
    WindowBounds bounds;
    // Larger is nearer the front.
    std::int64_t zIndex = 0;
    bool isOnScreen = false;
    // 0 is the layer of ordinary application windows.
    std::int64_t layer = 0;

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;

    // {"id", "pid", "owner", "name", "bounds", "layer", "z_index",
    // "is_on_screen"} in that order.
    json::OrderedJson toJson() const;
    static WindowInfo fromJson(const json::Json& object, std::string_view path = {});
};

struct WindowBoundsHash {
    std::size_t operator()(const WindowBounds& bounds) const;
};
struct WindowInfoHash {
    std::size_t operator()(const WindowInfo& info) const;
};

// A member of a window-list entry, or null when the key is missing.
inline const PropertyValue* windowListMember(const WindowListEntry& entry, const QString& key)
{
    const auto found = entry.find(key);
    return found == entry.end() ? nullptr : &found->second;
}

}  // namespace diruzu
