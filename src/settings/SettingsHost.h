#pragma once

// What the settings ask of the application that hosts them: the companion
// coordinator once launch has made it (the window shows a progress indicator
// until then), and the application's main menu, whose Settings item
// (Command-comma) opens the settings window. The application delegate
// implements it. Main thread only.

#include "platform/MainMenu.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace diruzu {

class CompanionManager;

// The first item, depth first (an item before its submenu, a submenu before
// the next item), whose key equivalent is exactly `keyEquivalent` and whose
// modifiers contain `modifier`; null when none.
const MenuItem* findMenuItem(const std::vector<MenuItem>& menu, const QString& keyEquivalent, std::uint32_t modifier);

class SettingsHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SettingsHost() override = default;

    // Null until launch has created the coordinator; never cleared.
    virtual CompanionManager* settingsCompanionManager() const = 0;
    // The application's main menu.
    virtual std::vector<MenuItem> mainMenu() = 0;
    // Brings the application forward, ignoring other applications.
    virtual void activateIgnoringOtherApps() = 0;

signals:
    void settingsCompanionManagerChanged();
};

inline const QString kNoSettingsMenuItemLine =
    QStringLiteral("[Settings] no Settings menu item found — cannot open Settings");

// Activates the application, then performs the main menu's Command-comma
// item; without one, the console line above.
void openSettingsWindow(SettingsHost& host);

}  // namespace diruzu
