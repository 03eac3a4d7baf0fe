#pragma once

// The settings window's content: until launch has made the companion
// coordinator a progress indicator, then five panes chosen by tabs (General,
// Actions, Privacy, Permissions, Advanced), 520 points wide. Every control
// shows a value of the coordinator or of the update wrapper and writes back
// through it; the window keeps only the selected pane (in the settings
// store) and the key views' own state. Main thread only.

#include "core/TaskScope.h"
#include "platform/BundleInfo.h"
#include "settings/DiruzuSettingsPane.h"
#include "ui/QueuedRefresh.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTabWidget;

namespace diruzu {

class CompanionManager;
class Displays;
class DiruzuUpdater;
class FileViewer;
class JevKeyViewSlot;
class JevProviderPicker;
class KeychainStore;
class NotificationCenter;
class OwnWindows;
class PanelPermissionRequests;
class Pasteboard;
class PermissionFormRow;
class Permissions;
class ProviderKeyFormSection;
class SettingsFormSection;
class SettingsHost;
class SettingsStore;
class UpdatesFormSection;
class Workspace;

struct DiruzuSettingsEnvironment {
    SettingsStore* settings = nullptr;
    KeychainStore* keychain = nullptr;
    DiruzuUpdater* updater = nullptr;
    BundleInfo bundle;
    PanelPermissionRequests* permissionRequests = nullptr;
    Permissions* permissions = nullptr;
    Workspace* workspace = nullptr;
    // Where the logs window reveals its folder.
    FileViewer* fileViewer = nullptr;
    // Where "diruzuOpenLogs" is posted; may be null.
    NotificationCenter* notificationCenter = nullptr;
    // The relaunch after a permission change.
    std::function<void()> relaunchApp;
    // Where the settings, logs and About windows show, and the screens they
    // are centred on; null: they are windows of Qt's own (widget tests).
    OwnWindows* ownWindows = nullptr;
    Displays* displays = nullptr;
    // The desktop's general pasteboard: the logs window's Copy writes it
    // and the key fields paste from it; null: Qt's clipboard (widget tests).
    Pasteboard* pasteboard = nullptr;
};

class DiruzuSettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 520;

    DiruzuSettingsView(CompanionManager& companionManager, DiruzuSettingsEnvironment environment,
                       QWidget* parent = nullptr);
    ~DiruzuSettingsView() override;

    DiruzuSettingsPane selectedPane() const;
    void selectPane(DiruzuSettingsPane pane);
    QTabWidget& tabs() const { return *m_tabs; }
    QWidget& pane(DiruzuSettingsPane pane) const;

    // General.
    ProviderKeyFormSection& geminiKeySection() const { return *m_geminiKeySection; }
    JevProviderPicker& jevProviderPicker() const { return *m_jevProviderPicker; }
    JevKeyViewSlot& jevKeySlot() const { return *m_jevKeySlot; }
    UpdatesFormSection& updatesSection() const { return *m_updatesSection; }
    // Actions, Privacy, Advanced.
    QCheckBox& ridiruzarToggle() const { return *m_ridiruzarToggle; }
    SettingsFormSection& ridiruzarSection() const { return *m_ridiruzarSection; }
    QCheckBox& desktopControlToggle() const { return *m_desktopControlToggle; }
    QCheckBox& accurateGroundingToggle() const { return *m_accurateGroundingToggle; }
    QCheckBox& screenshotSharingToggle() const { return *m_screenshotSharingToggle; }
    QCheckBox& catCursorToggle() const { return *m_catCursorToggle; }
    QPushButton& showLogsButton() const { return *m_showLogsButton; }
    // Permissions: "Microphone", "Accessibility", "Screen Recording", "Screen Content".
    PermissionFormRow& permissionRow(const QString& title) const;
    QWidget& restartSection() const { return *m_restartSection; }
    QPushButton& restartButton() const { return *m_restartButton; }

    // Shows the coordinator's values now.
    void sync();

private:
    // Only the selected pane counts for the view's height.
    void fitSelectedPane();
    QWidget* makeGeneralPane();
    QWidget* makeActionsPane();
    QWidget* makePrivacyPane();
    QWidget* makePermissionsPane();
    QWidget* makeAdvancedPane();
    void requestScreenContent();
    // A switch that shows `value` and, on a change by the user, runs `write`.
    QCheckBox* bindToggle(QCheckBox* toggle, std::function<bool()> value, std::function<void(bool)> write);

    CompanionManager& m_companionManager;
    DiruzuSettingsEnvironment m_environment;
    QTabWidget* m_tabs;
    std::map<DiruzuSettingsPane, QWidget*> m_panes;
    ProviderKeyFormSection* m_geminiKeySection = nullptr;
    JevProviderPicker* m_jevProviderPicker = nullptr;
    JevKeyViewSlot* m_jevKeySlot = nullptr;
    UpdatesFormSection* m_updatesSection = nullptr;
    QCheckBox* m_ridiruzarToggle = nullptr;
    SettingsFormSection* m_ridiruzarSection = nullptr;
    QCheckBox* m_desktopControlToggle = nullptr;
    QCheckBox* m_accurateGroundingToggle = nullptr;
    QCheckBox* m_screenshotSharingToggle = nullptr;
    QCheckBox* m_catCursorToggle = nullptr;
    QPushButton* m_showLogsButton = nullptr;
    std::map<QString, PermissionFormRow*> m_permissionRows;
    QWidget* m_restartSection = nullptr;
    QPushButton* m_restartButton = nullptr;
    std::vector<std::pair<QCheckBox*, std::function<bool()>>> m_toggles;
    // The microphone request and the screen-content request run here.
    TaskScope m_requests;
    QueuedRefresh m_refresh;
};

// The window's root: a progress indicator until the host has the
// coordinator, then the settings view.
class DiruzuSettingsSceneRoot final : public QWidget {
    Q_OBJECT

public:
    DiruzuSettingsSceneRoot(SettingsHost& host, DiruzuSettingsEnvironment environment, QWidget* parent = nullptr);

    // Null while the progress indicator shows.
    DiruzuSettingsView* settingsView() const { return m_view; }
    QProgressBar& progressIndicator() const { return *m_progress; }

private:
    void showViewIfReady();

    SettingsHost& m_host;
    DiruzuSettingsEnvironment m_environment;
    QStackedLayout* m_stack;
    QProgressBar* m_progress;
    DiruzuSettingsView* m_view = nullptr;
};

}  // namespace diruzu
