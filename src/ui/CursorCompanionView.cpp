#include "ui/CursorCompanionView.h"

#include "ui/DetectionOverlayView.h"
#include "ui/RadialInputSwitcherView.h"

#include "ui/FocusHighlightTrail.h"

#include <QPainter>

#include <cmath>

namespace diruzu {

namespace {

constexpr Nanoseconds kCompanionRedrawInterval = std::chrono::milliseconds(16);
constexpr double kLayerSpringResponseSeconds = 0.2;
constexpr double kLayerSpringDampingFraction = 0.6;
constexpr double kBreathingSeconds = 1.4;
constexpr double kBreathingScaleTarget = 1.035;

Animation layerSpring()
{
    return Animation::spring(kLayerSpringResponseSeconds, kLayerSpringDampingFraction);
}

// Animates `value` to `target` with `animation` when the target changes.
template <typename T>
void animateOnChange(AnimatedValue<T>& value, T target, const Animation& animation, MonotonicTime now)
{
    if (!(value.value() == target)) {
        value.animate(target, animation, now);
    }
}

FocusHighlightTrailView focusHighlightOf(const CompanionFrame& frame)
{
    return {frame.screenFrame, frame.isFocusHighlightActive ? frame.focusHighlightGlobalPoints : std::vector<Point>{},
            frame.lastFocusHighlightContext};
}

bool planDrawsAnything(const CompanionFrame& frame, const CompanionLayerPlan& plan)
{
    return plan.companionOpacity > 0 || plan.pillOpacity > 0 || plan.spinnerOpacity > 0
        || (plan.showsStreak && plan.streakOpacity > 0 && frame.followingTrailPoints.size() > 1)
        || (plan.showsWelcomeBubble && plan.welcomeBubbleOpacity > 0)
        || (plan.showsOnboardingBubble && plan.onboardingBubbleOpacity > 0)
        || (plan.showsNavigationBubble && plan.navigationBubbleOpacity > 0)
        || (plan.showsPawPrints && plan.pawPrintOpacity > 0 && !frame.flightTrailPoints.empty())
        || plan.showsDetectionOverlay || plan.showsRadialInputSwitcher
        || focusHighlightOf(frame).opacity(frame.wallNow) > 0;
}

}  // namespace

CursorCompanionView::CursorCompanionView(Rect screenFrameBottomLeft, bool isFirstAppearance,
                                         CompanionManager& companionManager, CursorCompanionEnvironment environment,
                                         QWidget* parent)
    : QWidget(parent), m_companionManager(companionManager), m_clock(*environment.clock),
      m_state(std::make_unique<CursorCompanionState>(screenFrameBottomLeft, isFirstAppearance, companionManager,
                                                     std::move(environment))),
      m_nekoTimeline(m_clock), m_redrawTimer(m_clock), m_detectionOverlayRedrawTimer(m_clock),
      m_radialInputSwitcher(new RadialInputSwitcherView(m_clock, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    m_radialInputSwitcher->hide();
    // Its last frame leaves the display's pixels too.
    connect(m_radialInputSwitcher, &RadialInputSwitcherView::dismissed, this, [this] { scheduleRedraw(); });
    m_layerHooks.detectionOverlay = [this](QPainter& painter, const CompanionFrame& frame,
                                           const CompanionLayerPlan& plan) {
        DetectionOverlayRenderer::renderOverlay(
            painter,
            DetectionOverlayRenderer::fieldsForScreen(m_companionManager, frame.screenFrame,
                                                      plan.detectionOverlayCursorPoint),
            frame.wallNow);
    };
    m_drawnCursorPosition.set(m_state->cursorPosition().value());
    reconcileAnimations();
    connect(m_state.get(), &CursorCompanionState::changed, this, &CursorCompanionView::stateChanged);
    connect(&m_companionManager, &CompanionManager::objectWillChange, this, &CursorCompanionView::coordinatorChanged);
}

CursorCompanionView::~CursorCompanionView() = default;

void CursorCompanionView::appear()
{
    // The pill's glyph and the spinner start their endless motion when
    // first shown, which is now: they are always in the stack.
    const MonotonicTime now = m_clock.now();
    m_glyphPulse.set(0);
    m_glyphPulse.animate(1.0, Animation::easeInOut(MiniAudioGlyph::kPulseSeconds).repeatingForever(true), now);
    m_spinnerStart = now;
    m_state->startTrackingCursor();
    syncNekoTimeline();
    scheduleRedraw();
}

void CursorCompanionView::disappear()
{
    m_pixelsSink = nullptr;
    disconnect(&m_companionManager, nullptr, this, nullptr);
    m_nekoTimeline.stop();
    m_redrawTimer.stop();
    m_detectionOverlayRedrawTimer.stop();
    m_state->stopTrackingCursor();
    m_state->tearDown();
}

bool CursorCompanionView::shouldShowCompanionOnThisScreen() const
{
    return diruzu::shouldShowCompanionOnThisScreen(m_state->ostrelNavigationMode(),
                                                   m_companionManager.detectedElementScreenLocation().has_value(),
                                                   m_state->isCursorOnThisScreen());
}

Point CursorCompanionView::presentedCursorPosition() const
{
    const MonotonicTime now = m_clock.now();
    return m_state->ostrelNavigationMode() == OstrelNavigationMode::followingCursor
        ? m_drawnCursorPosition.presented(now)
        : m_state->cursorPosition().presented(now);
}

CompanionFrame CursorCompanionView::presentedFrame() const
{
    return fillFrame(true);
}

CompanionFrame CursorCompanionView::fillFrame(bool presented) const
{
    const MonotonicTime now = m_clock.now();
    const CursorCompanionState& state = *m_state;
    CompanionManager& coordinator = m_companionManager;
    CompanionFrame frame;
    frame.screenFrame = state.screenFrame();
    frame.cursorPosition = presented ? presentedCursorPosition() : state.cursorPosition().value();
    frame.rawCursorPosition = state.rawCursorPosition();
    frame.isCursorOnThisScreen = state.isCursorOnThisScreen();
    frame.welcomeText = state.welcomeText();
    frame.showWelcome = state.showWelcome();
    frame.bubbleOpacity = presented ? m_welcomeBubbleOpacity.presented(now) : state.bubbleOpacity().value();
    frame.cursorOpacity = state.cursorOpacity().presented(now);
    frame.ostrelNavigationMode = state.ostrelNavigationMode();
    // The layer never animates the rotation: it is drawn as it is set.
    frame.triangleRotationDegrees = state.triangleRotationDegrees().value();
    frame.navigationBubbleText = state.navigationBubbleText();
    frame.navigationBubbleOpacity =
        presented ? m_navigationBubbleOpacity.presented(now) : state.navigationBubbleOpacity();
    frame.navigationPointerApproachSide = state.navigationPointerApproachSide();
    frame.isPointerBreathing = state.isPointerBreathing();
    frame.ostrelFlightScale = state.ostrelFlightScale().presented(now);
    frame.navigationBubbleScale = presented ? m_navigationBubbleScale.presented(now) : state.navigationBubbleScale();
    frame.flightTrailPoints = state.flightTrailPoints();
    frame.followingTrailPoints = state.followingTrailPoints();
    frame.flightTrailOpacity = state.flightTrailOpacity().presented(now);
    frame.bubbleSize = m_bubbleSize;
    frame.navigationBubbleSize = m_navigationBubbleSize;
    frame.voicePillSize = m_voicePillSize;
    const NekoAnimationState still;
    frame.nekoSpriteName = (m_nekoState ? *m_nekoState : still).currentSpriteName();

    frame.isFocusHighlightActive = coordinator.isFocusHighlightActive();
    frame.focusHighlightGlobalPoints = coordinator.focusHighlightGlobalPoints();
    frame.lastFocusHighlightContext = coordinator.lastFocusHighlightContext();
    frame.isRadialInputSwitcherVisible = coordinator.isRadialInputSwitcherVisible();
    frame.radialInputSwitcherCenter = coordinator.radialInputSwitcherCenter();
    frame.highlightedRadialInputOption = coordinator.highlightedRadialInputOption();
    frame.isDetectionOverlayEnabled = coordinator.isDetectionOverlayEnabled();
    frame.detectionOverlayElements = coordinator.detectionOverlayElements();
    frame.detectionOverlayHighlightedLabel = coordinator.detectionOverlayHighlightedLabel();
    frame.detectionOverlayImageSize = coordinator.detectionOverlayImageSize();
    frame.detectionOverlayDisplayFrame = coordinator.detectionOverlayDisplayFrame();
    frame.isNekoModeEnabled = coordinator.isNekoModeEnabled();
    frame.showOnboardingPrompt = coordinator.showOnboardingPrompt();
    frame.onboardingPromptText = coordinator.onboardingPromptText();
    frame.onboardingPromptOpacity =
        presented ? m_onboardingPromptOpacity.presented(now) : coordinator.onboardingPromptOpacity();
    frame.voiceState = coordinator.voiceState();
    frame.voiceQuestionAwaitingAnswer = coordinator.voiceQuestionAwaitingAnswer();
    frame.voiceTaskStatusText = coordinator.voiceTaskStatusText();
    frame.lastTranscript = coordinator.lastTranscript();
    frame.currentAudioPowerLevel = presented ? m_audioPowerLevel.presented(now) : coordinator.currentAudioPowerLevel();
    frame.detectedElementScreenLocation = coordinator.detectedElementScreenLocation();
    frame.isPushToTalkShortcutPressed = coordinator.globalPushToTalkShortcutMonitor().isShortcutCurrentlyPressed();
    frame.wallNow = m_clock.wallNow();
    return frame;
}

void CursorCompanionView::setPixelsSink(std::function<void(const QImage&)> sink)
{
    m_pixelsSink = std::move(sink);
    m_hasPushedBlank = false;
    requestPixelsPush();
}

void CursorCompanionView::requestPixelsPush()
{
    if (!m_pixelsSink || m_isPixelsPushQueued) {
        return;
    }
    m_isPixelsPushQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { pushPixels(); }, Qt::QueuedConnection);
}

void CursorCompanionView::pushPixels()
{
    m_isPixelsPushQueued = false;
    if (!m_pixelsSink) {
        return;
    }
    const QImage pixels = grab().toImage();
    if (!m_drawsAnything) {
        // Nothing is drawn: one blank image says so.
        if (!m_hasPushedBlank) {
            m_hasPushedBlank = true;
            m_pixelsSink(QImage());
        }
        return;
    }
    m_hasPushedBlank = false;
    m_pixelsSink(pixels);
}

void CursorCompanionView::stateChanged()
{
    reconcileAnimations();
}

void CursorCompanionView::coordinatorChanged(CompanionManager::Published property)
{
    if (property == CompanionManager::Published::isNekoModeEnabled) {
        // Announced before the write: the switch is read a turn later.
        QMetaObject::invokeMethod(
            this, [this] { syncNekoTimeline(); }, Qt::QueuedConnection);
    }
    queueReconcile();
}

void CursorCompanionView::queueReconcile()
{
    if (m_isReconcileQueued) {
        return;
    }
    m_isReconcileQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_isReconcileQueued = false;
            reconcileAnimations();
        },
        Qt::QueuedConnection);
}

void CursorCompanionView::reconcileAnimations()
{
    const MonotonicTime now = m_clock.now();
    const CompanionFrame target = fillFrame(false);
    const CompanionLayerPlan plan = planCompanionLayers(target);
    const bool isFirst = !m_reconciledCursorTarget;
    const bool cursorMoved = !isFirst && !(*m_reconciledCursorTarget == target.cursorPosition);
    const bool voiceStateChanged = m_reconciledVoiceState && *m_reconciledVoiceState != target.voiceState;

    // The companion follows the pointer with a spring; flights and settles
    // move the state's own animated position.
    if (target.ostrelNavigationMode == OstrelNavigationMode::followingCursor) {
        const Animation follow = target.isNekoModeEnabled
            ? Animation::spring(kFollowSpringResponseSeconds, kFollowSpringDampingFraction)
            : Animation::spring(kArrowFollowSpringResponseSeconds, kArrowFollowSpringDampingFraction);
        if (isFirst) {
            m_drawnCursorPosition.set(target.cursorPosition);
        } else {
            animateOnChange(m_drawnCursorPosition, target.cursorPosition, follow, now);
        }
    } else {
        m_drawnCursorPosition.set(m_state->cursorPosition().presented(now));
    }

    if (isFirst) {
        m_bubbleCenter.set(plan.bubbleCenter);
        m_pillCenter.set(plan.pillCenter);
        m_spinnerCenter.set(plan.spinnerCenter);
        m_welcomeBubbleOpacity.set(target.bubbleOpacity);
        m_onboardingPromptOpacity.set(target.onboardingPromptOpacity);
        m_navigationBubbleScale.set(target.navigationBubbleScale);
        m_navigationBubbleOpacity.set(target.navigationBubbleOpacity);
        m_audioPowerLevel.set(target.currentAudioPowerLevel);
    } else {
        // The bubbles follow the companion with a spring; a new measured
        // size moves them at once.
        if (cursorMoved) {
            animateOnChange(m_bubbleCenter, plan.bubbleCenter, layerSpring(), now);
        } else if (!(m_bubbleCenter.value() == plan.bubbleCenter)) {
            m_bubbleCenter.set(plan.bubbleCenter);
        }
        animateOnChange(m_pillCenter, plan.pillCenter, layerSpring(), now);
        animateOnChange(m_spinnerCenter, plan.spinnerCenter, layerSpring(), now);
        animateOnChange(m_welcomeBubbleOpacity, target.bubbleOpacity, Animation::easeOut(0.5), now);
        animateOnChange(m_onboardingPromptOpacity, target.onboardingPromptOpacity, Animation::easeOut(0.4), now);
        animateOnChange(m_navigationBubbleScale, target.navigationBubbleScale, Animation::easeInOut(0.22), now);
        animateOnChange(m_navigationBubbleOpacity, target.navigationBubbleOpacity, Animation::easeOut(0.28), now);
        animateOnChange(m_audioPowerLevel, target.currentAudioPowerLevel,
                        Animation{TimingCurve::linear(), BlueCursorWaveformView::kLevelChangeSeconds}, now);
    }

    // The arrow breathes from the scale it has to 1.035 and back while it
    // points; otherwise it follows the flight's scale.
    const bool breathing = !target.isNekoModeEnabled
        && target.ostrelNavigationMode == OstrelNavigationMode::pointingAtTarget && target.isPointerBreathing;
    if (breathing && !m_wasBreathing) {
        m_breathingScale.set(m_state->ostrelFlightScale().presented(now));
        m_breathingScale.animate(kBreathingScaleTarget, Animation::easeInOut(kBreathingSeconds).repeatingForever(true),
                                 now);
    }
    m_wasBreathing = breathing;

    // A change of the voice state fades the pill and the spinner in or out;
    // other changes show them at once.
    const double pillTarget = plan.shouldShowVoicePill ? 1.0 : 0.0;
    const double spinnerTarget =
        plan.isCompanionHere && target.voiceState == CompanionVoiceState::processing && !plan.hasProcessingText ? 1.0
                                                                                                                : 0.0;
    if (voiceStateChanged) {
        animateOnChange(m_pillVisibility, pillTarget, Animation::easeIn(0.15), now);
        animateOnChange(m_spinnerVisibility, spinnerTarget, Animation::easeIn(0.15), now);
    } else {
        if (m_pillVisibility.value() != pillTarget) {
            m_pillVisibility.set(pillTarget);
        }
        if (m_spinnerVisibility.value() != spinnerTarget) {
            m_spinnerVisibility.set(spinnerTarget);
        }
    }
    m_reconciledVoiceState = target.voiceState;
    m_reconciledCursorTarget = target.cursorPosition;
    syncRadialInputSwitcher(target, plan);
    syncDetectionOverlayRedraw(plan);
    scheduleRedraw();
}

void CursorCompanionView::syncRadialInputSwitcher(const CompanionFrame& target, const CompanionLayerPlan& plan)
{
    RadialInputSwitcherView& switcher = *m_radialInputSwitcher;
    if (plan.showsRadialInputSwitcher) {
        const Rect rect = RadialInputSwitcherRenderer::widgetRectInView(plan.radialInputSwitcherCenter);
        switcher.setGeometry(QRectF(rect.minX(), rect.minY(), rect.width(), rect.height()).toAlignedRect());
        switcher.setHighlightedOption(target.highlightedRadialInputOption);
        if (switcher.isHidden() || switcher.isDismissing()) {
            switcher.raise();
            switcher.present();
        }
    } else if (!switcher.isHidden() && !switcher.isDismissing()) {
        switcher.dismiss();
    }
}

void CursorCompanionView::syncDetectionOverlayRedraw(const CompanionLayerPlan& plan)
{
    if (!plan.showsDetectionOverlay) {
        m_detectionOverlayRedrawTimer.stop();
        return;
    }
    // The boxes pulse: at most 30 frames a second while they show.
    if (!m_detectionOverlayRedrawTimer.isActive()) {
        m_detectionOverlayRedrawTimer.start(DetectionOverlayView::kRedrawInterval, true, [this] {
            update();
            requestPixelsPush();
        });
    }
}

bool CursorCompanionView::isAnimating() const
{
    const MonotonicTime now = m_clock.now();
    const CursorCompanionState& state = *m_state;
    if (m_drawnCursorPosition.isAnimating(now) || state.cursorOpacity().isAnimating(now)
        || state.flightTrailOpacity().isAnimating(now) || state.cursorPosition().isAnimating(now)
        || state.ostrelFlightScale().isAnimating(now) || m_bubbleCenter.isAnimating(now)
        || m_pillCenter.isAnimating(now) || m_spinnerCenter.isAnimating(now) || m_welcomeBubbleOpacity.isAnimating(now)
        || m_onboardingPromptOpacity.isAnimating(now) || m_navigationBubbleScale.isAnimating(now)
        || m_navigationBubbleOpacity.isAnimating(now) || m_pillVisibility.isAnimating(now)
        || m_spinnerVisibility.isAnimating(now) || m_audioPowerLevel.isAnimating(now)) {
        return true;
    }
    // The switcher's springs are drawn by its own view; the display's
    // pixels follow them.
    if (!m_radialInputSwitcher->isHidden()) {
        return true;
    }
    // The endless motions count while they are seen.
    const double cursorOpacity = state.cursorOpacity().presented(now);
    if (cursorOpacity > 0 && (m_pillVisibility.value() > 0 || m_spinnerVisibility.value() > 0 || m_wasBreathing)) {
        return true;
    }
    // A committed highlight redraws until it is gone.
    const FocusHighlightTrailView highlight{state.screenFrame(),
                                            m_companionManager.isFocusHighlightActive()
                                                ? m_companionManager.focusHighlightGlobalPoints()
                                                : std::vector<Point>{},
                                            m_companionManager.lastFocusHighlightContext()};
    const std::optional<QDateTime> fadeEnd = highlight.fadeEndDate();
    return fadeEnd && m_clock.wallNow() <= *fadeEnd && highlight.sourcePoints().size() > 1;
}

void CursorCompanionView::syncNekoTimeline()
{
    if (!m_companionManager.isNekoModeEnabled()) {
        m_nekoTimeline.stop();
        m_nekoState.reset();
        update();
        requestPixelsPush();
        return;
    }
    if (m_nekoState) {
        return;
    }
    // A fresh cat each time cat mode comes on; its first date draws without
    // a tick.
    m_nekoState.emplace();
    m_nekoTimeline.start(secondsToNanoseconds(NekoAnimationState::kAnimationTickIntervalSeconds), true, [this] {
        m_nekoState->advance(m_state->cursorPosition().value());
        update();
        requestPixelsPush();
    });
    update();
    requestPixelsPush();
}

void CursorCompanionView::scheduleRedraw()
{
    update();
    requestPixelsPush();
    if (!m_redrawTimer.isActive()) {
        m_redrawTimer.start(kCompanionRedrawInterval, true, [this] {
            const bool moving = isAnimating();
            if (m_state->ostrelNavigationMode() != OstrelNavigationMode::followingCursor) {
                m_drawnCursorPosition.set(m_state->cursorPosition().presented(m_clock.now()));
            }
            update();
            requestPixelsPush();
            if (!moving) {
                m_redrawTimer.stop();
            }
        });
    }
}

void CursorCompanionView::measureSizes(const CompanionFrame& frame, const CompanionLayerPlan& plan)
{
    bool changed = false;
    const auto store = [&changed](Size& field, Size measured) {
        if (!(field == measured)) {
            field = measured;
            changed = true;
        }
    };
    // Layers 6 and 7 share the size; the later one reports last.
    if (plan.showsOnboardingBubble) {
        store(m_bubbleSize, CompanionBubble{frame.onboardingPromptText}.idealSize());
    } else if (plan.showsWelcomeBubble) {
        store(m_bubbleSize, CompanionBubble{frame.welcomeText}.idealSize());
    }
    if (plan.showsNavigationBubble) {
        store(m_navigationBubbleSize, CompanionBubble{frame.navigationBubbleText}.idealSize());
    }
    store(m_voicePillSize, plan.pill.idealSize());
    if (changed) {
        // Written after layout: the layers move to their place next turn.
        queueReconcile();
    }
}

void CursorCompanionView::paintEvent(QPaintEvent*)
{
    const MonotonicTime now = m_clock.now();
    const CompanionFrame frame = presentedFrame();
    CompanionLayerPlan plan = planCompanionLayers(frame);
    if (m_wasBreathing && !frame.isNekoModeEnabled) {
        plan.companionScale = m_breathingScale.presented(now);
    }
    plan.bubbleCenter = m_bubbleCenter.presented(now);
    plan.pillCenter = m_pillCenter.presented(now);
    plan.spinnerCenter = m_spinnerCenter.presented(now);
    plan.pillOpacity = m_pillVisibility.presented(now) * frame.cursorOpacity;
    plan.spinnerOpacity = m_spinnerVisibility.presented(now) * frame.cursorOpacity;
    plan.glyphPulseProgress = m_glyphPulse.presented(now);
    const double spinnerSeconds = std::chrono::duration<double>(now - m_spinnerStart).count();
    plan.spinnerRotationDegrees =
        360 * std::fmod(spinnerSeconds, BlueCursorSpinnerView::kTurnSeconds) / BlueCursorSpinnerView::kTurnSeconds;
    {
        QPainter painter(this);
        paintCompanionLayers(painter, frame, plan, m_layerHooks);
    }
    m_drawsAnything = planDrawsAnything(frame, plan);
    m_lastPlan = plan;
    measureSizes(frame, plan);
}

}  // namespace diruzu
