#include "companion/LastExternalApplication.h"

namespace diruzu {

namespace {

std::optional<RunningApplication>& storage()
{
    static std::optional<RunningApplication> application;
    return application;
}

}  // namespace

std::optional<RunningApplication> LastExternalApplication::current()
{
    return storage();
}

bool LastExternalApplication::offer(const RunningApplication& application,
                                    const std::optional<QString>& ownBundleIdentifier)
{
    if (application.bundleIdentifier == ownBundleIdentifier) {
        return false;
    }
    storage() = application;
    return true;
}

void LastExternalApplication::resetForTesting()
{
    storage().reset();
}

}  // namespace diruzu
