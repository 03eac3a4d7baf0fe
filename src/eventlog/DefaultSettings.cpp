#include "eventlog/DefaultSettings.h"

#include "platform/SettingsStore.h"

namespace diruzu {

void registerDefaultSettings(SettingsStore& settings)
{
    PropertyDictionary defaults;
    defaults.emplace(QStringLiteral("NSInitialToolTipDelay"), PropertyValue(0));
    for (BoolSetting setting : kAllBoolSettings) {
        defaults.emplace(boolSettingKey(setting), PropertyValue(boolSettingFallback(setting)));
    }
    settings.registerDefaults(defaults);
}

QString boolSettingKey(BoolSetting setting)
{
    switch (setting) {
    case BoolSetting::hasCompletedModeSetup: return QStringLiteral("hasCompletedModeSetup");
    case BoolSetting::hasScreenContentPermission: return QStringLiteral("hasScreenContentPermission");
    case BoolSetting::isAccurateGroundingEnabled: return QStringLiteral("isAccurateGroundingEnabled");
    case BoolSetting::isRidiruzarEnabled: return QStringLiteral("isRidiruzarEnabled");
    case BoolSetting::isRazovaActionDriverEnabled: return QStringLiteral("isRazovaActionDriverEnabled");
    case BoolSetting::isDetectionOverlayEnabled: return QStringLiteral("isDetectionOverlayEnabled");
    case BoolSetting::isNekoModeEnabled: return QStringLiteral("isNekoModeEnabled");
    case BoolSetting::isScreenshotStreamingEnabled: return QStringLiteral("isScreenshotStreamingEnabled");
    case BoolSetting::hasPreviouslyConfirmedScreenRecordingPermission:
        return QStringLiteral("hasPreviouslyConfirmedScreenRecordingPermission");
    }
    return {};
}

bool boolSettingFallback(BoolSetting setting)
{
    return setting == BoolSetting::isRidiruzarEnabled || setting == BoolSetting::isRazovaActionDriverEnabled
        || setting == BoolSetting::isScreenshotStreamingEnabled;
}

bool boolSettingValue(const SettingsStore& settings, BoolSetting setting)
{
    const auto value = settings.value(boolSettingKey(setting));
    if (value) {
        if (const auto flag = value->toBool()) {
            return *flag;
        }
        // A number converts to a Bool only when it is exactly 0 or 1.
        if (const auto number = value->toNumber(); number && (*number == 0.0 || *number == 1.0)) {
            return *number == 1.0;
        }
    }
    return boolSettingFallback(setting);
}

}  // namespace diruzu
