#include "ui/MicrophonePermission.h"

#include <QUrl>

namespace diruzu {

void requestMicrophonePermission(Permissions& permissions, Workspace& workspace, TaskScope& scope)
{
    if (permissions.microphoneAuthorizationStatus() == MicrophoneAuthorization::notDetermined) {
        scope.spawn([&permissions] { return permissions.requestMicrophoneAccess(); });
        return;
    }
    workspace.openURL(QUrl(kMicrophonePrivacySettingsAddress));
}

}  // namespace diruzu
