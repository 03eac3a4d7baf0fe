// Showing the settings, logs and About windows on the everyday desktop, from
// the user's click on the menu-bar panel's button to the window's first
// pixels pushed to the desktop, against one show of the menu-bar panel
// itself (the click on its status item to its pixels), in the same run. The
// settings window is measured the first time (the window and its panes made
// at the click, and made ahead as the application does after launch) and
// again (brought forward); the logs window holds 5,000 events, read back
// from the day file at each show. Goal: each under 3× the panel's show.

#include "companion/CompanionManager.h"
#include "core/NotificationCenter.h"
#include "eventlog/KeychainStore.h"
#include "eventlog/PipelineLogStore.h"
#include "platform/FileViewer.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "settings/DiruzuAboutPanel.h"
#include "settings/DiruzuLogsWindowManager.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/DiruzuUpdater.h"
#include "settings/SettingsHost.h"
#include "ui/CompanionPanelView.h"
#include "ui/FloatingCompanionPanel.h"
#include "ui/MenuBarPanelManager.h"

#include "SettingsDesktopHost.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

// The desktop's own windows, counting the pixels pushed to each window by
// its title.
class CountingOwnWindows final : public OwnWindows {
public:
    explicit CountingOwnWindows(OwnWindows& windows) : m_windows(windows) {}

    std::map<QString, int> pushes;

    OwnWindowId addWindow(const OwnWindowDescription& description) override
    {
        const OwnWindowId id = m_windows.addWindow(description);
        m_titles[id] = description.title;
        return id;
    }
    void setContent(OwnWindowId window, const QImage& pixels) override
    {
        ++pushes[m_titles[window]];
        m_windows.setContent(window, pixels);
    }
    void setFocusedTextField(OwnWindowId window, std::optional<Rect> frameInContent) override
    {
        m_windows.setFocusedTextField(window, frameInContent);
    }
    void removeWindow(OwnWindowId window) override { m_windows.removeWindow(window); }
    void orderFront(OwnWindowId window) override { m_windows.orderFront(window); }
    void orderAbove(OwnWindowId window, WindowId relativeTo) override { m_windows.orderAbove(window, relativeTo); }
    void orderOut(OwnWindowId window) override { m_windows.orderOut(window); }
    bool isVisible(OwnWindowId window) override { return m_windows.isVisible(window); }
    void setFrame(OwnWindowId window, const Rect& frameTopLeft) override { m_windows.setFrame(window, frameTopLeft); }
    std::optional<Rect> frame(OwnWindowId window) override { return m_windows.frame(window); }
    void setRestingFrame(OwnWindowId window, std::optional<Rect> frameTopLeft) override
    {
        m_windows.setRestingFrame(window, frameTopLeft);
    }
    void setInputHandler(OwnWindowId window, InputHandler handler) override
    {
        m_windows.setInputHandler(window, std::move(handler));
    }
    void setCloseHandler(OwnWindowId window, std::function<void()> handler) override
    {
        m_windows.setCloseHandler(window, std::move(handler));
    }
    void makeKeyWindow(OwnWindowId window) override { m_windows.makeKeyWindow(window); }
    void resignKeyWindow(OwnWindowId window) override { m_windows.resignKeyWindow(window); }
    bool isKeyWindow(OwnWindowId window) override { return m_windows.isKeyWindow(window); }
    std::optional<OwnWindowId> keyWindow() override { return m_windows.keyWindow(); }
    std::optional<OwnWindowAtPoint> windowTakingPointerAt(Point pointTopLeft) override
    {
        return m_windows.windowTakingPointerAt(pointTopLeft);
    }
    std::optional<OwnWindowAtPoint> windowTakingPointerAtRest(Point pointTopLeft) override
    {
        return m_windows.windowTakingPointerAtRest(pointTopLeft);
    }
    std::vector<Rect> partsTakingPointerAtRest() override { return m_windows.partsTakingPointerAtRest(); }

private:
    OwnWindows& m_windows;
    std::map<OwnWindowId, QString> m_titles;
};

// The everyday desktop with the coordinator, the menu-bar panel and the
// settings, as the application puts them together; `events` are in the log.
struct WindowsBenchWorld {
    explicit WindowsBenchWorld(int events)
        : loaded(
            vd::loadDesktopScenario(QStringLiteral(DIRUZU_BENCH_SOURCE_DIR "/resources/desktops/default.json"), clock)),
          ownWindows(*loaded.desktop->services().ownWindows)
    {
        settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
        desktop = loaded.desktop->services();
        desktop.ownWindows = &ownWindows;
        coordinator = diruzu::testing::makeSettingsCoordinator(clock, settings, keychain, desktop);

        store = diruzu::testing::makeSettingsLogStore(clock, settings, logFolder.path());
        for (int index = 0; index < events; ++index) {
            store->record(QStringLiteral("action"), QStringLiteral("click"), QStringLiteral("ok"),
                          QStringLiteral("Clicked the button %1.").arg(index),
                          {{QStringLiteral("trace_id"), QStringLiteral("T%1").arg(index / 10)},
                           {QStringLiteral("target_label"), QStringLiteral("Save")}});
        }
        store->waitForPendingWrites();

        host = std::make_unique<diruzu::testing::SettingsDesktopHost>(*desktop.workspace);
        host->coordinator = coordinator.get();
        DiruzuSettingsEnvironment settingsEnvironment;
        settingsEnvironment.settings = &settings;
        settingsEnvironment.keychain = &keychain;
        settingsEnvironment.updater = &DiruzuUpdater::shared();
        settingsEnvironment.permissions = desktop.permissions;
        settingsEnvironment.workspace = desktop.workspace;
        settingsEnvironment.fileViewer = dynamic_cast<FileViewer*>(desktop.workspace);
        settingsEnvironment.notificationCenter = &notifications;
        settingsEnvironment.ownWindows = desktop.ownWindows;
        settingsEnvironment.displays = desktop.displays;
        services = std::make_unique<DiruzuSettingsServices>(settingsEnvironment,
                                                            [this]() -> PipelineLogStore& { return *store; });
        services->setHost(host.get());
        host->services = services.get();

        MenuBarPanelManager::Environment panelEnvironment;
        panelEnvironment.clock = &clock;
        panelEnvironment.desktop = desktop;
        panelEnvironment.notificationCenter = &notifications;
        panelEnvironment.settingsServices = services.get();
        panelEnvironment.makePanelContent = [this] {
            CompanionPanelEnvironment content;
            content.clock = &clock;
            content.settings = &settings;
            content.keychain = &keychain;
            content.notificationCenter = &notifications;
            content.eventRecorder = store.get();
            content.settingsServices = services.get();
            content.permissions = desktop.permissions;
            content.workspace = desktop.workspace;
            return std::make_unique<CompanionPanelView>(*coordinator, content);
        };
        panels = std::make_unique<MenuBarPanelManager>(*coordinator, panelEnvironment);
    }
    ~WindowsBenchWorld()
    {
        panels.reset();
        services.reset();
        DiruzuUpdater::releaseShared();
    }

    // Turns of the event loop until the window titled so has pushed pixels.
    void pumpUntilPushed(const QString& title, int before)
    {
        for (int turn = 0; turn < 100000 && ownWindows.pushes[title] == before; ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    // The user clicks the status item; the panel's pixels follow.
    void clickStatusItem()
    {
        const int before = ownWindows.pushes[QStringLiteral("Diruzu")];
        loaded.desktop->control().userClicks(Point(1512 - 332, 12));
        pumpUntilPushed(QStringLiteral("Diruzu"), before);
    }
    // The user clicks a footer button of the shown panel (0: settings,
    // 1: logs, 2: About); the window titled `title` pushes its pixels.
    // The user clicks the status item of the shown panel, which hides it.
    void hidePanel()
    {
        loaded.desktop->control().userClicks(Point(1512 - 332, 12));
        settle();
    }
    void clickPanelButton(int index, const QString& title)
    {
        const Rect frame = panels->panel()->host().frame();
        const int before = ownWindows.pushes[title];
        loaded.desktop->control().userClicks(Point(frame.minX() + 25 + 28 * index, frame.maxY() - 29));
        pumpUntilPushed(title, before);
    }
    void settle()
    {
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    vd::DesktopScenarioLoad loaded;
    CountingOwnWindows ownWindows;
    DesktopServices desktop;
    QTemporaryDir logFolder;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    NotificationCenter notifications;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<PipelineLogStore> store;
    std::unique_ptr<diruzu::testing::SettingsDesktopHost> host;
    std::unique_ptr<DiruzuSettingsServices> services;
    std::unique_ptr<MenuBarPanelManager> panels;
};

void BM_MenuBarPanelShow(benchmark::State& state)
{
    WindowsBenchWorld world(0);
    world.clickStatusItem();
    world.hidePanel();
    for (auto _ : state) {
        world.clickStatusItem();
        state.PauseTiming();
        world.hidePanel();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MenuBarPanelShow)->Unit(benchmark::kMillisecond);

// 0: shown again; 1: the first show, the window made at the click; 2: the
// first show after the application prepared the window, as it does a
// moment after launch.
void BM_SettingsWindowShow(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool first = mode != 0;
    const auto makeWorld = [mode] {
        auto world = std::make_unique<WindowsBenchWorld>(0);
        if (mode == 2) {
            world->services->prepareSettingsWindowWhenIdle(std::chrono::milliseconds(0));
            world->settle();
        }
        return world;
    };
    std::unique_ptr<WindowsBenchWorld> world = makeWorld();
    if (!first) {
        world->clickStatusItem();
        world->clickPanelButton(0, DiruzuSettingsServices::kSettingsWindowTitle);
        world->services->settingsTitledWindow()->close();
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (first) {
            world.reset();
            world = makeWorld();
        }
        world->clickStatusItem();
        world->settle();
        state.ResumeTiming();
        world->clickPanelButton(0, DiruzuSettingsServices::kSettingsWindowTitle);
        state.PauseTiming();
        world->settle();
        world->services->settingsTitledWindow()->close();
        state.ResumeTiming();
    }
    state.SetLabel(mode == 0 ? "shown again" : mode == 1 ? "first show: window made" : "first show: window prepared");
}
BENCHMARK(BM_SettingsWindowShow)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LogsWindowShowWith5000Events(benchmark::State& state)
{
    WindowsBenchWorld world(5000);
    world.clickStatusItem();
    world.clickPanelButton(1, DiruzuLogsWindowManager::kWindowTitle);
    world.services->logsWindowManager().titledWindow()->close();
    for (auto _ : state) {
        state.PauseTiming();
        world.clickStatusItem();
        world.settle();
        state.ResumeTiming();
        world.clickPanelButton(1, DiruzuLogsWindowManager::kWindowTitle);
        state.PauseTiming();
        world.settle();
        world.services->logsWindowManager().titledWindow()->close();
        state.ResumeTiming();
    }
    state.counters["events"] = double(world.store->events().size());
}
BENCHMARK(BM_LogsWindowShowWith5000Events)->Unit(benchmark::kMillisecond);

void BM_AboutPanelShow(benchmark::State& state)
{
    WindowsBenchWorld world(0);
    for (auto _ : state) {
        state.PauseTiming();
        world.clickStatusItem();
        world.settle();
        state.ResumeTiming();
        world.clickPanelButton(2, DiruzuAboutPanel::kWindowTitle);
        state.PauseTiming();
        world.settle();
        world.services->aboutWindow()->close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AboutPanelShow)->Unit(benchmark::kMillisecond);

}  // namespace
