#pragma once

// The companion coordinator: owns the user-facing state (onboarding, keys,
// permissions, the toggles), starts and stops the companion's services, and
// creates the agent engine on first use. One per process, created by the
// application delegate and kept until the process ends.
//
// While started it follows the workspace's activations into
// `LastExternalApplication`, and the shared action executor asks it for the
// desktop-control switch before every action.

#include "core/NotificationCenter.h"
#include "platform/DesktopServices.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace diruzu {

class ActionExecutor;
class Clock;
class DiruzuEngine;
class KeychainStore;
class SettingsStore;

class CompanionManager final : public QObject {
    Q_OBJECT

public:
    struct Environment {
        Clock* clock = nullptr;
        SettingsStore* settings = nullptr;
        KeychainStore* keychain = nullptr;
        DesktopServices desktop;
        // This application's own bundle identifier: activations of apps
        // with this identifier are not external.
        std::optional<QString> ownBundleIdentifier;
    };

    // Reads the Bool toggles into the published flags.
    explicit CompanionManager(Environment environment, QObject* parent = nullptr);
    ~CompanionManager() override;

    // Refreshes the key and permission flags, writes the start line, takes
    // the frontmost app as the last external one and follows activations,
    // and installs the desktop-control switch on the shared action executor
    // (made here when this is its first use; throws when the application
    // configured none).
    void start();
    // Stops following activations.
    void stop();
    bool isStarted() const { return m_started; }
    bool isStopped() const { return m_stopped; }

    // The engine, created on the first read.
    DiruzuEngine& engineFacade();

    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    bool isAccurateGroundingEnabled() const { return m_isAccurateGroundingEnabled; }
    bool isDetectionOverlayEnabled() const { return m_isDetectionOverlayEnabled; }
    bool isRazovaActionDriverEnabled() const { return m_isRazovaActionDriverEnabled; }
    // The desktop-control switch; stored under "isRazovaActionDriverEnabled".
    void setRazovaActionDriverEnabled(bool enabled);
    bool isNekoModeEnabled() const { return m_isNekoModeEnabled; }
    bool isRidiruzarEnabled() const { return m_isRidiruzarEnabled; }
    bool isScreenshotStreamingEnabled() const { return m_isScreenshotStreamingEnabled; }

    bool hasGeminiKey() const { return m_hasGeminiKey; }
    bool hasJevKey() const { return m_hasJevKey; }
    bool hasAccessibilityPermission() const { return m_hasAccessibilityPermission; }
    bool hasScreenRecordingPermission() const { return m_hasScreenRecordingPermission; }
    bool hasScreenContentPermission() const { return m_hasScreenContentPermission; }
    bool hasMicrophonePermission() const { return m_hasMicrophonePermission; }
    // Both API keys and the four permissions.
    bool isSetupComplete() const;

    // While a typed request runs, shows `text` as its activity; otherwise
    // does nothing.
    void updateTextCommandActivity(const QString& text);
    void setRunningTextCommand(bool running) { m_isRunningTextCommand = running; }
    const QString& textCommandActivityText() const { return m_textCommandActivityText; }
    const QString& lastTranscript() const { return m_lastTranscript; }

signals:
    void stateChanged();

private:
    void refreshKeyFlags();
    void refreshPermissionFlags();
    void followWorkspaceActivations();
    void noteExternalApplication(const std::optional<RunningApplication>& application);
    void installActionDriverSwitch(ActionExecutor& executor);

    Environment m_environment;
    std::unique_ptr<DiruzuEngine> m_engine;
    bool m_started = false;
    bool m_stopped = false;
    std::optional<NotificationCenter::ObserverId> m_activationObserver;

    bool m_hasCompletedOnboarding = false;
    bool m_isAccurateGroundingEnabled = false;
    bool m_isDetectionOverlayEnabled = false;
    bool m_isRazovaActionDriverEnabled = true;
    bool m_isNekoModeEnabled = false;
    bool m_isRidiruzarEnabled = true;
    bool m_isScreenshotStreamingEnabled = true;

    bool m_hasGeminiKey = false;
    bool m_hasJevKey = false;
    bool m_hasAccessibilityPermission = false;
    bool m_hasScreenRecordingPermission = false;
    bool m_hasScreenContentPermission = false;
    bool m_hasMicrophonePermission = false;

    bool m_isRunningTextCommand = false;
    QString m_textCommandActivityText;
    QString m_lastTranscript;
};

}  // namespace diruzu
