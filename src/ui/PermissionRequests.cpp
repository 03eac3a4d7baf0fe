#include "ui/PermissionRequests.h"

#include "eventlog/DefaultSettings.h"
#include "platform/AccessibilityService.h"
#include "platform/Permissions.h"
#include "platform/PropertyValue.h"
#include "platform/SettingsStore.h"
#include "platform/Workspace.h"

#include <QUrl>

namespace diruzu {

namespace {
void openPrivacySettingsPane(Workspace& workspace, const QString& address)
{
    const QUrl url(address);
    if (url.isValid()) {
        workspace.openURL(url);
    }
}
}  // namespace

void openAccessibilitySettings(Workspace& workspace)
{
    openPrivacySettingsPane(workspace, kAccessibilityPrivacySettingsAddress);
}

void openScreenRecordingSettings(Workspace& workspace)
{
    openPrivacySettingsPane(workspace, kScreenRecordingPrivacySettingsAddress);
}

void PanelPermissionRequests::requestAccessibilityPermission()
{
    if (m_environment.accessibility->isProcessTrusted()) {
        return;
    }
    if (m_hasShownAccessibilityPrompt) {
        openAccessibilitySettings(*m_environment.workspace);
        return;
    }
    m_hasShownAccessibilityPrompt = true;
    m_environment.accessibility->isProcessTrustedWithPrompt(true);
}

void PanelPermissionRequests::requestScreenRecordingPermission()
{
    if (m_environment.permissions->preflightScreenCaptureAccess()) {
        m_environment.settings->setValue(boolSettingKey(BoolSetting::hasPreviouslyConfirmedScreenRecordingPermission),
                                         PropertyValue(true));
        return;
    }
    if (m_hasRequestedScreenRecording) {
        openScreenRecordingSettings(*m_environment.workspace);
        return;
    }
    m_hasRequestedScreenRecording = true;
    m_environment.permissions->requestScreenCaptureAccess();
}

}  // namespace diruzu
