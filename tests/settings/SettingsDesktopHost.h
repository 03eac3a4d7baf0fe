#pragma once

// The application as the settings see it on a virtual desktop, for the
// settings tests and the benchmarks: launched (the coordinator is given),
// activating itself through the desktop's workspace, with the Settings item
// (Command-comma) in its menu showing the settings scene.

#include "platform/Workspace.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/SettingsHost.h"

namespace diruzu::testing {

class SettingsDesktopHost final : public SettingsHost {
public:
    explicit SettingsDesktopHost(Workspace& workspace) : m_workspace(workspace) {}

    CompanionManager* settingsCompanionManager() const override { return coordinator; }
    std::vector<MenuItem> mainMenu() override
    {
        MenuItem settingsItem{QStringLiteral("Settings…"),
                              QStringLiteral(","),
                              menumodifier::command,
                              [this] {
                                  if (services) {
                                      services->showSettingsScene();
                                  }
                              },
                              {}};
        return {{QStringLiteral("Diruzu"), QString(), 0, {}, {std::move(settingsItem)}}};
    }
    void activateIgnoringOtherApps() override
    {
        m_workspace.activate(m_workspace.currentApplication().pid, activation::activateIgnoringOtherApps);
    }

    CompanionManager* coordinator = nullptr;
    DiruzuSettingsServices* services = nullptr;

private:
    Workspace& m_workspace;
};

}  // namespace diruzu::testing
