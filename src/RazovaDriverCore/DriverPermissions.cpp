#include "RazovaDriverCore/DriverPermissions.h"

#include "core/Await.h"

namespace diruzu {

json::OrderedJson PermissionsStatus::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    object["accessibility"] = accessibility;
    object["screen_recording"] = screenRecording;
    return object;
}

PermissionsStatus PermissionsStatus::fromJson(const json::Json& object)
{
    json::expectObject(object);
    return {json::requireBool(object, "accessibility"), json::requireBool(object, "screen_recording")};
}

namespace RazovaDriverCore {

Task<PermissionsStatus> Permissions::currentStatus(DriverEnvironment environment)
{
    Task<bool> probe = probeScreenRecording(environment);
    AccessibilityService* accessibility = environment.desktop.accessibility;
    // Named before the await: GCC 12 destroys a capturing lambda made inside one twice.
    auto asking = runOnWorker([accessibility] { return accessibility->isProcessTrusted(); });
    const auto trusted = co_await asking;
    const bool screenRecording = co_await probe;
    co_return PermissionsStatus{trusted.value.value_or(false), screenRecording};
}

bool Permissions::requestAccessibility(const DriverEnvironment& environment)
{
    return environment.accessibility().isProcessTrustedWithPrompt(true);
}

bool Permissions::requestScreenRecording(const DriverEnvironment& environment)
{
    return environment.desktop.permissions->requestScreenCaptureAccess();
}

Task<bool> Permissions::probeScreenRecording(DriverEnvironment environment)
{
    try {
        co_await environment.screenCapturer().shareableContent(false, true);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

}  // namespace RazovaDriverCore

}  // namespace diruzu
