#include "platform/virtual/VirtualMainMenu.h"

#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

namespace {

// A menu's items under `menu` (an AXMenu element), each submenu as a closed
// menu of its item; the actions are kept by element.
void addMenuItems(VirtualDesktopState& state, ElementKey menu, std::vector<MenuItem>& items)
{
    for (MenuItem& item : items) {
        VirtualElement element;
        element.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenuItem");
        element.attributes[QStringLiteral("AXTitle")] = item.title;
        element.hasFrame = false;
        if (!item.keyEquivalent.isEmpty()) {
            element.keyEquivalent = item.keyEquivalent;
            element.keyEquivalentModifiers = EventFlags(item.modifierMask) & eventflags::shortcutMask;
            element.attributes[QStringLiteral("AXMenuItemCmdChar")] = item.keyEquivalent.toUpper();
        }
        const ElementKey key = state.addElement(menu, std::move(element));
        if (!key)
            continue;
        if (item.action)
            state.ownMenuActions[key] = std::move(item.action);
        if (!item.submenu.empty()) {
            VirtualElement submenu;
            submenu.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenu");
            submenu.hasFrame = false;
            submenu.isHidden = true;
            addMenuItems(state, state.addElement(key, std::move(submenu)), item.submenu);
        }
    }
}

}  // namespace

void VirtualMainMenu::setMainMenu(std::vector<MenuItem> menus)
{
    // The old actions are let go after the lock: what they hold may take
    // the lock itself.
    std::map<ElementKey, std::function<void()>> released;
    const auto state = m_model.lock();
    VirtualApp* self = state->selfApp();
    if (!self || self->isTerminated || !state->element(self->menuBar))
        return;
    const ProcessId pid = self->pid;
    const std::vector<ElementKey> previous = state->element(self->menuBar)->children;
    for (const ElementKey key : previous) {
        // Forget every action below the menu that goes.
        std::vector<ElementKey> pending{key};
        while (!pending.empty()) {
            const ElementKey current = pending.back();
            pending.pop_back();
            if (auto found = state->ownMenuActions.find(current); found != state->ownMenuActions.end()) {
                released.insert(state->ownMenuActions.extract(found));
            }
            if (const VirtualElement* element = state->element(current))
                pending.insert(pending.end(), element->children.begin(), element->children.end());
        }
        state->removeElement(key);
    }
    const ElementKey menuBar = state->app(pid)->menuBar;
    for (MenuItem& menu : menus) {
        VirtualElement title;
        title.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenuBarItem");
        title.attributes[QStringLiteral("AXTitle")] = menu.title;
        title.hasFrame = false;
        const ElementKey titleKey = state->addElement(menuBar, std::move(title));
        if (!titleKey)
            continue;
        VirtualElement list;
        list.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenu");
        list.hasFrame = false;
        // A closed menu, as AppKit's menus are until they open.
        list.isHidden = true;
        addMenuItems(*state, state->addElement(titleKey, std::move(list)), menu.submenu);
    }
}

}  // namespace diruzu::platform::virtualdesktop
