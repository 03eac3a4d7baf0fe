#include "settings/DiruzuSettingsServices.h"

#include "core/Console.h"
#include "settings/DiruzuAboutPanel.h"
#include "settings/DiruzuLogsWindowManager.h"
#include "settings/DiruzuUpdater.h"
#include "settings/SettingsHost.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace diruzu {

DiruzuSettingsServices::DiruzuSettingsServices(DiruzuSettingsEnvironment environment,
                                               std::function<PipelineLogStore&()> logStore, QObject* parent)
    : SettingsServices(parent), m_environment(std::move(environment)), m_logStore(std::move(logStore))
{
    if (m_environment.updater) {
        connect(m_environment.updater, &DiruzuUpdater::stateChanged, this, &SettingsServices::updaterStateChanged);
    }
}

DiruzuSettingsServices::~DiruzuSettingsServices() = default;

void DiruzuSettingsServices::setHost(SettingsHost* host)
{
    m_host = host;
}

TitledWindow::Environment DiruzuSettingsServices::windowEnvironment(bool activates) const
{
    TitledWindow::Environment environment;
    environment.ownWindows = m_environment.ownWindows;
    environment.displays = m_environment.displays;
    if (activates) {
        environment.activateApplication = [host = m_host] {
            if (host) {
                host->activateIgnoringOtherApps();
            }
        };
    }
    return environment;
}

void DiruzuSettingsServices::showSettingsScene()
{
    if (!m_host) {
        return;
    }
    if (!m_settingsWindow) {
        makeSettingsWindow();
    }
    m_settingsTitledWindow->show();
}

void DiruzuSettingsServices::makeSettingsWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("DiruzuSettingsWindow"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_sceneRoot = new DiruzuSettingsSceneRoot(*m_host, m_environment);
    layout->addWidget(m_sceneRoot);
    window->adjustSize();
    m_settingsWindow = std::move(window);
    // The Settings item runs with the application active already (the
    // menu is the active application's).
    m_settingsTitledWindow =
        std::make_unique<TitledWindow>(windowEnvironment(false), *m_settingsWindow, kSettingsWindowTitle);
    // The height follows the selected pane.
    m_settingsTitledWindow->setFollowsContentSizeHint(true);
    m_settingsTitledWindow->centre();
}

void DiruzuSettingsServices::prepareSettingsWindowWhenIdle(std::chrono::milliseconds after)
{
    QTimer::singleShot(after, this, [this] {
        // Only the full settings view is worth making ahead; a window the
        // user opened meanwhile is left alone.
        if (m_settingsWindow || !m_host || !m_host->settingsCompanionManager()) {
            return;
        }
        makeSettingsWindow();
        // The drawing in a turn of its own: input that came meanwhile waits
        // for one of the two steps only.
        QTimer::singleShot(0, this, [this] {
            if (m_settingsTitledWindow && !m_settingsTitledWindow->isVisible()) {
                m_settingsTitledWindow->prepareContent();
            }
        });
    });
}

DiruzuLogsWindowManager& DiruzuSettingsServices::logsWindowManager()
{
    if (!m_logsWindowManager) {
        m_logsWindowManager = std::make_unique<DiruzuLogsWindowManager>(
            m_logStore(), *m_environment.fileViewer, m_environment.pasteboard, windowEnvironment(true));
    }
    return *m_logsWindowManager;
}

void DiruzuSettingsServices::openSettingsWindow()
{
    if (!m_host) {
        console::writeLine(kNoSettingsMenuItemLine);
        return;
    }
    diruzu::openSettingsWindow(*m_host);
}

void DiruzuSettingsServices::showLogsWindow()
{
    logsWindowManager().show();
}

void DiruzuSettingsServices::relaunchApp()
{
    if (m_environment.relaunchApp) {
        m_environment.relaunchApp();
    }
}

void DiruzuSettingsServices::showAboutPanel()
{
    if (m_host) {
        m_host->activateIgnoringOtherApps();
    }
    if (!m_aboutPanel) {
        m_aboutPanel = std::make_unique<DiruzuAboutPanel>(m_environment.bundle);
        m_aboutPanel->adjustSize();
        m_aboutWindow =
            std::make_unique<TitledWindow>(windowEnvironment(false), *m_aboutPanel, DiruzuAboutPanel::kWindowTitle);
        m_aboutWindow->setFollowsContentSizeHint(true);
        // A panel: Escape closes it.
        m_aboutWindow->setClosesOnEscape(true);
        m_aboutWindow->centre();
    }
    m_aboutWindow->show();
}

void DiruzuSettingsServices::quitApplication()
{
    // As the relaunch ends this copy: the application's own shutdown runs
    // once the event loop has left.
    QCoreApplication::quit();
}

bool DiruzuSettingsServices::isUpdaterConfigured() const
{
    return m_environment.updater && m_environment.updater->isConfigured();
}

bool DiruzuSettingsServices::canCheckForUpdates() const
{
    return m_environment.updater && m_environment.updater->canCheckForUpdates();
}

std::optional<QString> DiruzuSettingsServices::pendingUpdateVersion() const
{
    return m_environment.updater ? m_environment.updater->pendingUpdateVersion() : std::nullopt;
}

void DiruzuSettingsServices::checkForUpdates()
{
    if (m_environment.updater) {
        m_environment.updater->checkForUpdates();
    }
}

}  // namespace diruzu
