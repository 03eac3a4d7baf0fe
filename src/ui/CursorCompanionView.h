#pragma once

// The content of one overlay window: draws the layers of its display's cursor
// companion (`CompanionLayers.h`) from a `CursorCompanionState` and the
// coordinator. Every animation the layers add (springs, fades, the arrow's
// breathing, the pill's pulse, the spinner's turn) and every redraw runs on
// the injected clock. The detection overlay draws in its layer through
// `layerHooks()`, redrawn 30 times a second while shown; the radial input
// switcher is a child view above every layer, with its own springs.

#include "ui/CompanionLayers.h"
#include "ui/CursorCompanionState.h"
#include "ui/NekoCursor.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace diruzu {

class RadialInputSwitcherView;

class CursorCompanionView final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kPawPrintSize = kCompanionPawPrintSize;
    static constexpr int kPawPrintStride = kCompanionPawPrintStride;
    // The cat follows the pointer with this spring while following.
    static constexpr double kFollowSpringResponseSeconds = 0.2;
    static constexpr double kFollowSpringDampingFraction = 0.6;
    // The arrow's.
    static constexpr double kArrowFollowSpringResponseSeconds = 0.24;
    static constexpr double kArrowFollowSpringDampingFraction = 0.74;

    CursorCompanionView(Rect screenFrameBottomLeft, bool isFirstAppearance, CompanionManager& companionManager,
                        CursorCompanionEnvironment environment, QWidget* parent = nullptr);
    ~CursorCompanionView() override;

    CursorCompanionState& state() { return *m_state; }
    const CursorCompanionState& state() const { return *m_state; }
    // The cat's animation state while cat mode is on.
    const std::optional<NekoAnimationState>& nekoState() const { return m_nekoState; }

    // The view comes on screen: tracking (and the welcome) start.
    void appear();
    // The view leaves the screen for good (hidden or rebuilt).
    void disappear();

    // True when the companion is drawn on this display: away from the
    // pointer, or following it here with no element detected.
    bool shouldShowCompanionOnThisScreen() const;
    // Where the companion is drawn now (the spring while following).
    Point presentedCursorPosition() const;

    // What the layers read now, as drawn (animated values as shown).
    CompanionFrame presentedFrame() const;
    // The plan of the last paint.
    const CompanionLayerPlan& lastPlan() const { return m_lastPlan; }
    // The sizes measured after the last layout; zero until then.
    Size bubbleSize() const { return m_bubbleSize; }
    Size navigationBubbleSize() const { return m_navigationBubbleSize; }
    Size voicePillSize() const { return m_voicePillSize; }

    // Where the detection overlay and the radial input switcher draw.
    CompanionLayerHooks& layerHooks() { return m_layerHooks; }
    // The switcher of this display (hidden while it does not show here).
    const RadialInputSwitcherView& radialInputSwitcher() const { return *m_radialInputSwitcher; }

    // Receives the view's pixels a turn after each redraw (a null image
    // while it draws nothing), for a desktop that composites the
    // application's windows from them.
    void setPixelsSink(std::function<void(const QImage&)> sink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void stateChanged();
    void coordinatorChanged(CompanionManager::Published property);
    CompanionFrame fillFrame(bool presented) const;
    void reconcileAnimations();
    void queueReconcile();
    bool isAnimating() const;
    void syncNekoTimeline();
    void scheduleRedraw();
    void requestPixelsPush();
    void pushPixels();
    void measureSizes(const CompanionFrame& frame, const CompanionLayerPlan& plan);
    void syncRadialInputSwitcher(const CompanionFrame& target, const CompanionLayerPlan& plan);
    void syncDetectionOverlayRedraw(const CompanionLayerPlan& plan);

    CompanionManager& m_companionManager;
    Clock& m_clock;
    std::unique_ptr<CursorCompanionState> m_state;
    CompanionLayerHooks m_layerHooks;
    CompanionLayerPlan m_lastPlan;
    Size m_bubbleSize;
    Size m_navigationBubbleSize;
    Size m_voicePillSize;

    // The layers' own animations of what the state and the coordinator say.
    AnimatedValue<Point> m_drawnCursorPosition{Point{}};
    AnimatedValue<Point> m_bubbleCenter{Point{}};
    AnimatedValue<Point> m_pillCenter{Point{}};
    AnimatedValue<Point> m_spinnerCenter{Point{}};
    AnimatedValue<double> m_welcomeBubbleOpacity{1.0};
    AnimatedValue<double> m_onboardingPromptOpacity{0.0};
    AnimatedValue<double> m_navigationBubbleScale{1.0};
    AnimatedValue<double> m_navigationBubbleOpacity{0.0};
    AnimatedValue<double> m_breathingScale{1.0};
    AnimatedValue<double> m_pillVisibility{0.0};
    AnimatedValue<double> m_spinnerVisibility{0.0};
    AnimatedValue<double> m_audioPowerLevel{0.0};
    AnimatedValue<double> m_glyphPulse{0.0};
    MonotonicTime m_spinnerStart{};
    std::optional<CompanionVoiceState> m_reconciledVoiceState;
    std::optional<Point> m_reconciledCursorTarget;
    bool m_isReconcileQueued = false;
    bool m_wasBreathing = false;
    bool m_drawsAnything = false;

    std::optional<NekoAnimationState> m_nekoState;
    ClockTimer m_nekoTimeline;
    ClockTimer m_redrawTimer;
    ClockTimer m_detectionOverlayRedrawTimer;
    // A child of this view, gone with it.
    RadialInputSwitcherView* m_radialInputSwitcher;
    std::function<void(const QImage&)> m_pixelsSink;
    bool m_isPixelsPushQueued = false;
    bool m_hasPushedBlank = false;
};

}  // namespace diruzu
