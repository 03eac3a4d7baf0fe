#include "app/CompanionAppDelegate.h"

#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "eventlog/BuildInfo.h"
#include "eventlog/DefaultSettings.h"
#include "eventlog/LegacyInstallMigration.h"
#include "eventlog/PipelineLogStore.h"
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "harness/DiruzuHarnessServer.h"
#include "platform/LoginItem.h"
#include "platform/RunningProcesses.h"
#include "settings/DiruzuUpdater.h"
#include "ui/MenuBarPanelManager.h"

namespace diruzu {

CompanionAppDelegate::CompanionAppDelegate(ApplicationServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)),
      m_keychain(*m_services.secrets, KeychainStore::serviceFor(m_services.bundle))
{
    // Nothing is made here: the executor comes into being at its first use,
    // which is the coordinator's start at launch.
    if (!ActionExecutor::isSharedConfigured()) {
        m_ownSharedActionExecutor = ActionExecutor::configureShared([this] { return makeActionExecutor(); });
    }
}

CompanionAppDelegate::~CompanionAppDelegate()
{
    // The executor records through this delegate's recorder and acts on its
    // services; neither outlives the delegate. One configured by someone
    // else, or put in place after this delegate's, is theirs to release.
    if (m_ownSharedActionExecutor) {
        ActionExecutor::releaseShared(*m_ownSharedActionExecutor);
    }
}

CompanionManager& CompanionAppDelegate::companionManager()
{
    if (!m_companionManager) {
        m_companionManager = std::make_unique<CompanionManager>(
            CompanionManager::Environment{m_services.clock, m_services.settings, &m_keychain, m_services.desktop,
                                          m_services.bundle.bundleIdentifier()});
    }
    return *m_companionManager;
}

void CompanionAppDelegate::applicationDidFinishLaunching()
{
    LegacyInstallMigration(
        {m_services.settings, m_services.secrets, &m_keychain, m_services.processes, m_services.paths.homeFolder})
        .runIfNeeded();

    console::writeLine(QStringLiteral("🎯 Diruzu: Starting..."));
    console::writeLine(QStringLiteral("🎯 Diruzu: Version ") + appVersionString(m_services.bundle));

    registerDefaultSettings(*m_services.settings);
    terminateOtherRunningInstances();

    PipelineLogStore::shared().record(QStringLiteral("app"), QStringLiteral("launch"), QStringLiteral("ok"),
                                      std::nullopt, buildInfoMetadata(m_services.bundle));

    CompanionManager& coordinator = companionManager();
    m_menuBarPanelManager = std::make_unique<MenuBarPanelManager>(coordinator, *m_services.clock);
    m_settingsCompanionManager = &coordinator;
    emit settingsCompanionManagerChanged();
    // The coordinator's start is the executor's first use: it installs the
    // desktop-control switch there.
    coordinator.start();

    DiruzuEngine& engine = coordinator.engineFacade();
    QPointer<CompanionAppDelegate> weakSelf(this);
    auto server = std::make_unique<DiruzuHarnessServer>(
        engine, m_services.harnessPort,
        [weakSelf](const QString& text) {
            if (weakSelf) {
                weakSelf->companionManager().updateTextCommandActivity(text);
            }
        },
        *m_services.clock);
    server->start();
    m_harnessServer = std::move(server);

    // Setup completeness is asked only once onboarding is done.
    const bool nothingToShow = coordinator.hasCompletedOnboarding() && coordinator.isSetupComplete();
    if (!nothingToShow && m_menuBarPanelManager) {
        m_menuBarPanelManager->showPanelAfterLaunch();
    }

    registerAsLoginItem();
    DiruzuUpdater::shared().start(m_services.bundle);
}

void CompanionAppDelegate::applicationWillTerminate()
{
    if (m_harnessServer) {
        m_harnessServer->stop();
    }
    companionManager().stop();
}

std::unique_ptr<ActionExecutor> CompanionAppDelegate::makeActionExecutor()
{
    return std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(m_services.actionDriverEnvironment()),
                                            m_actionEventRecorder);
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
