#pragma once

// The application as the settings see it on a virtual desktop, for the
// settings tests and the benchmarks: launched (the coordinator is given),
// activating itself through the desktop's workspace, with the Settings item
// (Command-comma) in its menu showing the settings scene.

#include "companion/CompanionManager.h"
#include "eventlog/PipelineLogStore.h"
#include "platform/Workspace.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/SettingsHost.h"

#include <QTimeZone>

#include <memory>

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

// The coordinator over `desktop`, as the application makes it at launch.
inline std::unique_ptr<CompanionManager>
makeSettingsCoordinator(Clock& clock, SettingsStore& settings, KeychainStore& keychain, const DesktopServices& desktop)
{
    CompanionManager::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.keychain = &keychain;
    environment.desktop = desktop;
    return std::make_unique<CompanionManager>(environment);
}

// The event log under `folder`/Diruzu/logs, its day files in UTC.
inline std::unique_ptr<PipelineLogStore> makeSettingsLogStore(Clock& clock, SettingsStore& settings,
                                                              const QString& folder)
{
    PipelineLogStore::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.logDirectoryPath = folder + QStringLiteral("/Diruzu/logs");
    environment.timeZone = QTimeZone::utc();
    return std::make_unique<PipelineLogStore>(environment);
}

}  // namespace diruzu::testing
