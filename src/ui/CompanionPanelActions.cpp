#include "ui/CompanionPanelActions.h"

#include "companion/CompanionManager.h"
#include "eventlog/DefaultSettings.h"
#include "platform/PropertyValue.h"
#include "platform/SettingsStore.h"
#include "voice/GeminiLiveSession.h"

namespace diruzu {

void setRidiruzarSwitch(CompanionManager& companionManager, SettingsStore& settings, bool enabled)
{
    companionManager.setRidiruzarEnabled(enabled);
    settings.setValue(boolSettingKey(BoolSetting::isRidiruzarEnabled), PropertyValue(enabled));
}

void setScreenshotSharingSwitch(CompanionManager& companionManager, SettingsStore& settings, bool enabled)
{
    companionManager.setScreenshotStreamingEnabled(enabled);
    settings.setValue(boolSettingKey(BoolSetting::isScreenshotStreamingEnabled), PropertyValue(enabled));
    if (GeminiLiveSession* session = companionManager.existingVoiceBackend()) {
        session->setScreenshotStreamingEnabled(enabled);
    }
}

void requestScreenContentPermissionOnce(CompanionManager& companionManager, TaskScope& scope)
{
    if (companionManager.isRequestingScreenContent()) {
        return;
    }
    companionManager.setRequestingScreenContent(true);
    scope.spawn([&companionManager] { return companionManager.requestScreenContentPermission(); });
}

}  // namespace diruzu
