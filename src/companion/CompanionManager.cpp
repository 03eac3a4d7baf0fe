#include "companion/CompanionManager.h"

#include "core/Text.h"
#include "engine/DiruzuEngine.h"
#include "eventlog/DefaultSettings.h"
#include "eventlog/KeychainStore.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/SettingsStore.h"
#include "voice/GeminiLiveSession.h"
#include "workflow/WorkflowRunner.h"

#include <QPointer>

#include <algorithm>
#include <cassert>

namespace diruzu {

namespace {

const QString kJevProviderKey = QStringLiteral("jevProvider");


std::unique_ptr<OverlayWindowManager> makeOverlayWindowManager(const CompanionManager::Environment& environment)
{
    if (environment.makeOverlayWindowManager) {
        if (auto manager = environment.makeOverlayWindowManager()) {
            return manager;
        }
    }
    return std::make_unique<InertOverlayWindowManager>();
}

}  // namespace

// ---------------------------------------------------------------- construction

CompanionManager::CompanionManager(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)),
      m_globalPushToTalkShortcutMonitor(m_environment.desktop.eventTaps, m_environment.desktop.displays),
      m_globalTextCommandShortcutMonitor(m_environment.desktop.eventTaps, m_environment.desktop.displays),
      m_globalRadialInputShortcutMonitor(m_environment.desktop.eventTaps, m_environment.desktop.displays),
      m_globalHighlightShortcutMonitor(m_environment.desktop.eventTaps, m_environment.desktop.displays),
      m_overlayWindowManager(makeOverlayWindowManager(m_environment)), m_textCommandFocusRequest(QUuid::createUuid()),
      m_bubble(onboardingBubbleEnvironment()), m_detectionRefresher(detectionRefresherEnvironment()),
      m_voiceToolHandlers(voiceToolHandlersEnvironment()), m_voiceSession(voiceSessionEnvironment())
{
    assert(m_environment.clock && m_environment.settings);
    const SettingsStore& settings = *m_environment.settings;
    std::optional<QString> storedProvider;
    if (const auto stored = settings.value(kJevProviderKey)) {
        storedProvider = stored->toString();
    }
    m_jevProvider = JevProviderInfo::fromSettingValue(storedProvider);
    m_hasCompletedOnboarding = boolSettingValue(settings, BoolSetting::hasCompletedModeSetup);
    m_isAccurateGroundingEnabled = boolSettingValue(settings, BoolSetting::isAccurateGroundingEnabled);
    m_isDetectionOverlayEnabled = boolSettingValue(settings, BoolSetting::isDetectionOverlayEnabled);
    m_isRazovaActionDriverEnabled = boolSettingValue(settings, BoolSetting::isRazovaActionDriverEnabled);
    m_isNekoModeEnabled = boolSettingValue(settings, BoolSetting::isNekoModeEnabled);
    m_isRidiruzarEnabled = boolSettingValue(settings, BoolSetting::isRidiruzarEnabled);
    m_isScreenshotStreamingEnabled = boolSettingValue(settings, BoolSetting::isScreenshotStreamingEnabled);
}

CompanionManager::~CompanionManager()
{
    // No task of this object resumes, and no callback of the session reaches
    // it, while its members go.
    m_tasks.clear();
    if (m_voiceBackend) {
        m_voiceBackend->callbacks = {};
        m_voiceBackend->disconnect(this);
    }
}

// ---------------------------------------------------------------- keys, setup and switches

void CompanionManager::refreshKeyState()
{
    const auto hasKey = [this](const QString& account) {
        const auto key = m_environment.keychain ? m_environment.keychain->read(account) : std::nullopt;
        return key && !key->isEmpty();
    };
    publish(Published::hasGeminiKey, m_hasGeminiKey, hasKey(QString::fromLatin1(KeychainStore::kGeminiAccount)));
    publish(Published::hasJevKey, m_hasJevKey, hasKey(JevProviderInfo::keychainAccount(m_jevProvider)));
}

void CompanionManager::persistJevProvider(JevProvider provider)
{
    if (provider == m_jevProvider) {
        return;
    }
    publish(Published::jevProvider, m_jevProvider, provider);
    m_environment.settings->setValue(kJevProviderKey, PropertyValue(JevProviderInfo::rawValue(provider)));
    refreshKeyState();
}

bool CompanionManager::hasRequiredScreenPermissions() const
{
    return m_hasAccessibilityPermission && m_hasScreenRecordingPermission && m_hasScreenContentPermission;
}

bool CompanionManager::isSetupComplete() const
{
    return m_hasGeminiKey && m_hasJevKey && hasRequiredScreenPermissions() && m_hasMicrophonePermission;
}

bool CompanionManager::hasAllPermissions() const
{
    return m_hasAccessibilityPermission && m_hasScreenRecordingPermission && m_hasMicrophonePermission
        && m_hasScreenContentPermission;
}

void CompanionManager::completeSetup()
{
    refreshKeyState();
    if (!isSetupComplete()) {
        return;
    }
    m_environment.settings->setValue(boolSettingKey(BoolSetting::hasCompletedModeSetup), PropertyValue(true));
    if (m_environment.notificationCenter) {
        m_environment.notificationCenter->post(companionnotification::diruzuDismissPanel);
    }
    publish(Published::hasCompletedOnboarding, m_hasCompletedOnboarding, true);
    // The first-appearance flag is left alone: a first overlay in this
    // process plays the welcome.
    showOverlayOnAllScreens();
    publish(Published::isOverlayVisible, m_isOverlayVisible, true);
}

void CompanionManager::setAccurateGroundingEnabled(bool enabled)
{
    publish(Published::isAccurateGroundingEnabled, m_isAccurateGroundingEnabled, enabled);
    m_environment.settings->setValue(boolSettingKey(BoolSetting::isAccurateGroundingEnabled), PropertyValue(enabled));
    if (enabled) {
        startDetectionOverlay();
    } else if (!m_isDetectionOverlayEnabled) {
        stopDetectionOverlay();
    }
}

void CompanionManager::setRazovaActionDriverEnabled(bool enabled)
{
    publish(Published::isRazovaActionDriverEnabled, m_isRazovaActionDriverEnabled, enabled);
    m_environment.settings->setValue(boolSettingKey(BoolSetting::isRazovaActionDriverEnabled), PropertyValue(enabled));
}

void CompanionManager::setRidiruzarEnabled(bool enabled)
{
    publish(Published::isRidiruzarEnabled, m_isRidiruzarEnabled, enabled);
}

void CompanionManager::setNekoModeEnabled(bool enabled)
{
    publish(Published::isNekoModeEnabled, m_isNekoModeEnabled, enabled);
}

void CompanionManager::setScreenshotStreamingEnabled(bool enabled)
{
    publish(Published::isScreenshotStreamingEnabled, m_isScreenshotStreamingEnabled, enabled);
}

void CompanionManager::clearDetectedElement()
{
    publish(Published::detectedElementScreenLocation, m_detectedElementScreenLocation, std::nullopt);
    publish(Published::detectedElementDisplayFrame, m_detectedElementDisplayFrame, std::nullopt);
    publish(Published::detectedElementBubbleText, m_detectedElementBubbleText, std::nullopt);
}

void CompanionManager::setVoiceState(CompanionVoiceState state)
{
    publish(Published::voiceState, m_voiceState, state);
}

void CompanionManager::setRequestingScreenContent(bool requesting)
{
    publish(Published::isRequestingScreenContent, m_isRequestingScreenContent, requesting);
}

// ---------------------------------------------------------------- typed tasks and the voice side

void CompanionManager::updateTextCommandActivity(const QString& text)
{
    if (!m_isTextCommandRunning) {
        return;
    }
    publish(Published::textCommandActivityText, m_textCommandActivityText, text);
    publish(Published::lastTranscript, m_lastTranscript, text);
}

void CompanionManager::setRunningTextCommand(bool running)
{
    publish(Published::isTextCommandRunning, m_isTextCommandRunning, running);
}

void CompanionManager::stopTextCommand()
{
    if (!m_isTextCommandRunning) {
        return;
    }
    stopVoiceSession();
    setVoiceState(CompanionVoiceState::idle);
    finishTextCommand(QStringLiteral("Stopped"));
}

void CompanionManager::clearTextCommandActivity()
{
    publish(Published::textCommandActivityText, m_textCommandActivityText, std::nullopt);
}

void CompanionManager::finishTextCommand(const std::optional<QString>& status)
{
    // The first caller ends the typed task; later ones find nothing running.
    if (!m_isTextCommandRunning) {
        return;
    }
    publish(Published::isTextCommandRunning, m_isTextCommandRunning, false);
    m_voiceSession.forgetTypedRequest();
    publish(Published::textCommandActivityText, m_textCommandActivityText, status);
    TextCommandPanelManager& panel = textCommandPanelManager();
    panel.setTrackingFrozen(false);
    if (panel.isPanelVisible()) {
        panel.startMouseTracking();
    }
    publish(Published::textCommandFocusRequest, m_textCommandFocusRequest, QUuid::createUuid());
}

// ---------------------------------------------------------------- the bubble

OnboardingBubble::Environment CompanionManager::onboardingBubbleEnvironment()
{
    OnboardingBubble::Environment environment;
    environment.clock = m_environment.clock;
    environment.textChanged = [this](const QString& text) {
        publish(Published::onboardingPromptText, m_onboardingPromptText, text);
    };
    environment.shownChanged = [this](bool shown) {
        publish(Published::showOnboardingPrompt, m_showOnboardingPrompt, shown);
    };
    environment.opacityChanged = [this](double opacity, std::optional<OpacityAnimation> animation) {
        m_onboardingPromptOpacityAnimation = animation;
        publish(Published::onboardingPromptOpacity, m_onboardingPromptOpacity, opacity);
    };
    return environment;
}

// ---------------------------------------------------------------- objects it owns

TextCommandPanelManager& CompanionManager::textCommandPanelManager()
{
    if (!m_textCommandPanelManager) {
        if (m_environment.makeTextCommandPanelManager) {
            m_textCommandPanelManager = m_environment.makeTextCommandPanelManager(*this);
        }
        if (!m_textCommandPanelManager) {
            m_textCommandPanelManager = std::make_unique<InertTextCommandPanelManager>();
        }
    }
    return *m_textCommandPanelManager;
}

}  // namespace diruzu
