#pragma once

// What the build says about itself: the bundle's version entries and the
// four facts the launch event carries.

#include "eventlog/PipelineLogEvent.h"

#include <QString>

namespace diruzu {

class BundleInfo;

inline constexpr const char* kBehaviorRevision = "2026-10-05.5";

// "CFBundleShortVersionString" when it is text, else "unknown".
QString appVersionString(const BundleInfo& bundle);
// "CFBundleVersion" when it is text, else "unknown".
QString appBuildString(const BundleInfo& bundle);
// The operating system's human-readable version.
QString operatingSystemVersionString();
// "behavior_revision", "app_version", "app_build", "os_version".
PipelineLogMetadata buildInfoMetadata(const BundleInfo& bundle);

}  // namespace diruzu
