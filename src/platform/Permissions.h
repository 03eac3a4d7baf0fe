#pragma once

// Privacy permissions other than accessibility trust (which the
// AccessibilityService answers): screen recording and the microphone. No
// coordinates.

#include "core/Task.h"

namespace diruzu {

// AVAuthorizationStatus for audio.
enum class MicrophoneAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

class Permissions {
public:
    virtual ~Permissions() = default;

    // CGPreflightScreenCaptureAccess.
    virtual bool preflightScreenCaptureAccess() = 0;
    // CGRequestScreenCaptureAccess: true when access is granted; the first
    // call may show the system's prompt.
    virtual bool requestScreenCaptureAccess() = 0;

    virtual MicrophoneAuthorization microphoneAuthorizationStatus() = 0;
    // Asks the user when not determined; the answer once known.
    virtual Task<bool> requestMicrophoneAccess() = 0;
};

}  // namespace diruzu
