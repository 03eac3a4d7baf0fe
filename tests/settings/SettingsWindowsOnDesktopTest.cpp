// The settings window, the logs window and the About panel as the user meets
// them on the virtual desktop: each is one of the application's titled
// windows, listed with its title and drawn in the display's pictures (read
// back with Tesseract), centred, key and in front with the application
// active; the user's clicks, keys, wheel and drags reach their controls
// through the desktop's own input path; the close button (or Escape, for
// the About panel) hides them and the next opening brings the same window
// back. Command-comma reaches the settings through the menu the host gives
// the desktop.

#include "companion/CompanionManager.h"
#include "eventlog/KeychainStore.h"
#include "eventlog/PipelineLogStore.h"
#include "platform/FileViewer.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/render/DesktopRenderer.h"
#include "settings/DiruzuAboutPanel.h"
#include "settings/DiruzuLogsWindowManager.h"
#include "settings/DiruzuLogsWindowView.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/DiruzuUpdater.h"
#include "settings/SettingsHost.h"

#include "SettingsDesktopHost.h"
#include "TaskTestSupport.h"
#include "UiTestTextReading.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

// A Retina display, so the windows' text is drawn at two pixels a point.
const QByteArray kOnDesktopScenario = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 2, "name": "Built-in Retina Display"}],
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true},
    {"pid": 200, "name": "Notes", "bundleId": "com.apple.Notes", "frontmost": true,
     "windows": [{"id": "notes", "title": "Notes", "frame": [40, 60, 600, 400], "elements": [
       {"id": "note-text", "role": "AXTextArea", "value": "", "frame": [10, 40, 580, 350], "focused": true}]}]}
  ]
})";

constexpr ProcessId kOnDesktopDiruzu = 100;

class SettingsWindowsOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
        auto loaded = vd::loadDesktopScenarioText(kOnDesktopScenario, QStringLiteral("on-desktop"), clock);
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
        environment.permissions = desktop.permissions;
        environment.workspace = desktop.workspace;
        environment.fileViewer = dynamic_cast<FileViewer*>(desktop.workspace);
        environment.ownWindows = desktop.ownWindows;
        environment.displays = desktop.displays;
        services =
            std::make_unique<DiruzuSettingsServices>(environment, [this]() -> PipelineLogStore& { return *store; });
        services->setHost(host.get());
        host->services = services.get();
        // As the delegate does at launch.
        desktop.mainMenu->setMainMenu(host->mainMenu());
    }
    void TearDown() override
    {
        services.reset();
        DiruzuUpdater::releaseShared();
    }

    ProcessId frontmost() { return mac->services().workspace->frontmostApplication()->pid; }
    // Diruzu's windows on the screen, front to back, by title.
    QStringList ownWindowsShown()
    {
        QStringList titles;
        const auto list = mac->services().windowServer->copyWindowListInfo(windowlist::optionOnScreenOnly, 0);
        for (const auto& entry : *list) {
            if (entry.at(windowlist::kOwnerPID).toInteger() == kOnDesktopDiruzu) {
                titles.append(entry.at(windowlist::kName).toString().value_or(QString()));
            }
        }
        return titles;
    }
    // Where a user clicks to reach the middle of `child` (or a point of it).
    static Point globalPoint(const TitledWindow& window, const QWidget& child, std::optional<QPoint> local = {})
    {
        const Rect frame = window.frame();
        const QPoint inContent = child.mapTo(&window.content(), local.value_or(child.rect().center()));
        return Point(frame.minX() + inContent.x(), frame.minY() + kOwnWindowTitleBarHeight + inContent.y());
    }
    static Rect globalRect(const TitledWindow& window, const QWidget& child)
    {
        const Point topLeft = globalPoint(window, child, QPoint(0, 0));
        return Rect(topLeft.x, topLeft.y, child.width(), child.height());
    }
    // What the display shows, and what is read in a part of it.
    QImage renderDisplay()
    {
        const auto input = vd::RenderInputBuilder::build(mac->model(), 1);
        return input ? vd::DesktopRenderer().renderDisplay(*input, input->displayPixelSize()) : QImage();
    }
    QString readOnScreen(const Rect& points)
    {
        const QImage shown = renderDisplay();
        // Drawn at two pixels a point: large enough to read as it is.
        return testing::readUiTestText(
            shown, QRectF(points.minX() * 2, points.minY() * 2, points.width() * 2, points.height() * 2), 1);
    }
    void expectCentredOnTheVisibleArea(const Rect& frame)
    {
        // The menu bar takes the display's top 24 points.
        EXPECT_NEAR(frame.midX(), 640, 1);
        EXPECT_NEAR(frame.midY(), (24 + 800) / 2.0, 1);
    }
    void click(Point point)
    {
        mac->control().userClicks(point);
        testing::pumpEvents();
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    QTemporaryDir logFolder;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    std::unique_ptr<vd::VirtualMac> mac;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<testing::SettingsDesktopHost> host;
    std::unique_ptr<PipelineLogStore> store;
    std::unique_ptr<DiruzuSettingsServices> services;
};

TEST_F(SettingsWindowsOnDesktop, TheSettingsWindowOpensCentredKeyAndInFrontAndItsSwitchesTakeTheUsersClicks)
{
    ASSERT_EQ(frontmost(), 200);
    services->openSettingsWindow();
    testing::pumpEvents();
    TitledWindow* window = services->settingsTitledWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(ownWindowsShown(), QStringList({"Diruzu Settings"}));
    EXPECT_EQ(frontmost(), kOnDesktopDiruzu);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->frame().width(), 520);
    expectCentredOnTheVisibleArea(window->frame());
    EXPECT_TRUE(readOnScreen(Rect(window->frame().minX(), window->frame().minY(), 520, kOwnWindowTitleBarHeight))
                    .contains(QStringLiteral("Diruzu Settings")));

    // The user picks the Actions tab; the window follows the pane's height:
    // its three switches take less than the General pane.
    DiruzuSettingsView* view = services->settingsSceneRoot()->settingsView();
    ASSERT_TRUE(view);
    const double generalHeight = window->frame().height();
    QTabBar& tabBar = *view->tabs().tabBar();
    click(globalPoint(*window, tabBar, tabBar.tabRect(1).center()));
    EXPECT_EQ(view->selectedPane(), DiruzuSettingsPane::actions);
    testing::pumpEvents();
    const QWidget& actions = view->pane(DiruzuSettingsPane::actions);
    EXPECT_LT(window->frame().height(), generalHeight);
    EXPECT_LE(window->frame().height(),
              actions.heightForWidth(actions.width()) + tabBar.height() + kOwnWindowTitleBarHeight + 40);
    QCheckBox& desktopControl = view->desktopControlToggle();
    EXPECT_TRUE(readOnScreen(globalRect(*window, desktopControl)).contains(QStringLiteral("Allow desktop control")));

    // The user clicks the switch's label, which spans less than its row.
    ASSERT_TRUE(coordinator->isRazovaActionDriverEnabled());
    click(globalPoint(*window, desktopControl,
                      QPoint(desktopControl.sizeHint().width() / 2, desktopControl.height() / 2)));
    EXPECT_FALSE(coordinator->isRazovaActionDriverEnabled());
    EXPECT_EQ(settings.value(QStringLiteral("isRazovaActionDriverEnabled")), PropertyValue(false));

    // A second opening brings the same window forward: still one.
    click(Point(60, 80));
    EXPECT_EQ(frontmost(), 200);
    EXPECT_FALSE(window->isKeyWindow());
    services->openSettingsWindow();
    testing::pumpEvents();
    EXPECT_EQ(services->settingsTitledWindow(), window);
    EXPECT_EQ(ownWindowsShown(), QStringList({"Diruzu Settings"}));
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(frontmost(), kOnDesktopDiruzu);
}

TEST_F(SettingsWindowsOnDesktop, TheCloseButtonHidesTheSettingsAndCommandCommaBringsTheSameWindowBack)
{
    services->openSettingsWindow();
    testing::pumpEvents();
    TitledWindow* window = services->settingsTitledWindow();
    ASSERT_TRUE(window);
    const Rect frame = window->frame();
    click(Point(frame.minX() + 20, frame.minY() + 14));
    EXPECT_TRUE(ownWindowsShown().isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(frontmost(), kOnDesktopDiruzu);

    mac->control().userPressesKey(43, eventflags::command, QStringLiteral(","));
    testing::pumpEvents();
    EXPECT_EQ(services->settingsTitledWindow(), window);
    EXPECT_EQ(ownWindowsShown(), QStringList({"Diruzu Settings"}));
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->frame(), frame) << "brought back where it was";

    // With another app active and no window of Diruzu's key, Command-comma
    // is that app's.
    click(Point(frame.minX() + 20, frame.minY() + 14));
    EXPECT_TRUE(ownWindowsShown().isEmpty());
    mac->control().setFrontmostApp(200);
    mac->control().userPressesKey(43, eventflags::command, QStringLiteral(","));
    testing::pumpEvents();
    EXPECT_TRUE(ownWindowsShown().isEmpty());
}

// The window the application makes ahead, a moment after launch: nothing
// shows and nothing is listed until the user opens it, and then the display
// shows what a window made at the click shows. A window the user opened
// first is kept, and without the coordinator nothing is made ahead.
TEST_F(SettingsWindowsOnDesktop, TheSettingsWindowMadeAheadShowsNothingUntilOpenedAndThenWhatOneMadeAtTheClickShows)
{
    DiruzuSettingsEnvironment environment;
    environment.settings = &settings;
    environment.keychain = &keychain;
    environment.updater = &DiruzuUpdater::shared();
    environment.ownWindows = mac->services().ownWindows;
    environment.displays = mac->services().displays;
    const auto displayAfterOpening = [this](DiruzuSettingsServices& opened) {
        opened.showSettingsScene();
        testing::pumpEvents();
        const QImage shown = renderDisplay();
        opened.settingsTitledWindow()->close();
        testing::pumpEvents();
        return shown;
    };
    DiruzuSettingsServices atTheClick(environment, [this]() -> PipelineLogStore& { return *store; });
    atTheClick.setHost(host.get());
    const QImage madeAtTheClick = displayAfterOpening(atTheClick);
    ASSERT_FALSE(madeAtTheClick.isNull());

    DiruzuSettingsServices ahead(environment, [this]() -> PipelineLogStore& { return *store; });
    ahead.setHost(host.get());
    ahead.prepareSettingsWindowWhenIdle(std::chrono::milliseconds(0));
    testing::pumpEvents();
    ASSERT_TRUE(ahead.settingsTitledWindow());
    EXPECT_FALSE(ahead.settingsTitledWindow()->isVisible());
    EXPECT_TRUE(ownWindowsShown().isEmpty());
    EXPECT_EQ(frontmost(), 200);
    EXPECT_TRUE(ahead.settingsSceneRoot()->settingsView());
    const QImage madeAhead = displayAfterOpening(ahead);
    EXPECT_TRUE(madeAhead == madeAtTheClick);

    // Opened before the preparation's moment: the same window stays.
    TitledWindow* opened = atTheClick.settingsTitledWindow();
    atTheClick.prepareSettingsWindowWhenIdle(std::chrono::milliseconds(0));
    testing::pumpEvents();
    EXPECT_EQ(atTheClick.settingsTitledWindow(), opened);

    host->coordinator = nullptr;
    DiruzuSettingsServices beforeLaunch(environment, [this]() -> PipelineLogStore& { return *store; });
    beforeLaunch.setHost(host.get());
    beforeLaunch.prepareSettingsWindowWhenIdle(std::chrono::milliseconds(0));
    testing::pumpEvents();
    EXPECT_FALSE(beforeLaunch.settingsWindow());
}

TEST_F(SettingsWindowsOnDesktop, TheLogsWindowIsCentredAndItsFilterWheelAndSelectionTakeTheUsersInput)
{
    for (int index = 0; index < 120; ++index) {
        store->record(QStringLiteral("action"), index % 10 == 0 ? QStringLiteral("click") : QStringLiteral("type"),
                      QStringLiteral("ok"), QStringLiteral("Event %1").arg(index));
    }
    services->showLogsWindow();
    testing::pumpEvents();
    TitledWindow* window = services->logsWindowManager().titledWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(ownWindowsShown(), QStringList({"Diruzu Logs"}));
    EXPECT_EQ(window->frame().size, Size(920, 620 + kOwnWindowTitleBarHeight));
    expectCentredOnTheVisibleArea(window->frame());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(frontmost(), kOnDesktopDiruzu);

    DiruzuLogsWindowView& view = *services->logsWindowManager().view();
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("120 of 120"));
    click(globalPoint(*window, view.filterField()));
    mac->control().userTypes(QStringLiteral("click"));
    testing::pumpEvents();
    EXPECT_EQ(view.filterField().text(), QStringLiteral("click"));
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("12 of 120"));
    EXPECT_TRUE(readOnScreen(globalRect(*window, view.countLabel())).contains(QStringLiteral("12 of 120")));

    // The wheel scrolls the events; a drag selects some of their text.
    QPlainTextEdit& text = view.textArea();
    ASSERT_GT(text.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(text.verticalScrollBar()->value(), 0);
    mac->control().userScrolls(globalPoint(*window, text), -200);
    testing::pumpEvents();
    EXPECT_GT(text.verticalScrollBar()->value(), 0);
    EXPECT_FALSE(text.textCursor().hasSelection());
    const Point from = globalPoint(*window, *text.viewport(), QPoint(20, 30));
    mac->control().userDrags(from, Point(from.x + 200, from.y + 40));
    testing::pumpEvents();
    EXPECT_TRUE(text.textCursor().hasSelection());
    // Typing into the text changes nothing.
    const QString shown = text.toPlainText();
    mac->control().userTypes(QStringLiteral("x"));
    testing::pumpEvents();
    EXPECT_EQ(text.toPlainText(), shown);
    EXPECT_EQ(view.countLabel().text(), QStringLiteral("12 of 120"));

    // Moved and closed, the next showing keeps the filter and centres the
    // window again.
    const Rect frame = window->frame();
    mac->control().userDrags(Point(frame.midX(), frame.minY() + 10), Point(frame.midX() - 200, frame.minY() + 60));
    click(Point(frame.minX() - 200 + 20, frame.minY() + 50 + 14));
    EXPECT_TRUE(ownWindowsShown().isEmpty());
    services->showLogsWindow();
    testing::pumpEvents();
    expectCentredOnTheVisibleArea(window->frame());
    EXPECT_EQ(view.filterField().text(), QStringLiteral("click"));
}

TEST_F(SettingsWindowsOnDesktop, AboutShowsThePanelWithTheCreditsAndEscapeClosesIt)
{
    services->showAboutPanel();
    testing::pumpEvents();
    TitledWindow* window = services->aboutWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(ownWindowsShown(), QStringList({"About Diruzu"}));
    EXPECT_EQ(frontmost(), kOnDesktopDiruzu);
    EXPECT_TRUE(window->isKeyWindow());
    expectCentredOnTheVisibleArea(window->frame());
    const QString credits = readOnScreen(globalRect(*window, services->aboutPanel()->creditsLabel()));
    EXPECT_TRUE(credits.contains(QStringLiteral("JEV"))) << credits.toStdString();

    mac->control().userPressesKey(53);
    testing::pumpEvents();
    EXPECT_TRUE(ownWindowsShown().isEmpty());
    services->showAboutPanel();
    testing::pumpEvents();
    EXPECT_EQ(services->aboutWindow(), window);
    EXPECT_EQ(ownWindowsShown(), QStringList({"About Diruzu"}));
}

}  // namespace
}  // namespace diruzu
