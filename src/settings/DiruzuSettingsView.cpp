#include "settings/DiruzuSettingsView.h"

#include "companion/CompanionManager.h"
#include "companion/CompanionValues.h"
#include "core/NotificationCenter.h"
#include "eventlog/DefaultSettings.h"
#include "platform/SettingsStore.h"
#include "settings/SettingsFormSection.h"
#include "settings/SettingsHost.h"
#include "settings/UpdatesFormSection.h"
#include "ui/CompanionPanelActions.h"
#include "ui/JevProviderPicker.h"
#include "ui/MicrophonePermission.h"
#include "ui/PermissionRequests.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace diruzu {

namespace {

const QString kRidiruzarOnFooter = QStringLiteral("Diruzu performs each step itself. JEV always works this way.");
const QString kRidiruzarOffFooter =
    QStringLiteral("Diruzu points at each target and waits for you to click it. Gemini only.");

// A pane of the tab view. A stack of pages is as tall as its tallest page;
// the window is as tall as the pane it shows, so a pane not shown asks for
// no height.
class SettingsPaneWidget final : public QWidget {
public:
    void setShown(bool shown)
    {
        if (shown == m_shown)
            return;
        m_shown = shown;
        updateGeometry();
    }
    QSize sizeHint() const override { return asShown(QWidget::sizeHint()); }
    QSize minimumSizeHint() const override { return asShown(QWidget::minimumSizeHint()); }
    int heightForWidth(int width) const override { return m_shown ? QWidget::heightForWidth(width) : 0; }

private:
    QSize asShown(QSize size) const { return m_shown ? size : QSize(size.width(), 0); }

    bool m_shown = true;
};

QWidget* makeSettingsPaneWidget(std::initializer_list<QWidget*> sections)
{
    auto* pane = new SettingsPaneWidget();
    auto* column = new QVBoxLayout(pane);
    column->setSpacing(14);
    for (QWidget* section : sections) {
        column->addWidget(section);
    }
    column->addStretch();
    return pane;
}

void writeBoolSetting(SettingsStore& settings, BoolSetting setting, bool value)
{
    settings.setValue(boolSettingKey(setting), PropertyValue(value));
}

}  // namespace

DiruzuSettingsView::DiruzuSettingsView(CompanionManager& companionManager, DiruzuSettingsEnvironment environment,
                                       QWidget* parent)
    : QWidget(parent), m_companionManager(companionManager), m_environment(std::move(environment)),
      m_tabs(new QTabWidget()), m_refresh(this, [this] { sync(); })
{
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_tabs);
    m_panes[DiruzuSettingsPane::general] = makeGeneralPane();
    m_panes[DiruzuSettingsPane::actions] = makeActionsPane();
    m_panes[DiruzuSettingsPane::privacy] = makePrivacyPane();
    m_panes[DiruzuSettingsPane::permissions] = makePermissionsPane();
    m_panes[DiruzuSettingsPane::advanced] = makeAdvancedPane();
    for (const DiruzuSettingsPane pane : kAllSettingsPanes) {
        const int index = m_tabs->addTab(m_panes[pane], settingsPaneTitle(pane));
        m_tabs->tabBar()->setTabData(index, settingsPaneSymbol(pane));
    }
    m_tabs->setCurrentIndex(static_cast<int>(storedSettingsPane(*m_environment.settings)));
    fitSelectedPane();
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        fitSelectedPane();
        if (index >= 0) {
            storeSettingsPane(*m_environment.settings, static_cast<DiruzuSettingsPane>(index));
        }
    });
    m_refresh.followCompanion(companionManager);
    sync();
}

DiruzuSettingsView::~DiruzuSettingsView() = default;

void DiruzuSettingsView::fitSelectedPane()
{
    for (const auto& [pane, widget] : m_panes) {
        static_cast<SettingsPaneWidget*>(widget)->setShown(widget == m_tabs->currentWidget());
    }
    m_tabs->updateGeometry();
}

DiruzuSettingsPane DiruzuSettingsView::selectedPane() const
{
    return static_cast<DiruzuSettingsPane>(m_tabs->currentIndex());
}

void DiruzuSettingsView::selectPane(DiruzuSettingsPane pane)
{
    m_tabs->setCurrentIndex(static_cast<int>(pane));
}

QWidget& DiruzuSettingsView::pane(DiruzuSettingsPane pane) const
{
    return *m_panes.at(pane);
}

PermissionFormRow& DiruzuSettingsView::permissionRow(const QString& title) const
{
    return *m_permissionRows.at(title);
}

QCheckBox* DiruzuSettingsView::bindToggle(QCheckBox* toggle, std::function<bool()> value,
                                          std::function<void(bool)> write)
{
    // `clicked` is the user's change only; showing a new value emits nothing.
    connect(toggle, &QCheckBox::clicked, this, [write = std::move(write)](bool checked) { write(checked); });
    m_toggles.emplace_back(toggle, std::move(value));
    return toggle;
}

QWidget* DiruzuSettingsView::makeGeneralPane()
{
    CompanionManager& coordinator = m_companionManager;
    KeychainStore& keychain = *m_environment.keychain;
    const auto refreshKeys = [&coordinator] { coordinator.refreshKeyState(); };

    auto* usage = new SettingsFormSection();
    usage->addTextRow(QStringLiteral("Talk"), QStringLiteral("Hold ⌃⌥ and speak"));
    usage->addTextRow(QStringLiteral("Type"), QStringLiteral("⌃K opens the command panel"));
    usage->setFooter(
        QStringLiteral("Talk or type a task. Gemini works it out, and JEV helps it pick exactly what to click."));

    Pasteboard* pasteboard = m_environment.pasteboard;
    m_geminiKeySection = new ProviderKeyFormSection(keychain, geminiKeyIdentity(), refreshKeys, pasteboard);

    auto* jev = new SettingsFormSection(QStringLiteral("JEV"));
    m_jevProviderPicker = new JevProviderPicker(coordinator, QStringLiteral("JEV provider"), true);
    jev->addRow(m_jevProviderPicker);
    jev->setFooter(QStringLiteral(
        "JEV assists Gemini on every task: when two things on screen fit a step, like the address bar and a page’s "
        "search box, it picks the right one in a fraction of a second. Both providers run the same model; "
        "OpenRouter bills your OpenRouter account."));

    m_jevKeySlot =
        new JevKeyViewSlot(coordinator, [&keychain, refreshKeys, pasteboard](JevProvider provider) -> QWidget* {
            return new ProviderKeyFormSection(keychain, jevKeyIdentity(provider), refreshKeys, pasteboard);
        });
    m_updatesSection = new UpdatesFormSection(*m_environment.updater, m_environment.bundle);
    return makeSettingsPaneWidget({usage, m_geminiKeySection, jev, m_jevKeySlot, m_updatesSection});
}

QWidget* DiruzuSettingsView::makeActionsPane()
{
    CompanionManager& coordinator = m_companionManager;
    SettingsStore& settings = *m_environment.settings;

    m_ridiruzarSection = new SettingsFormSection();
    m_ridiruzarToggle = bindToggle(
        m_ridiruzarSection->addToggle(QStringLiteral("Click and type for me")),
        [&coordinator] { return coordinator.isRidiruzarEnabled(); },
        [&coordinator, &settings](bool enabled) { setRidiruzarSwitch(coordinator, settings, enabled); });

    auto* desktopControl = new SettingsFormSection();
    m_desktopControlToggle = bindToggle(
        desktopControl->addToggle(QStringLiteral("Allow desktop control")),
        [&coordinator] { return coordinator.isRazovaActionDriverEnabled(); },
        [&coordinator](bool enabled) { coordinator.setRazovaActionDriverEnabled(enabled); });
    desktopControl->setFooter(
        QStringLiteral("Turn off to let Diruzu look and plan without clicking, typing, or opening apps."));

    auto* grounding = new SettingsFormSection();
    m_accurateGroundingToggle = bindToggle(
        grounding->addToggle(QStringLiteral("On-device screen understanding")),
        [&coordinator] { return coordinator.isAccurateGroundingEnabled(); },
        [&coordinator](bool enabled) { coordinator.setAccurateGroundingEnabled(enabled); });
    grounding->setFooter(QStringLiteral(
        "Reads buttons and text on your Mac to find targets more precisely. Nothing leaves your Mac for this."));
    return makeSettingsPaneWidget({m_ridiruzarSection, desktopControl, grounding});
}

QWidget* DiruzuSettingsView::makePrivacyPane()
{
    CompanionManager& coordinator = m_companionManager;
    SettingsStore& settings = *m_environment.settings;

    auto* sharing = new SettingsFormSection();
    m_screenshotSharingToggle = bindToggle(
        sharing->addToggle(QStringLiteral("Share screenshots with Gemini")),
        [&coordinator] { return coordinator.isScreenshotStreamingEnabled(); },
        [&coordinator, &settings](bool enabled) { setScreenshotSharingSwitch(coordinator, settings, enabled); });
    sharing->setFooter(QStringLiteral("Screenshots go to Google only while you are speaking to Gemini. When off, "
                                      "Gemini works from what you say and from labels read on your Mac."));

    auto* leaving = new SettingsFormSection(QStringLiteral("What leaves your Mac"));
    leaving->addTextRow(QStringLiteral("Gemini"), QStringLiteral("Voice, typed requests, and screenshots if shared"));
    leaving->addTextRow(QStringLiteral("JEV"), QStringLiteral("The task and on-screen labels"));
    leaving->addTextRow(QStringLiteral("Images for JEV"), QStringLiteral("Never"));
    return makeSettingsPaneWidget({sharing, leaving});
}

QWidget* DiruzuSettingsView::makePermissionsPane()
{
    DiruzuSettingsEnvironment& environment = m_environment;
    auto* rows = new SettingsFormSection();
    const auto addRow = [this, rows](const QString& title, const QString& detail, std::function<void()> grant) {
        auto* row = new PermissionFormRow(title, detail, std::move(grant));
        rows->addRow(row);
        m_permissionRows[title] = row;
    };
    addRow(QStringLiteral("Microphone"), QStringLiteral("To hear you while you hold ⌃⌥."), [this, &environment] {
        requestMicrophonePermission(*environment.permissions, *environment.workspace, m_requests);
    });
    addRow(QStringLiteral("Accessibility"), QStringLiteral("To read app controls and click or type."),
           [&environment] { environment.permissionRequests->requestAccessibilityPermission(); });
    addRow(QStringLiteral("Screen Recording"),
           QStringLiteral("To see the screen. macOS applies this after Diruzu restarts."),
           [&environment] { environment.permissionRequests->requestScreenRecordingPermission(); });
    addRow(QStringLiteral("Screen Content"), QStringLiteral("To read the screen without picking a window each time."),
           [this] { requestScreenContent(); });
    rows->setFooter(QStringLiteral("macOS keeps these in System Settings → Privacy & Security."));

    auto* restart = new SettingsFormSection();
    m_restartButton = new QPushButton(QStringLiteral("Restart Diruzu"));
    restart->addRow(m_restartButton);
    restart->setFooter(QStringLiteral("Restart after allowing Screen Recording so macOS applies it."));
    connect(m_restartButton, &QPushButton::clicked, this, [&environment] {
        if (environment.relaunchApp) {
            environment.relaunchApp();
        }
    });
    m_restartSection = restart;
    return makeSettingsPaneWidget({rows, restart});
}

QWidget* DiruzuSettingsView::makeAdvancedPane()
{
    CompanionManager& coordinator = m_companionManager;
    SettingsStore& settings = *m_environment.settings;
    auto* cat = new SettingsFormSection();
    m_catCursorToggle = bindToggle(
        cat->addToggle(QStringLiteral("Cat cursor")), [&coordinator] { return coordinator.isNekoModeEnabled(); },
        [&coordinator, &settings](bool enabled) {
            coordinator.setNekoModeEnabled(enabled);
            writeBoolSetting(settings, BoolSetting::isNekoModeEnabled, enabled);
        });
    cat->setFooter(QStringLiteral("Show a pixel-art cat instead of the pointer while Diruzu works."));

    auto* logs = new SettingsFormSection();
    m_showLogsButton = new QPushButton(QStringLiteral("Show Logs…"));
    logs->addRow(m_showLogsButton);
    NotificationCenter* center = m_environment.notificationCenter;
    connect(m_showLogsButton, &QPushButton::clicked, this, [center] {
        if (center) {
            center->post(companionnotification::diruzuOpenLogs);
        }
    });
    return makeSettingsPaneWidget({cat, logs});
}

void DiruzuSettingsView::requestScreenContent()
{
    // One request at a time: a second press while one runs is ignored.
    requestScreenContentPermissionOnce(m_companionManager, m_requests);
}

void DiruzuSettingsView::sync()
{
    for (const auto& [toggle, value] : m_toggles) {
        toggle->setChecked(value());
    }
    m_ridiruzarSection->setFooter(m_companionManager.isRidiruzarEnabled() ? kRidiruzarOnFooter : kRidiruzarOffFooter);
    const bool screenRecording = m_companionManager.hasScreenRecordingPermission();
    m_permissionRows.at(QStringLiteral("Microphone"))->setGranted(m_companionManager.hasMicrophonePermission());
    m_permissionRows.at(QStringLiteral("Accessibility"))->setGranted(m_companionManager.hasAccessibilityPermission());
    m_permissionRows.at(QStringLiteral("Screen Recording"))->setGranted(screenRecording);
    PermissionFormRow* screenContent = m_permissionRows.at(QStringLiteral("Screen Content"));
    screenContent->setGranted(m_companionManager.hasScreenContentPermission());
    screenContent->setVisible(screenRecording);
    m_restartSection->setVisible(!screenRecording);
}

DiruzuSettingsSceneRoot::DiruzuSettingsSceneRoot(SettingsHost& host, DiruzuSettingsEnvironment environment,
                                                 QWidget* parent)
    : QWidget(parent), m_host(host), m_environment(std::move(environment)), m_stack(new QStackedLayout(this)),
      m_progress(new QProgressBar())
{
    m_progress->setRange(0, 0);
    auto* waiting = new QWidget();
    waiting->setFixedSize(DiruzuSettingsView::kWidth, 160);
    auto* centred = new QVBoxLayout(waiting);
    centred->addWidget(m_progress, 0, Qt::AlignCenter);
    m_stack->addWidget(waiting);
    connect(&m_host, &SettingsHost::settingsCompanionManagerChanged, this, [this] { showViewIfReady(); });
    showViewIfReady();
}

void DiruzuSettingsSceneRoot::showViewIfReady()
{
    CompanionManager* coordinator = m_host.settingsCompanionManager();
    if (m_view || !coordinator) {
        return;
    }
    m_view = new DiruzuSettingsView(*coordinator, m_environment);
    m_stack->addWidget(m_view);
    m_stack->setCurrentWidget(m_view);
}

}  // namespace diruzu
