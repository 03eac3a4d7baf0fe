#pragma once

// The application's main menu on the virtual desktop: the menu bar items of
// the scenario's own app (the one marked "self"), with their closed menus and
// items as accessibility elements, as AppKit lists them. The menu bar shows
// them while that app is frontmost, the desktop's key handling performs an
// item by its key equivalent, and a press of an item (a click, AXPress, a
// key equivalent) runs the application's action a turn later. Without such
// an app the menu goes nowhere.

#include "platform/MainMenu.h"

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopModel;

class VirtualMainMenu final : public MainMenu {
public:
    explicit VirtualMainMenu(VirtualDesktopModel& model) : m_model(model) {}

    void setMainMenu(std::vector<MenuItem> menus) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
