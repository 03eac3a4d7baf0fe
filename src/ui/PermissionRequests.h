#pragma once

// The grant actions of the accessibility and screen-recording rows, and the
// two System Settings privacy panes they fall back to. The first press asks
// macOS (its prompt); every later press in this run opens the privacy pane,
// since macOS never prompts twice. The two "already asked" flags live as long
// as this object, which `main` makes once for the process and hands to the
// panel and the settings window.

#include <QString>

namespace diruzu {

class AccessibilityService;
class Permissions;
class SettingsStore;
class Workspace;

inline const QString kAccessibilityPrivacySettingsAddress =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
inline const QString kScreenRecordingPrivacySettingsAddress =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");

// Open the pane through the workspace; the workspace's answer is not looked at.
void openAccessibilitySettings(Workspace& workspace);
void openScreenRecordingSettings(Workspace& workspace);

class PanelPermissionRequests {
public:
    struct Environment {
        AccessibilityService* accessibility = nullptr;
        Permissions* permissions = nullptr;
        SettingsStore* settings = nullptr;
        Workspace* workspace = nullptr;
    };

    explicit PanelPermissionRequests(Environment environment) : m_environment(environment) {}

    // Nothing when already trusted; else the prompt once, then the pane.
    void requestAccessibilityPermission();
    // When screen capture is already allowed, notes it in the settings
    // ("hasPreviouslyConfirmedScreenRecordingPermission"); else the
    // request once, then the pane.
    void requestScreenRecordingPermission();

    bool hasShownAccessibilityPrompt() const { return m_hasShownAccessibilityPrompt; }
    bool hasRequestedScreenRecording() const { return m_hasRequestedScreenRecording; }

private:
    Environment m_environment;
    bool m_hasShownAccessibilityPrompt = false;
    bool m_hasRequestedScreenRecording = false;
};

}  // namespace diruzu
