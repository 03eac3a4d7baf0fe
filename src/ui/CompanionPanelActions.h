#pragma once

// What the menu-bar panel and the settings window both do to the
// coordinator when the user flips a switch or asks for the screen-content
// permission, so that both write the same way.

#include "core/TaskScope.h"

namespace diruzu {

class CompanionManager;
class SettingsStore;

// Publishes the switch on the coordinator, then writes the user default
// "isRidiruzarEnabled".
void setRidiruzarSwitch(CompanionManager& companionManager, SettingsStore& settings, bool enabled);
// Publishes the switch, writes "isScreenshotStreamingEnabled", and passes the
// value to the voice session only when one already exists: none is made for
// this, and one made later starts from the property.
void setScreenshotSharingSwitch(CompanionManager& companionManager, SettingsStore& settings, bool enabled);
// One screen-content request at a time: nothing while one runs; else the
// coordinator's request flag is set and the probe runs in `scope`.
void requestScreenContentPermissionOnce(CompanionManager& companionManager, TaskScope& scope);

}  // namespace diruzu
