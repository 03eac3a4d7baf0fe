#pragma once

// The privacy grants of the virtual desktop, and what its prompts answer.

#include "platform/Permissions.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualPermissions final : public Permissions {
public:
    explicit VirtualPermissions(VirtualDesktopModel& model) : m_model(model) {}

    bool preflightScreenCaptureAccess() override;
    bool requestScreenCaptureAccess() override;
    MicrophoneAuthorization microphoneAuthorizationStatus() override;
    Task<bool> requestMicrophoneAccess() override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
