#include "settings/SettingsHost.h"

#include "core/Console.h"

namespace diruzu {

const MenuItem* findMenuItem(const std::vector<MenuItem>& menu, const QString& keyEquivalent, std::uint32_t modifier)
{
    for (const MenuItem& item : menu) {
        if (item.keyEquivalent == keyEquivalent && (item.modifierMask & modifier) == modifier) {
            return &item;
        }
        if (const MenuItem* found = findMenuItem(item.submenu, keyEquivalent, modifier)) {
            return found;
        }
    }
    return nullptr;
}

void openSettingsWindow(SettingsHost& host)
{
    host.activateIgnoringOtherApps();
    const std::vector<MenuItem> menu = host.mainMenu();
    const MenuItem* item = findMenuItem(menu, QStringLiteral(","), menumodifier::command);
    if (!item || !item->action) {
        console::writeLine(kNoSettingsMenuItemLine);
        return;
    }
    item->action();
}

}  // namespace diruzu
