#include "RazovaDriverCore/SpaceMigrator.h"

#include "RazovaDriverCore/WindowInfo.h"

#include <algorithm>

namespace diruzu {

bool SpaceMigrator::areSpacesFunctionsAvailable() const
{
    return m_server.isAvailable(WindowServerFunction::spacesGroup);
}

std::optional<SpaceId> SpaceMigrator::activeSpaceID() const
{
    if (!areSpacesFunctionsAvailable()) {
        return std::nullopt;
    }
    return m_server.getActiveSpace(m_server.spacesMainConnectionID());
}

std::optional<std::vector<SpaceId>> SpaceMigrator::spaceIDs(WindowId window) const
{
    if (!areSpacesFunctionsAvailable()) {
        return std::nullopt;
    }
    const PropertyList windows{PropertyValue(static_cast<std::int64_t>(window))};
    const PropertyValue answer =
        m_server.copySpacesForWindows(m_server.spacesMainConnectionID(), allSpacesMask, windows);
    const PropertyList* list = answer.list();
    if (!list) {
        return std::nullopt;
    }
    std::vector<SpaceId> spaces;
    spaces.reserve(list->size());
    for (const auto& element : *list) {
        const auto number = element.toInteger();
        if (!number) {
            return std::nullopt;
        }
        spaces.push_back(static_cast<SpaceId>(*number));
    }
    return spaces;
}

SpaceMigrator::SpaceStatus SpaceMigrator::status(ProcessId pid) const
{
    const auto current = activeSpaceID();
    if (!current) {
        return Unknown{};
    }
    const auto list = m_server.copyWindowListInfo(windowlist::excludeDesktopElements, 0);
    if (!list) {
        return Unknown{};
    }
    std::optional<WindowId> best;
    double bestArea = 0;
    for (const auto& entry : *list) {
        const auto* owner = windowListMember(entry, windowlist::kOwnerPID);
        const auto* layer = windowListMember(entry, windowlist::kLayer);
        const auto* number = windowListMember(entry, windowlist::kNumber);
        const auto* bounds = windowListMember(entry, windowlist::kBounds);
        if (!owner || !layer || !number || !bounds || owner->toInteger() != pid || layer->toInteger() != 0
            || !number->toInteger()) {
            continue;
        }
        const auto* widthValue = bounds->member(windowlist::kBoundsWidth);
        const auto* heightValue = bounds->member(windowlist::kBoundsHeight);
        const double width = widthValue ? widthValue->toNumber().value_or(0) : 0;
        const double height = heightValue ? heightValue->toNumber().value_or(0) : 0;
        if (width <= 1 || height <= 1) {
            continue;
        }
        if (!best || width * height > bestArea) {
            best = static_cast<WindowId>(*number->toInteger());
            bestArea = width * height;
        }
    }
    if (!best) {
        return Unknown{};
    }
    auto spaces = spaceIDs(*best);
    if (!spaces) {
        return Unknown{};
    }
    if (std::find(spaces->begin(), spaces->end(), *current) != spaces->end()) {
        return OnCurrentSpace{};
    }
    return OnAnotherSpace{*current, std::move(*spaces)};
}

}  // namespace diruzu
