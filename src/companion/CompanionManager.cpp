#include "companion/CompanionManager.h"

#include "eventlog/DefaultSettings.h"
#include "actions/ActionExecutor.h"
#include "eventlog/KeychainStore.h"
#include "companion/LastExternalApplication.h"
#include "core/Console.h"
#include "engine/DiruzuEngine.h"
#include "platform/SettingsStore.h"

#include <QPointer>

namespace diruzu {

namespace {

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

CompanionManager::CompanionManager(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
    const SettingsStore& settings = *m_environment.settings;
    m_hasCompletedOnboarding = boolSettingValue(settings, BoolSetting::hasCompletedModeSetup);
    m_isAccurateGroundingEnabled = boolSettingValue(settings, BoolSetting::isAccurateGroundingEnabled);
    m_isRidiruzarEnabled = boolSettingValue(settings, BoolSetting::isRidiruzarEnabled);
    m_isRazovaActionDriverEnabled = boolSettingValue(settings, BoolSetting::isRazovaActionDriverEnabled);
    m_isDetectionOverlayEnabled = boolSettingValue(settings, BoolSetting::isDetectionOverlayEnabled);
    m_isNekoModeEnabled = boolSettingValue(settings, BoolSetting::isNekoModeEnabled);
    m_isScreenshotStreamingEnabled = boolSettingValue(settings, BoolSetting::isScreenshotStreamingEnabled);
}

CompanionManager::~CompanionManager() = default;

void CompanionManager::refreshKeyFlags()
{
    const auto hasKey = [this](const char* account) {
        const auto key =
            m_environment.keychain ? m_environment.keychain->read(QString::fromLatin1(account)) : std::nullopt;
        return key && !key->isEmpty();
    };
    m_hasGeminiKey = hasKey(KeychainStore::kGeminiAccount);
    m_hasJevKey = hasKey(KeychainStore::kJevAccount);
}

void CompanionManager::refreshPermissionFlags()
{
    const DesktopServices& desktop = m_environment.desktop;
    m_hasAccessibilityPermission = desktop.accessibility && desktop.accessibility->isProcessTrusted();
    m_hasScreenRecordingPermission = desktop.permissions && desktop.permissions->preflightScreenCaptureAccess();
    m_hasMicrophonePermission = desktop.permissions
        && desktop.permissions->microphoneAuthorizationStatus() == MicrophoneAuthorization::authorized;
    // The live screen-content flag is not known yet at start: the
    // remembered grant stands in for it.
    m_hasScreenContentPermission = boolSettingValue(*m_environment.settings, BoolSetting::hasScreenContentPermission);
    if (m_hasScreenRecordingPermission) {
        m_environment.settings->setValue(boolSettingKey(BoolSetting::hasPreviouslyConfirmedScreenRecordingPermission),
                                         PropertyValue(true));
    }
}

void CompanionManager::start()
{
    // Asked for first: without an executor the start fails before anything
    // of it has happened, instead of leaving a half-started coordinator.
    ActionExecutor& executor = ActionExecutor::shared();
    m_started = true;
    refreshKeyFlags();
    refreshPermissionFlags();
    console::writeLine(QStringLiteral("🔑 Diruzu start — accessibility: %1, screen: %2, mic: %3, screenContent: %4, "
                                      "onboarded: %5")
                           .arg(flagText(m_hasAccessibilityPermission), flagText(m_hasScreenRecordingPermission),
                                flagText(m_hasMicrophonePermission), flagText(m_hasScreenContentPermission),
                                flagText(m_hasCompletedOnboarding)));
    if (AccessibilityService* accessibility = m_environment.desktop.accessibility) {
        accessibility->setMessagingTimeout(accessibility->systemWideElement(), 0.4);
    }
    followWorkspaceActivations();
    installActionDriverSwitch(executor);
    emit stateChanged();
}

void CompanionManager::stop()
{
    m_stopped = true;
    if (m_activationObserver && m_environment.desktop.workspace) {
        m_environment.desktop.workspace->notificationCenter().removeObserver(*m_activationObserver);
    }
    m_activationObserver.reset();
    emit stateChanged();
}

void CompanionManager::setRazovaActionDriverEnabled(bool enabled)
{
    if (enabled == m_isRazovaActionDriverEnabled) {
        return;
    }
    m_isRazovaActionDriverEnabled = enabled;
    m_environment.settings->setValue(boolSettingKey(BoolSetting::isRazovaActionDriverEnabled), PropertyValue(enabled));
    emit stateChanged();
}

void CompanionManager::followWorkspaceActivations()
{
    Workspace* workspace = m_environment.desktop.workspace;
    if (!workspace || m_activationObserver) {
        return;
    }
    noteExternalApplication(workspace->frontmostApplication());
    m_activationObserver = workspace->notificationCenter().addObserver(
        workspacenotification::didActivateApplication, this,
        [this, workspace](const QString&, const QVariantMap& userInfo) {
            bool hasPid = false;
            const auto pid = static_cast<ProcessId>(userInfo.value(workspacenotification::pidKey).toLongLong(&hasPid));
            if (hasPid) {
                // The app as it is now: the notification only names it.
                noteExternalApplication(workspace->runningApplication(pid));
            }
        });
}

void CompanionManager::noteExternalApplication(const std::optional<RunningApplication>& application)
{
    if (application) {
        LastExternalApplication::offer(*application, m_environment.ownBundleIdentifier);
    }
}

void CompanionManager::installActionDriverSwitch(ActionExecutor& executor)
{
    // Held weakly: the executor outlives the coordinator, and without a
    // coordinator there is nobody who allowed desktop control.
    QPointer<CompanionManager> weakSelf(this);
    executor.setActionDriverEnabledProvider([weakSelf] { return weakSelf && weakSelf->isRazovaActionDriverEnabled(); });
}

DiruzuEngine& CompanionManager::engineFacade()
{
    if (!m_engine) {
        m_engine = std::make_unique<DiruzuEngine>();
    }
    return *m_engine;
}

bool CompanionManager::isSetupComplete() const
{
    return m_hasGeminiKey && m_hasJevKey && m_hasAccessibilityPermission && m_hasScreenRecordingPermission
        && m_hasScreenContentPermission && m_hasMicrophonePermission;
}

void CompanionManager::updateTextCommandActivity(const QString& text)
{
    if (!m_isRunningTextCommand) {
        return;
    }
    m_textCommandActivityText = text;
    m_lastTranscript = text;
    emit stateChanged();
}

}  // namespace diruzu
