#include "RazovaDriverCore/AppEnumerator.h"

#include <QFileInfo>

#include <limits>
#include <set>

namespace diruzu {

std::vector<AppInfo> AppEnumerator::apps(const DriverEnvironment& environment)
{
    std::vector<AppInfo> result;
    std::set<ProcessId> seen;
    std::map<QString, AppInfo> byBundleId;
    Workspace& workspace = environment.workspace();

    const auto windows = environment.windowServer().copyWindowListInfo(windowlist::optionAll, 0);
    for (const WindowListEntry& entry : windows.value_or(std::vector<WindowListEntry>{})) {
        const auto owner = entry.find(windowlist::kOwnerPID);
        if (owner == entry.end()) {
            continue;
        }
        const auto number = owner->second.toInteger();
        if (!number || *number < std::numeric_limits<ProcessId>::min()
            || *number > std::numeric_limits<ProcessId>::max()) {
            continue;
        }
        const auto pid = static_cast<ProcessId>(*number);
        if (seen.contains(pid)) {
            continue;
        }
        const auto application = workspace.runningApplication(pid);
        if (application && application->activationPolicy == ActivationPolicy::regular) {
            seen.insert(pid);
            appendUnique(result, byBundleId, appInfo(*application));
        }
    }
    for (const RunningApplication& application : workspace.runningApplications()) {
        if (application.activationPolicy == ActivationPolicy::regular && !seen.contains(application.pid)) {
            seen.insert(application.pid);
            appendUnique(result, byBundleId, appInfo(application));
        }
    }
    for (AppInfo& installed : installedApps(environment)) {
        appendUnique(result, byBundleId, std::move(installed));
    }
    return result;
}

std::vector<AppInfo> AppEnumerator::runningApps(const DriverEnvironment& environment)
{
    std::vector<AppInfo> running = apps(environment);
    std::erase_if(running, [](const AppInfo& info) { return !info.running; });
    return running;
}

QStringList AppEnumerator::applicationFolders(const DriverEnvironment& environment)
{
    return {QStringLiteral("/Applications"), QStringLiteral("/Applications/Utilities"),
            environment.workspace().homeDirectoryPath() + QStringLiteral("/Applications"),
            QStringLiteral("/System/Applications"), QStringLiteral("/System/Applications/Utilities")};
}

std::vector<AppInfo> AppEnumerator::installedApps(const DriverEnvironment& environment)
{
    std::vector<AppInfo> result;
    for (const QString& folder : applicationFolders(environment)) {
        const auto entries = environment.workspace().contentsOfDirectory(folder);
        if (!entries) {
            continue;
        }
        for (const QString& name : *entries) {
            if (!name.endsWith(QLatin1String(".app"))) {
                continue;
            }
            if (auto info = installedApp(environment, folder + QLatin1Char('/') + name)) {
                result.push_back(std::move(*info));
            }
        }
    }
    return result;
}

std::optional<AppInfo> AppEnumerator::installedApp(const DriverEnvironment& environment, const QString& path)
{
    const auto bundle = environment.workspace().bundleAtPath(path);
    if (!bundle || !bundle->bundleIdentifier) {
        return std::nullopt;
    }
    const auto text = [&](const char* key) -> std::optional<QString> {
        const auto found = bundle->infoDictionary.find(QString::fromLatin1(key));
        return found == bundle->infoDictionary.end() ? std::nullopt : found->second.toString();
    };
    QString name;
    if (auto display = text("CFBundleDisplayName")) {
        name = *display;
    } else if (auto bundleName = text("CFBundleName")) {
        name = *bundleName;
    } else {
        name = QFileInfo(bundle->path).completeBaseName();
    }
    return AppInfo{0, bundle->bundleIdentifier, name, false, false};
}

AppInfo AppEnumerator::appInfo(const RunningApplication& application)
{
    return AppInfo::fromRunningApplication(application);
}

void AppEnumerator::appendUnique(std::vector<AppInfo>& result, std::map<QString, AppInfo>& byBundleId, AppInfo info)
{
    if (info.bundleId && !info.bundleId->isEmpty()) {
        if (byBundleId.contains(*info.bundleId)) {
            return;
        }
        byBundleId.emplace(*info.bundleId, info);
    }
    result.push_back(std::move(info));
}

}  // namespace diruzu
