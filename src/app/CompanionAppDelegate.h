#pragma once

// The application delegate: brings the application up and down in a fixed
// order on the main thread, and owns the long-lived objects it creates (the
// companion coordinator, the menu-bar panel manager, the harness server)
// until the process ends.

#include "app/ApplicationServices.h"
#include "app/KeychainStore.h"
#include "app/PipelineActionEventRecorder.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace diruzu {

class ActionExecutor;
class CompanionManager;
class DiruzuHarnessServer;
class MenuBarPanelManager;

class CompanionAppDelegate final : public QObject {
    Q_OBJECT

public:
    // The pipeline log must be configured (`PipelineLogStore::configureShared`)
    // before launch; the delegate records the launch event through it.
    explicit CompanionAppDelegate(ApplicationServices services, QObject* parent = nullptr);
    // Releases the shared action executor when this delegate made it.
    ~CompanionAppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // The coordinator, created on the first read.
    CompanionManager& companionManager();
    // Null until launch has created the coordinator.
    CompanionManager* settingsCompanionManager() const { return m_settingsCompanionManager; }
    MenuBarPanelManager* menuBarPanelManager() const { return m_menuBarPanelManager.get(); }
    DiruzuHarnessServer* harnessServer() const { return m_harnessServer.get(); }
    KeychainStore& keychain() { return m_keychain; }

signals:
    void settingsCompanionManagerChanged();

private:
    void terminateOtherRunningInstances();
    void registerAsLoginItem();
    // Makes the process-wide action executor from the injected services,
    // recording into the pipeline log, unless one is installed already.
    void ensureSharedActionExecutor();

    ApplicationServices m_services;
    KeychainStore m_keychain;
    PipelineActionEventRecorder m_actionEventRecorder;
    // The shared executor this delegate installed, if it did.
    ActionExecutor* m_ownSharedActionExecutor = nullptr;
    // Destroyed in reverse order: the server and the panel manager, which use
    // the coordinator, go first.
    std::unique_ptr<CompanionManager> m_companionManager;
    std::unique_ptr<MenuBarPanelManager> m_menuBarPanelManager;
    std::unique_ptr<DiruzuHarnessServer> m_harnessServer;
    CompanionManager* m_settingsCompanionManager = nullptr;
};

}  // namespace diruzu
