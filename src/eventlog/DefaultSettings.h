#pragma once

// The application's toggles in the settings store: the values registered at
// start (never stored; a stored value wins), and one typed way to read the
// nine Bool toggles.

#include <QString>

#include <array>

namespace diruzu {

class SettingsStore;

// Registers the ten start-up values (integer "NSInitialToolTipDelay" 0 and
// the Bool toggles) in the registration domain.
void registerDefaultSettings(SettingsStore& settings);

enum class BoolSetting {
    hasCompletedModeSetup,
    hasScreenContentPermission,
    isAccurateGroundingEnabled,
    isRidiruzarEnabled,
    isRazovaActionDriverEnabled,
    isDetectionOverlayEnabled,
    isNekoModeEnabled,
    isScreenshotStreamingEnabled,
    hasPreviouslyConfirmedScreenRecordingPermission,
};

inline constexpr std::array<BoolSetting, 9> kAllBoolSettings = {
    BoolSetting::hasCompletedModeSetup,
    BoolSetting::hasScreenContentPermission,
    BoolSetting::isAccurateGroundingEnabled,
    BoolSetting::isRidiruzarEnabled,
    BoolSetting::isRazovaActionDriverEnabled,
    BoolSetting::isDetectionOverlayEnabled,
    BoolSetting::isNekoModeEnabled,
    BoolSetting::isScreenshotStreamingEnabled,
    BoolSetting::hasPreviouslyConfirmedScreenRecordingPermission,
};

// The settings key of a toggle.
QString boolSettingKey(BoolSetting setting);
// The toggle's fixed fallback (true exactly for Ridiruzar, the action driver
// and screenshot streaming).
bool boolSettingFallback(BoolSetting setting);
// The stored (or registered) value when it is a Bool or the number 0 or 1,
// else the fallback.
bool boolSettingValue(const SettingsStore& settings, BoolSetting setting);

}  // namespace diruzu
