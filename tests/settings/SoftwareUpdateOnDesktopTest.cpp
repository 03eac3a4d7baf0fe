// The update wrapper with the virtual desktop's update component, as the
// user meets it: a desktop that serves a feed with an update makes the
// wrapper configured, a check at launch leaves the update as the panel's
// banner, "Check Now" in the settings opens the component's window on the
// desktop (listed with its title, its text read back from the display's
// picture), the user's click on "Install" records the request, and the
// automatic-check switch writes through to the component.

#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "eventlog/KeychainStore.h"
#include "eventlog/PipelineLogStore.h"
#include "platform/BundleInfo.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/render/DesktopRenderer.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/DiruzuSettingsView.h"
#include "settings/DiruzuUpdater.h"
#include "settings/UpdatesFormSection.h"
#include "ui/CompanionPanelView.h"
#include "ui/PanelGroup.h"
#include "ui/PanelReadySection.h"

#include "SettingsDesktopHost.h"
#include "TaskTestSupport.h"
#include "UiTestTextReading.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

constexpr ProcessId kUpdateDiruzu = 100;
const QString kUpdateFeed = QStringLiteral("https://updates.example/diruzu/appcast.xml");

QByteArray updateScenario(bool servesFeed)
{
    const QByteArray softwareUpdate = servesFeed ? QByteArray(R"(,
  "softwareUpdate": {"feed": "https://updates.example/diruzu/appcast.xml", "availableVersion": "2.0"})")
                                                 : QByteArray();
    return QByteArray(R"({
  "displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 2, "name": "Built-in Retina Display"}],
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true},
    {"pid": 200, "name": "Notes", "bundleId": "com.apple.Notes", "frontmost": true,
     "windows": [{"id": "notes", "title": "Notes", "frame": [40, 60, 600, 400], "elements": []}]}
  ])") + softwareUpdate
        + "\n}";
}

// The test bundle names the feed and a signing key, as a release build's.
BundleInfo updatingBundle()
{
    return BundleInfo(QString(),
                      PropertyDictionary{{QStringLiteral("SUFeedURL"), kUpdateFeed},
                                         {QStringLiteral("SUPublicEDKey"), QStringLiteral("test-key")},
                                         {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                                         {QStringLiteral("CFBundleVersion"), QStringLiteral("1")}});
}

class SoftwareUpdateOnDesktop : public ::testing::Test {
protected:
    void load(bool servesFeed)
    {
        settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
        auto loaded = vd::loadDesktopScenarioText(updateScenario(servesFeed), QStringLiteral("update"), clock);
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        const DesktopServices desktop = mac->services();
        coordinator = testing::makeSettingsCoordinator(clock, settings, keychain, desktop);
        host = std::make_unique<testing::SettingsDesktopHost>(*desktop.workspace);
        host->coordinator = coordinator.get();

        store = testing::makeSettingsLogStore(clock, settings, logFolder.path());

        DiruzuSettingsEnvironment environment;
        environment.settings = &settings;
        environment.keychain = &keychain;
        environment.updater = &DiruzuUpdater::shared();
        environment.bundle = updatingBundle();
        environment.permissions = desktop.permissions;
        environment.workspace = desktop.workspace;
        environment.ownWindows = desktop.ownWindows;
        environment.displays = desktop.displays;
        services =
            std::make_unique<DiruzuSettingsServices>(environment, [this]() -> PipelineLogStore& { return *store; });
        services->setHost(host.get());
        host->services = services.get();
        desktop.mainMenu->setMainMenu(host->mainMenu());

        // The application's launch, last step.
        console::Capture console;
        DiruzuUpdater::shared().start(updatingBundle(),
                                      {desktop.softwareUpdate, [this] { host->activateIgnoringOtherApps(); }});
        launchLines = console.lines();
        testing::pumpEvents();
    }

    void TearDown() override
    {
        section.reset();
        services.reset();
        DiruzuUpdater::releaseShared();
    }

    ProcessId frontmost() { return mac->services().workspace->frontmostApplication()->pid; }
    // The titles of Diruzu's visible windows in the desktop's window order,
    // front to back.
    QStringList diruzuWindowsShown()
    {
        QStringList titles;
        for (const WindowId id : mac->control().windowOrder()) {
            const auto window = mac->control().window(id);
            if (window && window->pid == kUpdateDiruzu && window->isVisible && !window->isMinimized) {
                titles.append(window->title);
            }
        }
        return titles;
    }
    QString readOnScreen(const Rect& points)
    {
        const auto input = vd::RenderInputBuilder::build(mac->model(), 1);
        const QImage shown = input ? vd::DesktopRenderer().renderDisplay(*input, input->displayPixelSize()) : QImage();
        return testing::readUiTestText(
            shown, QRectF(points.minX() * 2, points.minY() * 2, points.width() * 2, points.height() * 2));
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    QTemporaryDir logFolder;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    NotificationCenter notifications;
    std::unique_ptr<vd::VirtualMac> mac;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<testing::SettingsDesktopHost> host;
    std::unique_ptr<PipelineLogStore> store;
    std::unique_ptr<DiruzuSettingsServices> services;
    CompanionPanelEnvironment panelEnvironment;
    std::unique_ptr<PanelReadySection> section;
    QStringList launchLines;
};

TEST_F(SoftwareUpdateOnDesktop, AnUpdateFoundAtLaunchIsTheBannerAndCheckNowShowsTheComponentsWindow)
{
    load(true);
    DiruzuUpdater& updater = DiruzuUpdater::shared();
    EXPECT_EQ(launchLines, QStringList{QStringLiteral("[Updater] started; checking ") + kUpdateFeed});
    ASSERT_TRUE(updater.isConfigured());
    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    // The check at launch found 2.0 while Notes was in front: a reminder.
    EXPECT_EQ(mac->control().softwareUpdate().checks, std::vector<QString>{QStringLiteral("background")});
    EXPECT_EQ(updater.pendingUpdateVersion(), QStringLiteral("2.0"));
    EXPECT_TRUE(diruzuWindowsShown().isEmpty());

    // The panel's banner shows the pending version.
    panelEnvironment.clock = &clock;
    panelEnvironment.settings = &settings;
    panelEnvironment.keychain = &keychain;
    panelEnvironment.notificationCenter = &notifications;
    panelEnvironment.settingsServices = services.get();
    section = std::make_unique<PanelReadySection>(*coordinator, panelEnvironment);
    // As the panel does once it is built.
    section->sync();
    section->resize(CompanionPanelView::kWidth - 32, section->sizeHint().height());
    section->show();
    testing::pumpEvents();
    ASSERT_TRUE(section->updateBanner().isVisible());
    const QLabel& label = section->updateLabel();
    EXPECT_EQ(label.text(), QStringLiteral("Diruzu 2.0 is available"));
    const QImage banner = section->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(testing::readUiTestText(banner, QRectF(QRect(label.mapTo(section.get(), QPoint(0, 0)), label.size()))),
              QStringLiteral("Diruzu 2.0 is available"));

    // The settings offer the switch and Check Now.
    services->openSettingsWindow();
    testing::pumpEvents();
    ASSERT_TRUE(services->settingsSceneRoot() && services->settingsSceneRoot()->settingsView());
    UpdatesFormSection& updates = services->settingsSceneRoot()->settingsView()->updatesSection();
    updates.sync();
    EXPECT_EQ(updates.footerLabel().text(), UpdatesFormSection::kConfiguredFooter);
    ASSERT_TRUE(updates.checkNowButton().isEnabled());
    updates.checkNowButton().click();
    testing::pumpEvents();

    // The component's window is Diruzu's, in front, with the version.
    const WindowId shownId = mac->control().softwareUpdate().window;
    ASSERT_NE(shownId, 0u);
    EXPECT_EQ(diruzuWindowsShown().value(0), QStringLiteral("Software Update"));
    EXPECT_EQ(frontmost(), kUpdateDiruzu);
    const Rect frame = mac->control().window(shownId)->boundsTopLeft;
    EXPECT_TRUE(readOnScreen(Rect(frame.minX() + 20, frame.minY() + 62, frame.width() - 40, 20))
                    .contains(QStringLiteral("Diruzu 2.0 is ready to install")));
    // Seen in the window, the update leaves the banner; no second check now.
    EXPECT_EQ(updater.pendingUpdateVersion(), std::nullopt);
    testing::pumpEvents();
    EXPECT_FALSE(section->updateBanner().isVisible());
    EXPECT_FALSE(updater.canCheckForUpdates());
    updates.sync();
    EXPECT_FALSE(updates.checkNowButton().isEnabled());

    // The user clicks "Install": recorded, nothing else.
    const auto install = mac->control().elementById(QStringLiteral("diruzu.softwareUpdate.install"));
    ASSERT_TRUE(install);
    EXPECT_TRUE(readOnScreen(install->frameTopLeft).contains(QStringLiteral("Install")));
    mac->control().userClicks(install->frameTopLeft.center());
    testing::pumpEvents();
    EXPECT_EQ(mac->control().softwareUpdate().installRequests, std::vector<QString>{QStringLiteral("2.0")});
    EXPECT_FALSE(diruzuWindowsShown().contains(QStringLiteral("Software Update")));
    EXPECT_TRUE(updater.canCheckForUpdates());
}

TEST_F(SoftwareUpdateOnDesktop, TheAutomaticCheckSwitchWritesThroughToTheComponent)
{
    load(true);
    services->openSettingsWindow();
    testing::pumpEvents();
    ASSERT_TRUE(services->settingsSceneRoot() && services->settingsSceneRoot()->settingsView());
    UpdatesFormSection& updates = services->settingsSceneRoot()->settingsView()->updatesSection();
    updates.sync();
    QCheckBox& toggle = updates.automaticCheckToggle();
    ASSERT_TRUE(toggle.isChecked());
    toggle.click();
    testing::pumpEvents();
    EXPECT_FALSE(mac->control().softwareUpdate().automaticallyChecks);
    EXPECT_FALSE(DiruzuUpdater::shared().automaticallyChecksForUpdates());
    // Off: a day on the clock brings no scheduled check.
    clock.advance(std::chrono::hours(25));
    EXPECT_EQ(mac->control().softwareUpdate().checks, std::vector<QString>{QStringLiteral("background")});
    toggle.click();
    testing::pumpEvents();
    EXPECT_TRUE(mac->control().softwareUpdate().automaticallyChecks);
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(mac->control().softwareUpdate().checks.size(), 2u);
}

TEST_F(SoftwareUpdateOnDesktop, ABundleFeedTheDesktopDoesNotServeCannotStart)
{
    load(false);
    EXPECT_EQ(launchLines,
              QStringList{QStringLiteral("[Updater] could not start: no update feed is served on this desktop")});
    EXPECT_FALSE(DiruzuUpdater::shared().isConfigured());
    services->openSettingsWindow();
    testing::pumpEvents();
    ASSERT_TRUE(services->settingsSceneRoot() && services->settingsSceneRoot()->settingsView());
    UpdatesFormSection& updates = services->settingsSceneRoot()->settingsView()->updatesSection();
    updates.sync();
    EXPECT_EQ(updates.footerLabel().text(), UpdatesFormSection::kDevelopmentFooter);
    EXPECT_TRUE(updates.checkNowButton().isHidden() || !updates.softwareUpdateRow().isVisibleTo(&updates));
}

}  // namespace
}  // namespace diruzu
