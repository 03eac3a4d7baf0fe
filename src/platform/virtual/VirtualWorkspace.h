#pragma once

// The workspace of the virtual desktop: running apps and activation,
// installed bundles and files, opening apps, documents and URLs (an app that
// is not running comes up from its template), and the workspace's
// notifications.

#include "platform/Workspace.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualWorkspace final : public Workspace {
public:
    explicit VirtualWorkspace(VirtualDesktopModel& model) : m_model(model) {}

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> runningApplication(ProcessId pid) override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> menuBarOwningApplication() override;
    RunningApplication currentApplication() override;
    bool activate(ProcessId pid, std::uint32_t activationOptions) override;
    bool hide(ProcessId pid) override;
    bool unhide(ProcessId pid) override;
    bool terminate(ProcessId pid) override;
    bool forceTerminate(ProcessId pid) override;
    QString homeDirectoryPath() override;
    QStringList applicationFolderPaths() override;
    bool fileExists(const QString& path) override;
    bool isDirectory(const QString& path) override;
    bool isExecutableFile(const QString& path) override;
    std::optional<QStringList> contentsOfDirectory(const QString& path) override;
    std::optional<ApplicationBundle> bundleAtPath(const QString& path) override;
    std::optional<QString> applicationPathForBundleIdentifier(const QString& bundleIdentifier) override;
    QStringList applicationPathsToOpenURL(const QUrl& url) override;
    std::optional<QString> defaultApplicationPathToOpenURL(const QUrl& url) override;
    Task<WorkspaceOpenResult> openApplication(QString applicationPath, OpenConfiguration configuration) override;
    Task<WorkspaceOpenResult> openURLs(std::vector<QUrl> urls, QString applicationPath,
                                       OpenConfiguration configuration) override;
    bool openURL(const QUrl& url) override;
    NotificationCenter& notificationCenter() override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
