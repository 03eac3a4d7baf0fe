// The coordinator's start-up and stop, the permission poll, the shortcut
// subscriptions, the application in use and the screen-content probe.

#include "companion/CompanionManager.h"

#include "actions/ActionExecutor.h"
#include "companion/LastExternalApplication.h"
#include "core/Console.h"
#include "eventlog/DefaultSettings.h"
#include "perception/AccessibilityFrame.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/ScreenChangeMetrics.h"
#include "platform/SettingsStore.h"
#include "workflow/WorkflowRunner.h"

#include <QImage>
#include <QPointer>

namespace diruzu {

namespace {

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Answers of the manual-accessibility write that say only that the app does
// not take it.
bool isSilentManualAccessibilityError(AXError error)
{
    return error == AXError::cannotComplete || error == AXError::attributeUnsupported
        || error == AXError::actionUnsupported || error == AXError::notImplemented;
}

}  // namespace

// ---------------------------------------------------------------- start and stop

void CompanionManager::start()
{
    // Asked for first: without an executor the start fails before anything
    // of it has happened, instead of leaving a half-started coordinator.
    ActionExecutor& executor = ActionExecutor::shared();
    m_started = true;
    refreshKeyState();
    refreshPermissions();
    console::writeLine(QStringLiteral("🔑 Diruzu start — accessibility: %1, screen: %2, mic: %3, screenContent: %4, "
                                      "onboarded: %5")
                           .arg(flagText(m_hasAccessibilityPermission), flagText(m_hasScreenRecordingPermission),
                                flagText(m_hasMicrophonePermission), flagText(m_hasScreenContentPermission),
                                flagText(m_hasCompletedOnboarding)));
    startAccessibilityCheckTimer();
    const bool detectionWanted = m_isAccurateGroundingEnabled || m_isDetectionOverlayEnabled;
    if (detectionWanted && m_environment.detector.prewarm) {
        m_environment.detector.prewarm();
    }
    if (AccessibilityService* accessibility = m_environment.desktop.accessibility) {
        accessibility->setMessagingTimeout(accessibility->systemWideElement(), kSystemWideMessagingTimeoutSeconds);
    }
    subscribeToShortcutMonitors();
    observeAppActivationForManualAccessibility();
    installEnableSwitches(executor);
    if (m_hasCompletedOnboarding && hasRequiredScreenPermissions()) {
        revealOverlay();
    }
    if (detectionWanted && hasRequiredScreenPermissions()) {
        startDetectionOverlay();
    }
}

void CompanionManager::stop()
{
    m_stopped = true;
    stopTextCommand();
    stopVoiceSession();
    stopDetectionOverlay();
    stopMonitors();
    // The visible flag stays: it says what the user last saw.
    m_overlayWindowManager->hideOverlay();
    // Ends the monitors' stops published above now reach nobody.
    m_shortcutTransitionCancellable.cancel();
    m_textCommandShortcutCancellable.cancel();
    m_radialInputShortcutCancellable.cancel();
    m_highlightTransitionCancellable.cancel();
    m_accessibilityCheckTimer.reset();
    disconnect(m_voiceAudioPowerCancellable);
    disconnect(m_voiceSessionStateCancellable);
    m_voiceEscapeKeyCancellable.cancel();
}

void CompanionManager::showOverlayOnAllScreens()
{
    std::vector<ScreenInfo> screens;
    if (m_environment.desktop.displays) {
        screens = m_environment.desktop.displays->screens();
    }
    m_overlayWindowManager->showOverlay(screens, *this);
}

void CompanionManager::revealOverlay()
{
    // Without the welcome: the first-appearance flag is set before showing.
    m_overlayWindowManager->setHasShownOverlayBefore(true);
    showOverlayOnAllScreens();
    publish(Published::isOverlayVisible, m_isOverlayVisible, true);
}

void CompanionManager::revealOverlayIfReady()
{
    if (m_hasCompletedOnboarding && hasRequiredScreenPermissions() && !m_isOverlayVisible) {
        revealOverlay();
    }
}

void CompanionManager::installEnableSwitches(ActionExecutor& executor)
{
    // Held weakly: the runner and the executor outlive the coordinator, and
    // without a coordinator nobody allowed either.
    QPointer<CompanionManager> weakSelf(this);
    if (m_environment.workflowRunner) {
        m_environment.workflowRunner->setRidiruzarEnabledProvider(
            [weakSelf] { return weakSelf && weakSelf->isRidiruzarEnabled(); });
    }
    executor.setActionDriverEnabledProvider([weakSelf] { return weakSelf && weakSelf->isRazovaActionDriverEnabled(); });
}

// ---------------------------------------------------------------- permissions

void CompanionManager::refreshPermissions()
{
    const bool accessibilityBefore = m_hasAccessibilityPermission;
    const bool screenRecordingBefore = m_hasScreenRecordingPermission;
    const bool microphoneBefore = m_hasMicrophonePermission;
    const DesktopServices& desktop = m_environment.desktop;

    publish(Published::hasAccessibilityPermission, m_hasAccessibilityPermission,
            desktop.accessibility && desktop.accessibility->isProcessTrusted());
    if (m_hasAccessibilityPermission) {
        startMonitors();
    } else {
        stopMonitors();
    }
    // The preflight alone: a grant remembered from earlier does not stand
    // in for a revoked one.
    publish(Published::hasScreenRecordingPermission, m_hasScreenRecordingPermission,
            desktop.permissions && desktop.permissions->preflightScreenCaptureAccess());
    if (m_hasScreenRecordingPermission) {
        m_environment.settings->setValue(boolSettingKey(BoolSetting::hasPreviouslyConfirmedScreenRecordingPermission),
                                         PropertyValue(true));
    }
    publish(Published::hasMicrophonePermission, m_hasMicrophonePermission,
            desktop.permissions
                && desktop.permissions->microphoneAuthorizationStatus() == MicrophoneAuthorization::authorized);
    if (accessibilityBefore != m_hasAccessibilityPermission || screenRecordingBefore != m_hasScreenRecordingPermission
        || microphoneBefore != m_hasMicrophonePermission) {
        console::writeLine(QStringLiteral("🔑 Permissions — accessibility: %1, screen: %2, mic: %3, screenContent: %4")
                               .arg(flagText(m_hasAccessibilityPermission), flagText(m_hasScreenRecordingPermission),
                                    flagText(m_hasMicrophonePermission), flagText(m_hasScreenContentPermission)));
    }
    // Only ever turned on here: the probe's remembered success.
    if (!m_hasScreenContentPermission) {
        publish(Published::hasScreenContentPermission, m_hasScreenContentPermission,
                boolSettingValue(*m_environment.settings, BoolSetting::hasScreenContentPermission));
    }
}

void CompanionManager::startMonitors()
{
    m_globalPushToTalkShortcutMonitor.start();
    m_globalTextCommandShortcutMonitor.start();
    m_globalRadialInputShortcutMonitor.start();
    m_globalHighlightShortcutMonitor.start();
}

void CompanionManager::stopMonitors()
{
    m_globalPushToTalkShortcutMonitor.stop();
    m_globalTextCommandShortcutMonitor.stop();
    m_globalRadialInputShortcutMonitor.stop();
    m_globalHighlightShortcutMonitor.stop();
}

void CompanionManager::startAccessibilityCheckTimer()
{
    m_accessibilityCheckTimer = std::make_unique<ClockTimer>(*m_environment.clock);
    m_accessibilityCheckTimer->start(kPermissionPollInterval, true, [this] { permissionPollTick(); });
}

void CompanionManager::permissionPollTick()
{
    // A main-thread call a turn later; it is dropped once this object is gone.
    QMetaObject::invokeMethod(
        this, [this] { refreshPermissions(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- shortcut subscriptions

void CompanionManager::subscribeToShortcutMonitors()
{
    QPointer<CompanionManager> weakSelf(this);
    m_shortcutTransitionCancellable = m_globalPushToTalkShortcutMonitor.shortcutTransitionPublisher().subscribe(
        [weakSelf](const PushToTalkShortcutTransition& transition) {
            if (weakSelf) {
                weakSelf->handlePushToTalkTransition(transition);
            }
        });
    m_voiceEscapeKeyCancellable =
        m_globalPushToTalkShortcutMonitor.escapeKeyPressedPublisher().subscribe([weakSelf](const ShortcutSignal&) {
            if (weakSelf) {
                weakSelf->handleEscapeKey();
            }
        });
    m_textCommandShortcutCancellable =
        m_globalTextCommandShortcutMonitor.shortcutPressedPublisher().subscribe([weakSelf](const ShortcutSignal&) {
            if (weakSelf) {
                weakSelf->openTextCommand();
            }
        });
    m_radialInputShortcutCancellable = m_globalRadialInputShortcutMonitor.switcherTransitionPublisher().subscribe(
        [weakSelf](const RadialSwitcherTransition& transition) {
            if (weakSelf) {
                weakSelf->handleRadialInputTransition(transition);
            }
        });
    m_highlightTransitionCancellable = m_globalHighlightShortcutMonitor.highlightTransitionPublisher().subscribe(
        [weakSelf](const HighlightTransition& transition) {
            if (weakSelf) {
                weakSelf->handleHighlightTransition(transition);
            }
        });
}

// ---------------------------------------------------------------- the application in use

bool CompanionManager::isOwnApplication(const std::optional<QString>& bundleIdentifier) const
{
    return bundleIdentifier == m_environment.ownBundleIdentifier;
}

void CompanionManager::observeAppActivationForManualAccessibility()
{
    if (m_environment.screenCapture) {
        QPointer<CompanionManager> weakSelf(this);
        m_environment.screenCapture->setWindowInUseFrameProvider(
            [weakSelf]() -> std::optional<Rect> { return weakSelf ? weakSelf->windowInUseFrame() : std::nullopt; });
    }
    Workspace* workspace = m_environment.desktop.workspace;
    if (!workspace) {
        return;
    }
    if (const auto front = workspace->frontmostApplication();
        front && LastExternalApplication::offer(*front, m_environment.ownBundleIdentifier)) {
        enableManualAccessibility(*front);
    }
    // Kept for the life of this object; the context ends it with it.
    workspace->notificationCenter().addObserver(
        workspacenotification::didActivateApplication, this,
        [this](const QString&, const QVariantMap& userInfo) { handleApplicationActivation(userInfo); });
}

void CompanionManager::handleApplicationActivation(const QVariantMap& userInfo)
{
    const auto application = activatedApplication(m_environment.desktop.workspace, userInfo);
    if (application && LastExternalApplication::offer(*application, m_environment.ownBundleIdentifier)) {
        enableManualAccessibility(*application);
    }
}

void CompanionManager::enableManualAccessibility(const RunningApplication& application)
{
    AccessibilityService* accessibility = m_environment.desktop.accessibility;
    if (application.pid < 1 || !accessibility) {
        return;
    }
    const AccessibilityTreeResolver::Environment resolverEnvironment = treeResolverEnvironment();
    AccessibilityTreeResolver(resolverEnvironment).enableWebAccessibility(application);

    const AXElement element = accessibility->applicationElement(application.pid);
    accessibility->setMessagingTimeout(element, kManualAccessibilityMessagingTimeoutSeconds);
    const AXError result = accessibility->setAttributeValue(element, QStringLiteral("AXManualAccessibility"), true);
    const QString bundle = application.bundleIdentifier.value_or(QStringLiteral("?"));
    if (result == AXError::success) {
        console::writeLine(QStringLiteral("[AX] enabled AXManualAccessibility for %1 (%2)")
                               .arg(bundle, application.localizedName.value_or(QStringLiteral("?"))));
    } else if (!isSilentManualAccessibilityError(result)) {
        console::writeLine(
            QStringLiteral("[AX] AXManualAccessibility set returned %1 for %2").arg(axErrorCode(result)).arg(bundle));
    }
}

void CompanionManager::enableManualAccessibilityForWindowApp(const std::optional<FocusHighlightWindowContext>& window)
{
    Workspace* workspace = m_environment.desktop.workspace;
    if (!window || !workspace) {
        return;
    }
    const auto application = workspace->runningApplication(window->processIdentifier);
    if (application && LastExternalApplication::offer(*application, m_environment.ownBundleIdentifier)) {
        enableManualAccessibility(*application);
    }
}

std::optional<Rect> CompanionManager::windowInUseFrame()
{
    const bool planActive = m_environment.workflowRunner && m_environment.workflowRunner->activePlan();
    if (!isVoiceTurnActive() && !planActive) {
        return std::nullopt;
    }
    const MonotonicTime now = m_environment.clock->now();
    if (m_windowInUseFrameReadDate != MonotonicTime::min() && now - m_windowInUseFrameReadDate < kWindowInUseCacheAge) {
        return m_windowInUseFrame;
    }
    std::optional<Rect> frame;
    AccessibilityService* accessibility = m_environment.desktop.accessibility;
    const auto last = LastExternalApplication::current();
    std::optional<RunningApplication> current;
    if (last && m_environment.desktop.workspace) {
        current = m_environment.desktop.workspace->runningApplication(last->pid);
    }
    if (accessibility && current && !current->isTerminated) {
        const AXElement application = accessibility->applicationElement(current->pid);
        accessibility->setMessagingTimeout(application, kWindowInUseMessagingTimeoutSeconds);
        const auto focused = accessibility->copyAttributeValue(application, QStringLiteral("AXFocusedWindow"));
        if (focused.ok()) {
            if (const auto window = focused.value.element()) {
                frame = elementFrame(*window);
            }
        }
    }
    m_windowInUseFrame = frame;
    m_windowInUseFrameReadDate = now;
    return frame;
}

std::optional<Rect> CompanionManager::elementFrame(const AXElement& element)
{
    // Position and size come top-left; the frame is handed out in global
    // AppKit points, flipped about the primary display's height.
    AccessibilityService& accessibility = *m_environment.desktop.accessibility;
    const auto position = accessibility.copyAttributeValue(element, QStringLiteral("AXPosition"));
    const auto size = accessibility.copyAttributeValue(element, QStringLiteral("AXSize"));
    if (!position.ok() || !size.ok() || !position.value.point() || !size.value.size()) {
        return std::nullopt;
    }
    const auto frameTopLeft = usableAccessibilityFrame(*position.value.point(), *size.value.size());
    if (!frameTopLeft || !m_environment.desktop.displays) {
        return frameTopLeft;
    }
    return globalAppKitRect(*m_environment.desktop.displays, *frameTopLeft);
}

AccessibilityTreeResolver::Environment CompanionManager::treeResolverEnvironment() const
{
    AccessibilityTreeResolver::Environment resolverEnvironment;
    resolverEnvironment.driver = DriverEnvironment{m_environment.desktop, m_environment.clock};
    resolverEnvironment.ownBundleIdentifier = m_environment.ownBundleIdentifier;
    resolverEnvironment.lastExternalApplication = [] { return LastExternalApplication::current(); };
    return resolverEnvironment;
}

Task<void> CompanionManager::warmUpAccessibility()
{
    // Both answers are dropped: the resolver keeps no marks (it is given no
    // registry) and the resolution is not looked at.
    const AccessibilityTreeResolver::Environment resolverEnvironment = treeResolverEnvironment();
    AccessibilityTreeResolver(resolverEnvironment).collectMarks(std::nullopt, 80);
    if (const auto resolve = m_environment.resolveViaAccessibility) {
        co_await resolve(QStringLiteral("__warmup__"));
    }
}

// ---------------------------------------------------------------- screen content and probes

Task<void> CompanionManager::requestScreenContentPermission()
{
    QPointer<CompanionManager> weakSelf(this);
    ScreenCapturer* capturer = m_environment.desktop.screenCapturer;
    QString failure;
    std::optional<QImage> image;
    try {
        if (!capturer) {
            throw GenericError(QStringLiteral("CompanionScreenCapture"), QStringLiteral("No screen capture service"),
                               -1);
        }
        const ShareableContent content = co_await capturer->shareableContent(false, true);
        if (content.displays.empty()) {
            if (weakSelf) {
                weakSelf->setRequestingScreenContent(false);
            }
            co_return;
        }
        // Named before the await: GCC 12 destroys a braced list's temporary made inside one twice.
        const ScreenCaptureFilter firstDisplay =
            ScreenCaptureFilter::displayExcludingWindows(content.displays.front().displayId, {});
        const ScreenCaptureConfiguration probeSize{320, 240, true};
        image = co_await capturer->captureImage(firstDisplay, probeSize);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!weakSelf) {
        co_return;
    }
    if (!image) {
        console::writeLine(QStringLiteral("⚠️ Screen content permission request failed: ") + failure);
        weakSelf->setRequestingScreenContent(false);
        co_return;
    }
    const bool didCapture = image->width() >= 1 && image->height() > 0;
    console::writeLine(QStringLiteral("🔑 Screen content capture result — width: %1, height: %2, didCapture: %3")
                           .arg(image->width())
                           .arg(image->height())
                           .arg(flagText(didCapture)));
    weakSelf->finishScreenContentPermissionRequest(didCapture);
}

void CompanionManager::finishScreenContentPermissionRequest(bool didCapture)
{
    setRequestingScreenContent(false);
    if (!didCapture) {
        // A failed probe never takes a confirmed permission back.
        return;
    }
    publish(Published::hasScreenContentPermission, m_hasScreenContentPermission, true);
    m_environment.settings->setValue(boolSettingKey(BoolSetting::hasScreenContentPermission), PropertyValue(true));
    revealOverlayIfReady();
}

CompanionManager::DetectionOverlaySceneSignature CompanionManager::cursorScreenSceneSignature()
{
    DetectionOverlaySceneSignature signature;
    Displays* displays = m_environment.desktop.displays;
    if (!displays) {
        return signature;
    }
    const Point pointer = displays->pointerLocationBottomLeft();
    for (const ScreenInfo& screen : displays->screens()) {
        if (screen.frameBottomLeft.contains(pointer)) {
            signature.screenFrame = screen.frameBottomLeft;
            break;
        }
    }
    return signature;
}

}  // namespace diruzu
