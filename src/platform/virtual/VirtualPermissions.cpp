#include "platform/virtual/VirtualPermissions.h"

#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

bool VirtualPermissions::preflightScreenCaptureAccess()
{
    const auto state = m_model.lock();
    return state->screenRecordingGranted;
}

bool VirtualPermissions::requestScreenCaptureAccess()
{
    const auto state = m_model.lock();
    if (!state->screenRecordingGranted && state->screenRecordingRequestGrants)
        state->screenRecordingGranted = true;
    return state->screenRecordingGranted;
}

MicrophoneAuthorization VirtualPermissions::microphoneAuthorizationStatus()
{
    const auto state = m_model.lock();
    return state->microphone;
}

Task<bool> VirtualPermissions::requestMicrophoneAccess()
{
    {
        const auto state = m_model.lock();
        if (state->microphone == MicrophoneAuthorization::notDetermined) {
            state->microphone =
                state->microphoneRequestGrants ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
        }
    }
    co_return microphoneAuthorizationStatus() == MicrophoneAuthorization::authorized;
}

}  // namespace diruzu::platform::virtualdesktop
