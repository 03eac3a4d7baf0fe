// What the menu-bar panel's footer and update banner reach in the settings:
// the About panel (made once, brought forward with the application), the
// quit through the application's own shutdown, and "Update" with an update
// wrapper that has no controller, which only closes the panel.
#include "companion/CompanionManager.h"
#include "companion/CompanionValues.h"
#include "core/NotificationCenter.h"
#include "eventlog/KeychainStore.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "settings/DiruzuAboutPanel.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/DiruzuUpdater.h"
#include "settings/SettingsHost.h"
#include "ui/CompanionPanelView.h"
#include "ui/PanelGroup.h"
#include "ui/PanelReadySection.h"

#include "TaskTestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

const QByteArray kPanelServicesDesktop = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 1, "name": "Built-in Display"}],
  "apps": [{"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true}]
})";

class PanelServicesTestHost final : public SettingsHost {
public:
    CompanionManager* settingsCompanionManager() const override { return nullptr; }
    std::vector<MenuItem> mainMenu() override { return {}; }
    void activateIgnoringOtherApps() override { ++activations; }
    int activations = 0;
};

class PanelSettingsServicesTest : public ::testing::Test {
protected:
    void TearDown() override { DiruzuUpdater::releaseShared(); }

    DiruzuSettingsEnvironment environment()
    {
        DiruzuSettingsEnvironment made;
        made.settings = &settings;
        made.keychain = &keychain;
        made.updater = &DiruzuUpdater::shared();
        made.bundle = BundleInfo(QString(),
                                 PropertyDictionary{{"CFBundleShortVersionString", QStringLiteral("0.1.0")},
                                                    {"CFBundleVersion", QStringLiteral("7")}});
        return made;
    }
    DiruzuSettingsServices& makeServices()
    {
        services = std::make_unique<DiruzuSettingsServices>(
            environment(), []() -> PipelineLogStore& { throw std::logic_error("no logs here"); });
        services->setHost(&host);
        return *services;
    }

    ManualClock clock;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    PanelServicesTestHost host;
    std::unique_ptr<DiruzuSettingsServices> services;
};

TEST_F(PanelSettingsServicesTest, AboutActivatesAndShowsOnePanelWithTheCredits)
{
    DiruzuSettingsServices& made = makeServices();
    EXPECT_EQ(made.aboutPanel(), nullptr);
    made.showAboutPanel();
    DiruzuAboutPanel* panel = made.aboutPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(host.activations, 1);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("About Diruzu"));
    EXPECT_EQ(panel->versionLabel().text(), QStringLiteral("Version 0.1.0 (7)"));
    EXPECT_TRUE(panel->creditsLabel().text().contains(QStringLiteral("JEV makes the final call")));
    EXPECT_TRUE(panel->creditsLabel().text().contains(QStringLiteral("align=\"center\"")));

    panel->close();
    made.showAboutPanel();
    EXPECT_EQ(made.aboutPanel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(host.activations, 2);
}

TEST_F(PanelSettingsServicesTest, QuitEndsTheEventLoopThroughTheApplicationsShutdown)
{
    DiruzuSettingsServices& made = makeServices();
    int aboutToQuit = 0;
    QObject context;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &context,
                     [&aboutToQuit] { ++aboutToQuit; });
    QTimer::singleShot(0, &context, [&made] { made.quitApplication(); });
    // A quit that did nothing would leave the loop to this watchdog.
    QTimer::singleShot(std::chrono::seconds(30), &context, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(aboutToQuit, 1);
}

TEST_F(PanelSettingsServicesTest, UpdateWithoutAControllerOnlyClosesThePanel)
{
    auto loaded = vd::loadDesktopScenarioText(kPanelServicesDesktop, QStringLiteral("panel-services"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    NotificationCenter notifications;
    CompanionManager::Environment coordinatorEnvironment;
    coordinatorEnvironment.clock = &clock;
    coordinatorEnvironment.settings = &settings;
    coordinatorEnvironment.keychain = &keychain;
    coordinatorEnvironment.desktop = loaded.desktop->services();
    CompanionManager coordinator(coordinatorEnvironment);
    DiruzuSettingsServices& made = makeServices();
    EXPECT_FALSE(made.isUpdaterConfigured());

    CompanionPanelEnvironment panelEnvironment;
    panelEnvironment.clock = &clock;
    panelEnvironment.settings = &settings;
    panelEnvironment.keychain = &keychain;
    panelEnvironment.notificationCenter = &notifications;
    panelEnvironment.settingsServices = &made;
    CompanionPanelView panel(coordinator, panelEnvironment);
    QStringList posted;
    QObject observer;
    notifications.addObserver(companionnotification::diruzuDismissPanel, &observer,
                              [&posted](const QString& name, const QVariantMap&) { posted.append(name); });
    // No version is offered, so the banner is hidden; the press still runs.
    EXPECT_TRUE(panel.readySection().updateBanner().isHidden());
    panel.readySection().updateButton().click();
    EXPECT_EQ(posted, QStringList({"diruzuDismissPanel"}));
    EXPECT_EQ(host.activations, 0) << "no controller: no activation and no check";
}

}  // namespace
}  // namespace diruzu
