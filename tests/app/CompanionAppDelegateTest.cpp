#include "FileTestSupport.h"
#include "JevPeer.h"
#include "ProcessWideObjects.h"
#include "TaskTestSupport.h"
#include "app/CompanionAppDelegate.h"
#include "core/NotificationCenter.h"
#include "settings/SettingsHost.h"
#include "ui/SettingsServices.h"
#include "app/PipelineLogRecorder.h"
#include "eventlog/PipelineLogStore.h"
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "core/Error.h"
#include "grounding/JevClient.h"
#include "grounding/JevVoiceAssist.h"
#include "harness/DiruzuHarnessServer.h"
#include "harness/EngineHarnessBackend.h"
#include "platform/inmemory/InMemoryLoginItem.h"
#include "platform/inmemory/InMemoryRunningProcesses.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "ui/MenuBarPanelManager.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace std::chrono_literals;
using Request = InMemoryRunningProcesses::Request;

int freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The delegate on in-memory host services, with its own log folder.
class CompanionAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diruzu::testing::releaseProcessWideObjects();
        processes.addProcess(process(77));
        processes.addProcess(process(1000));  // this process
        services.clock = &clock;
        services.settings = &settings;
        services.secrets = &secrets;
        services.processes = &processes;
        services.loginItem = &loginItem;
        services.eventRecorder = &eventRecorder;
        services.bundle = BundleInfo(QString(),
                                     PropertyDictionary{{"CFBundleIdentifier", PropertyValue("ai.test.app")},
                                                        {"CFBundleShortVersionString", PropertyValue("2.0.1")},
                                                        {"CFBundleVersion", PropertyValue("201")}});
        services.paths.homeFolder = home.path();
        services.paths.applicationSupportFolder = home.filePath("data");
        services.harnessPort = freeLoopbackPort();
        PipelineLogStore::configureShared(services.pipelineLogEnvironment());
    }
    void TearDown() override { diruzu::testing::releaseProcessWideObjects(); }

    static RunningProcess process(std::int64_t pid)
    {
        RunningProcess p;
        p.processIdentifier = pid;
        p.bundleIdentifier = "ai.test.app";
        return p;
    }
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& event : PipelineLogStore::shared().events()) {
            names.append(event.category + "/" + event.name + "/" + event.status);
        }
        return names;
    }

    QTemporaryDir home;
    ManualClock clock;
    InMemorySettingsStore settings{"ai.test.app"};
    InMemorySecretStore secrets;
    InMemoryRunningProcesses processes{1000};
    InMemoryLoginItem loginItem;
    PipelineLogRecorder eventRecorder;
    ApplicationServices services;
};

TEST_F(CompanionAppDelegateTest, LaunchRunsInOrderAndRecordsTheLaunchFirst)
{
    CompanionAppDelegate delegate(services);
    int settingsObserved = 0;
    QObject::connect(&delegate, &CompanionAppDelegate::settingsCompanionManagerChanged, &delegate,
                     [&] { settingsObserved += delegate.settingsCompanionManager() != nullptr; });
    console::Capture console;
    delegate.applicationDidFinishLaunching();
    diruzu::testing::pumpEvents();

    EXPECT_EQ(
        console.lines(),
        (QStringList{
            "🎯 Diruzu: Starting...",
            "🎯 Diruzu: Version 2.0.1",
            "⚠️ Diruzu: another instance is running (pid 77) — terminating it",
            "🔑 Diruzu start — accessibility: false, screen: false, mic: false, screenContent: false, "
            "onboarded: false",
            "🎯 Diruzu: Registered as login item",
            "[Updater] off: this build has no update feed (debug builds never update)",
            QStringLiteral("[Harness] Diruzu local harness listening on http://127.0.0.1:%1").arg(services.harnessPort),
        }));
    EXPECT_EQ(processes.sentRequests(), (std::vector<InMemoryRunningProcesses::SentRequest>{{Request::terminate, 77}}));
    EXPECT_EQ(settings.value("hasMigratedLegacyInstall"), PropertyValue(true));
    EXPECT_EQ(settings.registeredDefaults().size(), 10u);
    EXPECT_EQ(loginItem.registerCalls(), 1);
    EXPECT_EQ(settingsObserved, 1);
    ASSERT_NE(delegate.harnessServer(), nullptr);
    EXPECT_TRUE(delegate.harnessServer()->isListening());
    EXPECT_EQ(&dynamic_cast<EngineHarnessBackend&>(delegate.harnessServer()->engine()).engine(),
              &delegate.companionManager().engineFacade());

    EXPECT_EQ(eventNames(),
              (QStringList{"app/launch/ok", "harness/listener_start/started", "harness/listener_ready/ok"}));
    const PipelineLogEvent launch = PipelineLogStore::shared().events().first();
    EXPECT_EQ(launch.metadata.value("app_version"), "2.0.1");
    EXPECT_EQ(launch.metadata.value("app_build"), "201");
    EXPECT_EQ(launch.metadata.value("behavior_revision"), "2026-10-05.5");
    EXPECT_FALSE(launch.message.has_value());

    // Onboarding is not complete: the panel shows 0.3 s after launch.
    ASSERT_NE(delegate.menuBarPanelManager(), nullptr);
    diruzu::testing::advanceClock(clock, 299ms);
    EXPECT_FALSE(delegate.menuBarPanelManager()->isPanelVisible());
    diruzu::testing::advanceClock(clock, 1ms);
    EXPECT_TRUE(delegate.menuBarPanelManager()->isPanelVisible());

    delegate.applicationWillTerminate();
    EXPECT_FALSE(delegate.harnessServer()->isListening());
    EXPECT_TRUE(delegate.companionManager().isStopped());
    EXPECT_EQ(eventNames().last(), "harness/listener_stop/ok");
    EXPECT_EQ(PipelineLogStore::shared().events().last().metadata.value("port"), QString::number(services.harnessPort));
}

TEST_F(CompanionAppDelegateTest, WithoutABundleIdentifierNoInstanceIsTerminatedAndTheVersionIsUnknown)
{
    services.bundle = BundleInfo();
    loginItem.setStatus(LoginItemStatus::enabled);
    CompanionAppDelegate delegate(services);
    console::Capture console;
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(console.contains("🎯 Diruzu: Version unknown"));
    EXPECT_FALSE(console.contains("another instance"));
    EXPECT_FALSE(console.contains("login item"));  // already enabled: no line
    EXPECT_TRUE(processes.sentRequests().empty());
    EXPECT_EQ(loginItem.registerCalls(), 0);
    EXPECT_EQ(delegate.keychain().service(), "ai.corvane.diruzu");
    delegate.applicationWillTerminate();
}

TEST_F(CompanionAppDelegateTest, AnUndeliveredTerminateIsForcedAndALoginItemFailureIsOneLine)
{
    processes.setDelivers(77, Request::terminate, false);
    loginItem.setRegisterFailure(QStringLiteral("the autostart folder is read-only"));
    CompanionAppDelegate delegate(services);
    console::Capture console;
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(
        processes.sentRequests(),
        (std::vector<InMemoryRunningProcesses::SentRequest>{{Request::terminate, 77}, {Request::forceTerminate, 77}}));
    const QStringList failures = console.lines().filter("Failed to register as login item");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().startsWith("⚠️ Diruzu: Failed to register as login item: "));
    EXPECT_TRUE(console.contains("[Updater] off"));  // start-up went on
    delegate.applicationWillTerminate();
}

TEST_F(CompanionAppDelegateTest, OnboardedButIncompleteSetupStillShowsThePanel)
{
    settings.setValue("hasCompletedModeSetup", PropertyValue(true));
    CompanionAppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.companionManager().hasCompletedOnboarding());
    EXPECT_FALSE(delegate.companionManager().isSetupComplete());
    diruzu::testing::advanceClock(clock, 300ms);
    EXPECT_TRUE(delegate.menuBarPanelManager()->isPanelVisible());
    delegate.applicationWillTerminate();
}

// The settings the delegate hosts: its menu's Settings item opens the
// settings scene when main gave one, and the panel's two notices reach the
// settings services.
class DelegateTestSettingsServices final : public SettingsServices {
public:
    void openSettingsWindow() override { calls.append(QStringLiteral("settings")); }
    void showLogsWindow() override { calls.append(QStringLiteral("logs")); }
    void relaunchApp() override {}
    void showAboutPanel() override {}
    void quitApplication() override {}
    bool isUpdaterConfigured() const override { return false; }
    bool canCheckForUpdates() const override { return false; }
    std::optional<QString> pendingUpdateVersion() const override { return std::nullopt; }
    void checkForUpdates() override {}

    QStringList calls;
};

TEST_F(CompanionAppDelegateTest, TheSettingsItemAndThePanelNoticesReachTheSettings)
{
    {
        CompanionAppDelegate withoutSettings(services);
        EXPECT_EQ(findMenuItem(withoutSettings.mainMenu(), ",", menumodifier::command), nullptr);
    }
    NotificationCenter notifications;
    DelegateTestSettingsServices settingsServices;
    int scenesShown = 0;
    services.notificationCenter = &notifications;
    services.showSettingsScene = [&scenesShown] { ++scenesShown; };
    CompanionAppDelegate delegate(services);
    delegate.setSettingsServices(&settingsServices);
    int coordinatorAnnounced = 0;
    QObject::connect(&delegate, &SettingsHost::settingsCompanionManagerChanged, &delegate,
                     [&coordinatorAnnounced] { ++coordinatorAnnounced; });
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(coordinatorAnnounced, 1);
    EXPECT_EQ(delegate.settingsCompanionManager(), &delegate.companionManager());

    openSettingsWindow(delegate);
    EXPECT_EQ(scenesShown, 1);
    notifications.post("diruzuOpenSettings");
    notifications.post("diruzuOpenLogs");
    // Handled a turn after the post, once the posting code returned.
    EXPECT_TRUE(settingsServices.calls.isEmpty());
    diruzu::testing::pumpEvents();
    EXPECT_EQ(settingsServices.calls, QStringList({"settings", "logs"}));
    delegate.applicationWillTerminate();
}

// A step that throws used to leave the launch slot and end the process. It
// is reported on the console and in the log, and start-up goes on.
TEST_F(CompanionAppDelegateTest, AThrowingLaunchStepIsReportedAndTheNextStepsRun)
{
    ActionExecutor::configureShared([]() -> std::unique_ptr<ActionExecutor> {
        throw GenericError(QStringLiteral("Test"), QStringLiteral("the executor could not be made"));
    });
    CompanionAppDelegate delegate(services);
    console::Capture console;
    EXPECT_NO_THROW(delegate.applicationDidFinishLaunching());
    diruzu::testing::pumpEvents();

    EXPECT_EQ(console.lines().filter("failed").join('\n'),
              "⚠️ Diruzu: launch step companion_start failed: the executor could not be made");
    ASSERT_NE(delegate.harnessServer(), nullptr);
    EXPECT_TRUE(delegate.harnessServer()->isListening());
    EXPECT_EQ(loginItem.registerCalls(), 1);
    EXPECT_TRUE(console.contains("[Updater] off"));
    EXPECT_EQ(eventNames(),
              (QStringList{"app/launch/ok", "app/launch/failed", "harness/listener_start/started",
                           "harness/listener_ready/ok"}));
    const PipelineLogEvent failure = PipelineLogStore::shared().events().at(1);
    EXPECT_EQ(failure.message, QString("the executor could not be made"));
    EXPECT_EQ(failure.metadata.value("step"), "companion_start");

    delegate.applicationWillTerminate();
    EXPECT_TRUE(delegate.companionManager().isStopped());
}

// Records into the shared log, but fails on one event name.
class FailingOnOneEvent : public EventRecorder {
public:
    explicit FailingOnOneEvent(QString failingName) : m_failingName(std::move(failingName)) {}
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const EventMetadata& metadata) override
    {
        if (name == m_failingName) {
            throw GenericError(QStringLiteral("Test"), QStringLiteral("the log is full"));
        }
        PipelineLogStore::shared().record(category, name, status, message, metadata);
    }

private:
    QString m_failingName;
};

TEST_F(CompanionAppDelegateTest, AThrowingShutdownStepIsReportedAndTheShutdownFinishes)
{
    FailingOnOneEvent recorder(QStringLiteral("listener_stop"));
    services.eventRecorder = &recorder;
    CompanionAppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    console::Capture console;
    EXPECT_NO_THROW(delegate.applicationWillTerminate());
    EXPECT_EQ(console.lines(), QStringList{"⚠️ Diruzu: shutdown step harness_stop failed: the log is full"});
    EXPECT_FALSE(delegate.harnessServer()->isListening());
    EXPECT_TRUE(delegate.companionManager().isStopped());
    EXPECT_EQ(eventNames().last(), "app/terminate/failed");
}

TEST_F(CompanionAppDelegateTest, TerminationWithoutLaunchStopsOnlyTheCoordinator)
{
    CompanionAppDelegate delegate(services);
    delegate.applicationWillTerminate();
    EXPECT_EQ(delegate.harnessServer(), nullptr);
    EXPECT_TRUE(delegate.companionManager().isStopped());
    EXPECT_FALSE(PipelineLogStore::shared().events().size() > 0);
}

TEST_F(CompanionAppDelegateTest, JevAsksTheBundlesEndpointWithTheChosenProvidersKeyReadAtEachCall)
{
    diruzu::testing::JevPeer peer;
    peer.setDefaultReply(diruzu::testing::JevPeer::Reply::json({{"answers", {{"q", {{"noul", 0.5}}}}}}));
    services.bundle =
        BundleInfo(QString(),
                   PropertyDictionary{{"CFBundleIdentifier", PropertyValue("ai.test.app")},
                                      {"JevOpenRouterEndpoint", PropertyValue(peer.endpoint().toString())}});
    settings.setValue("jevProvider", PropertyValue("openRouter"));
    const JevQuestions questions{{QStringLiteral("q"), JevQuestion::noul(QStringLiteral("?"))}};
    {
        CompanionAppDelegate delegate(services);
        ASSERT_TRUE(JevVoiceAssist::isSharedConfigured());
        JevVoiceAssist& assist = JevVoiceAssist::shared();
        EXPECT_FALSE(assist.hasStoredJevKey());
        // Stored after the start, as from the settings window.
        delegate.keychain().save(QStringLiteral("router-key"), QStringLiteral("openRouterAPIKey"));
        EXPECT_TRUE(assist.hasStoredJevKey());

        const auto answered = diruzu::testing::runTask(assist.ask(nlohmann::json::object(), questions));
        EXPECT_EQ(answered.answers.value(QStringLiteral("q")).noul, 0.5);
        ASSERT_EQ(peer.requests().size(), 1u);
        EXPECT_EQ(peer.requests()[0].path, QStringLiteral("/api/v1/systemone"));
        EXPECT_EQ(peer.requests()[0].headers.value("authorization"), QByteArray("Bearer router-key"));

        delegate.keychain().save(QStringLiteral("newer-key"), QStringLiteral("openRouterAPIKey"));
        diruzu::testing::runTask(JevClient::shared().ask(nlohmann::json::object(), questions));
        ASSERT_EQ(peer.requests().size(), 2u);
        EXPECT_EQ(peer.requests()[1].headers.value("authorization"), QByteArray("Bearer newer-key"));
    }
    // They read the delegate's key store, so they go with it.
    EXPECT_FALSE(JevVoiceAssist::isSharedConfigured());
    EXPECT_FALSE(JevClient::isSharedConfigured());
}

}  // namespace
}  // namespace diruzu
