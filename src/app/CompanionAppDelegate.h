#pragma once

// The application delegate: brings the application up and down in a fixed
// order on the main thread, and owns the long-lived objects it creates (the
// companion coordinator, the menu-bar panel manager, the harness server)
// until the process ends. Neither sequence lets an error escape: a step that
// throws is reported on the console and in the event log, and the next step
// runs.

#include "actions/ActionExecutor.h"
#include "app/ApplicationPerception.h"
#include "app/ApplicationServices.h"
#include "eventlog/KeychainStore.h"
#include "settings/SettingsHost.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace diruzu {

class GeminiLiveSession;

class CompanionManager;
class DiruzuHarnessServer;
class EngineHarnessBackend;
class MenuBarPanelManager;

class CompanionAppDelegate final : public SettingsHost {
    Q_OBJECT

public:
    // The services' event recorder (not null) records the launch event and
    // is handed to the executor and the harness server. Configures the
    // process-wide action executor from the services, unless one is
    // configured already; it is made at its first use. Likewise the
    // process-wide JEV client and assist, which read the provider and its
    // key through this delegate's key store.
    explicit CompanionAppDelegate(ApplicationServices services, QObject* parent = nullptr);
    // Releases the shared action executor, and the JEV client and assist,
    // when this delegate configured them.
    ~CompanionAppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // The coordinator, created on the first read.
    CompanionManager& companionManager();
    // Null until launch has created the coordinator.
    CompanionManager* settingsCompanionManager() const override { return m_settingsCompanionManager; }
    // The application menu with its Settings item (Command-comma), which
    // shows the settings scene when the services give one.
    std::vector<MenuItem> mainMenu() override;
    void activateIgnoringOtherApps() override;
    // The settings services made after this delegate (they use its key
    // store); before launch.
    void setSettingsServices(SettingsServices* settingsServices) { m_services.settingsServices = settingsServices; }
    MenuBarPanelManager* menuBarPanelManager() const { return m_menuBarPanelManager.get(); }
    DiruzuHarnessServer* harnessServer() const { return m_harnessServer.get(); }
    KeychainStore& keychain() { return m_keychain; }
    // Perception, grounding and the shared workflow runner; made with the
    // coordinator, null before.
    ApplicationPerception* perception() const { return m_perception.get(); }

private:
    enum class Phase { launch, terminate };
    // Runs one step of a sequence; an error it throws is reported (one
    // console line, one "app" event with the step's name) and goes no further.
    void runStep(Phase phase, const QString& step, const std::function<void()>& body);
    void startHarnessServer(CompanionManager& coordinator);
    void terminateOtherRunningInstances();
    void registerAsLoginItem();
    // The process-wide action executor, made from the injected services and
    // recording into the pipeline log.
    std::unique_ptr<ActionExecutor> makeActionExecutor();
    // The live voice session, made at the coordinator's first voice or typed
    // request: the Gemini key from the key store, the sound devices, and
    // this delegate's perception.
    std::unique_ptr<GeminiLiveSession> makeVoiceSession(QString systemPrompt);
    // The menu-bar panel's content, made once with the panel at its first
    // show; null: the panel shows nothing.
    std::unique_ptr<QWidget> makeCompanionPanelContent();

    ApplicationServices m_services;
    KeychainStore m_keychain;
    // The shared executor's configuration this delegate made, if it did.
    std::optional<ActionExecutor::SharedConfiguration> m_ownSharedActionExecutor;
    // Whether this delegate configured the shared JEV client and assist.
    bool m_ownsSharedJev = false;
    // Destroyed in reverse order: the server and the panel manager, which use
    // the coordinator, go first.
    std::unique_ptr<ApplicationPerception> m_perception;
    std::unique_ptr<CompanionManager> m_companionManager;
    std::unique_ptr<MenuBarPanelManager> m_menuBarPanelManager;
    std::unique_ptr<EngineHarnessBackend> m_harnessEngine;
    std::unique_ptr<DiruzuHarnessServer> m_harnessServer;
    CompanionManager* m_settingsCompanionManager = nullptr;
};

}  // namespace diruzu
