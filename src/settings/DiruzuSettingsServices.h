#pragma once

// The settings' side of what the panel asks of them: the Settings scene's
// one window (made when the Settings menu item is first performed, then
// kept and brought forward), the one logs window, the relaunch, and the
// update wrapper's state. `main` makes it and hands it to the panel and to
// the application delegate, which becomes its host once it exists.

#include "settings/DiruzuSettingsView.h"
#include "ui/SettingsServices.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace diruzu {

class DiruzuAboutPanel;
class DiruzuLogsWindowManager;
class PipelineLogStore;

class DiruzuSettingsServices final : public SettingsServices {
    Q_OBJECT

public:
    static inline const QString kSettingsWindowTitle = QStringLiteral("Diruzu Settings");

    // `logStore` is asked for at the first logs window.
    DiruzuSettingsServices(DiruzuSettingsEnvironment environment, std::function<PipelineLogStore&()> logStore,
                           QObject* parent = nullptr);
    ~DiruzuSettingsServices() override;

    // The application whose menu opens the settings; null until set.
    void setHost(SettingsHost* host);

    // What the Settings menu item performs: makes the window the first
    // time, then brings it forward.
    void showSettingsScene();
    QWidget* settingsWindow() const { return m_settingsWindow.get(); }
    DiruzuSettingsSceneRoot* settingsSceneRoot() const { return m_sceneRoot; }
    DiruzuLogsWindowManager& logsWindowManager();
    // Null until the About panel was first shown.
    DiruzuAboutPanel* aboutPanel() const { return m_aboutPanel.get(); }

    void openSettingsWindow() override;
    void showLogsWindow() override;
    void relaunchApp() override;
    void showAboutPanel() override;
    void quitApplication() override;
    bool isUpdaterConfigured() const override;
    bool canCheckForUpdates() const override;
    std::optional<QString> pendingUpdateVersion() const override;
    void checkForUpdates() override;

private:
    DiruzuSettingsEnvironment m_environment;
    std::function<PipelineLogStore&()> m_logStore;
    QPointer<SettingsHost> m_host;
    std::unique_ptr<QWidget> m_settingsWindow;
    DiruzuSettingsSceneRoot* m_sceneRoot = nullptr;
    std::unique_ptr<DiruzuLogsWindowManager> m_logsWindowManager;
    std::unique_ptr<DiruzuAboutPanel> m_aboutPanel;
};

}  // namespace diruzu
