#pragma once

// The apps an agent can work with: the running apps with a regular user
// interface, in window-list order (front to back) and then in the
// workspace's order for those without windows, followed by the apps
// installed in the standard application folders that are not running. An
// app is listed once per bundle identifier (the first met wins); apps
// without one are always listed. Stateless; every call reads the window
// list, the running applications and the folders again, and nothing fails.

#include "RazovaDriverCore/AppInfo.h"
#include "RazovaDriverCore/DriverEnvironment.h"

#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace diruzu {

class AppEnumerator {
public:
    static std::vector<AppInfo> apps(const DriverEnvironment& environment);
    // The running entries of `apps`, in the same order.
    static std::vector<AppInfo> runningApps(const DriverEnvironment& environment);
    // The bundles of the application folders, not deduplicated.
    static std::vector<AppInfo> installedApps(const DriverEnvironment& environment);
    // One application bundle; nothing when it does not open or has no
    // bundle identifier.
    static std::optional<AppInfo> installedApp(const DriverEnvironment& environment, const QString& path);
    static AppInfo appInfo(const RunningApplication& application);

    // "/Applications", "/Applications/Utilities", the home folder's
    // "Applications", "/System/Applications", "/System/Applications/Utilities".
    static QStringList applicationFolders(const DriverEnvironment& environment);

private:
    static void appendUnique(std::vector<AppInfo>& result, std::map<QString, AppInfo>& byBundleId, AppInfo info);
};

}  // namespace diruzu
