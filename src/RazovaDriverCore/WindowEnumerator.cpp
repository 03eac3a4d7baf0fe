#include "RazovaDriverCore/WindowEnumerator.h"

#include "RazovaDriverCore/SpaceMigrator.h"
#include "core/Numeric.h"

#include <algorithm>

namespace diruzu {

namespace {

// A whole number, as the window list's integer members are read: an integer,
// or a floating-point number with an integral value.
std::optional<std::int64_t> wholeNumber(const PropertyValue* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (const auto integer = value->toInteger()) {
        return integer;
    }
    if (const auto number = value->toDouble()) {
        return numeric::wholeInteger<std::int64_t>(*number);
    }
    return std::nullopt;
}

}  // namespace

std::optional<WindowInfo> WindowEnumerator::parse(const WindowListEntry& entry, std::int64_t zIndex)
{
    const auto number = wholeNumber(windowListMember(entry, windowlist::kNumber));
    if (!number) {
        return std::nullopt;
    }
    const auto owner = wholeNumber(windowListMember(entry, windowlist::kOwnerPID));
    if (!owner) {
        return std::nullopt;
    }
    const PropertyValue* boundsValue = windowListMember(entry, windowlist::kBounds);
    const PropertyDictionary* bounds = boundsValue ? boundsValue->dictionary() : nullptr;
    if (!bounds) {
        return std::nullopt;
    }
    // The bounds are a dictionary of numbers; anything else in it is not.
    for (const auto& [key, value] : *bounds) {
        if (!value.toNumber()) {
            return std::nullopt;
        }
    }

    WindowInfo info;
    info.id = *number;
    info.pid = static_cast<ProcessId>(*owner);
    const PropertyValue* ownerName = windowListMember(entry, windowlist::kOwnerName);
    info.owner = ownerName ? ownerName->toString().value_or(QString()) : QString();
    const PropertyValue* name = windowListMember(entry, windowlist::kName);
    info.name = name ? name->toString().value_or(QString()) : QString();
    info.layer = wholeNumber(windowListMember(entry, windowlist::kLayer)).value_or(0);
    const PropertyValue* onScreen = windowListMember(entry, windowlist::kIsOnscreen);
    info.isOnScreen = onScreen ? onScreen->toBool().value_or(false) : false;
    const auto boundsMember = [&](const QString& key) {
        const auto found = bounds->find(key);
        return found == bounds->end() ? 0.0 : found->second.toNumber().value_or(0.0);
    };
    info.bounds = WindowBounds{boundsMember(windowlist::kBoundsX), boundsMember(windowlist::kBoundsY),
                               boundsMember(windowlist::kBoundsWidth), boundsMember(windowlist::kBoundsHeight)};
    info.zIndex = zIndex;
    return info;
}

std::vector<WindowInfo> WindowEnumerator::windows(std::uint32_t options) const
{
    std::vector<WindowInfo> records;
    const auto list = m_server.copyWindowListInfo(options, 0);
    if (!list) {
        return records;
    }
    const auto count = static_cast<std::int64_t>(list->size());
    records.reserve(list->size());
    for (std::int64_t index = 0; index < count; ++index) {
        if (auto info = parse((*list)[static_cast<std::size_t>(index)], count - index)) {
            records.push_back(std::move(*info));
        }
    }
    return records;
}

std::optional<WindowInfo> WindowEnumerator::frontmostWindow(ProcessId pid) const
{
    const SpaceMigrator spaces(m_server);
    const std::optional<SpaceId> activeSpace = spaces.activeSpaceID();

    std::optional<WindowInfo> best;
    for (auto& window : allWindows()) {
        if (window.pid != pid || window.layer != 0) {
            continue;
        }
        if (!(window.bounds.width > 1) || !(window.bounds.height > 1)) {
            continue;
        }
        bool onCurrentSpace = window.isOnScreen;
        if (activeSpace) {
            // A failed query falls back to the on-screen flag; an empty
            // answer means the window is on no current Space.
            if (const auto windowSpaces = spaces.spaceIDs(static_cast<WindowId>(window.id))) {
                onCurrentSpace =
                    std::find(windowSpaces->begin(), windowSpaces->end(), *activeSpace) != windowSpaces->end();
            }
        }
        if (!onCurrentSpace) {
            continue;
        }
        if (!best || window.zIndex > best->zIndex) {
            best = std::move(window);
        }
    }
    return best;
}

std::optional<WindowId> WindowEnumerator::frontmostWindowId(ProcessId pid) const
{
    const auto window = frontmostWindow(pid);
    if (!window) {
        return std::nullopt;
    }
    return static_cast<WindowId>(window->id);
}

}  // namespace diruzu
