#include "platform/virtual/VirtualDisplays.h"

#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

namespace {

ScreenInfo screenInfo(const VirtualDisplay& display)
{
    ScreenInfo info;
    if (!display.screenNumberMissing)
        info.screenNumber = display.id;
    info.frameBottomLeft = display.frameBottomLeft;
    info.visibleFrameBottomLeft = display.frameBottomLeft;
    // The menu bar takes the top 24 points; the Dock is hidden.
    info.visibleFrameBottomLeft.size.height -= 24;
    info.backingScaleFactor = display.scaleFactor;
    info.localizedName = display.name;
    return info;
}

}  // namespace

std::vector<ScreenInfo> VirtualDisplays::screens()
{
    const auto state = m_model.lock();
    std::vector<ScreenInfo> result;
    for (const auto& display : state->displays)
        result.push_back(screenInfo(display));
    return result;
}

std::optional<ScreenInfo> VirtualDisplays::mainScreen()
{
    const auto state = m_model.lock();
    const VirtualDisplay* display = state->mainScreenDisplay();
    if (!display)
        return std::nullopt;
    return screenInfo(*display);
}

DisplayId VirtualDisplays::mainDisplayId()
{
    const auto state = m_model.lock();
    for (const auto& display : state->displays) {
        if (display.frameBottomLeft.origin == Point{0, 0})
            return display.id;
    }
    return 0;
}

std::vector<DisplayId> VirtualDisplays::activeDisplayIds()
{
    const auto state = m_model.lock();
    std::vector<DisplayId> ids;
    for (const auto& display : state->displays)
        ids.push_back(display.id);
    return ids;
}

std::optional<Rect> VirtualDisplays::displayBoundsTopLeft(DisplayId id)
{
    const auto state = m_model.lock();
    for (const auto& display : state->displays) {
        if (display.id == id)
            return topLeftFromBottomLeft(display.frameBottomLeft, state->primaryDisplayHeight());
    }
    return std::nullopt;
}

std::optional<double> VirtualDisplays::displayScaleFactor(DisplayId id)
{
    const auto state = m_model.lock();
    for (const auto& display : state->displays) {
        if (display.id == id)
            return display.scaleFactor;
    }
    return std::nullopt;
}

Point VirtualDisplays::pointerLocationBottomLeft()
{
    const auto state = m_model.lock();
    return bottomLeftFromTopLeft(state->pointerTopLeft, state->primaryDisplayHeight());
}

Point VirtualDisplays::pointerLocationTopLeft()
{
    const auto state = m_model.lock();
    return state->pointerTopLeft;
}

bool VirtualDisplays::warpPointer(Point locationTopLeft)
{
    m_model.lock()->warpPointer(locationTopLeft);
    return true;
}

bool VirtualDisplays::associateMouseAndCursorPosition(bool)
{
    return true;
}

NotificationCenter* VirtualDisplays::notificationCenter()
{
    return &m_model.notificationCenter();
}

}  // namespace diruzu::platform::virtualdesktop
