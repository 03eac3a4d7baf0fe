#pragma once

// The application's main menu (NSApp.mainMenu). While the application is the
// active one, the menu bar shows its menus, the first one (the application
// menu) under the application's name; while it is active or one of its
// windows is key, a key equivalent the user presses performs its item, as
// the item chosen from its menu does. An item's action runs on the main
// thread, a turn after it was chosen. Main thread only.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace diruzu {

// NSEvent.ModifierFlags, as far as menus use them (the same bits as the
// modifier flags of the desktop's events).
namespace menumodifier {
constexpr std::uint32_t shift = 1u << 17;
constexpr std::uint32_t control = 1u << 18;
constexpr std::uint32_t option = 1u << 19;
constexpr std::uint32_t command = 1u << 20;
}  // namespace menumodifier

// One item of a menu: its key equivalent (one character, empty: none) and
// modifiers, its action, and the items of its submenu (empty: none).
struct MenuItem {
    QString title;
    QString keyEquivalent;
    std::uint32_t modifierMask = 0;
    std::function<void()> action;
    std::vector<MenuItem> submenu;
};

class MainMenu {
public:
    virtual ~MainMenu() = default;

    // Replaces the main menu: each item of `menus` is a menu of the menu bar
    // whose submenu holds its items.
    virtual void setMainMenu(std::vector<MenuItem> menus) = 0;
};

}  // namespace diruzu
