#include "app/CompanionAppDelegate.h"

#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "eventlog/BuildInfo.h"
#include "eventlog/DefaultSettings.h"
#include "eventlog/LegacyInstallMigration.h"
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "harness/DiruzuHarnessServer.h"
#include "harness/EngineHarnessBackend.h"
#include "perception/NativeElementDetector.h"
#include "platform/LoginItem.h"
#include "platform/RunningProcesses.h"
#include "settings/DiruzuUpdater.h"
#include "voice/GeminiLiveSession.h"
#include "ui/CompanionPanelView.h"
#include "ui/MenuBarPanelManager.h"

#include <QCoreApplication>
#include <QWidget>
#include <QLocale>
#include <QTimeZone>

#include <cassert>

namespace diruzu {

CompanionAppDelegate::CompanionAppDelegate(ApplicationServices services, QObject* parent)
    : SettingsHost(parent), m_services(std::move(services)),
      m_keychain(*m_services.secrets, KeychainStore::serviceFor(m_services.bundle))
{
    assert(m_services.eventRecorder);
    // Nothing is made here: the executor comes into being at its first use,
    // which is the coordinator's start at launch.
    if (!ActionExecutor::isSharedConfigured()) {
        m_ownSharedActionExecutor = ActionExecutor::configureShared([this] { return makeActionExecutor(); });
    }
    // The client is made here, as the assist holds it; it opens no
    // connection until it is first asked.
    if (!JevClient::isSharedConfigured() && !JevVoiceAssist::isSharedConfigured()) {
        JevClient::configureShared(m_services.jevClientEnvironment(m_keychain));
        JevVoiceAssist::configureShared(m_services.jevVoiceAssistEnvironment(JevClient::shared(), m_keychain));
        m_ownsSharedJev = true;
    }
}

CompanionAppDelegate::~CompanionAppDelegate()
{
    // The runner acts through the shared executor and asks the shared JEV
    // assist: it and everything that holds it end before they are released.
    m_harnessServer.reset();
    m_menuBarPanelManager.reset();
    m_companionManager.reset();
    m_perception.reset();
    // The executor acts on this delegate's services and records through
    // their recorder; neither need outlive the delegate. One configured by someone
    // else, or put in place after this delegate's, is theirs to release.
    if (m_ownSharedActionExecutor) {
        ActionExecutor::releaseShared(*m_ownSharedActionExecutor);
    }
    // Both read this delegate's key store; the assist holds the client.
    if (m_ownsSharedJev) {
        JevVoiceAssist::releaseShared();
        JevClient::releaseShared();
    }
}

CompanionManager& CompanionAppDelegate::companionManager()
{
    if (!m_companionManager) {
        // Without a desktop to perceive (some tests) the coordinator runs
        // with no runner.
        const DesktopServices& desktop = m_services.desktop;
        const bool hasDesktop = desktop.workspace && desktop.windowServer && desktop.displays && desktop.eventTaps
            && desktop.screenCapturer && desktop.accessibility;
        if (!m_perception && hasDesktop) {
            ApplicationPerception::Environment perceiving;
            perceiving.clock = m_services.clock;
            perceiving.desktop = m_services.desktop;
            perceiving.ownBundleIdentifier = m_services.bundle.bundleIdentifier();
            perceiving.executor = &ActionExecutor::shared();
            perceiving.recorder = m_services.eventRecorder;
            perceiving.notificationCenter = m_services.notificationCenter;
            perceiving.jevVoiceAssist = JevVoiceAssist::isSharedConfigured() ? &JevVoiceAssist::shared() : nullptr;
            perceiving.lastExternalApplication = [] { return LastExternalApplication::current(); };
            perceiving.nativeDetector = m_services.elementDetector;
            m_perception = std::make_unique<ApplicationPerception>(std::move(perceiving));
        }
        CompanionManager::Environment environment;
        environment.clock = m_services.clock;
        environment.engineRecorder = m_services.eventRecorder;
        environment.skillRegistry = m_services.skillRegistry;
        environment.jevVoiceAssist = JevVoiceAssist::isSharedConfigured() ? &JevVoiceAssist::shared() : nullptr;
        if (m_perception) {
            environment.workflowRunner = &m_perception->workflowRunner();
            environment.stabilityMonitor = &m_perception->stabilityMonitor();
            environment.targetCache = &m_perception->targetCache();
            environment.screenCapture = &m_perception->capturer();
        }
        if (NativeElementDetector* detector = m_services.elementDetector) {
            environment.elementDetector = detector;
            environment.detector.prewarm = [detector] { detector->prewarm(); };
            environment.detector.scheduleIdleRelease = [detector] { detector->scheduleIdleRelease(); };
        }
        environment.settings = m_services.settings;
        environment.keychain = &m_keychain;
        environment.desktop = m_services.desktop;
        environment.ownBundleIdentifier = m_services.bundle.bundleIdentifier();
        environment.notificationCenter = m_services.notificationCenter;
        environment.makeOverlayWindowManager = m_services.makeOverlayWindowManager;
        environment.makeTextCommandPanelManager = m_services.makeTextCommandPanelManager;
        environment.makeVoiceBackend = [this](QString systemPrompt) {
            return makeVoiceSession(std::move(systemPrompt));
        };
        m_companionManager = std::make_unique<CompanionManager>(std::move(environment));
        // The displays' change notice reaches the coordinator as the
        // application's screen-parameters notification.
        NotificationCenter* displayNotices =
            m_services.desktop.displays ? m_services.desktop.displays->notificationCenter() : nullptr;
        if (NotificationCenter* center = m_services.notificationCenter; displayNotices && center) {
            displayNotices->addObserver(displaynotification::didChangeScreenParameters, this,
                                        [center](const QString&, const QVariantMap&) {
                                            center->post(CompanionManager::kScreenParametersChangedNotification);
                                        });
        }
    }
    return *m_companionManager;
}

std::unique_ptr<QWidget> CompanionAppDelegate::makeCompanionPanelContent()
{
    CompanionPanelEnvironment environment;
    environment.clock = m_services.clock;
    environment.settings = m_services.settings;
    environment.keychain = &m_keychain;
    environment.notificationCenter = m_services.notificationCenter;
    environment.eventRecorder = m_services.eventRecorder;
    environment.settingsServices = m_services.settingsServices;
    environment.permissionRequests = m_services.permissionRequests;
    environment.permissions = m_services.desktop.permissions;
    environment.workspace = m_services.desktop.workspace;
    environment.pasteboard = m_services.desktop.pasteboard;
    return std::make_unique<CompanionPanelView>(*m_companionManager, environment);
}

std::unique_ptr<GeminiLiveSession> CompanionAppDelegate::makeVoiceSession(QString systemPrompt)
{
    GeminiLiveSession::Environment environment;
    environment.clock = m_services.clock;
    environment.endpoint = GeminiLiveClient::endpointFromBundle(m_services.bundle);
    environment.keychain = &m_keychain;
    environment.settings = m_services.settings;
    environment.recorder = m_services.eventRecorder;
    environment.makeEngine = m_services.audio.makeEngine;
    environment.makePlayerNode = m_services.audio.makePlayerNode;
    environment.mediaPauser.clock = m_services.clock;
    environment.mediaPauser.outputProcesses = m_services.audio.outputProcesses;
    environment.mediaPauser.mixCapture = m_services.desktop.contentCapture;
    environment.mediaPauser.screenCapturer = m_services.desktop.screenCapturer;
    environment.mediaPauser.eventPoster = m_services.desktop.eventPoster;
    environment.mediaPauser.workspace = m_services.desktop.workspace;
    environment.displays = m_services.desktop.displays;
    environment.accessibility.driver = DriverEnvironment{m_services.desktop, m_services.clock};
    environment.accessibility.ownBundleIdentifier = m_services.bundle.bundleIdentifier();
    environment.accessibility.lastExternalApplication = [] { return LastExternalApplication::current(); };
    if (m_perception) {
        ApplicationPerception* perception = m_perception.get();
        environment.screenCapturer = &perception->capturer();
        environment.accessibility.markRegistry = &perception->marks();
        environment.accessibility.noAXTreeFlags = &perception->noAXTreeFlags();
        environment.targetCache = &perception->targetCache();
        environment.hasActivePlan = [perception] { return perception->workflowRunner().activePlan().has_value(); };
    }
    environment.timeZone = [] { return QTimeZone::systemTimeZone(); };
    environment.localeIdentifier = [] { return QLocale::system().name(); };
    return std::make_unique<GeminiLiveSession>(std::move(environment), std::move(systemPrompt));
}

void CompanionAppDelegate::applicationDidFinishLaunching()
{
    runStep(Phase::launch, QStringLiteral("legacy_install_migration"), [this] {
        LegacyInstallMigration(
            {m_services.settings, m_services.secrets, &m_keychain, m_services.processes, m_services.paths.homeFolder})
            .runIfNeeded();
    });
    runStep(Phase::launch, QStringLiteral("banner"), [this] {
        console::writeLine(QStringLiteral("🎯 Diruzu: Starting..."));
        console::writeLine(QStringLiteral("🎯 Diruzu: Version ") + appVersionString(m_services.bundle));
    });
    runStep(Phase::launch, QStringLiteral("register_defaults"),
            [this] { registerDefaultSettings(*m_services.settings); });
    // The application's one scene gives it the standard menus: the menu bar
    // shows them while the application is active.
    runStep(Phase::launch, QStringLiteral("main_menu"), [this] {
        if (MainMenu* menu = m_services.desktop.mainMenu) {
            menu->setMainMenu(mainMenu());
        }
    });
    runStep(Phase::launch, QStringLiteral("terminate_other_instances"), [this] { terminateOtherRunningInstances(); });
    runStep(Phase::launch, QStringLiteral("launch_event"), [this] {
        m_services.eventRecorder->record(QStringLiteral("app"), QStringLiteral("launch"), QStringLiteral("ok"),
                                         std::nullopt, buildInfoMetadata(m_services.bundle));
    });

    runStep(Phase::launch, QStringLiteral("companion_manager"), [this] { companionManager(); });
    // The steps below need the coordinator; without one they have nothing to do.
    runStep(Phase::launch, QStringLiteral("menu_bar_panel_manager"), [this] {
        if (m_companionManager) {
            MenuBarPanelManager::Environment environment;
            environment.clock = m_services.clock;
            environment.desktop = m_services.desktop;
            environment.notificationCenter = m_services.notificationCenter;
            environment.settingsServices = m_services.settingsServices;
            environment.makePanelContent = [this] { return makeCompanionPanelContent(); };
            m_menuBarPanelManager = std::make_unique<MenuBarPanelManager>(*m_companionManager, std::move(environment));
            m_settingsCompanionManager = m_companionManager.get();
            emit settingsCompanionManagerChanged();
        }
    });
    // The coordinator's start is the executor's first use: it installs the
    // desktop-control switch there.
    runStep(Phase::launch, QStringLiteral("companion_start"), [this] {
        if (m_companionManager) {
            m_companionManager->start();
        }
    });
    runStep(Phase::launch, QStringLiteral("harness_server"), [this] {
        if (m_companionManager) {
            startHarnessServer(*m_companionManager);
        }
    });
    runStep(Phase::launch, QStringLiteral("panel"), [this] {
        // Setup completeness is asked only once onboarding is done.
        const bool nothingToShow =
            m_companionManager && m_companionManager->hasCompletedOnboarding() && m_companionManager->isSetupComplete();
        if (!nothingToShow && m_menuBarPanelManager) {
            m_menuBarPanelManager->showPanelAfterLaunch();
        }
    });

    runStep(Phase::launch, QStringLiteral("login_item"), [this] { registerAsLoginItem(); });
    runStep(Phase::launch, QStringLiteral("updater"), [this] {
        // The desktop's update component, if it has one; without it a
        // configured feed reports that it cannot start.
        DiruzuUpdater::shared().start(m_services.bundle,
                                      {m_services.desktop.softwareUpdate, [this] { activateIgnoringOtherApps(); }});
    });
}

std::vector<MenuItem> CompanionAppDelegate::mainMenu()
{
    std::vector<MenuItem> applicationMenu;
    if (const auto showSettingsScene = m_services.showSettingsScene) {
        applicationMenu.push_back(
            {QStringLiteral("Settings…"), QStringLiteral(","), menumodifier::command, showSettingsScene, {}});
    }
    applicationMenu.push_back({QStringLiteral("Quit Diruzu"),
                               QStringLiteral("q"),
                               menumodifier::command,
                               [] { QCoreApplication::quit(); },
                               {}});
    return {{QStringLiteral("Diruzu"), QString(), 0, {}, std::move(applicationMenu)}};
}

void CompanionAppDelegate::activateIgnoringOtherApps()
{
    if (Workspace* workspace = m_services.desktop.workspace) {
        workspace->activate(workspace->currentApplication().pid, activation::activateIgnoringOtherApps);
    }
}

void CompanionAppDelegate::startHarnessServer(CompanionManager& coordinator)
{
    m_harnessEngine = std::make_unique<EngineHarnessBackend>(coordinator.engineFacade());
    QPointer<CompanionAppDelegate> weakSelf(this);
    auto server = std::make_unique<DiruzuHarnessServer>(
        *m_harnessEngine, m_services.harnessPort,
        [weakSelf](const QString& text) {
            if (weakSelf) {
                weakSelf->companionManager().updateTextCommandActivity(text);
            }
        },
        *m_services.clock, *m_services.eventRecorder);
    server->start();
    m_harnessServer = std::move(server);
}

void CompanionAppDelegate::applicationWillTerminate()
{
    // Each step runs even when the one before failed: the shutdown finishes.
    runStep(Phase::terminate, QStringLiteral("harness_stop"), [this] {
        if (m_harnessServer) {
            m_harnessServer->stop();
        }
    });
    runStep(Phase::terminate, QStringLiteral("companion_stop"), [this] { companionManager().stop(); });
}

void CompanionAppDelegate::runStep(Phase phase, const QString& step, const std::function<void()>& body)
{
    QString description;
    try {
        body();
        return;
    } catch (...) {
        description = describeError(std::current_exception());
    }
    const bool launching = phase == Phase::launch;
    const QString sequence = launching ? QStringLiteral("launch") : QStringLiteral("shutdown");
    console::writeLine(QStringLiteral("⚠️ Diruzu: %1 step %2 failed: %3").arg(sequence, step, description));
    try {
        m_services.eventRecorder->record(QStringLiteral("app"),
                                         launching ? QStringLiteral("launch") : QStringLiteral("terminate"),
                                         QStringLiteral("failed"), description, {{QStringLiteral("step"), step}});
    } catch (...) {
        // The log itself may be what failed: the console line stands.
    }
}

std::unique_ptr<ActionExecutor> CompanionAppDelegate::makeActionExecutor()
{
    return std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(m_services.actionDriverEnvironment()),
                                            *m_services.eventRecorder);
}

void CompanionAppDelegate::terminateOtherRunningInstances()
{
    const auto bundleIdentifier = m_services.bundle.bundleIdentifier();
    if (!bundleIdentifier || !m_services.processes) {
        return;
    }
    RunningProcesses& processes = *m_services.processes;
    const std::int64_t ownProcessIdentifier = processes.ownProcessIdentifier();
    for (const RunningProcess& other : processes.runningProcesses(*bundleIdentifier)) {
        if (other.processIdentifier == ownProcessIdentifier) {
            continue;
        }
        console::writeLine(QStringLiteral("⚠️ Diruzu: another instance is running (pid %1) — terminating it")
                               .arg(other.processIdentifier));
        if (!processes.terminate(other)) {
            processes.forceTerminate(other);
        }
    }
}

void CompanionAppDelegate::registerAsLoginItem()
{
    if (!m_services.loginItem || m_services.loginItem->status() == LoginItemStatus::enabled) {
        return;
    }
    try {
        m_services.loginItem->registerItem();
        console::writeLine(QStringLiteral("🎯 Diruzu: Registered as login item"));
    } catch (const LoginItemError& error) {
        const QString description = error.selfDescription().isEmpty() ? describeError(error) : error.selfDescription();
        console::writeLine(QStringLiteral("⚠️ Diruzu: Failed to register as login item: ") + description);
    }
}

}  // namespace diruzu
