#pragma once

// The whole content of the floating panel under the menu-bar status item,
// 320 points wide and as tall as its content: a header (the application's
// icon and name, the live status, a close button), a middle section that is
// the three-step setup flow until setup is finished and the ready section
// after, and a footer of icon buttons (settings, logs, about, quit).
//
// The view keeps no state of its own except the current setup step: it
// shows the coordinator's published values, re-read a turn after the
// coordinator announces a change, and acts only by calling the coordinator
// or the settings services, writing a coordinator switch with its user
// default, or posting a panel notice ("diruzuDismissPanel",
// "diruzuOpenSettings", "diruzuOpenLogs"). Main thread only.

#include "companion/VoiceSessionController.h"
#include "core/TaskScope.h"
#include "ui/PanelPalette.h"
#include "ui/QueuedRefresh.h"

#include <QWidget>

#include <map>
#include <vector>

class QLabel;
class QPushButton;

namespace diruzu {

class Clock;
class CompanionManager;
class EventRecorder;
class JevKeyViewSlot;
class JevProviderPicker;
class KeychainStore;
class NotificationCenter;
class PanelGroupDivider;
class Pasteboard;
class PanelIconButtonBody;
class PanelPermissionRequests;
class PanelPermissionRow;
class PanelReadySection;
class Permissions;
class ProviderKeyCard;
class SettingsServices;
class SettingsStore;
class Workspace;

// What the panel's content works with besides the coordinator. Only `clock`,
// `settings` and `keychain` are required; without the others the buttons
// that need them do nothing more than their notices.
struct CompanionPanelEnvironment {
    // The icon buttons' press animation and the typed task's spinner.
    Clock* clock = nullptr;
    // Where the switches write their user defaults.
    SettingsStore* settings = nullptr;
    // Where the key cards read and store the keys.
    KeychainStore* keychain = nullptr;
    // Where the panel's notices are posted.
    NotificationCenter* notificationCenter = nullptr;
    // The pipeline log: the logs button records its event there.
    EventRecorder* eventRecorder = nullptr;
    // The About panel, quitting, the relaunch and the update wrapper.
    SettingsServices* settingsServices = nullptr;
    // The accessibility and screen-recording grant actions (the process's
    // one pair of "already asked" flags).
    PanelPermissionRequests* permissionRequests = nullptr;
    // The microphone grant action.
    Permissions* permissions = nullptr;
    Workspace* workspace = nullptr;
    // The desktop's general pasteboard, which the key fields paste from;
    // null: Qt's clipboard.
    Pasteboard* pasteboard = nullptr;
};

class CompanionPanelView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 320;

    // The raw value is the number shown to the user.
    enum class SetupStep { geminiKey = 1, jevKey = 2, permissions = 3 };

    struct Status {
        QString word;
        PaletteColor color;
    };
    // The first rule that holds: "Setting up" until setup is finished,
    // "Paused" while the overlays are hidden, then the voice state's word.
    static Status status(bool isSetupFinished, bool isOverlayVisible, CompanionVoiceState voiceState);
    // "Continue" or "Start Using Diruzu" is disabled while its step's
    // requirement is missing.
    static bool isPrimaryButtonDisabled(SetupStep step, bool hasGeminiKey, bool hasJevKey, bool isSetupComplete);
    static QString stepTitle(SetupStep step);

    CompanionPanelView(CompanionManager& companionManager, CompanionPanelEnvironment environment,
                       QWidget* parent = nullptr);
    ~CompanionPanelView() override;

    QSize sizeHint() const override;

    // The appear rule: the keys are read again, then a missing Gemini key
    // selects step 1, else a missing JEV key step 2, else a finished
    // onboarding step 3; otherwise the step stays. Runs at every showing.
    void appear();
    SetupStep setupStep() const { return m_setupStep; }
    // Onboarding complete and setup complete: the ready section shows.
    bool isSetupFinished() const;
    QString statusText() const;
    PaletteColor statusColor() const;

    // Header and footer.
    QLabel& statusWordLabel() const { return *m_statusWord; }
    PanelIconButtonBody& closeButton() const { return *m_closeButton; }
    PanelIconButtonBody& settingsButton() const { return *m_settingsButton; }
    PanelIconButtonBody& logsButton() const { return *m_logsButton; }
    PanelIconButtonBody& aboutButton() const { return *m_aboutButton; }
    PanelIconButtonBody& quitButton() const { return *m_quitButton; }
    // The setup section.
    QWidget& setupSection() const { return *m_setupSection; }
    QLabel& stepNumberLabel() const { return *m_stepNumber; }
    QLabel& stepTitleLabel() const { return *m_stepTitle; }
    ProviderKeyCard& geminiKeyCard() const { return *m_geminiKeyCard; }
    JevProviderPicker& jevProviderPicker() const { return *m_jevProviderPicker; }
    JevKeyViewSlot& jevKeySlot() const { return *m_jevKeySlot; }
    // "Microphone", "Accessibility", "Screen Recording", "Screen Content".
    PanelPermissionRow& permissionRow(const QString& title) const;
    QPushButton& backButton() const { return *m_backButton; }
    QPushButton& primaryButton() const { return *m_primaryButton; }
    PanelReadySection& readySection() const { return *m_readySection; }

    // Shows the coordinator's values now.
    void sync();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeSetupSection();
    QWidget* makeStepBody(const QString& explanation, std::initializer_list<QWidget*> content);
    QWidget* makePermissionsGroup();
    QWidget* makeFooter();
    void post(const QString& notification) const;
    void setSetupStep(SetupStep step);
    void pressPrimaryButton();
    void pressBackButton();
    void openLogs();

    CompanionManager& m_companionManager;
    CompanionPanelEnvironment m_environment;
    SetupStep m_setupStep = SetupStep::geminiKey;
    QWidget* m_background;
    QWidget* m_border;
    QWidget* m_statusDot = nullptr;
    QLabel* m_statusWord = nullptr;
    PanelIconButtonBody* m_closeButton = nullptr;
    PanelIconButtonBody* m_settingsButton = nullptr;
    PanelIconButtonBody* m_logsButton = nullptr;
    PanelIconButtonBody* m_aboutButton = nullptr;
    PanelIconButtonBody* m_quitButton = nullptr;
    QWidget* m_setupSection = nullptr;
    QLabel* m_stepNumber = nullptr;
    QLabel* m_stepTitle = nullptr;
    std::vector<QLabel*> m_secondaryLabels;
    std::map<SetupStep, QWidget*> m_stepBodies;
    ProviderKeyCard* m_geminiKeyCard = nullptr;
    JevProviderPicker* m_jevProviderPicker = nullptr;
    JevKeyViewSlot* m_jevKeySlot = nullptr;
    std::map<QString, PanelPermissionRow*> m_permissionRows;
    PanelGroupDivider* m_screenContentDivider = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_primaryButton = nullptr;
    PanelReadySection* m_readySection = nullptr;
    // The microphone request and the screen-content request run here.
    TaskScope m_requests;
    QueuedRefresh m_refresh;
};

}  // namespace diruzu
