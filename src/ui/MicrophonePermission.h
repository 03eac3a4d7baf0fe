#pragma once

// The microphone row's grant action: asks the user while the answer is not
// known yet, otherwise opens the microphone privacy page (also when access is
// already granted, so the user can take it back there).

#include "core/TaskScope.h"
#include "platform/Permissions.h"
#include "platform/Workspace.h"

#include <QString>

namespace diruzu {

inline const QString kMicrophonePrivacySettingsAddress =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");

// The request's answer is not awaited by anyone: it runs in `scope`, which
// the calling view owns.
void requestMicrophonePermission(Permissions& permissions, Workspace& workspace, TaskScope& scope);

}  // namespace diruzu
