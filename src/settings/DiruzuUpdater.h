#pragma once

// The software-update wrapper: starts the update component only when the
// bundle names an update feed and its signing key, mirrors the component's
// state for the panel and the settings, offers the user-initiated check, and
// answers the component's user driver so that an update a scheduled check
// found becomes a gentle reminder in the panel. Main thread only.

#include "platform/SoftwareUpdateBackend.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace diruzu {

class BundleInfo;

class DiruzuUpdater final : public QObject, public SoftwareUpdateUserDriverDelegate {
    Q_OBJECT

public:
    struct Environment {
        // The update component (the desktop's); without one a configured
        // feed cannot start.
        SoftwareUpdateBackend* backend = nullptr;
        // Brings the application forward, ignoring other applications.
        std::function<void()> activateApplication;
    };

    // The one updater, created on first use.
    static DiruzuUpdater& shared();
    // Destroys it (at the end of the process, and between tests).
    static void releaseShared();

    // Without an update component.
    void start(const BundleInfo& bundle);
    void start(const BundleInfo& bundle, Environment environment);
    bool isStarted() const { return m_started; }

    bool isConfigured() const { return m_isConfigured; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const std::optional<QString>& pendingUpdateVersion() const { return m_pendingUpdateVersion; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }

    // Both do nothing before a successful start.
    void checkForUpdates();
    void setAutomaticallyChecksForUpdates(bool enabled);

    // The user driver's questions and notices.
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) override { return immediateFocus; }
    void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, const QString& displayVersion) override;
    void standardUserDriverDidReceiveUserAttention() override;
    void standardUserDriverWillFinishUpdateSession() override;

signals:
    // After any of the four observable values changed.
    void stateChanged();

private:
    DiruzuUpdater() = default;
    void setPendingUpdateVersion(std::optional<QString> version);
    void activateApplication();

    bool m_started = false;
    bool m_isConfigured = false;
    bool m_canCheckForUpdates = false;
    std::optional<QString> m_pendingUpdateVersion;
    bool m_automaticallyChecksForUpdates = false;
    Environment m_environment;
    std::unique_ptr<SoftwareUpdateController> m_updaterController;
};

}  // namespace diruzu
