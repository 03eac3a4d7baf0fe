#pragma once

// The settings' side of what the panel asks of them: the Settings scene's
// one window (made when the Settings menu item is first performed, then
// kept and brought forward), the one logs window, the relaunch, and the
// update wrapper's state. `main` makes it and hands it to the panel and to
// the application delegate, which becomes its host once it exists.

#include "settings/DiruzuSettingsView.h"
#include "ui/SettingsServices.h"
#include "ui/TitledWindow.h"

#include <QPointer>

#include <chrono>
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
    // time (centred), then brings it forward as the key window.
    void showSettingsScene();
    // A while after launch (`after`), when the application has the
    // coordinator and the window was not opened yet: makes the settings
    // window and draws it once, hidden, so that its first showing costs what
    // a later one does. Nothing shows, and the window is in no list.
    static constexpr std::chrono::milliseconds kPreparationDelay{1500};
    void prepareSettingsWindowWhenIdle(std::chrono::milliseconds after = kPreparationDelay);
    // The settings window's content and the window; null before the first
    // showing.
    QWidget* settingsWindow() const { return m_settingsWindow.get(); }
    TitledWindow* settingsTitledWindow() const { return m_settingsTitledWindow.get(); }
    DiruzuSettingsSceneRoot* settingsSceneRoot() const { return m_sceneRoot; }
    DiruzuLogsWindowManager& logsWindowManager();
    // Null until the About panel was first shown.
    DiruzuAboutPanel* aboutPanel() const { return m_aboutPanel.get(); }
    TitledWindow* aboutWindow() const { return m_aboutWindow.get(); }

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
    // Where the windows show; `activates`: showing one brings the
    // application forward.
    TitledWindow::Environment windowEnvironment(bool activates) const;
    void makeSettingsWindow();

    DiruzuSettingsEnvironment m_environment;
    std::function<PipelineLogStore&()> m_logStore;
    QPointer<SettingsHost> m_host;
    // Each window goes before the content it shows.
    std::unique_ptr<QWidget> m_settingsWindow;
    std::unique_ptr<TitledWindow> m_settingsTitledWindow;
    DiruzuSettingsSceneRoot* m_sceneRoot = nullptr;
    std::unique_ptr<DiruzuLogsWindowManager> m_logsWindowManager;
    std::unique_ptr<DiruzuAboutPanel> m_aboutPanel;
    std::unique_ptr<TitledWindow> m_aboutWindow;
};

}  // namespace diruzu
