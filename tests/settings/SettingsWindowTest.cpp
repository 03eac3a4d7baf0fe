// The settings window on the real coordinator over a small virtual desktop:
// the stored pane, the General pane's key sections and Updates section, the
// switches' write-through, the Permissions rows and their grant actions, and
// how the window is opened through the host's menu.
#include "companion/CompanionManager.h"
#include "companion/CompanionValues.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "eventlog/KeychainStore.h"
#include "platform/FileViewer.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/DiruzuUpdater.h"
#include "settings/SettingsFormSection.h"
#include "settings/SettingsHost.h"
#include "settings/UpdatesFormSection.h"
#include "ui/JevProviderPicker.h"
#include "ui/MicrophonePermission.h"
#include "ui/PanelGroup.h"
#include "ui/PermissionRequests.h"

#include "TaskTestSupport.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

const QByteArray kSettingsWindowDesktop = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 1, "name": "Built-in Display"}],
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true},
    {"pid": 200, "name": "Notes", "bundleId": "com.apple.Notes", "frontmost": true,
     "windows": [{"id": "notes", "title": "Notes", "frame": [100, 100, 600, 400], "elements": []}]}
  ]
})";

// The application as the settings see it: a coordinator once "launched",
// and a menu with or without the Settings item.
class SettingsWindowTestHost final : public SettingsHost {
public:
    CompanionManager* settingsCompanionManager() const override { return coordinator; }
    std::vector<MenuItem> mainMenu() override
    {
        std::vector<MenuItem> appMenu = {{QStringLiteral("About Diruzu"), QString(), 0, {}, {}},
                                         {QStringLiteral("Hide"), QStringLiteral("h"), menumodifier::command, {}, {}}};
        if (hasSettingsItem) {
            appMenu.push_back({QStringLiteral("Settings…"),
                               QStringLiteral(","),
                               menumodifier::command,
                               [this] { ++settingsItemPerformed; },
                               {}});
        }
        return {{QStringLiteral("Diruzu"), QString(), 0, {}, appMenu},
                {QStringLiteral("Edit"),
                 QString(),
                 0,
                 {},
                 {{QStringLiteral("Copy"), QStringLiteral("c"), menumodifier::command, {}, {}}}}};
    }
    void activateIgnoringOtherApps() override { ++activations; }
    void launch(CompanionManager* made)
    {
        coordinator = made;
        emit settingsCompanionManagerChanged();
    }

    CompanionManager* coordinator = nullptr;
    bool hasSettingsItem = true;
    int settingsItemPerformed = 0;
    int activations = 0;
};

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto loaded = vd::loadDesktopScenarioText(kSettingsWindowDesktop, QStringLiteral("settings"), clock);
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.keychain = &keychain;
        environment.desktop = mac->services();
        coordinator = std::make_unique<CompanionManager>(environment);
        const DesktopServices services = mac->services();
        requests = std::make_unique<PanelPermissionRequests>(PanelPermissionRequests::Environment{
            services.accessibility, services.permissions, &settings, services.workspace});
    }
    void TearDown() override { DiruzuUpdater::releaseShared(); }

    DiruzuSettingsEnvironment environment()
    {
        DiruzuSettingsEnvironment made;
        made.settings = &settings;
        made.keychain = &keychain;
        made.updater = &DiruzuUpdater::shared();
        made.bundle = bundle;
        made.permissionRequests = requests.get();
        made.permissions = mac->services().permissions;
        made.workspace = mac->services().workspace;
        made.fileViewer = dynamic_cast<FileViewer*>(mac->services().workspace);
        made.notificationCenter = &notifications;
        made.relaunchApp = [this] { ++relaunches; };
        return made;
    }
    DiruzuSettingsView& makeView()
    {
        view = std::make_unique<DiruzuSettingsView>(*coordinator, environment());
        view->show();
        testing::pumpEvents();
        return *view;
    }
    void grant(bool microphone, bool accessibility, bool screenRecording)
    {
        mac->control().setMicrophoneAuthorization(microphone ? MicrophoneAuthorization::authorized
                                                             : MicrophoneAuthorization::denied);
        mac->control().setAccessibilityTrusted(accessibility);
        mac->control().setScreenRecordingGranted(screenRecording);
        coordinator->refreshPermissions();
        testing::pumpEvents();
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    NotificationCenter notifications;
    BundleInfo bundle{QString(),
                      PropertyDictionary{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0.1.0")},
                                         {QStringLiteral("CFBundleVersion"), QStringLiteral("7")}}};
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<PanelPermissionRequests> requests;
    std::unique_ptr<DiruzuSettingsView> view;
    int relaunches = 0;
};

TEST_F(SettingsWindowTest, OpensOnTheStoredPaneAndStoresEveryTabChange)
{
    const struct {
        std::optional<PropertyValue> stored;
        DiruzuSettingsPane opens;
    } cases[] = {
        {std::nullopt, DiruzuSettingsPane::general},
        {PropertyValue(QStringLiteral("permissions")), DiruzuSettingsPane::permissions},
        {PropertyValue(QStringLiteral("advanced")), DiruzuSettingsPane::advanced},
        {PropertyValue(QStringLiteral("Permissions")), DiruzuSettingsPane::general},
        {PropertyValue(QStringLiteral("logs")), DiruzuSettingsPane::general},
        {PropertyValue(3), DiruzuSettingsPane::general},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            settings.setValue(kSettingsSelectedPaneKey, *c.stored);
        } else {
            settings.removeValue(kSettingsSelectedPaneKey);
        }
        EXPECT_EQ(makeView().selectedPane(), c.opens);
    }
    QTabWidget& tabs = view->tabs();
    ASSERT_EQ(tabs.count(), 5);
    const QStringList titles = {"General", "Actions", "Privacy", "Permissions", "Advanced"};
    for (int i = 0; i < tabs.count(); ++i) {
        EXPECT_EQ(tabs.tabText(i), titles[i]);
    }
    tabs.setCurrentIndex(2);
    EXPECT_EQ(settings.value(kSettingsSelectedPaneKey)->toString(), QStringLiteral("privacy"));
    tabs.setCurrentIndex(0);
    EXPECT_EQ(settings.value(kSettingsSelectedPaneKey)->toString(), QStringLiteral("general"));
    EXPECT_EQ(view->width(), 520);
}

TEST_F(SettingsWindowTest, VersionRowShowsAQuestionMarkForEachMissingOrNonTextValue)
{
    const struct {
        PropertyDictionary info;
        const char* shown;
    } cases[] = {
        {{{"CFBundleShortVersionString", QStringLiteral("2.3")}, {"CFBundleVersion", QStringLiteral("41")}},
         "2.3 (41)"},
        {{{"CFBundleVersion", QStringLiteral("41")}}, "? (41)"},
        {{{"CFBundleShortVersionString", QStringLiteral("2.3")}, {"CFBundleVersion", PropertyValue(41)}}, "2.3 (?)"},
        {{}, "? (?)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingsVersionText(BundleInfo(QString(), c.info)), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(settingsVersionText(BundleInfo()), QStringLiteral("? (?)"));
    EXPECT_EQ(makeView().updatesSection().versionLabel().text(), QStringLiteral("0.1.0 (7)"));
}

TEST_F(SettingsWindowTest, UnconfiguredUpdaterShowsOnlyTheVersionAndTheDevelopmentFooter)
{
    UpdatesFormSection& updates = makeView().updatesSection();
    EXPECT_TRUE(updates.automaticCheckToggle().isHidden());
    EXPECT_TRUE(updates.softwareUpdateRow().isHidden());
    EXPECT_EQ(updates.footerLabel().text(), QStringLiteral("This development build does not update itself."));
}

TEST_F(SettingsWindowTest, KeySectionsSaveAndRefreshTheCoordinatorAndFollowTheProvider)
{
    DiruzuSettingsView& settingsView = makeView();
    ProviderKeyFormSection& gemini = settingsView.geminiKeySection();
    EXPECT_EQ(gemini.footerLabel().text(), geminiKeyIdentity().privacySummary);
    gemini.entry().setKeyInput(QStringLiteral("gemini-key\n"));
    testing::pumpEvents();
    gemini.controls().saveButton().click();
    testing::pumpEvents();
    EXPECT_TRUE(coordinator->hasGeminiKey());
    EXPECT_EQ(gemini.controls().savedMark().text(), QStringLiteral("Saved in Keychain"));
    EXPECT_EQ(keychain.read(QStringLiteral("geminiAPIKey")), QStringLiteral("gemini-key"));

    settingsView.jevProviderPicker().segment(JevProvider::openRouter).click();
    testing::pumpEvents();
    auto* jev = qobject_cast<ProviderKeyFormSection*>(settingsView.jevKeySlot().currentView());
    ASSERT_TRUE(jev);
    EXPECT_EQ(jev->entry().identity().keyName, QStringLiteral("openRouterAPIKey"));
    EXPECT_TRUE(settingsView.jevProviderPicker().titleLabel().isVisibleTo(&settingsView.jevProviderPicker()));

    coordinator->setRunningTextCommand(true);
    testing::pumpEvents();
    EXPECT_FALSE(settingsView.jevProviderPicker().isEnabled());
}

TEST_F(SettingsWindowTest, SwitchesSetThePropertyAndWriteTheirKeys)
{
    DiruzuSettingsView& settingsView = makeView();
    // Each switch is turned to the opposite of what it shows.
    const struct {
        QCheckBox* toggle;
        const char* key;
        std::function<bool()> property;
    } cases[] = {
        {&settingsView.ridiruzarToggle(), "isRidiruzarEnabled", [this] { return coordinator->isRidiruzarEnabled(); }},
        {&settingsView.desktopControlToggle(), "isRazovaActionDriverEnabled",
         [this] { return coordinator->isRazovaActionDriverEnabled(); }},
        {&settingsView.screenshotSharingToggle(), "isScreenshotStreamingEnabled",
         [this] { return coordinator->isScreenshotStreamingEnabled(); }},
        {&settingsView.catCursorToggle(), "isNekoModeEnabled", [this] { return coordinator->isNekoModeEnabled(); }},
        {&settingsView.accurateGroundingToggle(), "isAccurateGroundingEnabled",
         [this] { return coordinator->isAccurateGroundingEnabled(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const bool before = c.property();
        EXPECT_EQ(c.toggle->isChecked(), before);
        c.toggle->click();
        testing::pumpEvents();
        EXPECT_EQ(c.property(), !before);
        EXPECT_EQ(settings.value(QString::fromLatin1(c.key))->toBool(), !before);
        EXPECT_EQ(c.toggle->isChecked(), !before);
    }
    // Screenshot sharing made no voice session.
    EXPECT_EQ(coordinator->existingVoiceBackend(), nullptr);
}

TEST_F(SettingsWindowTest, RidiruzarFooterFollowsTheSwitchAtOnce)
{
    DiruzuSettingsView& settingsView = makeView();
    ASSERT_TRUE(coordinator->isRidiruzarEnabled());
    EXPECT_EQ(settingsView.ridiruzarSection().footerLabel().text(),
              QStringLiteral("Diruzu performs each step itself. JEV always works this way."));
    settingsView.ridiruzarToggle().click();
    testing::pumpEvents();
    EXPECT_EQ(settingsView.ridiruzarSection().footerLabel().text(),
              QStringLiteral("Diruzu points at each target and waits for you to click it. Gemini only."));
}

TEST_F(SettingsWindowTest, PermissionRowsAndTheRestartSectionFollowTheGrants)
{
    grant(false, false, false);
    DiruzuSettingsView& settingsView = makeView();
    const auto shownRows = [&settingsView] {
        QStringList rows;
        for (const char* title : {"Microphone", "Accessibility", "Screen Recording", "Screen Content"}) {
            PermissionFormRow& row = settingsView.permissionRow(QString::fromLatin1(title));
            if (!row.isHidden()) {
                rows.append(QString::fromLatin1(title) + (row.isGranted() ? QStringLiteral("=Allowed") : QString()));
            }
        }
        return rows;
    };
    EXPECT_EQ(shownRows(), QStringList({"Microphone", "Accessibility", "Screen Recording"}));
    EXPECT_FALSE(settingsView.restartSection().isHidden());
    settingsView.restartButton().click();
    EXPECT_EQ(relaunches, 1);

    grant(true, false, true);
    EXPECT_EQ(shownRows(),
              QStringList({"Microphone=Allowed", "Accessibility", "Screen Recording=Allowed", "Screen Content"}));
    EXPECT_TRUE(settingsView.restartSection().isHidden());
    PermissionFormRow& microphone = settingsView.permissionRow(QStringLiteral("Microphone"));
    EXPECT_TRUE(microphone.allowButton().isHidden());
    EXPECT_FALSE(microphone.allowedMark().isHidden());
    EXPECT_EQ(microphone.allowedLabel().text(), QStringLiteral("Allowed"));
    EXPECT_TRUE(settingsView.permissionRow(QStringLiteral("Accessibility")).allowedMark().isHidden());
    // "Allowed" comes with its check symbol, drawn in green.
    EXPECT_EQ(microphone.allowedSymbol().systemImage(), QStringLiteral("checkmark.circle.fill"));
    const QImage check = microphone.allowedSymbol().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int greenPixels = 0;
    for (int y = 0; y < check.height(); ++y) {
        for (int x = 0; x < check.width(); ++x) {
            const QColor pixel = check.pixelColor(x, y);
            greenPixels += pixel.alpha() > 128 && pixel.green() > pixel.red() + 40 && pixel.green() > pixel.blue() + 15;
        }
    }
    EXPECT_GT(greenPixels, 40);
}

TEST_F(SettingsWindowTest, GrantActionsOpenThePanesAndAskForScreenContentOnce)
{
    grant(false, false, false);
    DiruzuSettingsView& settingsView = makeView();
    vd::VirtualDesktopControl& control = mac->control();
    // Microphone refused before: its privacy page opens.
    settingsView.permissionRow(QStringLiteral("Microphone")).allowButton().click();
    settingsView.permissionRow(QStringLiteral("Accessibility")).allowButton().click();
    settingsView.permissionRow(QStringLiteral("Accessibility")).allowButton().click();
    settingsView.permissionRow(QStringLiteral("Screen Recording")).allowButton().click();
    settingsView.permissionRow(QStringLiteral("Screen Recording")).allowButton().click();
    const std::vector<QUrl> expected = {QUrl(kMicrophonePrivacySettingsAddress),
                                        QUrl(kAccessibilityPrivacySettingsAddress),
                                        QUrl(kScreenRecordingPrivacySettingsAddress)};
    EXPECT_EQ(control.openedURLs(), expected);

    grant(true, true, true);
    console::Capture console;
    PermissionFormRow& screenContent = settingsView.permissionRow(QStringLiteral("Screen Content"));
    // A request already in flight (from the panel): the press is ignored.
    coordinator->setRequestingScreenContent(true);
    screenContent.allowButton().click();
    testing::pumpEvents();
    EXPECT_TRUE(coordinator->isRequestingScreenContent());
    EXPECT_TRUE(console.lines().filter(QStringLiteral("Screen content capture result")).isEmpty());
    coordinator->setRequestingScreenContent(false);
    screenContent.allowButton().click();
    ASSERT_TRUE(testing::pumpUntil([this] {
        clock.advance(std::chrono::milliseconds(50));
        return !coordinator->isRequestingScreenContent();
    }));
    testing::pumpEvents();
    EXPECT_EQ(console.lines().filter(QStringLiteral("Screen content capture result")).size(), 1);
    EXPECT_TRUE(coordinator->hasScreenContentPermission());
}

TEST_F(SettingsWindowTest, ShowLogsPostsTheLogsNotice)
{
    int posted = 0;
    QObject observer;
    notifications.addObserver(companionnotification::diruzuOpenLogs, &observer,
                              [&posted](const QString&, const QVariantMap&) { ++posted; });
    makeView().showLogsButton().click();
    testing::pumpEvents();
    EXPECT_EQ(posted, 1);
}

TEST_F(SettingsWindowTest, SceneRootWaitsForTheCoordinator)
{
    SettingsWindowTestHost host;
    DiruzuSettingsSceneRoot root(host, environment());
    EXPECT_EQ(root.settingsView(), nullptr);
    EXPECT_EQ(root.progressIndicator().maximum(), 0);
    host.launch(coordinator.get());
    ASSERT_NE(root.settingsView(), nullptr);
}

TEST_F(SettingsWindowTest, OpeningSettingsPerformsTheCommandCommaItemOrSaysThereIsNone)
{
    SettingsWindowTestHost host;
    console::Capture console;
    openSettingsWindow(host);
    EXPECT_EQ(host.activations, 1);
    EXPECT_EQ(host.settingsItemPerformed, 1);
    EXPECT_FALSE(console.contains(kNoSettingsMenuItemLine));

    host.hasSettingsItem = false;
    openSettingsWindow(host);
    EXPECT_EQ(host.activations, 2);
    EXPECT_EQ(host.settingsItemPerformed, 1);
    EXPECT_EQ(console.lines(), QStringList({"[Settings] no Settings menu item found — cannot open Settings"}));

    // Depth first: the first match wins, whatever its menu.
    const std::vector<MenuItem> menu = {
        {"A", "", 0, {}, {{"A1", "x", 0, {}, {}}, {"A2", ",", menumodifier::command | menumodifier::shift, {}, {}}}},
        {"B", ",", menumodifier::command, {}, {}},
        {"C", ",", menumodifier::option, {}, {}},
    };
    const MenuItem* found = findMenuItem(menu, QStringLiteral(","), menumodifier::command);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, QStringLiteral("A2"));
}

TEST_F(SettingsWindowTest, TheSettingsSceneIsMadeOnceAndBroughtForward)
{
    SettingsWindowTestHost host;
    host.launch(coordinator.get());
    DiruzuSettingsServices services(environment(), []() -> PipelineLogStore& { throw std::logic_error("no logs"); });
    services.setHost(&host);
    services.showSettingsScene();
    QWidget* window = services.settingsWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    window->close();
    services.showSettingsScene();
    EXPECT_EQ(services.settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(services.isUpdaterConfigured());
}

}  // namespace
}  // namespace diruzu
