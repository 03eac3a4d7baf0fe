#pragma once

// What the menu-bar panel asks of the settings: the settings and logs
// windows, the About panel, quitting, the relaunch after a permission
// change, and the update wrapper's state with its user-initiated check. The settings implement it and `main`
// hands the implementation to the panel. Main thread only.

#include <QObject>
#include <QString>

#include <optional>

namespace diruzu {

class SettingsServices : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SettingsServices() override = default;

    // Brings the settings window forward (opens it the first time).
    virtual void openSettingsWindow() = 0;
    // Reloads the events and brings the one logs window forward, centred.
    virtual void showLogsWindow() = 0;
    // Starts a new copy once this process has ended, then quits.
    virtual void relaunchApp() = 0;
    // Activates the application and brings its About panel forward, with
    // the short explanation of the two services as its credits.
    virtual void showAboutPanel() = 0;
    // Ends the application through its own shutdown, as the relaunch does.
    virtual void quitApplication() = 0;

    virtual bool isUpdaterConfigured() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    // The version a scheduled check found and left to the panel's banner.
    virtual std::optional<QString> pendingUpdateVersion() const = 0;
    virtual void checkForUpdates() = 0;

signals:
    // After any of the update wrapper's values changed.
    void updaterStateChanged();
};

}  // namespace diruzu
