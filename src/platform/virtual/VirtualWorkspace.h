#pragma once

// The workspace of the virtual desktop: running apps and activation,
// installed bundles and files, opening apps, documents and URLs (an app that
// is not running comes up from its template), and the workspace's
// notifications.

#include "core/TaskScope.h"
#include "platform/FileViewer.h"
#include "platform/Workspace.h"
#include "platform/virtual/VirtualDesktopModel.h"

#include <QMutex>

#include <map>

namespace diruzu::platform::virtualdesktop {

class VirtualWorkspace final : public Workspace, public FileViewer {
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
    // As a Mac's Finder does: each revealed item's folder shows in a Finder
    // window titled with the folder's name (the one already showing that
    // folder, else a new one), the revealed items selected and the rest of
    // the folder listed; Finder comes to the front with that window. A
    // desktop without Finder only records the reveal. The folders are read
    // from this machine's disk and the files the desktop declares; an item
    // that exists in neither is not selected. A folder too large to read at
    // once is read on a worker: its window comes forward at once listing the
    // revealed items, and the rest of its list follows when the read is done.
    void activateFileViewerSelecting(const QStringList& paths) override;
    // Every reveal so far, each with the paths it selected (tests).
    std::vector<QStringList> fileViewerReveals() const;
    NotificationCenter& notificationCenter() override;

private:
    VirtualDesktopModel& m_model;
    mutable QMutex m_fileViewerMutex;
    std::vector<QStringList> m_fileViewerReveals;
    // The reads of large folders still under way, by folder; a later reveal
    // of the folder cancels its read.
    std::map<QString, TaskRef> m_folderReadOf;
    TaskScope m_folderReads;
};

}  // namespace diruzu::platform::virtualdesktop
