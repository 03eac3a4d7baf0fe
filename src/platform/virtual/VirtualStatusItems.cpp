#include "platform/virtual/VirtualStatusItems.h"

#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopState.h"

#include <algorithm>

namespace diruzu::platform::virtualdesktop {

StatusItemId VirtualStatusItems::addStatusItem()
{
    const auto state = m_model.lock();
    const VirtualDisplay* primary = state->primaryDisplay();
    if (!primary)
        return 0;
    // A new item goes to the left of those already there.
    double right = primary->frameBottomLeft.width() - kSystemStatusAreaWidthInPoints;
    for (const auto& [id, item] : state->statusItems)
        right = std::min(right, item.frameTopLeft.minX());
    VirtualStatusItem item;
    item.id = state->nextStatusItemId++;
    item.frameTopLeft = Rect(right - kMenuBarHeightInPoints, 0, kMenuBarHeightInPoints, kMenuBarHeightInPoints);
    const StatusItemId id = item.id;
    state->statusItems[id] = std::move(item);
    return id;
}

void VirtualStatusItems::removeStatusItem(StatusItemId item)
{
    // Let go after the lock: what it holds may take the lock itself.
    std::function<void()> released;
    const auto state = m_model.lock();
    state->statusItems.erase(item);
    if (auto found = state->statusItemClickHandlers.find(item); found != state->statusItemClickHandlers.end()) {
        released = std::move(found->second);
        state->statusItemClickHandlers.erase(found);
    }
}

std::optional<Rect> VirtualStatusItems::buttonFrameTopLeft(StatusItemId item)
{
    const auto state = m_model.lock();
    const auto found = state->statusItems.find(item);
    if (found == state->statusItems.end() || !state->primaryDisplay())
        return std::nullopt;
    return found->second.frameTopLeft;
}

void VirtualStatusItems::setImage(StatusItemId item, const QImage& image, bool isTemplate)
{
    const auto state = m_model.lock();
    if (auto found = state->statusItems.find(item); found != state->statusItems.end()) {
        found->second.image = image;
        found->second.isTemplate = isTemplate;
    }
}

void VirtualStatusItems::setHighlighted(StatusItemId item, bool highlighted)
{
    const auto state = m_model.lock();
    if (auto found = state->statusItems.find(item); found != state->statusItems.end())
        found->second.isHighlighted = highlighted;
}

bool VirtualStatusItems::isHighlighted(StatusItemId item)
{
    const auto state = m_model.lock();
    const auto found = state->statusItems.find(item);
    return found != state->statusItems.end() && found->second.isHighlighted;
}

void VirtualStatusItems::setClickHandler(StatusItemId item, std::function<void()> handler)
{
    std::function<void()> released;
    const auto state = m_model.lock();
    if (!state->statusItems.count(item))
        return;
    auto& slot = state->statusItemClickHandlers[item];
    released = std::move(slot);
    slot = std::move(handler);
}

}  // namespace diruzu::platform::virtualdesktop
