#pragma once

// The workspace: running applications (the frontmost one, activation, hide,
// unhide, terminate), installed application bundles in the application
// folders with their information entries and contents, launching through an
// open configuration, the applications able to open a URL, and the
// workspace's notifications. Paths are POSIX paths. Documents and folders
// are this machine's own files; application bundles may exist only in the
// desktop's model, so the file queries answer from the disk first and from
// the model for paths the disk does not have. Dates are wall-clock times.
// No coordinates here.

#include "core/NotificationCenter.h"
#include "core/Task.h"
#include "platform/DesktopTypes.h"
#include "platform/PropertyValue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace diruzu {

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

// NSApplicationActivationOptions.
namespace activation {
constexpr std::uint32_t activateAllWindows = 1;
constexpr std::uint32_t activateIgnoringOtherApps = 2;
}  // namespace activation

// A snapshot of one running application (NSRunningApplication's properties
// at the moment of the call).
struct RunningApplication {
    ProcessId pid = 0;
    std::optional<QString> localizedName;
    std::optional<QString> bundleIdentifier;
    // The ".app" bundle's path; absent for a process without a bundle.
    std::optional<QString> bundlePath;
    std::optional<QString> executablePath;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    std::optional<QDateTime> launchDate;
    bool isActive = false;
    bool isHidden = false;
    bool isTerminated = false;
    bool isFinishedLaunching = true;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// An application bundle as NSBundle reads it.
struct ApplicationBundle {
    QString path;
    std::optional<QString> bundleIdentifier;
    // Info.plist: "CFBundleName", "CFBundleDisplayName", "CFBundleIdentifier",
    // "CFBundleExecutable", "CFBundleShortVersionString", …
    PropertyDictionary infoDictionary;
};

// NSWorkspace.OpenConfiguration, as the launcher fills it.
struct OpenConfiguration {
    bool activates = true;
    bool addsToRecentItems = true;
    bool createsNewApplicationInstance = false;
    bool hides = false;
    // Set only when given.
    std::optional<QStringList> arguments;
    std::optional<std::map<QString, QString>> environment;
    // The open-application Apple event: addressed to this bundle identifier.
    std::optional<QString> appleEventTargetBundleIdentifier;

    friend bool operator==(const OpenConfiguration&, const OpenConfiguration&) = default;
};

// An error the workspace reports when opening.
struct WorkspaceError {
    QString domain;
    std::int64_t code = 0;
    QString localizedDescription;
};

// What the completion handler of an open receives: an application, an
// error, or neither.
struct WorkspaceOpenResult {
    std::optional<RunningApplication> application;
    std::optional<WorkspaceError> error;
};

// Notification names posted on `Workspace::notificationCenter()`; the user
// info holds "pid" (int) under `workspacenotification::pidKey`.
namespace workspacenotification {
inline const QString didActivateApplication = QStringLiteral("NSWorkspaceDidActivateApplicationNotification");
inline const QString didDeactivateApplication = QStringLiteral("NSWorkspaceDidDeactivateApplicationNotification");
inline const QString didLaunchApplication = QStringLiteral("NSWorkspaceDidLaunchApplicationNotification");
inline const QString didTerminateApplication = QStringLiteral("NSWorkspaceDidTerminateApplicationNotification");
inline const QString didHideApplication = QStringLiteral("NSWorkspaceDidHideApplicationNotification");
inline const QString didUnhideApplication = QStringLiteral("NSWorkspaceDidUnhideApplicationNotification");
inline const QString pidKey = QStringLiteral("pid");
}  // namespace workspacenotification

class Workspace {
public:
    virtual ~Workspace() = default;

    // --- running applications ---
    // In the workspace's order (launch order).
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> runningApplication(ProcessId pid) = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::optional<RunningApplication> menuBarOwningApplication() = 0;
    // This application itself (NSRunningApplication.current).
    virtual RunningApplication currentApplication() = 0;

    // Requests; the result says whether the request was accepted, not that
    // the application obeyed (an app may ignore activation).
    virtual bool activate(ProcessId pid, std::uint32_t activationOptions) = 0;
    virtual bool hide(ProcessId pid) = 0;
    virtual bool unhide(ProcessId pid) = 0;
    virtual bool terminate(ProcessId pid) = 0;
    virtual bool forceTerminate(ProcessId pid) = 0;

    // --- installed applications and bundles ---
    // The current user's home folder.
    virtual QString homeDirectoryPath() = 0;
    // The six application folders in the order they are searched, home
    // folders expanded.
    virtual QStringList applicationFolderPaths() = 0;
    virtual bool fileExists(const QString& path) = 0;
    virtual bool isDirectory(const QString& path) = 0;
    virtual bool isExecutableFile(const QString& path) = 0;
    // Entry names of a folder; absent when it cannot be listed.
    virtual std::optional<QStringList> contentsOfDirectory(const QString& path) = 0;
    // NSBundle(path:); absent when nothing there opens as a bundle.
    virtual std::optional<ApplicationBundle> bundleAtPath(const QString& path) = 0;
    // URLForApplicationWithBundleIdentifier: the bundle's path.
    virtual std::optional<QString> applicationPathForBundleIdentifier(const QString& bundleIdentifier) = 0;

    // --- URLs ---
    // URLsForApplicationsToOpenURL, in the workspace's order.
    virtual QStringList applicationPathsToOpenURL(const QUrl& url) = 0;
    // URLForApplicationToOpenURL: the default handler.
    virtual std::optional<QString> defaultApplicationPathToOpenURL(const QUrl& url) = 0;

    // --- opening ---
    // openApplicationAtURL:configuration:completionHandler:.
    virtual Task<WorkspaceOpenResult> openApplication(QString applicationPath, OpenConfiguration configuration) = 0;
    // openURLs:withApplicationAtURL:configuration:completionHandler:.
    virtual Task<WorkspaceOpenResult> openURLs(std::vector<QUrl> urls, QString applicationPath,
                                               OpenConfiguration configuration) = 0;
    // NSWorkspace.open(url) with the default handler; false when refused.
    virtual bool openURL(const QUrl& url) = 0;

    // NSWorkspace's own notification center (activation, launch, …).
    virtual NotificationCenter& notificationCenter() = 0;
};

}  // namespace diruzu
